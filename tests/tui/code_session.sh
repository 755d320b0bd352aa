#!/usr/bin/env bash
# `vantrel code` with a service session at the fake service, in a linked repository, under tmux:
# when the agent ends, the interface stays in its Exit mode while the session is finalised, and
# the fake service receives the session's end with how the agent ended. Hostile ends: the agent
# killed by a signal, a service that takes the end request and never answers (given up after the
# 15 s limit, the terminal given back), and Ctrl+Q in the Exit mode (ends at once).
source "$TESTS_DIR/lib.bash"
vt_home
command -v tmux >/dev/null || vt_abort "tmux is not installed (scripts/bootstrap installs it)"

end_path=/api/v1/o1/sessions/s1/end
repo="$VT_TMP/repo"
vt_linked_repo --commit "$repo"
mkdir -p "$VT_TMP/tmp"
log="$repo/.vantrel/debug-latest.log"

source "$TESTS_DIR/../tui/tmux.bash"
tmux_socket session-end
WAIT_TRIES=600  # 30 s for each step, for the sanitizer builds
trap 'code=$?; tmux_ kill-server 2>/dev/null; (exit "$code"); _vt_finish' EXIT

# serve END_REPLY: the fake service (restarted, its request log emptied) with the session's
# routes and the repository's record, the end answered as END_REPLY says (a reply's keys, e.g.
# {"delay_ms": 2000}).
serve() {
  fake_stop
  [[ -z "${FAKE_LOG:-}" ]] || rm -f "$FAKE_LOG"
  session_routes | with_repo_record \
    | with_route POST "$end_path" "$(jq -c '{body: {data: {id: "s1"}}} + .' <<<"$1")" >"$VT_TMP/routes.json"
  fake_start "$VT_TMP/routes.json"
}

# end_input_and_wait_for_exit_mode: ends the agent's input, then waits until the framed pane is
# still up but the agent's lines are gone. The end of input is sent again every 5 s while the agent
# still shows: under a heavy load the fake agent's short read waits can miss one.
end_input_and_wait_for_exit_mode() {
  local tries screen
  for ((tries = 0; tries < 600; tries++)); do
    ((tries % 100 == 0)) && tmux_ send-keys -t "$TMUX_TARGET" C-d
    screen="$(tmux_ capture-pane -pt "$TMUX_TARGET")"
    if lines_match "$screen" '^╭ vantrel ' && ! lines_match "$screen" 'echo: hello'; then return 0; fi
    pause_for 0.05
  done
  fail "the Exit mode was not shown"
  tmux_ capture-pane -pt "$TMUX_TARGET" >&2
  return 1
}

# start AGENT_EXIT: `vantrel --debug code` in the repository with the fake agent, in a tmux session
# of its own (the previous one goes once the new one keeps the server up); waits until a typed line
# reaches the agent.
TMUX_TARGET=""
start() {
  local previous="$TMUX_TARGET"
  TMUX_TARGET="run$((${TMUX_TARGET#run} + 1))"
  tmux_ new-session -d -s "$TMUX_TARGET" -x 160 -y 40 -c "$repo" \
    "$(code_pane_command "FAKE_CLAUDE_EXIT=$1" --debug code --disable-lsp)"
  [[ -z "$previous" ]] || tmux_ kill-session -t "$previous"
  # The first launch on a terminal offers the language-server plug-in.
  frame_after_offer "$TMUX_TARGET"
  wait_for '│size: ' || return 1
  tmux_ send-keys -t "$TMUX_TARGET" hello Enter
  wait_for '│echo: hello '
}

# ended_as OUTCOME CLOSE_REASON WHAT: exactly one end request, with that outcome.
ended_as() {
  expect_eq 1 "$(fake_request_count POST "$end_path")" "session end requests ($3)"
  expect_eq "$1 $2" "$(fake_requests POST "$end_path" | head -n 1 | json_get .body |
    jq -r '"\(.outcome) \(.close_reason)"')" "the end of $3"
}

# 1. The agent ends with 4: the Exit mode while the end is under way, then the end as a failure.
serve '{"delay_ms": 2000}'
start 4 || exit 1
end_input_and_wait_for_exit_mode || exit 1
wait_for '^after ' || exit 1
ended_as failure error "an agent that exited 4"
screen="$(tmux_ capture-pane -pt "$TMUX_TARGET")"
expect_contains "$screen" "exited 4" "the session summary"
expect_not_contains "$screen" "echo: hello" "the agent's screen left with the interface"
expect_contains "$(cat "$log")" "all operations complete, exiting TUI" "the debug log"
expect_eq 0 "$(tmux_ display -pt "$TMUX_TARGET" '#{alternate_on}')" "the alternate screen is left"

# 2. The agent killed by a signal: the session still ends, as a failure.
serve '{}'
start 0 || exit 1
tmux_ send-keys -t "$TMUX_TARGET" pid Enter
wait_for '│pid: [0-9]+ ' || exit 1
agent_pid="$(tmux_ capture-pane -pt "$TMUX_TARGET" | sed -n 's/^│pid: \([0-9]*\) .*/\1/p' | head -n 1)"
kill -KILL "$agent_pid"
wait_for '^after ' || exit 1
ended_as failure error "a killed agent"

# 3. Ctrl+Q in the Exit mode ends the wait for a service that never answers, at once.
serve '{"delay_ms": 600000}'
start 0 || exit 1
end_input_and_wait_for_exit_mode || exit 1
for _ in $(seq 1 600); do
  (($(fake_request_count POST "$end_path") > 0)) && break
  sleep 0.05
done
tmux_ send-keys -t "$TMUX_TARGET" C-q
WAIT_TRIES=200 wait_for '^after ' || exit 1
debug="$(cat "$log")"
expect_contains "$debug" "force quit via Ctrl+Q" "the debug log"
expect_not_contains "$debug" "forcing exit" "ended by the key, not by the limit"
expect_eq 0 "$(tmux_ display -pt "$TMUX_TARGET" '#{alternate_on}')" "the alternate screen is left"

# 4. The same service without the key: given up after the 15 s limit, the terminal given back.
serve '{"delay_ms": 600000}'
start 0 || exit 1
end_input_and_wait_for_exit_mode || exit 1
WAIT_TRIES=1200 wait_for '^after ' || exit 1
expect_eq 1 "$(fake_request_count POST "$end_path")" "session end requests"
expect_contains "$(cat "$log")" "timeout after 15s, forcing exit" "the debug log"
expect_contains "$(tmux_ capture-pane -pt "$TMUX_TARGET")" "✓ completed" "the session summary after the limit"
expect_eq 0 "$(tmux_ display -pt "$TMUX_TARGET" '#{alternate_on}')" "the alternate screen is left"
