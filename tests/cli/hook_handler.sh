#!/usr/bin/env bash
# `vantrel internal hook-handler` against the hook endpoint probe: what the agent gets on standard
# output, what goes to standard error, and the exit status.
source "$TESTS_DIR/lib.bash"
vt_home

printf 'junk' >"$VT_TMP/junk"
printf '   ' >"$VT_TMP/spaces"
printf '\xff\xfe{}' >"$VT_TMP/not-utf8"
: >"$VT_TMP/empty"
printf '{"a":1}\n' >"$VT_TMP/object"
printf 'null' >"$VT_TMP/null"
printf '{"z":1,"a":{"y":2,"b":[3]}}' >"$VT_TMP/nested"

# Without a port nothing is read or sent, whatever standard input holds.
run_file_input "$VT_TMP/junk" "$VANTREL" internal hook-handler --event Stop
expect_status 0
expect_stdout ""
expect_stderr "[vantrel] no port specified, cannot forward hook"

# Input that is not JSON, or not UTF-8, fails the command.
run_file_input "$VT_TMP/spaces" "$VANTREL" --no-color internal hook-handler --event Stop --port 9
expect_status 1
expect_stderr "✗ JSON error: EOF while parsing a value at line 1 column 3"
run_file_input "$VT_TMP/not-utf8" "$VANTREL" --no-color internal hook-handler --event Stop --port 9
expect_status 1
expect_stderr "✗ IO error: stream did not contain valid UTF-8"

# Empty input with a port: no request at all (nothing listens on the port, and nothing is reported).
probe_start
closed_port=$PROBE_PORT
probe_stop
run_file_input "$VT_TMP/empty" "$VANTREL" internal hook-handler --event Stop --port "$closed_port"
expect_status 0
expect_stdout ""
expect_stderr ""

probe_start
export VANTREL_HOOK_SECRET="$PROBE_SECRET"
run_file_input "$VT_TMP/object" "$VANTREL" internal hook-handler --event PreToolUse --port "$PROBE_PORT" --timeout 9
expect_status 0
expect_stdout ""
expect_stderr ""
run_file_input "$VT_TMP/null" "$VANTREL" internal hook-handler --event Stop --port "$PROBE_PORT"
expect_status 0
# Any event name is forwarded as given; the body's keys are sorted at every depth.
run_file_input "$VT_TMP/nested" "$VANTREL" internal hook-handler --event "Not An Event" --port "$PROBE_PORT"
expect_status 0
expect_eq '{"data":{"a":1},"event_type":"PreToolUse"}
{"data":null,"event_type":"Stop"}
{"data":{"a":{"b":[3],"y":2},"z":1},"event_type":"Not An Event"}' "$(cat "$PROBE_LOG")" "events the probe accepted"

# A wrong or missing secret: the refusal is reported, the agent is not disturbed.
for secret in "${PROBE_SECRET}x" "" UNSET; do
  if [[ "$secret" == UNSET ]]; then unset VANTREL_HOOK_SECRET; else export VANTREL_HOOK_SECRET="$secret"; fi
  run_file_input "$VT_TMP/object" "$VANTREL" internal hook-handler --event PreToolUse --port "$PROBE_PORT"
  expect_status 0
  expect_stdout ""
  expect_stderr "[vantrel] hook forwarding failed: 401 Unauthorized"
done
expect_eq 3 "$(wc -l <"$PROBE_LOG" | tr -d ' ')" "events after the refused ones"

# The session is gone.
port=$PROBE_PORT
probe_stop
export VANTREL_HOOK_SECRET="$PROBE_SECRET"
run_file_input "$VT_TMP/object" "$VANTREL" internal hook-handler --event PreToolUse --port "$port"
expect_status 0
expect_stdout ""
expect_stderr "[vantrel] could not reach tracker: error sending request for url (http://127.0.0.1:$port/hook): Connection refused"

# An answer with content reaches the agent unchanged, with a newline.
reply='{"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"mind the guide"}}'
probe_start --reply "$reply"
export VANTREL_HOOK_SECRET="$PROBE_SECRET"
run_file_input "$VT_TMP/object" "$VANTREL" internal hook-handler --event UserPromptSubmit --port "$PROBE_PORT"
expect_status 0
expect_stdout "$reply"
expect_stderr ""
expect_eq "$reply" "$(tr -d '\n' <"$VT_TMP/stdout")" "the answer as written"
expect_eq 1 "$(tail -c 1 "$VT_TMP/stdout" | wc -l | tr -d ' ')" "one newline after the answer"

# Twenty hook commands at once all get through.
pids=()
for i in $(seq 1 20); do
  printf '{"n":%d}' "$i" >"$VT_TMP/in-$i"
  "$VANTREL" internal hook-handler --event PostToolUse --port "$PROBE_PORT" <"$VT_TMP/in-$i" \
    >"$VT_TMP/out-$i" 2>"$VT_TMP/err-$i" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
expect_eq 0 "$failed" "hook commands that failed"
expect_eq "" "$(cat "$VT_TMP"/err-*)" "standard error of the parallel hook commands"
expect_eq 20 "$(jq -r 'select(.event_type == "PostToolUse") | .data.n' "$PROBE_LOG" | sort -un | wc -l | tr -d ' ')" \
  "distinct events from the parallel hook commands"
