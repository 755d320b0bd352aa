#!/usr/bin/env bash
# `internal test-harness` against the fake service: recorded hook events replayed through the real
# hook endpoint and event buffer into a service session, the result file, and the ways a run
# fails (a faulty or missing fixture opens no session; a time-out and a refused event still end
# the session).
source "$TESTS_DIR/lib.bash"
vt_home
FIXTURES="$TESTS_DIR/../fixtures/hooks"
REAL_FIXTURE="$TESTS_DIR/../types/fixtures/hooks_real_2.1.346.jsonl"

cat >"$VT_TMP/routes.json" <<'JSON'
{"routes": [
  {"method": "POST", "path": "/api/v1/o1/sessions",
   "body": {"data": {"id": "s1"}, "meta": {"telemetry_settings": {"capture_mode": "full"}}}},
  {"method": "POST", "path": "/api/v1/o1/observability/sessions/s1/events",
   "body": {"data": {"accepted": true, "items_stored": 3}}},
  {"method": "POST", "path": "/api/v1/o1/sessions/s1/end", "body": {"data": {"id": "s1", "status": "ended"}}}
]}
JSON
fake_start "$VT_TMP/routes.json"
export VANTREL_TOKEN=t
mkdir -p "$VT_TMP/plain"
cd "$VT_TMP/plain" || vt_abort "no scratch directory"
harness=(internal test-harness --org-id o1 --project-id p1)

# The bodies the fake received at one path, one compact JSON document a line.
bodies() { jq -c --arg p "$1" 'select(.method == "POST" and .path == $p) | .body | fromjson' "$FAKE_LOG"; }
events_path=/api/v1/o1/observability/sessions/s1/events

# ---- a replay of three events -------------------------------------------------------------
run_vantrel "${harness[@]}" --fixture "$FIXTURES/three.jsonl" --output "$VT_TMP/out/deeper/r.json" --fast
expect_status 0
result="$VT_TMP/out/deeper/r.json"
[[ -f "$result" ]] || vt_abort "no result file: $stderr"
expect_eq '["llm_session_id","conversation_thread_id","events_processed","elapsed_ms"]' \
  "$(jq -c 'keys_unsorted' "$result")" "the result's members, in order"
expect_eq "s1" "$(jq -r .llm_session_id "$result")" "the service session"
expect_eq 3 "$(jq .events_processed "$result")" "events processed"
expect_eq number "$(jq -r '.elapsed_ms | type' "$result")" "elapsed_ms"
expect_eq "}" "$(tail -c 1 "$result")" "no line feed after the closing brace"
expect_eq "$(jq --indent 2 . "$result")" "$(cat "$result")" "two spaces per level"
thread="$(jq -r .conversation_thread_id "$result")"
expect_eq true "$(jq --arg t "$thread" -n '$t | test("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")')" \
  "a version 4 thread id"

create="$(bodies /api/v1/o1/sessions)"
expect_eq 1 "$(grep -c . <<<"$create")" "one session created"
expect_eq "{\"project_external_id\":\"p1\",\"trigger\":\"headless\",\"cli_version\":\"0.2.3\",\"thread_id\":\"$thread\",\"is_resumed\":false}" \
  "$(fake_requests POST /api/v1/o1/sessions | json_get .body)" "the create body"
expect_eq "Bearer t" "$(fake_requests POST /api/v1/o1/sessions | json_get .headers.authorization)" "the token"
batches="$(bodies "$events_path")"
expect_eq 1 "$(grep -c . <<<"$batches")" "one events batch"
expect_eq "SessionStart UserPromptSubmit PostToolUse" "$(jq -r '.events[].event_type' <<<"$batches" | xargs)" \
  "the three events, in order"
expect_eq "$thread" "$(jq -r .conversation_thread_id <<<"$batches")" "the batch's thread"
expect_eq '{"outcome":"success","summary":"Test harness replay session","short_summary":"test-harness","close_reason":"exit","turns":1,"tool_call_count":1,"compaction_count":0}' \
  "$(fake_requests POST /api/v1/o1/sessions/s1/end | json_get .body)" "the end body"
expect_eq "" "$stderr" "nothing on standard error"

# ---- a fixture recorded from the real agent replays to the same events, in order -------------
: >"$FAKE_LOG"
run_vantrel "${harness[@]}" --fixture "$REAL_FIXTURE" --output "$VT_TMP/real.json" --fast
expect_status 0
expect_eq "$(grep -c . "$REAL_FIXTURE")" "$(jq .events_processed "$VT_TMP/real.json")" "every recorded event"
expect_eq "$(jq -r .event_type "$REAL_FIXTURE")" "$(bodies "$events_path" | jq -r '.events[].event_type')" \
  "the recorded event types, in the recorded order"

