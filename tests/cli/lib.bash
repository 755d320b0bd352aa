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
PROBE_PID=""
MODEL_PID=""
OTLP_PID=""
stdout=""
stderr=""
status=0

_vt_finish() {
  local code=$?
  if [[ -n "$FAKE_PID" ]]; then fake_stop >/dev/null 2>&1; fi
  if [[ -n "$PROBE_PID" ]]; then probe_stop >/dev/null 2>&1; fi
  if [[ -n "$MODEL_PID" ]]; then model_stop >/dev/null 2>&1; fi
  if [[ -n "$OTLP_PID" ]]; then otlp_stop >/dev/null 2>&1; fi
  rm -rf "$VT_TMP"
  if ((VT_FAILURES > 0)); then
    echo "FAILED: $VT_FAILURES check(s) failed in $(basename "$0")" >&2
    exit 1
  fi
  exit "$code"
}
trap _vt_finish EXIT

# _vt_has_sanitizer PATTERN: whether the binary under test carries the sanitizer run time whose
# name PATTERN matches ("[at]san", "tsan"). GCC links it as a shared library, clang into the
# executable. (Not `ldd | grep -q`: under pipefail, grep leaving early can end ldd with SIGPIPE
# and the pipeline reads as false.)
_vt_has_sanitizer() {
  [[ "$(ldd "$VANTREL" 2>/dev/null)" =~ lib$1 ]] ||
    [[ "$(nm -D --defined-only "$VANTREL" 2>/dev/null)" =~ \ T\ __$1_init ]]
}

# True when the binary under test is a sanitizer build: its shadow memory reserves terabytes of
# address space and counts in its peak, and it runs several times slower.
vt_sanitized() { _vt_has_sanitizer '[at]san'; }

# True when the binary under test is a ThreadSanitizer build. Worked out once per shell.
vt_tsan() {
  if [[ -z "${_VT_TSAN:-}" ]]; then
    _VT_TSAN=no
    if _vt_has_sanitizer tsan; then _VT_TSAN=yes; fi
  fi
  [[ "$_VT_TSAN" == yes ]]
}

