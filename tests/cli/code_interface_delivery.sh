#!/usr/bin/env bash
# `vantrel code` (the full-screen interface) with the service down at the session's end: once the
# agent exits the summary is printed, then standard error says the upload failed and how to
# recover it, and the status is 1, never a success; the end request was tried again.
source "$TESTS_DIR/lib.bash"
vt_home
command -v tmux >/dev/null || vt_abort "tmux is not installed (scripts/bootstrap installs it)"

down='{"status": 503, "body": {"error": {"message": "down"}}}'
session_routes sess-4242-abcd \
  | with_repo_record \
  | with_route POST /api/v1/o1/observability/sessions/sess-4242-abcd/events "$down" \
  | with_route POST /api/v1/o1/observability/sessions/sess-4242-abcd/transcript "$down" \
  | with_route POST /api/v1/o1/sessions/sess-4242-abcd/end "$down" \
  >"$VT_TMP/routes.json"
interface_session_repo "$VT_TMP/routes.json" delivery

tmux_ new-session -d -s a -x 160 -y 40 -c "$repo" "$(code_pane_command FAKE_CLAUDE_EXIT=0 code)"
WAIT_TRIES=600
wait_for 'Install vantrel-lsp\?' || exit 1
tmux_ send-keys -t a n Enter
wait_for '^╭ vantrel ' || exit 1
tmux_ send-keys -t a hello Enter
wait_for '│echo: hello ' || exit 1
# The end is bounded (about 15 s) and the clean-up after it a few seconds more.
WAIT_TRIES=1200
send_until C-d '^after [0-9]+$' || exit 1
screen="$(tmux_ capture-pane -pt a -S -60)"
expect_contains "$screen" "✓ completed" "the agent's own end in the summary"
expect_contains "$screen" "✗ Upload to the service failed:" "the failed upload said"
expect_contains "$screen" "Run \`vantrel sessions import\` later" "how to recover it"
expect_contains "$screen" "after 1" "the status of a run whose data was lost"
expect_not_contains "$screen" "after 0" "never a success"
ends="$(fake_request_count POST /api/v1/o1/sessions/sess-4242-abcd/end)"
[[ "$ends" -ge 2 ]] || fail "the end request was not tried again ($ends request)"