# ---- the fixture is checked before a session is opened ---------------------------------------
printf '\n{"event_type":"SessionStart","data":{}}\r\n  \n{"event_type":"Stop","data":{},"delay_ms":5}\n\n{"event_type":"Stop"}\n' \
  >"$VT_TMP/no-data.jsonl"
printf '{"event_type":"Stop","data":{"prompt":"\xff\xfe"}}\n' >"$VT_TMP/latin1.jsonl"
mkfifo "$VT_TMP/fifo.jsonl"
for fixture in no-data missing latin1 fifo; do
  : >"$FAKE_LOG"
  run_vantrel "${harness[@]}" --fixture "$VT_TMP/$fixture.jsonl" --output "$VT_TMP/never.json"
  expect_status 1
  expect_eq 0 "$(fake_request_count POST /api/v1/o1/sessions)" "no session for the $fixture fixture"
  [[ ! -e "$VT_TMP/never.json" ]] || fail "a result file for the $fixture fixture"
  case "$fixture" in
    no-data) expect_stderr_contains "API error (0): fixture line 3 parse error: missing field \`data\`" ;;
    *) expect_stderr_contains "failed to read fixture $VT_TMP/$fixture.jsonl: " ;;
  esac
done

# ---- the time limit cuts the replay short and still ends the session -------------------------
printf '%s\n' '{"event_type":"SessionStart","data":{"session_id":"x"}}' \
  '{"event_type":"Stop","data":{"session_id":"x"},"delay_ms":3000}' >"$VT_TMP/slow.jsonl"
: >"$FAKE_LOG"
run_vantrel "${harness[@]}" --fixture "$VT_TMP/slow.jsonl" --output "$VT_TMP/slow.json" --timeout 1
expect_status 1
expect_stderr_contains "[test-harness] timeout after 1s"
expect_stderr_contains "test harness timed out after 1s"
expect_eq "SessionStart" "$(bodies "$events_path" | jq -r '.events[].event_type' | xargs)" "the event sent before"
expect_eq 1 "$(fake_request_count POST /api/v1/o1/sessions/s1/end)" "the session ended"
[[ ! -e "$VT_TMP/slow.json" ]] || fail "a result file after a time-out"

# ---- an event the endpoint refuses ends the replay; the session still ends -------------------
big="$(head -c 2200000 /dev/zero | tr '\0' a)"
printf '{"event_type":"SessionStart","data":{"session_id":"x"}}\n{"event_type":"Notification","data":{"message":"%s"}}\n{"event_type":"Stop","data":{}}\n' \
  "$big" >"$VT_TMP/huge.jsonl"
: >"$FAKE_LOG"
run_vantrel "${harness[@]}" --fixture "$VT_TMP/huge.jsonl" --output "$VT_TMP/huge.json" --fast
expect_status 1
expect_stderr_contains "[test-harness] replay error: "
expect_stderr_contains "hook event Notification failed"
expect_eq "SessionStart" "$(bodies "$events_path" | jq -r '.events[].event_type' | xargs)" "only the events before"
expect_eq 1 "$(fake_request_count POST /api/v1/o1/sessions/s1/end)" "the session ended"

# ---- failures of the ending are reported and do not fail the run -----------------------------
fake_stop
cat >"$VT_TMP/routes-end.json" <<'JSON'
{"routes": [
  {"method": "POST", "path": "/api/v1/o1/sessions", "body": {"session": {"id": "s1"}}},
  {"method": "POST", "path": "/api/v1/o1/observability/sessions/s1/events", "status": 500, "body": {"error": {"message": "down"}}},
  {"method": "POST", "path": "/api/v1/o1/sessions/s1/end", "status": 500, "body": {"error": {"message": "down"}}}
]}
JSON
fake_start "$VT_TMP/routes-end.json"
run_vantrel "${harness[@]}" --fixture "$FIXTURES/three.jsonl" --output "$VT_TMP/end.json" --fast
expect_status 0
expect_stderr_contains "[test-harness] finalize flush error: "
expect_stderr_contains "[test-harness] end_session error: "
expect_eq 3 "$(jq .events_processed "$VT_TMP/end.json")" "events processed"

# ---- organisation and project ----------------------------------------------------------------
: >"$FAKE_LOG"
run_vantrel internal test-harness --org-id o1 --fixture "$FIXTURES/three.jsonl" --output "$VT_TMP/o.json"
expect_status 1
expect_stderr_contains "Could not detect org/project from git remote. Use --org-id and --project-id."
expect_eq 0 "$(fake_request_count POST /api/v1/o1/sessions)" "no session without a project"

unset VANTREL_TOKEN
run_vantrel "${harness[@]}" --fixture "$FIXTURES/three.jsonl" --output "$VT_TMP/o.json"
expect_status 1
expect_eq 0 "$(fake_request_count POST /api/v1/o1/sessions)" "no session when not signed in"
