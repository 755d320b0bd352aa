# Shared library of the end-to-end shell cases (tests/cli/*.sh). Source it first:
#
#   source "$TESTS_DIR/lib.bash"
#   vt_home                                  # private HOME and XDG directories
#   fake_start "$TESTS_DIR/routes/orgs.json" # the fake service; VANTREL_API_URL points at it
#   run_vantrel org list
#   expect_status 0
#   expect_stdout_contains "acme"
#   expect_eq 1 "$(fake_request_count GET /api/v1/organizations)" "organization requests"
#
# CTest provides VANTREL (the built binary), FAKE_SERVICE (the fake_service binary), TESTS_DIR
# (this folder) and BUILD_DIR. Failed checks are reported with a diff and counted; the case goes
# on, and exits 1 at the end if any check failed. The private files, the fake service and the
# case's scratch directory $VT_TMP are cleaned up on exit.
#
# Captured output ($stdout, $stderr) loses its trailing newlines, as with "$(…)".

set -uo pipefail

VT_TMP="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-e2e.XXXXXX")"
VT_FAILURES=0
FAKE_PID=""
stdout=""
stderr=""
status=0

_vt_finish() {
  local code=$?
  if [[ -n "$FAKE_PID" ]]; then fake_stop >/dev/null 2>&1; fi
  rm -rf "$VT_TMP"
  if ((VT_FAILURES > 0)); then
    echo "FAILED: $VT_FAILURES check(s) failed in $(basename "$0")" >&2
    exit 1
  fi
  exit "$code"
}
trap _vt_finish EXIT

# Stops the case at once (for set-up that cannot go on).
vt_abort() {
  echo "ABORTED: $*" >&2
  VT_FAILURES=$((VT_FAILURES + 1))
  exit 1
}

# ---- environment ---------------------------------------------------------------------------

# A private HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_STATE_HOME and
# XDG_RUNTIME_DIR (each 0700) under $VT_TMP; every VANTREL_* variable is unset, except VANTREL
# (the binary under test).
vt_home() {
  local name dir
  for name in home config cache data state runtime; do
    dir="$VT_TMP/$name"
    mkdir -p "$dir" && chmod 700 "$dir"
  done
  export HOME="$VT_TMP/home"
  export XDG_CONFIG_HOME="$VT_TMP/config" XDG_CACHE_HOME="$VT_TMP/cache"
  export XDG_DATA_HOME="$VT_TMP/data" XDG_STATE_HOME="$VT_TMP/state" XDG_RUNTIME_DIR="$VT_TMP/runtime"
  while IFS= read -r name; do
    [[ "$name" == VANTREL ]] || unset "$name"
  done < <(compgen -e | grep '^VANTREL')
}

# ---- the fake service ----------------------------------------------------------------------

# fake_start ROUTES_FILE: starts the fake service (routes format: tests/support/README.md).
# Sets FAKE_PID, FAKE_PORT, FAKE_URL and FAKE_LOG (its request log, one JSON object a line)
# and exports VANTREL_API_URL=$FAKE_URL.
fake_start() {
  local routes="$1"
  [[ -n "${FAKE_SERVICE:-}" && -x "$FAKE_SERVICE" ]] || vt_abort "FAKE_SERVICE is not set to the fake_service binary"
  [[ -z "$FAKE_PID" ]] || vt_abort "fake_start: the fake service is already running"
  FAKE_LOG="$VT_TMP/fake-requests.jsonl"
  # A previous fake's port must not be read back before the new process has truncated the file.
  rm -f "$VT_TMP/fake.out"
  "$FAKE_SERVICE" --routes "$routes" --log "$FAKE_LOG" >"$VT_TMP/fake.out" 2>"$VT_TMP/fake.err" </dev/null &
  FAKE_PID=$!
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    FAKE_PORT="$(head -n 1 "$VT_TMP/fake.out" 2>/dev/null)"
    [[ "$FAKE_PORT" =~ ^[0-9]+$ ]] && break
    if ! kill -0 "$FAKE_PID" 2>/dev/null; then
      FAKE_PID=""
      vt_abort "fake service did not start: $(cat "$VT_TMP/fake.err")"
    fi
    sleep 0.05
  done
  [[ "$FAKE_PORT" =~ ^[0-9]+$ ]] || vt_abort "fake service printed no port"
  FAKE_URL="http://127.0.0.1:$FAKE_PORT"
  export VANTREL_API_URL="$FAKE_URL"
}

