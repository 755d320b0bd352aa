#!/usr/bin/env bash
# Ctrl-C on `vantrel lsp start --port 0`, over and over: every run prints "LSP server stopped"
# and exits 0. The suite runs a few dozen; for the long check give the count:
#
#   VANTREL=build/vantrel TESTS_DIR=tests/cli bash tests/cli/lsp_interrupt.sh 20000
#
# Runs go eight at a time. Each gets SIGINT as soon as it has printed "Press Ctrl-C to stop".
source "$TESTS_DIR/lib.bash"
vt_home

runs="${1:-32}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || vt_abort "the run count must be a positive number, not '$runs'"
at_once=8
workspace="$VT_TMP/workspace"
mkdir -p "$workspace"
failures="$VT_TMP/failures"
: >"$failures"

# one_run N: one server, interrupted once it is listening; a line in $failures when it went wrong.
one_run() {
  local n="$1" out="$VT_TMP/run-$1.out" err="$VT_TMP/run-$1.err" pid status tries
  (cd "$workspace" && exec "$VANTREL" lsp start --port 0 >"$out" 2>"$err" </dev/null) &
  pid=$!
  for ((tries = 0; tries < 3000; tries++)); do
    grep -qx 'Press Ctrl-C to stop' "$out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  vt_interrupt "$pid"
  status=$?
  if ((status != 0)) || [[ "$(tail -n 1 "$out")" != "LSP server stopped" ]]; then
    echo "run $n: status $status; stdout: $(tr '\n' '|' <"$out") stderr: $(head -c 2000 "$err" | tr '\n' '|')" >>"$failures"
  fi
  rm -f "$out" "$err"
}

vt_tsan  # worked out here once, not in every run's subshell
for ((n = 1; n <= runs; n++)); do
  while (($(jobs -rp | wc -l) >= at_once)); do wait -n; done
  one_run "$n" &
done
wait

failed="$(wc -l <"$failures")"
if ((failed > 0)); then
  statuses="$(sed -n 's/^run [0-9]*: status \([0-9]*\);.*/\1/p' "$failures" | sort | uniq -c | tr -s ' \n' '  ')"
  fail "$failed of $runs runs went wrong (count, status: $statuses); first: $(head -n 3 "$failures")"
else
  echo "$runs runs: every one printed \"LSP server stopped\" and exited 0"
fi
