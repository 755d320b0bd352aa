#!/usr/bin/env bash
# The OTLP receiver as the agent's exporters meet it: curl against the receiver probe, a real
# OpenTelemetry SDK exporter, and the real agent (offline) with the exporter environment the
# session gives it.
source "$TESTS_DIR/lib.bash"
vt_home

state_get() { json_get "$1" <<<"$OTLP_STATE"; }

# ---- curl: answers, the body limit, protobuf, other methods ---------------------------------
otlp_start
expect_eq 11 "${#OTLP_ENV[@]}" "variables of the exporter environment"
expect_contains "${OTLP_ENV[*]}" "OTEL_EXPORTER_OTLP_METRICS_ENDPOINT=$OTLP_URL/v1/metrics" "metrics endpoint"

code="$(curl -s -o "$VT_TMP/answer" -w '%{http_code}' -X POST -H 'content-type: application/json' \
  --data-binary @"$TESTS_DIR/../fixtures/otlp/metrics.json" "$OTLP_URL/v1/metrics")"
expect_eq 200 "$code" "a metrics document"
expect_eq 0 "$(stat -c %s "$VT_TMP/answer")" "length of the answer's body"

head -c $((2 * 1024 * 1024 + 1)) /dev/zero | tr '\0' ' ' >"$VT_TMP/too-large"
code="$(curl -s -o "$VT_TMP/answer" -w '%{http_code}' -X POST -H 'content-type: application/json' \
  --data-binary @"$VT_TMP/too-large" "$OTLP_URL/v1/logs")"
expect_eq 413 "$code" "a body of 2 MiB + 1 byte"
expect_eq "Failed to buffer the request body: length limit exceeded" "$(cat "$VT_TMP/answer")" "the 413 text"

printf '\x0a\x8f\x01\x0a\x22\x0a\x0c\x73\x65\x72\x76\x69\x63\x65\x2e\x6e\x61\x6d\x65' >"$VT_TMP/protobuf"
code="$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'content-type: application/x-protobuf' \
  --data-binary @"$VT_TMP/protobuf" "$OTLP_URL/v1/traces")"
expect_eq 200 "$code" "protobuf bytes on /v1/traces"
expect_eq 405 "$(curl -s -o /dev/null -w '%{http_code}' "$OTLP_URL/v1/metrics")" "GET /v1/metrics"
expect_eq 404 "$(curl -s -o /dev/null -w '%{http_code}' -X POST --data '{}' "$OTLP_URL/v1/other")" "another path"

otlp_stop
expect_status 0
expect_eq "trace (binary)" "$(state_get .last_event)" "the last event"
# Cumulative points: the last one of a model and type stands.
expect_eq 1500 "$(state_get .input_tokens)" "input tokens"
expect_eq 200 "$(state_get .output_tokens)" "output tokens"
expect_eq 300 "$(state_get .cache_read_tokens)" "cache-read tokens"
expect_eq 1700 "$(state_get .total_tokens)" "total tokens"
expect_eq true "$(state_get '(.cost_usd - 0.008) | fabs < 1e-12')" "cost (0.0075 + 0.0005)"
# The model is chosen once, at the token metric, when no cost is known yet: the first name.
expect_eq claude-haiku "$(state_get .model)" "the model"
expect_eq 1 "$(state_get .sessions)" "sessions"

# ---- a real OpenTelemetry SDK exporter ------------------------------------------------------
exporter_dir="$TESTS_DIR/../support/otel_exporter"
[[ -d "$exporter_dir/node_modules/@opentelemetry/sdk-metrics" ]] ||
  vt_abort "the exporter is not installed (scripts/bootstrap installs tests/support/otel_exporter)"
otlp_start
run node "$exporter_dir/export.js" "$OTLP_URL"
expect_status 0
otlp_stop
expect_eq 1500 "$(state_get .input_tokens)" "SDK: input tokens (1000 + 500)"
expect_eq 200 "$(state_get .output_tokens)" "SDK: output tokens"
expect_eq 1700 "$(state_get .total_tokens)" "SDK: total tokens"
expect_eq 0.75 "$(state_get .cost_usd)" "SDK: cost (0.25 + 0.5)"
expect_eq true "$(state_get .metrics_authoritative)" "SDK: metrics count the tokens"
expect_eq sdk-session-1 "$(state_get .current_session_id)" "SDK: the log record's session id"
expect_eq 42 "$(state_get .last_duration_ms)" "SDK: the log record's duration"

# ---- the real agent, offline, with the session's exporter environment ------------------------
claude="$(agent_program)"
[[ -n "$claude" ]] || vt_abort "the agent is not installed (scripts/bootstrap installs tests/support/node)"
jq -n '[{text: "hi there", usage: {input_tokens: 321, output_tokens: 45, cache_creation_input_tokens: 0,
  cache_read_input_tokens: 0}}]' >"$VT_TMP/turns.json"
model_start "$VT_TMP/turns.json"
agent_home
otlp_start
AGENT_ENV=("${OTLP_ENV[@]}")
run_agent "$claude" -p "say hi" --output-format json
expect_status 0
session_id="$(json_get .session_id <<<"$stdout")"
[[ -n "$session_id" ]] || fail "the agent reported no session id: $stdout"
otlp_stop
expect_eq 321 "$(state_get .input_tokens)" "agent: input tokens of the fake model"
expect_eq 45 "$(state_get .output_tokens)" "agent: output tokens of the fake model"
expect_eq true "$(state_get '.cost_usd > 0')" "agent: a cost"
expect_eq "$session_id" "$(state_get .current_session_id)" "agent: its session id"
expect_eq true "$(state_get .metrics_authoritative)" "agent: metrics count the tokens"
model_stop
AGENT_ENV=()