# vt_interrupt PID: Ctrl-C for a background process; waits for it and returns its exit status.
# ThreadSanitizer's run time holds asynchronous signals back until the receiving thread reaches a
# point where it may run the handler, and about once in a thousand runs one never reaches the
# program (the process is then idle with the signal consumed and no handler run; a second one
# is handled). The normal and AddressSanitizer builds have no such loss and get one signal only;
# under ThreadSanitizer an interrupt that has not ended the process after 10 s is sent again, and
# the resend is written to standard error.
vt_interrupt() {
  local pid="$1" tenths
  kill -INT "$pid" 2>/dev/null
  if vt_tsan; then
    for ((tenths = 0; tenths < 100; tenths++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "note: SIGINT sent again to $pid after 10 s (ThreadSanitizer lost the first)" >&2
      kill -INT "$pid" 2>/dev/null
    fi
  fi
  wait "$pid"
}

# Stops the case at once (for set-up that cannot go on).
vt_abort() {
  echo "ABORTED: $*" >&2
  VT_FAILURES=$((VT_FAILURES + 1))
  exit 1
}

# ---- environment ---------------------------------------------------------------------------

# A private HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_STATE_HOME and
# XDG_RUNTIME_DIR (each 0700) under $VT_TMP; every VANTREL_* variable is unset, except VANTREL
# (the binary under test); VANTREL_RELEASE_API_URL is set to a closed loopback port.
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
  # A run on a terminal (under `script`) starts the update check: it must never leave the
  # machine. Port 9 on the loopback host refuses it; a case that needs a feed sets its own.
  export VANTREL_RELEASE_API_URL="http://127.0.0.1:9"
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

# session_routes [SESSION_ID]: prints the fake service's routes for `vantrel code` in a linked
# repository (see vt_linked_repo): beta open, the repository resolved to Acme's project Web
# (organisation o1, project p1), no repository record, no resources or playbooks, the session
# SESSION_ID (default s1) created with structured capture and no active blueprint, its events and
# transcript rows accepted, and its end. with_route adapts it:
#   session_routes | with_route GET /api/v1/o1/repos/lookup '{"data": null}' >"$VT_TMP/routes.json"
session_routes() {
  jq -n --arg sid "${1:-s1}" '{routes: [
    {method: "GET", path: "/api/v1/beta_status", body: {data: {mode: "open"}}},
    {method: "POST", path: "/api/v1/projects/resolve",
     body: {data: {matched: true, organization: {id: "o1", name: "Acme", slug: "acme"},
                   project: {id: "p1", name: "Web", slug: "web", organization_id: "o1"}}}},
    {method: "GET", path: "/api/v1/o1/projects/web",
     body: {data: {id: "p1", name: "Web", slug: "web", organization_id: "o1"}}},
    {method: "GET", path: "/api/v1/o1/repos/lookup", body: {data: null}},
    {method: "GET", path: "/api/v1/resources/effective", body: {data: []}},
    {method: "GET", path: "/api/v1/resources", body: {data: []}},
    {method: "GET", path: "/api/v1/acme/playbooks/for_stacks", body: {data: []}},
    {method: "GET", path: "/api/v1/o1/playbooks/for_stacks", body: {data: []}},
    {method: "POST", path: "/api/v1/o1/sessions",
     body: {data: {id: $sid}, meta: {telemetry_settings: {capture_mode: "structured"}}}},
    {method: "POST", path: "/api/v1/o1/projects/p1/artifacts/context", body: {results: []}},
    {method: "GET", path: "/api/v1/o1/projects/p1/blueprints/active", body: {active_blueprint: null, user_tasks: []}},
    {method: "POST", path: "/api/v1/o1/observability/sessions/\($sid)/events",
     body: {data: {accepted: true, items_stored: 2}}},
    {method: "POST", path: "/api/v1/o1/observability/sessions/\($sid)/transcript", body: {data: {accepted: 1}}},
    {method: "POST", path: "/api/v1/o1/sessions/\($sid)/end", body: {data: {id: $sid}}}
  ]}'
}

# with_route METHOD PATH ROUTE_JSON: a filter over a routes document that puts the route
# {method, path} + ROUTE_JSON (a reply's keys, e.g. {"body": …} or {"status": 500, …}) in place of
# the route with that method and path, or adds it.
with_route() {
  jq --arg method "$1" --arg path "$2" --argjson route "$3" '
    ({method: $method, path: $path} + $route) as $new
    | if any(.routes[]; .method == $method and .path == $path)
      then .routes |= map(if .method == $method and .path == $path then $new else . end)
      else .routes += [$new] end'
}

# with_repo_record: a filter over a routes document (session_routes) that gives the linked
# repository its record at the service: "web" (r1) of project p1 in organisation o1.
#   session_routes | with_repo_record | with_route … >"$VT_TMP/routes.json"
with_repo_record() {
  with_route GET /api/v1/o1/repos/lookup '{"body": {"data": {"id": "r1", "name": "web",
    "remote_url": "git@example.invalid:acme/web.git", "project_id": "p1", "organization_id": "o1"}}}'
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

# vt_linked_repo [--commit] DIR [REMOTE]: a git repository at DIR on branch main whose origin is
# REMOTE (default git@example.invalid:acme/web.git, the project session_routes resolves); with
# --commit it has one empty commit, so HEAD exists.
vt_linked_repo() {
  local commit=0
  if [[ "$1" == --commit ]]; then
    commit=1
    shift
  fi
  git init -q -b main "$1"
  git -C "$1" remote add origin "${2:-git@example.invalid:acme/web.git}"
  if ((commit)); then
    git -C "$1" -c user.name=t -c user.email=t@example.invalid commit -q --allow-empty -m init
  fi
}

# ---- background helpers: the hook endpoint probe, the fake model API, the agent -------------

