#!/usr/bin/env bash
# The interface's terminal lifecycle under tmux: the harness's probe frame is shown in a pane, q
# ends it, and the pane shows the shell again (the main screen, the shell's own lines).
#   tui_lifecycle.sh PATH/TO/tui_harness
set -euo pipefail
harness="$(realpath "$1")"
source "$(dirname "${BASH_SOURCE[0]}")/tmux.bash"
tmux_socket tui
TMUX_TARGET=t
work="$(mktemp -d)"
cleanup() { tmux_ kill-server 2>/dev/null || true; remove_scratch "$work"; }
trap cleanup EXIT

tmux_ new-session -d -s t -x 100 -y 30 -c "$work" "env -i PATH=/usr/bin:/bin HOME=$work HISTFILE= TERM=xterm-256color PS1='shell> ' bash --norc --noprofile"
wait_for '^shell>'
tmux_ send-keys -t t "echo before; $harness; echo \"after \$?\"" Enter
wait_for 'tui harness'
frame="$(tmux_ capture-pane -pt t)"
grep -q '^╭ vantrel ─' <<<"$frame" || { echo "no frame top: $frame" >&2; exit 1; }
grep -q 'press q to quit' <<<"$frame"
grep -q '^╰─' <<<"$frame"
if grep -q 'before' <<<"$frame"; then echo "the frame is not on the alternate screen" >&2; exit 1; fi
tmux_ send-keys -t t q
wait_for '^after 0$'
shell="$(tmux_ capture-pane -pt t)"
grep -q '^before$' <<<"$shell"
if grep -q 'tui harness' <<<"$shell"; then echo "the frame stayed on the main screen" >&2; exit 1; fi
# The terminal is usable again: a line typed is echoed and run.
tmux_ send-keys -t t "echo typed-\$((1+2))" Enter
wait_for '^typed-3$'
echo "ok"
