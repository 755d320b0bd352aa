#!/usr/bin/env bash
# `vantrel code --prompt` with the real agent, offline, as a user would run it: what the agent and
# the model write never reaches the service with its secrets, in any capture mode; a failing tool
# call is counted; the token figures of the transcript rows are those of the transcript; the end
# of the session survives a service that fails for a moment and says so when it fails for good;
# and a killed vantrel never leaves the agent waiting.
source "$TESTS_DIR/lib.bash"
vt_home
export NO_COLOR=1

claude="$(agent_program)"
[[ -n "$claude" ]] || vt_abort "the agent is not installed (scripts/bootstrap installs tests/support/node)"

repo="$VT_TMP/repo"
vt_linked_repo "$repo"
cd "$repo"
export VANTREL_TOKEN=t
export PATH="$(dirname "$claude"):$PATH"
export ANTHROPIC_BASE_URL=unset ANTHROPIC_API_KEY="sk-ant-api03-vantrel-test-rig-offline-key-0000000000"
export DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1

# Secrets of every kind, each marked PLANTED so that a leak of any part of one shows.
ghp="ghp_PLANTED0000000000000000000000000000a"
pem=$'-----BEGIN RSA PRIVATE KEY-----\nMIIEowPLANTEDkeybody\nQUJDPLANTED\n-----END RSA PRIVATE KEY-----'
aws="aws_secret_access_key = wJalrXUtnFEMI/PLANTED/bPxRfiCYEXAMPLEKEY"
printf 'config\n%s\n%s\npassword=PLANTEDfilepw\n' "$pem" "$aws" >"$repo/secrets.txt"
jq -n --arg ghp "$ghp" --arg pem "$pem" --arg aws "$aws" --arg file "$repo/secrets.txt" '[
  {tool_use: {name: "Bash", input: {command: ("ls password=PLANTEDbashpw " + $ghp), description: "deploy"}}},
  {tool_use: {name: "Write", input: {file_path: ($file + ".new"), content: ($pem + "\n" + $aws)}}},
  {tool_use: {name: "Read", input: {file_path: $file}}},
  {text: ("Done. Use Authorization: Bearer PLANTEDbearer0123456789abcdef and " + $ghp + "\n" + $pem)}
]' >"$VT_TMP/script.json"
model_start "$VT_TMP/script.json"
export ANTHROPIC_BASE_URL="$MODEL_URL"

prompt="deploy with password=PLANTEDprompt and $ghp"

