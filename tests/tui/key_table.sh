#!/usr/bin/env bash
# Keys at the byte level, under tmux (the user's terminal): every key and chord of a table is sent
# to a stand-in agent that logs the bytes it reads, run alone in one pane and inside
# `vantrel code` in another; the agent inside must read exactly what the agent alone reads. Then:
# ten arrows sent at once arrive as ten, two pastes 100 ms apart both arrive (as typed while the
# agent has no bracketed paste, between the markers once it turned mode 2004 on), and a wheel
# turn over the pane reaches an agent that asked for mouse reports, in its pane's cells, and
# focus reports reach (and the user's terminal sends them) only an agent that asked for them.
#   key_table.sh PATH/TO/vantrel
set -euo pipefail
vantrel="$(realpath "$1")"
here="$(dirname "${BASH_SOURCE[0]}")"
agent_dir="$(realpath "$here/byte_log_agent")"
source "$here/tmux.bash"
tmux_socket keys
work="$(mktemp -d)"
mkdir -p "$work/home" "$work/repo"
cleanup() { tmux_ kill-server 2>/dev/null || true; remove_scratch "$work"; }
trap cleanup EXIT
failures=0

# start_pair MODES: the stand-in alone (session "alone") and inside vantrel (session "inside"),
# both writing MODES to their terminal first; fresh logs.
start_pair() {
  local modes="$1"
  tmux_ kill-session -t alone 2>/dev/null || true
  tmux_ kill-session -t inside 2>/dev/null || true
  : >"$work/alone.log"
  : >"$work/inside.log"
  local common="PATH=$agent_dir:/usr/bin:/bin TERM=xterm-256color BYTE_LOG_MODES='$modes'"
  tmux_ new-session -d -s alone -x 120 -y 30 -c "$work/repo" \
    "env -i $common BYTE_LOG=$work/alone.log claude; sleep 60"
  # vantrel starts a moment later, so that everything it writes to its terminal is in outer.log.
  : >"$work/outer.log"
  tmux_ new-session -d -s inside -x 120 -y 30 -c "$work/repo" \
    "sleep 0.5; env -i $common HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
     BYTE_LOG=$work/inside.log $vantrel code --no-auth; sleep 60"
  tmux_ pipe-pane -O -t inside "cat >>$work/outer.log"
  TMUX_TARGET=alone wait_for '^ready'
  TMUX_TARGET=inside wait_for '^│ready'
  # Each log is read through a descriptor of its own from here on (see take_new).
  exec {alone_fd}<"$work/alone.log" {inside_fd}<"$work/inside.log"
}

# The table sends a few hundred keys, and every process started costs; the helpers below start
# none (tmux.bash's pause_for is a timed read, not a `sleep`).

