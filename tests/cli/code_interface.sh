#!/usr/bin/env bash
# `vantrel code` in a linked repository, signed in, under tmux: the session opens at the fake
# service, the agent (the fake, interactive) runs framed inside the interface with the session's
# settings file, typed lines reach it, and once it exits the terminal is given back and the
# session summary is printed, the secret settings file gone.
source "$TESTS_DIR/lib.bash"
vt_home
command -v tmux >/dev/null || vt_abort "tmux is not installed (scripts/bootstrap installs it)"

session_routes sess-4242-abcd \
  | with_repo_record \
  | with_route POST /api/v1/o1/observability/sessions/sess-4242-abcd/events \
    '{"body": {"data": {"accepted": true, "items_stored": 0}}}' \
  | with_route POST /api/v1/o1/observability/sessions/sess-4242-abcd/transcript '{"body": {"data": {"accepted": 0}}}' \
  >"$VT_TMP/routes.json"
interface_session_repo "$VT_TMP/routes.json" session
WAIT_TRIES=600  # 30 s for each step, for the sanitizer builds

tmux_ new-session -d -s a -x 160 -y 40 -c "$repo" "$(code_pane_command FAKE_CLAUDE_EXIT=0 code)"

# A first launch on a terminal offers the language-server plug-in; declined here.
wait_for 'Install vantrel-lsp\?' || exit 1
tmux_ send-keys -t a n Enter
wait_for '^╭ vantrel ' || exit 1
wait_for '│argv\[0\]=--settings ' || exit 1
expect_eq 1 "$(fake_request_count POST /api/v1/o1/sessions)" "sessions registered at the service"
settings="$(tmux_ capture-pane -pt a | sed -n 's/^│argv\[1\]=\([^ │]*\).*/\1/p' | head -n 1)"
expect_eq "600" "$(stat -c %a "$settings" 2>&1)" "the settings file while the agent runs"
tmux_ send-keys -t a hello Enter
wait_for '│echo: hello ' || exit 1
send_until C-d '^after 0$' || exit 1
screen="$(tmux_ capture-pane -pt a)"
expect_contains "$screen" "✓ completed" "the session summary"
expect_contains "$screen" "session sess-424" "the service session in the summary"
expect_not_contains "$screen" "session sess-4242" "the summary's session id is cut to 8 characters"
expect_not_contains "$screen" "echo: hello" "the agent's screen left with the interface"
expect_eq "false" "$([[ -e "$settings" ]] && echo true || echo false)" "the settings file is gone afterwards"
