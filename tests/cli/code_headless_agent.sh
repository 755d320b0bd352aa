#!/usr/bin/env bash
# `vantrel code --prompt` with the real agent, offline against the fake model API: the agent's
# answer on standard output, and at the fake service the session's create, the hook events of
# the run (SessionStart, UserPromptSubmit, Stop), its transcript rows, and then its end.
source "$TESTS_DIR/lib.bash"
vt_home
export NO_COLOR=1

headless_agent_repo "$TESTS_DIR/routes/headless_session.json"

run_vantrel code --prompt "say hi"
expect_status 0
expect_stdout_contains "hi"
expect_stderr_contains "Completed successfully"

paths="$(jq -r 'select(.method == "POST") | .path' "$FAKE_LOG" | grep -E '/sessions' | uniq | xargs)"
expect_eq "/api/v1/o1/sessions" "$(cut -d' ' -f1 <<<"$paths")" "the create first"
expect_eq "/api/v1/o1/sessions/s1/end" "$(awk '{print $NF}' <<<"$paths")" "the end last"
events="$(fake_requests POST /api/v1/o1/observability/sessions/s1/events | jq -r '.body | fromjson | .events[].event_type' | xargs)"
for event in SessionStart UserPromptSubmit Stop; do expect_contains "$events" "$event" "the events"; done
expect_eq "true" "$(fake_requests POST /api/v1/o1/observability/sessions/s1/transcript | jq -s 'map(.body | fromjson) | map(.turns | length) | add > 0')" \
  "transcript rows"

model_stop
fake_stop
