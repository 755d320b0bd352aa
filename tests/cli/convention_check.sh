#!/usr/bin/env bash
# The prompt convention check end to end: the hook command forwards UserPromptSubmit to the
# session's endpoint, the scripted agent judges the prompt, and the answer blocks it, adds a
# notice, or lets it through; a block is reported to the fake service.
source "$TESTS_DIR/lib.bash"
vt_home

cat >"$VT_TMP/routes.json" <<'JSON'
{"routes": [{"method": "POST", "path": "/api/v1/o1/observability/convention_overrides",
             "body": {"data": {"id": "ov1", "status": "pending"}}},
            {"method": "POST", "path": "/api/v1/o1/observability/sessions/s1/events",
             "body": {"data": {"accepted": true, "items_stored": 1}}}]}
JSON
fake_start "$VT_TMP/routes.json"

conventions() {
  jq -n --arg severity "$1" '[{id: "c1", category: "database", key: "engine", value: "postgres",
    anti_patterns: ["mysql"], rationale: "One engine", challenge_message: null,
    challenge_on_deviation: true, challenge_severity: $severity}]' >"$VT_TMP/conventions.json"
}
# The agent's next answers (it runs under the probe, so it reads them from a file): the verdict
# with this confidence, after SLEEP seconds.
answer() {
  jq -cn --argjson c "$1" --argjson sleep "${2:-0}" '{sleep: $sleep, stdout: ({violated: true, confidence: $c,
    convention_id: "c1", proposed_value: "mysql", reasoning: "r", suggested_alternative: null} | tojson)}' \
    >"$VT_TMP/agent-script.jsonl"
  rm -f "$VT_TMP/agent-script.jsonl.count"
}
input='{"prompt":"install mysql","session_id":"s","transcript_path":"/x"}'
printf '%s' "$input" >"$VT_TMP/input"
export PATH="$TESTS_DIR/../support/fake_claude:$PATH"
export FAKE_CLAUDE_LOG="$VT_TMP/agent-runs.jsonl" FAKE_CLAUDE_SCRIPT="$VT_TMP/agent-script.jsonl"

ask() {
  VANTREL_HOOK_SECRET="$PROBE_SECRET" run_file_input "$VT_TMP/input" "$VANTREL" internal hook-handler \
    --event UserPromptSubmit --port "$PROBE_PORT"
}

conventions " Error "
probe_start --service "$FAKE_URL" --org o1 --session s1 --conventions "$VT_TMP/conventions.json"
answer 0.9
ask
expect_status 0
expect_eq "block" "$(jq -r .decision <<<"$stdout")" "the decision"
expect_eq "[vantrel] Prompt blocked by team convention database/engine (severity: error)." \
  "$(jq -r .reason <<<"$stdout" | head -1)" "the first line of the reason"
reports() { jq -s 'map(select(.path == "/api/v1/o1/observability/convention_overrides")) | length' "$FAKE_LOG"; }
for _ in $(seq 100); do [[ "$(reports)" == 0 ]] || break; sleep 0.1; done  # the report is sent in the background
expect_eq 1 "$(jq -s 'map(select(.path == "/api/v1/o1/observability/convention_overrides")) | length' "$FAKE_LOG")" \
  "one override report"

answer 0.69
ask
expect_status 0
expect_stdout ""
probe_stop

conventions "warning"
probe_start --service "$FAKE_URL" --org o1 --session s1 --conventions "$VT_TMP/conventions.json"
answer 0.9
ask
expect_status 0
expect_eq "UserPromptSubmit" "$(jq -r .hookSpecificOutput.hookEventName <<<"$stdout")" "the event of the notice"
expect_contains "$(jq -r .hookSpecificOutput.additionalContext <<<"$stdout")" "[Team Convention Notice]" \
  "the notice as context"

# A slow agent: the prompt goes through after 5 s and the agent process is gone.
answer 0.9 6
ask
expect_status 0
expect_stdout ""
pid="$(tail -1 "$FAKE_CLAUDE_LOG" | jq .pid)"
if kill -0 "$pid" 2>/dev/null; then fail "the slow agent ($pid) is still running"; fi
probe_stop
