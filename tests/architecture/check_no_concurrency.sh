#!/usr/bin/env bash
# The guard of the NO_CONCURRENCY test executables ends a process that starts a child process or a
# thread, with its message, and lets one that starts neither run.
#   check_no_concurrency.sh <libvantrel_no_concurrency.so>
set -uo pipefail
guard="$1"
failed=0
expect_refused() {
  local what="$1"; shift
  local output status
  output="$(LD_PRELOAD="$guard" "$@" 2>&1)"
  status=$?
  if [[ $status -eq 0 || $output != *"$what, but the executable is marked NO_CONCURRENCY"* ]]; then
    echo "not refused ($what): $* gave $status: $output"
    failed=1
  fi
}
expect_refused "starts a child process" /bin/sh -c 'true & wait'
expect_refused "starts a thread" perl -e 'use threads; threads->create(sub { 1 })->join();'
if ! output="$(LD_PRELOAD="$guard" /bin/sh -c 'echo calm' 2>&1)" || [[ $output != calm ]]; then
  echo "a process without children or threads did not run: $output"
  failed=1
fi
((failed)) || echo "ok: the guard refuses child processes and threads"
exit "$failed"