# ---- every capture mode: no secret in any request body; raw lines stay JSON -------------------
for mode in full structured minimal; do
  session_routes | with_route POST /api/v1/o1/sessions \
    "{\"body\": {\"data\": {\"id\": \"s1\"}, \"meta\": {\"telemetry_settings\": {\"capture_mode\": \"$mode\"}}}}" \
    >"$VT_TMP/routes.json"
  fake_start "$VT_TMP/routes.json"
  run_vantrel code --prompt "$prompt"
  expect_status 0
  expect_stderr_contains "Completed successfully"
  expect_eq 0 "$(grep -c PLANTED "$FAKE_LOG")" "$mode: planted secrets in the request bodies"
  expect_eq "true" "$(fake_requests POST /api/v1/o1/observability/sessions/s1/transcript |
    jq -s '[.[].body | fromjson | .turns[] | .raw_jsonl // empty | (try fromjson catch null) != null] | all')" \
    "$mode: every raw_jsonl parses"
  events="$(fake_requests POST /api/v1/o1/observability/sessions/s1/events | jq -r '.body | fromjson | .events[].event_type' | xargs)"
  expect_contains "$events" "PostToolUseFailure" "$mode: the failed Bash call is reported"
  if [[ "$mode" == minimal ]]; then
    expect_eq 0 "$(fake_requests POST /api/v1/o1/observability/sessions/s1/events |
      jq -s '[.[].body | fromjson | .events[] | select(has("tool_input") or has("last_assistant_message"))] | length')" \
      "minimal: no tool input, no last answer"
  fi
  if [[ "$mode" == structured ]]; then
    # The transcript rows carry each message's usage once: their sum is the transcript's.
    transcript="$(ls -t "$HOME"/.claude/projects/*/*.jsonl | head -n 1)"
    expected="$(jq -s '[.[] | select(.type == "assistant" and (.isSidechain | not)) | .message
                        | {id, n: ((.usage.input_tokens // 0) + (.usage.output_tokens // 0))}]
                       | unique_by(.id) | map(.n) | add' "$transcript")"
    sent="$(fake_requests POST /api/v1/o1/observability/sessions/s1/transcript |
      jq -s '[.[].body | fromjson | .turns[] | .token_count // 0] | add')"
    expect_eq "$expected" "$sent" "token totals of the rows and the transcript"
  fi
  fake_stop
done

# ---- the end request answered 503 twice, then 200: ended once, nothing lost or doubled --------
session_routes | with_route POST /api/v1/o1/sessions/s1/end \
  '{"replies": [{"status": 503, "body": {"error": {"message": "busy"}}, "times": 2}, {"body": {"data": {"id": "s1"}}}]}' \
  >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"
run_vantrel code --prompt "say hi"
expect_status 0
expect_stderr_contains "Completed successfully"
expect_eq 3 "$(fake_request_count POST /api/v1/o1/sessions/s1/end)" "end requests"
expect_eq "$(fake_requests POST /api/v1/o1/observability/sessions/s1/events | jq -r '.body | fromjson | .events[] | tojson' | sort | uniq -d | wc -l)" 0 \
  "no event twice"
fake_stop

# ---- the service down at the end: the status and standard error say so ------------------------
session_routes | with_route POST /api/v1/o1/sessions/s1/end '{"status": 503, "body": {"error": {"message": "down"}}}' |
  with_route POST /api/v1/o1/observability/sessions/s1/events '{"status": 503, "body": {"error": {"message": "down"}}}' |
  with_route POST /api/v1/o1/observability/sessions/s1/transcript '{"status": 503, "body": {"error": {"message": "down"}}}' \
  >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"
started=$SECONDS
run_vantrel code --prompt "say hi"
expect_status 1
expect_stderr_contains "Upload to the service failed"
expect_stderr_contains "vantrel sessions import"
expect_not_contains "$stderr" "Completed successfully" "stderr"
[[ $(( SECONDS - started )) -le 25 ]] || fail "the failing end took $(( SECONDS - started )) s"
fake_stop

model_stop

# ---- vantrel killed mid-run: the agent's next hooks are refused at once ------------------------
jq -n '[{tool_use: {name: "Bash", input: {command: "sleep 3", description: "wait"}}}, {text: "slept"}]' >"$VT_TMP/sleep.json"
model_start "$VT_TMP/sleep.json"
export ANTHROPIC_BASE_URL="$MODEL_URL"
session_routes >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"
"$VANTREL" code --prompt "take a nap" >"$VT_TMP/killed.out" 2>"$VT_TMP/killed.err" </dev/null &
vantrel_pid=$!
agent_pid=""
for ((tries = 0; tries < 200; tries++)); do
  agent_pid="$(pgrep -P "$vantrel_pid" | head -n 1)"
  [[ -n "$agent_pid" ]] && (($(wc -l <"$MODEL_LOG" 2>/dev/null || echo 0) >= 1)) && break
  sleep 0.1
done
[[ -n "$agent_pid" ]] || vt_abort "the agent did not start"
sleep 0.5
expect_eq 0 "$(ss -tlnpH | grep -c "pid=$agent_pid,")" "listening sockets held by the agent"
kill -9 "$vantrel_pid"
wait "$vantrel_pid" 2>/dev/null
killed_at=$SECONDS
# Running, and not a zombie left to a parent that does not reap.
agent_running() { [[ -r "/proc/$agent_pid/stat" && "$(awk '{print $3}' "/proc/$agent_pid/stat" 2>/dev/null)" != Z ]]; }
while agent_running && ((SECONDS - killed_at < 60)); do sleep 0.1; done
agent_after=$((SECONDS - killed_at))
echo "the agent ended ${agent_after} s after vantrel was killed (its own work left: under 3 s)" >&2
[[ "$agent_after" -le 8 ]] || fail "the agent needed ${agent_after} s after vantrel was killed"
fake_stop
model_stop