# fake_stop: sends SIGTERM and waits; returns the fake service's exit status.
fake_stop() {
  [[ -n "$FAKE_PID" ]] || return 0
  kill -TERM "$FAKE_PID" 2>/dev/null
  local code=0
  wait "$FAKE_PID" || code=$?
  FAKE_PID=""
  return "$code"
}

# fake_requests [METHOD [PATH]]: prints the logged requests (JSON lines), optionally only those
# with this method and path.
fake_requests() {
  [[ -f "${FAKE_LOG:-}" ]] || return 0
  jq -c --arg method "${1:-}" --arg path "${2:-}" \
    'select(($method == "" or .method == $method) and ($path == "" or .path == $path))' "$FAKE_LOG"
}

# fake_request_count [METHOD [PATH]]: prints how many requests were logged.
fake_request_count() {
  fake_requests "$@" | wc -l | tr -d ' '
}

# json_get FILTER: applies the jq FILTER to the JSON on standard input; strings print bare:
#   fake_requests POST /api/v1/sessions | head -n 1 | json_get .headers.authorization
json_get() {
  jq -r "$1"
}

# ---- running commands ----------------------------------------------------------------------

# run CMD [ARGS…]: runs the command with no input; sets $stdout, $stderr and $status.
run() {
  "$@" >"$VT_TMP/stdout" 2>"$VT_TMP/stderr" </dev/null
  status=$?
  stdout="$(cat "$VT_TMP/stdout")"
  stderr="$(cat "$VT_TMP/stderr")"
}

# run_input TEXT CMD [ARGS…]: like run, with TEXT on standard input.
run_input() {
  local input="$1"
  shift
  "$@" >"$VT_TMP/stdout" 2>"$VT_TMP/stderr" <<<"$input"
  status=$?
  stdout="$(cat "$VT_TMP/stdout")"
  stderr="$(cat "$VT_TMP/stderr")"
}

# run_vantrel [ARGS…]: run "$VANTREL" ARGS…
run_vantrel() {
  [[ -n "${VANTREL:-}" && -x "$VANTREL" ]] || vt_abort "VANTREL is not set to the vantrel binary"
  run "$VANTREL" "$@"
}

# ---- checks --------------------------------------------------------------------------------

# fail MESSAGE: counts a failed check and reports it with the line of the case that made it.
fail() {
  VT_FAILURES=$((VT_FAILURES + 1))
  local i where="?"
  for ((i = 0; i + 1 < ${#BASH_SOURCE[@]}; i++)); do
    if [[ "${BASH_SOURCE[i + 1]}" != "${BASH_SOURCE[0]}" ]]; then
      where="$(basename "${BASH_SOURCE[i + 1]}"):${BASH_LINENO[i]}"
      break
    fi
  done
  echo "FAIL ($where): $*" >&2
}

# expect_eq EXPECTED ACTUAL [WHAT]: exact equality, with a unified diff when they differ.
expect_eq() {
  local expected="$1" actual="$2" what="${3:-value}"
  [[ "$expected" == "$actual" ]] && return 0
  fail "$what differs"
  diff -u --label expected --label actual <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2
  return 1
}

# expect_contains HAYSTACK NEEDLE [WHAT]
expect_contains() {
  local haystack="$1" needle="$2" what="${3:-value}"
  [[ "$haystack" == *"$needle"* ]] && return 0
  fail "$what does not contain: $needle"
  printf '%s\n' "--- $what:" "$haystack" >&2
  return 1
}

# expect_not_contains HAYSTACK NEEDLE [WHAT]
expect_not_contains() {
  local haystack="$1" needle="$2" what="${3:-value}"
  [[ "$haystack" != *"$needle"* ]] && return 0
  fail "$what contains: $needle"
  printf '%s\n' "--- $what:" "$haystack" >&2
  return 1
}

# expect_status N: the exit status of the last run.
expect_status() {
  [[ "$status" == "$1" ]] && return 0
  fail "exit status $status, expected $1"
  printf '%s\n' "--- stdout:" "$stdout" "--- stderr:" "$stderr" >&2
  return 1
}

expect_stdout() { expect_eq "$1" "$stdout" "stdout"; }
expect_stderr() { expect_eq "$1" "$stderr" "stderr"; }
expect_stdout_contains() { expect_contains "$stdout" "$1" "stdout"; }
expect_stderr_contains() { expect_contains "$stderr" "$1" "stderr"; }