# _vt_start_server NAME BINARY ARGS…: starts a helper that prints its address on the first line of
# standard output; sets _VT_PID and _VT_LINE (that first line).
_vt_start_server() {
  local name="$1" binary="$2"
  shift 2
  [[ -n "$binary" && -x "$binary" ]] || vt_abort "$name binary is not set"
  rm -f "$VT_TMP/$name.out"
  "$binary" "$@" >"$VT_TMP/$name.out" 2>"$VT_TMP/$name.err" </dev/null &
  _VT_PID=$!
  local tries
  _VT_LINE=""
  for ((tries = 0; tries < 200; tries++)); do
    _VT_LINE="$(head -n 1 "$VT_TMP/$name.out" 2>/dev/null)"
    [[ "$_VT_LINE" =~ ^[0-9]+ ]] && return 0
    kill -0 "$_VT_PID" 2>/dev/null || vt_abort "$name did not start: $(cat "$VT_TMP/$name.err")"
    sleep 0.05
  done
  vt_abort "$name printed no port"
}

_vt_stop_server() {
  local pid="$1" code=0
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" || code=$?
  return "$code"
}

# probe_start [--reply JSON]: starts the hook endpoint probe (build/tests/hook_endpoint_probe).
# Sets PROBE_PID, PROBE_PORT, PROBE_SECRET, PROBE_LOG (accepted events, one JSON line each:
# {"data":…,"event_type":…}) and PROBE_SETTINGS (the agent's hook settings for it, with $VANTREL
# as the hook command's executable).
probe_start() {
  [[ -z "$PROBE_PID" ]] || vt_abort "probe_start: the probe is already running"
  PROBE_LOG="$VT_TMP/probe-events.jsonl"
  PROBE_SETTINGS="$VT_TMP/hook-settings.json"
  _vt_start_server probe "${HOOK_PROBE:-$BUILD_DIR/tests/hook_endpoint_probe}" --log "$PROBE_LOG" \
    --settings "$PROBE_SETTINGS" --vantrel "$VANTREL" "$@"
  PROBE_PID=$_VT_PID
  read -r PROBE_PORT PROBE_SECRET <<<"$_VT_LINE"
}

# probe_stop: SIGTERM and wait; returns the probe's exit status.
probe_stop() {
  [[ -n "$PROBE_PID" ]] || return 0
  local pid=$PROBE_PID
  PROBE_PID=""
  _vt_stop_server "$pid"
}

# probe_events: the event types the probe accepted, one a line, in arrival order.
probe_events() {
  [[ -f "${PROBE_LOG:-}" ]] || return 0
  jq -r '.event_type' "$PROBE_LOG"
}

