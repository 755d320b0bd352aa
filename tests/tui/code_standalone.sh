#!/usr/bin/env bash
# `vantrel code --no-auth` runs the agent (the fake, interactive) inside the interface under tmux:
# the framed pane with its title, typed lines reaching the agent, a resize reaching it (the pane
# is the width less the sidebar area: 36 columns from 111 on, 24 up to 110), and its exit code
# printed once the terminal is given back.
#   code_standalone.sh PATH/TO/vantrel PATH/TO/fake_claude_dir
set -euo pipefail
vantrel="$(realpath "$1")"
fake_dir="$(realpath "$2")"
source "$(dirname "${BASH_SOURCE[0]}")/tmux.bash"
tmux_socket code
work="$(mktemp -d)"
mkdir -p "$work/home" "$work/repo"
cleanup() { tmux_ kill-server 2>/dev/null || true; remove_scratch "$work"; }
trap cleanup EXIT

tmux_ new-session -d -s a -x 120 -y 30 -c "$work/repo" \
  "env HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache PATH=$fake_dir:/usr/bin:/bin \
   FAKE_CLAUDE_MODE=interactive FAKE_CLAUDE_EXIT=3 TERM=xterm-256color $vantrel code --no-auth; echo \"after \$?\"; sleep 60"
wait_for '^╭ vantrel v0\.2\.3 > repo ─'
wait_for '│size: 26 82 '
tmux_ send-keys -t a hello Enter
wait_for '│echo: hello '
tmux_ resize-window -t a -x 100
wait_for "^╰$(printf '─%.0s' $(seq 74))╯│"
# Asked after the frame has followed (the agent's own resize report may lag under load).
tmux_ send-keys -t a size Enter
wait_for '│size: 26 74 '
send_until C-d '^Claude session ended \(code: 3\)$'
wait_for '^after 0$'
if tmux_ capture-pane -pt a | grep -q 'echo: hello'; then echo "the pane stayed on the main screen" >&2; exit 1; fi
echo ok
