#!/usr/bin/env bash
# `vantrel code --prompt` with the real agent when the organisation enables the model-API gateway:
# the run announces the gateway, every model request of the agent reaches the fake model API
# through it (only the relayed header fields arrive there), the fake service receives the usage
# records of those requests with the fake model's figures, and the gateway is gone after the run.
source "$TESTS_DIR/lib.bash"
vt_home
export NO_COLOR=1

claude="$(agent_program)"
[[ -n "$claude" ]] || vt_abort "the agent is not installed (scripts/bootstrap installs tests/support/node)"

records_path=/api/v1/o1/observability/sessions/s1/gateway_requests
# The headless session's routes, with the organisation enabling the gateway and the records' route.
jq --arg records "$records_path" '.routes |= map(
    if .path == "/api/v1/o1/sessions" then
      .body.meta = {telemetry_settings: {capture_mode: "structured", llm_gateway_enabled: true}}
    else . end)
  + [{method: "POST", path: $records, body: {data: {accepted: 1, rejected: 0}}}]' \
  "$TESTS_DIR/routes/headless_session.json" >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"
# Figures no default has: the records must carry what this model said.
echo '[{"text": "relayed hello", "usage": {"input_tokens": 77, "output_tokens": 11}}]' >"$VT_TMP/turns.json"
model_start "$VT_TMP/turns.json"

repo="$VT_TMP/repo"
vt_linked_repo "$repo"
cd "$repo"
key="sk-ant-api03-vantrel-test-rig-offline-key-0000000000"
export VANTREL_TOKEN=t
export PATH="$(dirname "$claude"):$PATH"
export ANTHROPIC_BASE_URL="$MODEL_URL/" ANTHROPIC_API_KEY="$key"
export DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1

run_vantrel code --prompt "say hi"
expect_status 0
expect_stdout_contains "relayed hello"
expect_stderr_contains "Completed successfully"
endpoint="$(grep -o 'LLM gateway active: http://127\.0\.0\.1:[0-9]*' <<<"$stderr" | sed 's/.*active: //')"
[[ -n "$endpoint" ]] || fail "no \"✓ LLM gateway active: http://127.0.0.1:…\" line on standard error: $stderr"

# The agent sends its own header fields (user-agent, x-stainless-…); through the gateway only the
# six relayed names reach the model API, beside the gateway's own host, length and user-agent.
messages="$(jq -c 'select(.method == "POST" and (.target | startswith("/v1/messages")))
  | .headers |= with_entries(.key |= ascii_downcase)' "$MODEL_LOG")"
[[ -n "$messages" ]] || fail "the model API received no messages request"
foreign="$(jq -r '.headers | keys[]
  | select(IN("accept", "content-type", "anthropic-version", "x-api-key", "authorization", "anthropic-beta",
              "host", "content-length", "user-agent") | not)' <<<"$messages" | sort -u | xargs)"
expect_eq "" "$foreign" "header fields that did not come through the gateway"
expect_eq "vantrel-llm-gateway" "$(jq -r '.headers["user-agent"]' <<<"$messages" | sort -u)" "the user agent upstream"
expect_eq "$key" "$(jq -r '.headers["x-api-key"]' <<<"$messages" | sort -u)" "the agent's key relayed"

# One record per messages request, each with this model's usage; the key never in the gateway log.
records="$(fake_requests POST "$records_path" | jq -c '.body | fromjson | .requests[]')"
expect_eq "$(wc -l <<<"$messages" | tr -d ' ')" "$(grep -c . <<<"$records")" "records for the messages requests"
expect_eq "200 77 11" "$(jq -r '[.status, .input_tokens, .output_tokens] | join(" ")' <<<"$records" | sort -u)" \
  "the records' status and usage"
gateway_log="$HOME/.vantrel/logs/gateway-latest.log"
expect_contains "$(cat "$gateway_log")" "[REQUEST] POST /v1/messages" "the gateway log"
expect_not_contains "$(cat "$gateway_log")" "$key" "the gateway log"
# The records reach the service before the session's end.
order="$(jq -r 'select(.method == "POST") | .path' "$FAKE_LOG" | grep -E '/gateway_requests$|/end$' | uniq | xargs)"
expect_eq "$records_path /api/v1/o1/sessions/s1/end" "$order" "records before the end"

# The gateway stopped with the run.
port="${endpoint##*:}"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then fail "the gateway still listens on port $port"; fi

model_stop
fake_stop
