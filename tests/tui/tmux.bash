# The interface's cases under tmux: a private tmux server and waiting for the pane to show a line.
#   source tests/tui/tmux.bash
#   tmux_socket code                                 # the server "vantrel-code-$$"
#   tmux_ new-session -d -s a -x 120 -y 30 "…"       # tmux on that server, no user configuration
#   wait_for '^after 0$'                             # the pane of session a, within 10 s
#   send_until C-d '^after 0$'                       # the key, again every 5 s until shown
#   tmux_ new-session … "$(agent_pane_command code)"  # vantrel with the real agent (agent_linked_home)
#   tmux_ kill-server                                # in the case's clean-up
#   pane_shows a '^after 0$'                         # whether the pane shows such a line now
#   pause_for 0.05                                   # a pause that starts no process
# TMUX_TARGET names another session; WAIT_TRIES polls (50 ms each) more for slow builds.

tmux_socket() { VT_TMUX_SOCKET="vantrel-$1-$$"; }

tmux_() { tmux -L "${VT_TMUX_SOCKET:?tmux_socket first}" -f /dev/null "$@"; }

# The polls below run every 50 ms for as long as a case waits, and every process started costs
# (about 10 ms of CPU on a virtual machine): a poll starts tmux and nothing else. The pause is a
# timed read of a pipe nobody writes to, and the lines are matched by bash.
exec {pause_fd}<> <(:)
pause_for() { read -r -t "$1" -u "$pause_fd" || true; }

# lines_match TEXT PATTERN: whether a line of TEXT matches the extended regular expression.
lines_match() {
  local line
  while IFS= read -r line; do
    [[ "$line" =~ $2 ]] && return 0
  done <<<"$1"
  return 1
}

# pane_shows TARGET PATTERN: whether a line of the pane matches the extended regular expression.
pane_shows() {
  local screen
  screen="$(tmux_ capture-pane -pt "$1")" || return 1
  lines_match "$screen" "$2"
}

# frame_after_offer TARGET: declines the language-server plug-in offer if it comes (once: the
# question stays on the screen for a moment after the answer), until vantrel's frame shows, within
# 30 s; the caller then waits for what it expects inside the frame.
frame_after_offer() {
  local tries screen declined=0
  for ((tries = 0; tries < 600; tries++)); do
    screen="$(tmux_ capture-pane -pt "$1")"
    if ((!declined)) && lines_match "$screen" 'Install vantrel-lsp\?'; then
      tmux_ send-keys -t "$1" n Enter
      declined=1
    fi
    lines_match "$screen" '^╭ vantrel ' && return 0
    pause_for 0.05
  done
  return 0
}

# wait_for PATTERN: until the pane shows a line matching the extended regular expression; on time
# out the pane is printed and the status is 1 (a failed check when the case uses tests/cli/lib.bash).
wait_for() {
  local target="${TMUX_TARGET:-a}" tries
  for ((tries = 0; tries < ${WAIT_TRIES:-200}; tries++)); do
    pane_shows "$target" "$1" && return 0
    pause_for 0.05
  done
  if declare -F fail >/dev/null; then fail "not shown: $1"; else echo "not shown: $1" >&2; fi
  tmux_ capture-pane -pt "$target" >&2
  return 1
}

# code_pane_command VARIABLES ARGS…: the pane's shell command for `vantrel ARGS…` with the fake
# agent (interactive) in the case's private HOME (tests/cli/lib.bash's vt_home), signed in at the
# fake service; VARIABLES (assignments separated by spaces, e.g. "FAKE_CLAUDE_EXIT=4", or "")
# join its environment. The pane prints "after STATUS" once the program has ended, then stays up
# for a minute.
code_pane_command() {
  local variables="$1" fake_dir
  shift
  fake_dir="$(realpath "$TESTS_DIR/../support/fake_claude")"
  printf '%s' "env -i HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' XDG_CACHE_HOME='$XDG_CACHE_HOME' \
    XDG_DATA_HOME='$XDG_DATA_HOME' XDG_STATE_HOME='$XDG_STATE_HOME' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' \
    TMPDIR='$VT_TMP/tmp' PATH='$fake_dir:/usr/bin:/bin' TERM=xterm-256color NO_COLOR=1 \
    VANTREL_API_URL='$VANTREL_API_URL' VANTREL_RELEASE_API_URL='$VANTREL_RELEASE_API_URL' VANTREL_TOKEN=t \
    FAKE_CLAUDE_MODE=interactive $variables '$VANTREL' $*; echo \"after \$?\"; sleep 60"
}

# agent_pane_command ARGS…: the pane's shell command for `vantrel ARGS…` with the real agent
# offline against the fake model API (MODEL_URL), set up by tests/cli/lib.bash's agent_linked_home:
# only AGENT_BIN and the system's folders on PATH, the agent's HOME, the case's XDG folders, signed
# in at the fake service. The pane prints "after STATUS" once the program has ended, then stays up
# for a minute.
agent_pane_command() {
  printf '%s' "env -i HOME='$HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME' XDG_CACHE_HOME='$XDG_CACHE_HOME' \
    XDG_DATA_HOME='$XDG_DATA_HOME' XDG_STATE_HOME='$XDG_STATE_HOME' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' \
    TMPDIR='$VT_TMP/tmp' PATH='$AGENT_BIN:/usr/bin:/bin' TERM=xterm-256color NO_COLOR=1 \
    VANTREL_API_URL='$VANTREL_API_URL' VANTREL_RELEASE_API_URL='$VANTREL_RELEASE_API_URL' VANTREL_TOKEN=t \
    ANTHROPIC_BASE_URL='$MODEL_URL' ANTHROPIC_API_KEY='$AGENT_KEY' DISABLE_AUTOUPDATER=1 \
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1 \
    '$VANTREL' $*; echo \"after \$?\"; sleep 60"
}

# send_until KEY PATTERN: sends KEY to the pane until it shows a line matching PATTERN, again every
# 5 s (the scripted agent's short read waits can miss a key that lands while it handles a resize).
send_until() {
  local target="${TMUX_TARGET:-a}" tries
  for ((tries = 0; tries < ${WAIT_TRIES:-200}; tries++)); do
    ((tries % 100 == 0)) && tmux_ send-keys -t "$target" "$1"
    pane_shows "$target" "$2" && return 0
    pause_for 0.05
  done
  if declare -F fail >/dev/null; then fail "not shown: $2"; else echo "not shown: $2" >&2; fi
  tmux_ capture-pane -pt "$target" >&2
  return 1
}

# remove_scratch DIR: the case's scratch folder, once what the pane started has let go of it. The
# agent and the hooks it runs at its session's end may still write there for a moment after the
# pane's program has ended; a writer still there after 10 s is reported, and the case fails.
remove_scratch() {
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    rm -rf "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "still written after 10 s: $1" >&2
  grep -las -- "$1" /proc/[0-9]*/environ /proc/[0-9]*/cmdline | sed 's|/proc/\([0-9]*\)/.*|\1|' | sort -u |
    xargs -r ps -o pid,args -p >&2 || true
  rm -rf "$1"
}
