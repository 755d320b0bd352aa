#!/usr/bin/env bash
# `vantrel sidecar` end to end with the scripted agent in its live-session mode: the sidecar
# binds the agent's transcript, answers `sidecar status --json` and `sidecar stop`, ends the
# session at the fake service after the last events and transcript rows, and leaves only its log
# and the registry; an agent that fails ends the session as a failure; SIGTERM to the sidecar
# ends an agent that ignores SIGTERM after the grace; a silent control client holds nothing up.
source "$TESTS_DIR/lib.bash"
vt_home
export NO_COLOR=1

session_routes >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"

repo="$VT_TMP/repo"
vt_linked_repo --commit "$repo"
cd "$repo"
export VANTREL_TOKEN=t
export PATH="$TESTS_DIR/../support/fake_claude:$PATH"
printf '%s\n' '{"event_type":"SessionStart","data":{"session_id":"abc","hook_event_name":"SessionStart","source":"startup"}}' \
  '{"event_type":"UserPromptSubmit","data":{"session_id":"abc","hook_event_name":"UserPromptSubmit","prompt":"say hi"}}' \
  >"$VT_TMP/hooks.jsonl"
export FAKE_CLAUDE_HOOKS="$VT_TMP/hooks.jsonl"
runtime_dir="$XDG_RUNTIME_DIR/vantrel"

# until COMMAND…: true once COMMAND succeeds, within 10 s.
until_true() {
  local _
  for _ in $(seq 200); do "$@" && return 0; sleep 0.05; done
  return 1
}
logged() { grep -qF -- "$1" "$runtime_dir"/*.log 2>/dev/null; }
start_sidecar() {
  "$VANTREL" sidecar </dev/null >"$VT_TMP/sidecar.out" 2>"$VT_TMP/sidecar.err" &
  sidecar=$!
}
# The last session end the fake service received.
end_body() { fake_requests POST /api/v1/o1/sessions/s1/end | tail -n 1 | jq -c '.body | fromjson | {outcome, close_reason}'; }

# ---- observed, status, stop ----
FAKE_CLAUDE_SLEEP=60 FAKE_CLAUDE_LIVE_SESSION=abc start_sidecar
until_true logged "[DISCOVERY] transcript bound" || fail "no transcript bound: $(cat "$runtime_dir"/*.log)"
run_vantrel sidecar status --json
expect_status 0
expect_eq 1 "$(grep -c '' <<<"$stdout")" "status lines"
expect_eq "$sidecar" "$(jq -r .pid <<<"$stdout")" "status pid"
expect_eq true "$(jq -r .is_leader <<<"$stdout")" "is_leader"
claude_pid="$(jq -r .claude_pid <<<"$stdout")"
[[ "$claude_pid" =~ ^[0-9]+$ ]] || fail "no claude_pid in $stdout"
sleep 1
run_vantrel sidecar stop
expect_status 0
expect_stdout "  stopping"
wait "$sidecar"
expect_eq 0 "$?" "the sidecar's exit status"
expect_contains "$(cat "$VT_TMP/sidecar.out")" "  ✓ vantrel is observing this session in the background" "sidecar output"
[[ -e "/proc/$claude_pid" ]] && fail "the agent still runs"
left="$(cd "$runtime_dir" && ls -A | sed -E 's/^[0-9a-f]{16}-[0-9a-f]{16}\.log$/LOG/; s/^[0-9a-f]{16}\.json$/REGISTRY/' | sort | xargs)"
expect_eq "LOG REGISTRY" "$left" "what the runtime directory keeps"
logged "[SIDECAR] shutdown complete" || fail "no shutdown complete"
order="$(jq -r 'select(.method == "POST") | .path' "$FAKE_LOG" | grep -E '/(events|transcript|end)$' |
  sed -E 's#.*/##' | uniq | xargs)"
expect_contains "$order" "events" "uploads"
expect_contains "$order" "transcript" "uploads"
expect_eq "end" "$(awk '{print $NF}' <<<"$order")" "the end comes last"
expect_eq '{"outcome":"success","close_reason":"exit"}' "$(end_body)" "the end after a stop"
rm -f "$runtime_dir"/*.log

# ---- an agent that fails ends the session as a failure, and its status is the process's ----
FAKE_CLAUDE_SLEEP=1 FAKE_CLAUDE_EXIT=2 start_sidecar
wait "$sidecar"
expect_eq 2 "$?" "the sidecar's exit status after the agent failed"
logged "[SIDECAR] claude process exited" || fail "the agent's exit was not noticed"
expect_eq '{"outcome":"failure","close_reason":"error"}' "$(end_body)" "the end after a failed agent"
rm -f "$runtime_dir"/*.log
FAKE_CLAUDE_EXIT=3 run_vantrel code --no-tui
expect_status 3
expect_eq '{"outcome":"failure","close_reason":"error"}' "$(end_body)" "the end after code --no-tui failed"
rm -f "$runtime_dir"/*.log

# ---- SIGTERM with an agent that ignores it; a silent client on the control socket ----
FAKE_CLAUDE_SLEEP=60 FAKE_CLAUDE_IGNORE_TERM=1 start_sidecar
until_true logged "[DISCOVERY] enabled" || fail "the sidecar did not start"
socket="$(ls "$runtime_dir"/*.sock)"
nc -d -U "$socket" >/dev/null 2>&1 &
silent=$!
sleep 0.2
run_vantrel sidecar status --json
expect_eq "$sidecar" "$(jq -r .pid <<<"$stdout")" "status beside a silent client"
claude_pid="$(jq -r .claude_pid <<<"$stdout")"
# The agent ignores SIGTERM only once its script has got that far: wait for it (SigIgn bit 15).
ignores_term() { local mask; mask="$(awk '/^SigIgn:/ {print $2}' "/proc/$claude_pid/status" 2>/dev/null)" &&
  [[ -n "$mask" ]] && (((16#$mask >> 14) & 1)); }
until_true ignores_term || fail "the agent never ignored SIGTERM"
started="$(date +%s%N)"
kill -TERM "$sidecar"
wait "$sidecar"
expect_eq 0 "$?" "the sidecar's exit status after SIGTERM"
took_ms=$((($(date +%s%N) - started) / 1000000))
((took_ms >= 1500)) || fail "the agent was killed after ${took_ms} ms, before the grace"
[[ -e "/proc/$claude_pid" ]] && fail "the agent still runs"
logged "[SIDECAR] SIGTERM received" || fail "SIGTERM not logged"
expect_eq '{"outcome":"success","close_reason":"exit"}' "$(end_body)" "the end after SIGTERM"
kill "$silent" 2>/dev/null
wait "$silent" 2>/dev/null

fake_stop