# model_start [SCRIPT_FILE]: starts the fake model API (build/tests/fake_model_api; script format in
# tests/support/fake_model_api.hpp). Sets MODEL_PID, MODEL_PORT, MODEL_URL and MODEL_LOG (its
# requests, one JSON line each).
model_start() {
  [[ -z "$MODEL_PID" ]] || vt_abort "model_start: the fake model API is already running"
  MODEL_LOG="$VT_TMP/model-requests.jsonl"
  local -a script=()
  [[ $# -gt 0 ]] && script=(--script "$1")
  _vt_start_server model "${FAKE_MODEL_API:-$BUILD_DIR/tests/fake_model_api}" --log "$MODEL_LOG" "${script[@]}"
  MODEL_PID=$_VT_PID
  MODEL_PORT="$_VT_LINE"
  MODEL_URL="http://127.0.0.1:$MODEL_PORT"
}

model_stop() {
  [[ -n "$MODEL_PID" ]] || return 0
  local pid=$MODEL_PID
  MODEL_PID=""
  _vt_stop_server "$pid"
}

# otlp_start: starts the OTLP receiver probe (build/tests/otlp_probe). Sets OTLP_PID, OTLP_PORT,
# OTLP_URL ("http://127.0.0.1:PORT") and OTLP_ENV (the exporter environment for it, NAME=VALUE
# words, as the session gives it to the agent).
otlp_start() {
  [[ -z "$OTLP_PID" ]] || vt_abort "otlp_start: the receiver probe is already running"
  _vt_start_server otlp "${OTLP_PROBE:-$BUILD_DIR/tests/otlp_probe}" --env "$VT_TMP/otlp.env"
  mapfile -t OTLP_ENV <"$VT_TMP/otlp.env"
  OTLP_PID=$_VT_PID
  OTLP_PORT="$_VT_LINE"
  OTLP_URL="http://127.0.0.1:$OTLP_PORT"
}

# otlp_stop: SIGTERM and wait; sets OTLP_STATE to the telemetry state the probe printed (one JSON
# line) and returns the probe's exit status.
otlp_stop() {
  [[ -n "$OTLP_PID" ]] || return 0
  local pid=$OTLP_PID code=0
  OTLP_PID=""
  _vt_stop_server "$pid" || code=$?
  OTLP_STATE="$(sed -n 2p "$VT_TMP/otlp.out")"
  return "$code"
}

# agent_program: prints the pinned real agent's executable, or nothing when it is not installed.
agent_program() {
  local binary="$TESTS_DIR/../support/node/node_modules/@anthropic-ai/claude-code-linux-x64/claude"
  [[ -x "$binary" ]] && printf '%s\n' "$binary"
}

# agent_home: a private HOME for the agent (under $VT_TMP, its first-run state prepared) and a
# working directory AGENT_PROJECT; call after model_start. Afterwards run_agent PROGRAM ARGS… runs
# the agent there with only the offline environment (PATH with the fake claude first, HOME,
# ANTHROPIC_BASE_URL at the fake model API, a fake key, DISABLE_AUTOUPDATER=1,
# CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1) plus the NAME=VALUE words in AGENT_ENV.
AGENT_ENV=()
agent_home() {
  AGENT_HOME="$VT_TMP/agent-home"
  AGENT_PROJECT="$AGENT_HOME/proj"
  AGENT_KEY="sk-ant-api03-vantrel-test-rig-offline-key-0000000000"
  mkdir -p "$AGENT_PROJECT" && chmod 700 "$AGENT_HOME"
  jq -n --arg key "${AGENT_KEY: -20}" --arg proj "$AGENT_PROJECT" \
    '{hasCompletedOnboarding: true, theme: "dark", lastOnboardingVersion: "2.1.346",
      customApiKeyResponses: {approved: [$key], rejected: []}, bypassPermissionsModeAccepted: true,
      projects: {($proj): {hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true}}}' \
    >"$AGENT_HOME/.claude.json"
}

run_agent() {
  [[ -n "${AGENT_HOME:-}" ]] || vt_abort "run_agent: call agent_home first"
  local program="$1"
  shift
  (cd "$AGENT_PROJECT" && env -i PATH="$TESTS_DIR/../support/fake_claude:/usr/local/bin:/usr/bin:/bin" \
    HOME="$AGENT_HOME" ANTHROPIC_BASE_URL="${MODEL_URL:-http://127.0.0.1:9}" ANTHROPIC_API_KEY="$AGENT_KEY" \
    DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1 \
    "${AGENT_ENV[@]}" timeout -s KILL 120 "$program" "$@") >"$VT_TMP/stdout" 2>"$VT_TMP/stderr" </dev/null
  status=$?
  _vt_take_output
}

# agent_linked_home PROGRAM: agent_home with HOME set to it, its project AGENT_PROJECT made a linked
# repository with one commit (vt_linked_repo --commit), and AGENT_BIN, a folder that holds only
# `claude` (PROGRAM), for the PATH of a session run there (tests/tui/tmux.bash's
# agent_pane_command). Call after model_start.
agent_linked_home() {
  agent_home
  export HOME="$AGENT_HOME"
  vt_linked_repo --commit "$AGENT_PROJECT"
  AGENT_BIN="$VT_TMP/agent-bin"
  mkdir -p "$AGENT_BIN" "$VT_TMP/tmp"
  ln -s "$1" "$AGENT_BIN/claude"
}

# headless_agent_repo ROUTES: the set-up of `vantrel code --prompt` with the real agent offline:
# stops when the agent is not installed, starts the fake service with ROUTES and the fake model
# API, makes the linked repository $VT_TMP/repo (`repo`) the working directory, and exports a
# token and the agent's offline environment with the agent first on PATH. Sets `claude`.
headless_agent_repo() {
  claude="$(agent_program)"
  [[ -n "$claude" ]] || vt_abort "the agent is not installed (scripts/bootstrap installs tests/support/node)"
  fake_start "$1"
  model_start
  repo="$VT_TMP/repo"
  vt_linked_repo "$repo"
  cd "$repo" || vt_abort "cannot enter $repo"
  export VANTREL_TOKEN=t
  export PATH="$(dirname "$claude"):$PATH"
  export ANTHROPIC_BASE_URL="$MODEL_URL" ANTHROPIC_API_KEY="sk-ant-api03-vantrel-test-rig-offline-key-0000000000"
  export DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1
}

# interface_session_repo ROUTES NAME: the set-up of a full-screen session case under tmux: starts
# the fake service with the routes file ROUTES, makes the linked repository $VT_TMP/repo (`repo`,
# one commit) and $VT_TMP/tmp, and a private tmux server NAME that is killed when the case ends.
interface_session_repo() {
  fake_start "$1"
  repo="$VT_TMP/repo"
  vt_linked_repo --commit "$repo"
  mkdir -p "$VT_TMP/tmp"
  source "$TESTS_DIR/../tui/tmux.bash"
  tmux_socket "$2"
  trap 'code=$?; tmux_ kill-server 2>/dev/null; (exit "$code"); _vt_finish' EXIT
}

# real_agent_session REPLY: the set-up of a signed-in session run with the real agent offline under
# tmux: skips the case (77) when the agent is not installed, stops when tmux is missing, starts the
# fake service with a session and the repository record, starts fake_model_api answering every
# request with REPLY, and makes agent_linked_home. Sets `claude` and `repo` (AGENT_PROJECT).
real_agent_session() {
  claude="$(agent_program)" || true
  [[ -n "$claude" ]] || { echo "the agent is not installed (scripts/bootstrap installs tests/support/node)"; exit 77; }
  command -v tmux >/dev/null || vt_abort "tmux is not installed (scripts/bootstrap installs it)"
  session_routes | with_repo_record >"$VT_TMP/routes.json"
  fake_start "$VT_TMP/routes.json"
  jq -n --arg reply "$1" '[{text: $reply}]' >"$VT_TMP/script.json"
  model_start "$VT_TMP/script.json"
  # The agent's first-run state in a private HOME, with its project (a linked repository) trusted.
  agent_linked_home "$claude"
  repo="$AGENT_PROJECT"
}

# ---- running commands ----------------------------------------------------------------------

# _vt_take_output: $stdout and $stderr from what the last run wrote to the case's files.
_vt_take_output() {
  stdout="$(<"$VT_TMP/stdout")"
  stderr="$(<"$VT_TMP/stderr")"
}

# run CMD [ARGS…]: runs the command with no input; sets $stdout, $stderr and $status.
run() {
  "$@" >"$VT_TMP/stdout" 2>"$VT_TMP/stderr" </dev/null
  status=$?
  _vt_take_output
}

# run_input TEXT CMD [ARGS…]: like run, with TEXT on standard input.
run_input() {
  local input="$1"
  shift
  "$@" >"$VT_TMP/stdout" 2>"$VT_TMP/stderr" <<<"$input"
  status=$?
  _vt_take_output
}

# run_file_input FILE CMD [ARGS…]: like run, with the bytes of FILE on standard input.
run_file_input() {
  local input="$1"
  shift
  "$@" >"$VT_TMP/stdout" 2>"$VT_TMP/stderr" <"$input"
  status=$?
  _vt_take_output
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
