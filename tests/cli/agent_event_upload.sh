#!/usr/bin/env bash
# The real agent's hook events through the session's event handling to the fake service: one
# batch at the end of the session, in order, with the prompt and a credential in it redacted,
# and the main transcript handed to the transcript path channel.
source "$TESTS_DIR/lib.bash"
vt_home

claude="$(agent_program)"
[[ -n "$claude" ]] || vt_abort "the agent is not installed (scripts/bootstrap installs tests/support/node)"

cat >"$VT_TMP/routes.json" <<'JSON'
{"routes": [{"method": "POST", "path": "/api/v1/o1/observability/sessions/s1/events",
             "body": {"data": {"accepted": true, "items_stored": 4}}}]}
JSON
fake_start "$VT_TMP/routes.json"
model_start
agent_home
# The probe checks transcript paths against the agent's home.
# Its flush clock runs slow: the 7 s flush must not come while a slow (busy, sanitized) run goes on.
HOME="$AGENT_HOME" probe_start --service "$FAKE_URL" --org o1 --session s1 --paths "$VT_TMP/paths.jsonl" \
  --slow-clock 20
run_agent "$claude" -p "deploy with password=hunter2-very-secret please" --settings "$PROBE_SETTINGS"
expect_status 0
expect_eq "0" "$(jq -s 'map(select(.path | endswith("/events"))) | length' "$FAKE_LOG")" \
  "nothing is uploaded while the session runs (fewer than 15 events)"
probe_stop
expect_eq 0 "$?" "the probe's exit status after its last upload"

batches="$(jq -c 'select(.method == "POST" and .path == "/api/v1/o1/observability/sessions/s1/events") | .body | fromjson' "$FAKE_LOG")"
expect_eq 1 "$(printf '%s\n' "$batches" | grep -c .)" "one events batch at the end of the session"
expect_eq "SessionStart UserPromptSubmit Stop SessionEnd" "$(jq -r '.events[].event_type' <<<"$batches" | xargs)" \
  "the events, in order"
prompt="$(jq -r '.events[] | select(.event_type == "UserPromptSubmit") | .prompt' <<<"$batches")"
expect_eq "deploy with password=[REDACTED] please" "$prompt" "the prompt, its credential redacted"
expect_not_contains "$(cat "$FAKE_LOG")" "hunter2" "the credential anywhere in the uploads"
expect_eq "true" "$(jq '.batch_id | test("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")' <<<"$batches")" \
  "a version 4 batch id"
session_id="$(jq -r '.events[0].session_id' <<<"$batches")"
expect_eq "$session_id" "$(jq -r '.claude_session_id' <<<"$batches")" "the agent's session id"
expect_eq "true" "$(jq '.conversation_thread_id | length == 36' <<<"$batches")" "a conversation thread"

stop_transcript="$(jq -r '.events[] | select(.event_type == "Stop") | .transcript_path' <<<"$batches")"
expect_eq "$(realpath "$stop_transcript")" "$(jq -r 'select(.kind == "main") | .path' "$VT_TMP/paths.jsonl")" \
  "the main transcript handed on at Stop"

model_stop
fake_stop
