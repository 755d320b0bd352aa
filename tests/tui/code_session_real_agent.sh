#!/usr/bin/env bash
# `vantrel code` signed in at the fake service, in a linked repository, with the real agent
# (offline, against the fake model API) inside the interface under tmux: the agent's prompt in the
# framed pane, a typed prompt answered by the fake model, and /exit ending the agent; the interface
# then finalises the service session: the fake service holds the create first and exactly one end
# last, with the outcome of an agent that ended normally. Skipped (77) without the pinned agent.
source "$TESTS_DIR/lib.bash"
source "$TESTS_DIR/../tui/tmux.bash"
vt_home
end_path=/api/v1/o1/sessions/s1/end
# Every answer (the prompt's and the session title's) is the same line.
reply="pong from the fake model"
real_agent_session "$reply"

tmux_socket session-real
trap 'code=$?; tmux_ kill-server 2>/dev/null; (exit "$code"); _vt_finish' EXIT
# The agent starts slowly in the sanitizer builds: 30 s for each step.
WAIT_TRIES=600

tmux_ new-session -d -s a -x 140 -y 40 -c "$repo" "$(agent_pane_command code --disable-lsp)"

# A first launch on a terminal offers the language-server plug-in; declined (once: the question
# stays on the screen for a moment after the answer).
declined=0
for ((i = 0; i < 600; i++)); do
  screen="$(tmux_ capture-pane -pt a)"
  lines_match "$screen" '^╭ vantrel ' && break
  if ((!declined)) && lines_match "$screen" 'Install vantrel-lsp\?'; then
    tmux_ send-keys -t a n Enter
    declined=1
  fi
  pause_for 0.05
done
# The agent's own prompt, inside the framed pane.
wait_for '^╭ vantrel v0\.2\.3 > ' || exit 1
wait_for '^│ *❯' || exit 1
expect_eq 1 "$(fake_request_count POST /api/v1/o1/sessions)" "the service session is created before the agent runs"

tmux_ send-keys -t a 'say pong please'
tmux_ send-keys -t a Enter
wait_for "^│● $reply" || exit 1
expect_eq 0 "$(fake_request_count POST "$end_path")" "no end while the agent runs"

tmux_ send-keys -t a /exit
sleep 0.5
tmux_ send-keys -t a Enter
wait_for '^after 0$' || exit 1

paths="$(jq -r 'select(.method == "POST") | .path' "$FAKE_LOG" | grep -E '^/api/v1/o1/sessions' | xargs)"
expect_eq "/api/v1/o1/sessions" "$(cut -d' ' -f1 <<<"$paths")" "the create first"
expect_eq "$end_path" "$(awk '{print $NF}' <<<"$paths")" "the end last"
expect_eq 1 "$(fake_request_count POST "$end_path")" "session end requests"
expect_eq '{"outcome":"success","close_reason":"exit"}' \
  "$(fake_requests POST "$end_path" | jq -c '.body | fromjson | {outcome, close_reason}')" "the end after /exit"
events="$(fake_requests POST /api/v1/o1/observability/sessions/s1/events |
  jq -r '.body | fromjson | .events[].event_type' | xargs)"
for event in SessionStart UserPromptSubmit; do expect_contains "$events" "$event" "the agent's events"; done
screen="$(tmux_ capture-pane -pt a)"
expect_contains "$screen" "✓ completed" "the session summary"
expect_contains "$screen" "session s1" "the session summary"
expect_eq 0 "$(tmux_ display -pt a '#{alternate_on}')" "the alternate screen is left"

model_stop
fake_stop
