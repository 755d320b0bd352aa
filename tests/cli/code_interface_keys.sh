#!/usr/bin/env bash
# `vantrel code` under tmux, the interface's own keys: F1 opens the help, Control+K the command
# palette (filtered by typing), Control+W then y restarts the agent (the fake prints its arguments
# again on a fresh screen), F12 then q asks to quit and y ends the interface. None of these keys
# reaches the agent; the quit ends the session at the service.
source "$TESTS_DIR/lib.bash"
vt_home
command -v tmux >/dev/null || vt_abort "tmux is not installed (scripts/bootstrap installs it)"

session_routes sess-4848-keys \
  | with_repo_record \
  | with_route POST /api/v1/o1/sessions/sess-4848-keys/shares \
    '{"status": 201, "body": {"data": {"id": "sh1", "access_level": "summary", "share_token": "t", "share_url": "/s/abc"}}}' \
  >"$VT_TMP/routes.json"
interface_session_repo "$VT_TMP/routes.json" keys
WAIT_TRIES=600  # 30 s for each step, for the sanitizer builds

tmux_ new-session -d -s a -x 160 -y 50 -c "$repo" "$(code_pane_command FAKE_CLAUDE_EXIT=0 code)"

wait_for 'Install vantrel-lsp\?' || exit 1
tmux_ send-keys -t a n Enter
wait_for '^╭ vantrel ' || exit 1
wait_for '│argv\[0\]=--settings ' || exit 1
tmux_ send-keys -t a hello Enter
wait_for '│echo: hello ' || exit 1

# The help: its title and first lines; the closing hint does not fit a 40-row box.
tmux_ send-keys -t a F1
wait_for '╭ Help ─' || exit 1
wait_for '│  F12 \+ key       Leader key \(see below\) ' || exit 1
expect_not_contains "$(tmux_ capture-pane -pt a)" "Press F1 or Esc to close" "the help's closing hint"
tmux_ send-keys -t a Escape
wait_for '^╭ vantrel ' || exit 1
for ((i = 0; i < 100; i++)); do
  tmux_ capture-pane -pt a | grep -q '╭ Help ─' || break
  sleep 0.05
done
expect_not_contains "$(tmux_ capture-pane -pt a)" "╭ Help ─" "the help after Esc"

# The palette, filtered by "copy": exactly the two copy entries.
tmux_ send-keys -t a C-k
wait_for '╭ Command Palette ─' || exit 1
tmux_ send-keys -t a -l copy
wait_for '│> copy█' || exit 1
wait_for '│> Copy Session ID ' || exit 1
screen="$(tmux_ capture-pane -pt a)"
expect_contains "$screen" "Copy Screen" "the palette filtered by copy"
for label in "Toggle Sidebar" "Open Dashboard" "Share Session" "Session Info" "Send Feedback" "Restart Session" \
  "Freeze Display"; do
  expect_not_contains "$screen" "$label" "the palette filtered by copy"
done
tmux_ send-keys -t a Escape
for ((i = 0; i < 100; i++)); do
  tmux_ capture-pane -pt a | grep -q 'Command Palette' || break
  sleep 0.05
done

# F12 s, Enter with the defaults: a summary share expiring in 7 days; the link in the notice.
tmux_ send-keys -t a F12
tmux_ send-keys -t a s
wait_for '╭ Share Session ─' || exit 1
wait_for '│  Access:  \[summary\] transcript  full ' || exit 1
tmux_ send-keys -t a Enter
wait_for 'Share link copied: http.*/s/abc ' || exit 1
body="$(fake_requests POST /api/v1/o1/sessions/sess-4848-keys/shares | head -n 1 | json_get .body)"
expect_eq '["access_level","expires_at"]' "$(jq -c 'keys' <<<"$body")" "the share request's fields"
expect_eq summary "$(jq -r .access_level <<<"$body")" "the share's access level"
expires="$(jq -r .expires_at <<<"$body")"
expect_contains "$expires" "+00:00" "the share's expiry"
ahead=$(($(date -d "$expires" +%s) - $(date +%s)))
((ahead > 604700 && ahead <= 604800)) || fail "the share expires in $ahead s, not 7 days"

# Control+W, y: a new agent on a fresh screen.
tmux_ send-keys -t a C-w
wait_for '╭ Restart Session ─' || exit 1
wait_for '│  Kill Claude and start a new session\? ' || exit 1
tmux_ send-keys -t a y
for ((i = 0; i < 600; i++)); do
  screen="$(tmux_ capture-pane -pt a)"
  [[ "$screen" != *"echo: hello"* && "$screen" == *"argv[0]=--settings"* ]] && break
  sleep 0.05
done
expect_not_contains "$screen" "echo: hello" "the screen after the restart"
expect_contains "$screen" "argv[0]=--settings" "the restarted agent's arguments"
tmux_ send-keys -t a again Enter
wait_for '│echo: again ' || exit 1

# F12 q: the quit confirmation; Esc keeps the session, y ends it.
tmux_ send-keys -t a F12
wait_for '\[s\]hare \[w\]sidebar \[h\]elp' || exit 1
tmux_ send-keys -t a q
wait_for '╭ Quit Session ─' || exit 1
wait_for '│  End this session and quit vantrel\? ' || exit 1
tmux_ send-keys -t a y
wait_for '^after 0$' || exit 1
expect_eq 1 "$(fake_request_count POST /api/v1/o1/sessions/sess-4848-keys/end)" "the session ends after the quit"
screen="$(tmux_ capture-pane -pt a)"
expect_not_contains "$screen" "echo: q" "keys taken by the interface never reach the agent"
expect_not_contains "$screen" "echo: y" "keys taken by the interface never reach the agent"