# take_new FD: appends to $got, in hex separated by single spaces, the bytes that reached the log
# read through FD since the last call (a NUL ends each read, so it is put back as 00).
take_new() {
  local LC_ALL=C chunk k hex ended
  while true; do
    ended=0
    IFS= read -r -d '' -u "$1" chunk || ended=1
    for ((k = 0; k < ${#chunk}; k++)); do
      printf -v hex '%02x' "'${chunk:k:1}"
      got+="${got:+ }$hex"
    done
    ((ended)) && return 0
    got+="${got:+ }00"
  done
}

# collect FD: sets $got to the bytes that reach the log of FD, once they have stopped coming:
# waits at most 3 s for the first, then until 50 ms pass without more.
collect() {
  local tries before
  got=""
  for ((tries = 0; tries < 60; tries++)); do
    before="$got"
    take_new "$1"
    if [[ -n "$got" && "$got" == "$before" ]]; then return 0; fi
    pause_for 0.05
  done
}

# discard_new FD…: forgets what reached the logs so far, so that a check sees only its own bytes.
discard_new() {
  local fd
  for fd in "$@"; do
    got=""
    take_new "$fd"
  done
}

# same_bytes LABEL KEY…: KEY… (tmux key names) sent to both panes; both agents read the same bytes.
same_bytes() {
  local label="$1" got_a got_i
  shift
  discard_new "$alone_fd" "$inside_fd"
  tmux_ send-keys -t alone "$@"
  tmux_ send-keys -t inside "$@"
  collect "$alone_fd"
  got_a="$got"
  collect "$inside_fd"
  got_i="$got"
  if [[ -z "$got_a" || "$got_a" != "$got_i" ]]; then
    echo "FAIL $label: alone [$got_a] inside [$got_i]" >&2
    failures=$((failures + 1))
  fi
}

start_pair ''
# Every Control letter vantrel does not take (K, Q, W and \ are its own), the punctuation chords,
# Alt letters and Alt+Backspace, the cursor and paging keys with each modifier (Shift with Home,
# End, PageUp and PageDown moves vantrel's scroll view), the function keys it does not bind
# (F1, F2, F3 and F12 are its own), Tab, Shift+Tab, Esc and the editing keys.
keys=(C-a C-b C-c C-d C-e C-f C-g C-h C-j C-l C-n C-o C-p C-r C-s C-t C-u C-v C-x C-y C-z
  C-] C-^ C-_ C-Space C-@
  M-a M-b M-f M-x M-Z M-. M-1 M-BSpace M-Enter M-Tab M-Escape C-M-a
  Up Down Left Right C-Up C-Down C-Left C-Right M-Up M-Down M-Left M-Right S-Up S-Down S-Left S-Right
  C-S-Left C-M-Right M-S-Up
  Home End C-Home C-End M-Home M-End PPage NPage C-PPage C-NPage M-PPage M-NPage
  F4 F5 F6 F7 F8 F9 F10 F11 S-F5 C-F6 M-F7 C-F4 S-F9
  Tab BTab Escape Enter BSpace DC IC C-DC M-IC
  a Z 7 '~' é 世 😀)
for key in "${keys[@]}"; do same_bytes "$key" "$key"; done
echo "keys: ${#keys[@]} checked"

# Ten arrows at once: ten arrows.
same_bytes "10 x Up" Up Up Up Up Up Up Up Up Up Up
same_bytes "5 x Down" Down Down Down Down Down
# The same after some output: no key counts as a wheel turn.
same_bytes "Up Up Up Down Down" Up Up Up Down Down

# paste_twice: "first" and 100 ms later "second" pasted into both panes (tmux pastes with the
# bracketed-paste markers only where the application asked for them).
paste_twice() {
  local got_a got_i
  discard_new "$alone_fd" "$inside_fd"
  tmux_ set-buffer -b p1 first
  tmux_ set-buffer -b p2 second
  tmux_ paste-buffer -p -b p1 -t alone
  tmux_ paste-buffer -p -b p1 -t inside
  pause_for 0.1
  tmux_ paste-buffer -p -b p2 -t alone
  tmux_ paste-buffer -p -b p2 -t inside
  pause_for 0.3
  collect "$alone_fd"
  got_a="$got"
  collect "$inside_fd"
  got_i="$got"
  if [[ "$got_a" != "$got_i" || "$got_a" != *"$1"* ]]; then
    echo "FAIL pastes ($2): alone [$got_a] inside [$got_i]" >&2
    failures=$((failures + 1))
  fi
}
# Without bracketed paste: the text as typed.
paste_twice "66 69 72 73 74 73 65 63 6f 6e 64" "no mode 2004"

# With bracketed paste (and mouse reports) asked for by the agent.
start_pair '\e[?2004h\e[?1000h\e[?1006h'
paste_twice "1b 5b 32 30 30 7e 66 69 72 73 74 1b 5b 32 30 31 7e 1b 5b 32 30 30 7e 73 65 63 6f 6e 64 1b 5b 32 30 31 7e" \
  "mode 2004"
# sent_inside LABEL BYTES WANT: BYTES typed into vantrel's terminal (after them an "x" as a mark);
# the agent inside reads WANT (hex) and the mark.
sent_inside() {
  local want
  discard_new "$inside_fd"
  tmux_ send-keys -t inside -l "$2"
  tmux_ send-keys -t inside x
  collect "$inside_fd"
  want="${3:+$3 }78"
  if [[ "$got" != "$want" ]]; then
    echo "FAIL $1: [$got], wanted [$want]" >&2
    failures=$((failures + 1))
  fi
}
# A wheel turn at column 10, row 5 of the terminal: inside vantrel that is the agent's column 9,
# row 4 (its pane starts after the frame), in the SGR encoding the agent asked for.
sent_inside "wheel" $'\e[<64;10;5M' "$(printf '\e[<64;9;4M' | od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"

# outer_has LABEL TEXT [no]: vantrel wrote TEXT to its terminal (with "no": never did).
outer_has() {
  local found=yes
  grep -qaF "$2" "$work/outer.log" || found=no
  if [[ "$found" != "${3:-yes}" ]]; then
    echo "FAIL $1: $(printf '%q' "$2") written to the terminal: $found" >&2
    failures=$((failures + 1))
  fi
}

# Focus: the user's terminal reports it only while the agent asked for focus reports, and the
# reports reach the agent as its own terminal would send them.
outer_has "no focus reporting for an agent without it" $'\e[?1004h' no
sent_inside "focus without mode 1004" $'\e[I\e[O' ""
start_pair '\e[?1004h'
outer_has "focus reporting for an agent with mode 1004" $'\e[?1004h'
sent_inside "focus with mode 1004" $'\e[I\e[O' "1b 5b 49 1b 5b 4f"

((failures == 0)) || { echo "$failures failures" >&2; exit 1; }
echo ok
