#!/usr/bin/env bash
# Two `vantrel code` sessions in one repository under tmux (fake service, the fake agent), each
# with its own language server: the first writes .claude/.lsp.json with its port, and the `nc`
# bridge the file names reaches that server (a framed `initialize` gets an answer with
# serverInfo); the second registers without rewriting the file; when the first ends the file is
# handed to the second's port, and when the last ends it is removed. Then two sessions started at
# the same moment: one leads, the file always names a live server, and it is gone at the end.
source "$TESTS_DIR/lib.bash"
vt_home
command -v tmux >/dev/null || vt_abort "tmux is not installed (scripts/bootstrap installs it)"
command -v nc >/dev/null || vt_abort "nc is not installed (scripts/bootstrap installs netcat-openbsd)"

session_routes | with_repo_record >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"
mkdir -p "$VT_TMP/tmp"

source "$TESTS_DIR/../tui/tmux.bash"
tmux_socket lsp-leader
WAIT_TRIES=600  # 30 s for each step, for the sanitizer builds
trap 'code=$?; tmux_ kill-server 2>/dev/null; (exit "$code"); _vt_finish' EXIT

# launch SESSION REPO: `vantrel code` with the fake agent in a new tmux session (no wait).
launch() {
  tmux_ new-session -d -s "$1" -x 160 -y 40 -c "$2" "$(code_pane_command FAKE_CLAUDE_EXIT=0 code)"
}

# ready SESSION: declines the plug-in offer when it comes, then waits for the agent in the frame.
ready() {
  frame_after_offer "$1"
  TMUX_TARGET="$1" wait_for '│size: '
}

# quit SESSION: ends the agent's input and waits for the program's end. The end of input is sent
# again every 5 s: under a heavy load the fake agent's short read waits can miss one (once the agent
# has ended, a repeat reaches nothing that reads it).
quit() {
  local tries
  for ((tries = 0; tries < 600; tries++)); do
    ((tries % 100 == 0)) && tmux_ send-keys -t "$1" C-d
    pane_shows "$1" '^after 0$' && return 0
    pause_for 0.05
  done
  TMUX_TARGET="$1" wait_for '^after 0$'
}

# file_port REPO: the port .claude/.lsp.json names ("" when there is none).
file_port() {
  jq -r '.vantrel.args[1] // empty' "$1/.claude/.lsp.json" 2>/dev/null
}

# answers PORT: a framed `initialize` through the bridge's own command; prints the answer.
answers() {
  local message='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,"rootUri":null,"capabilities":{}}}'
  printf 'Content-Length: %d\r\n\r\n%s' "${#message}" "$message" | timeout 20 nc -q 5 127.0.0.1 "$1"
}

# 1. One session after the other.
repo="$VT_TMP/repo"
vt_linked_repo --commit "$repo"
launch a "$repo"
ready a || exit 1
first="$(file_port "$repo")"
[[ "$first" =~ ^[0-9]+$ ]] || fail "the first session wrote no port: $(cat "$repo/.claude/.lsp.json" 2>&1)"
expect_eq '["127.0.0.1","'"$first"'"]' "$(jq -c .vantrel.args "$repo/.claude/.lsp.json")" "the bridge's arguments"
expect_eq "nc" "$(jq -r .vantrel.command "$repo/.claude/.lsp.json")" "the bridge's command"
expect_contains "$(answers "$first")" '"serverInfo"' "the first session's server through the bridge"
inode="$(stat -c %i "$repo/.claude/.lsp.json")"

launch b "$repo"
ready b || exit 1
expect_eq "$first" "$(file_port "$repo")" "the file after the second session started"
expect_eq "$inode" "$(stat -c %i "$repo/.claude/.lsp.json")" "the second session did not rewrite the file"

quit a || exit 1
second="$(file_port "$repo")"
[[ "$second" =~ ^[0-9]+$ && "$second" != "$first" ]] || fail "not handed to the second session: '$second'"
expect_contains "$(answers "$second")" '"serverInfo"' "the second session's server through the bridge"

quit b || exit 1
expect_eq "false" "$([[ -e "$repo/.claude/.lsp.json" ]] && echo true || echo false)" "the file after the last session"

# 2. Two sessions started at the same moment (the earlier tmux sessions go once these keep the
# server up).
same="$VT_TMP/same"
vt_linked_repo --commit "$same"
launch c "$same"
launch d "$same"
tmux_ kill-session -t a
tmux_ kill-session -t b
ready c || exit 1
ready d || exit 1
port="$(file_port "$same")"
[[ "$port" =~ ^[0-9]+$ ]] || fail "no port after a simultaneous start: $(cat "$same/.claude/.lsp.json" 2>&1)"
expect_contains "$(answers "$port")" '"serverInfo"' "the leader's server through the bridge"
quit c || exit 1
port="$(file_port "$same")"
[[ "$port" =~ ^[0-9]+$ ]] || fail "no port once one of them ended"
expect_contains "$(answers "$port")" '"serverInfo"' "the remaining session's server through the bridge"
quit d || exit 1
expect_eq "false" "$([[ -e "$same/.claude/.lsp.json" ]] && echo true || echo false)" "the file after both ended"
