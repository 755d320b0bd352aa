#!/usr/bin/env bash
# The interface's processor time, under private tmux servers (the user's terminal):
# - idle: `vantrel code` with a stand-in agent that waits at its prompt, for TUI_IDLE_SECONDS
#   (60); the aim: at most 0.5 % of a core;
# - output: 100,000 coloured lines written as fast as possible by a stand-in agent, once inside
#   `vantrel code` (vantrel's own time) and once straight in a tmux pane (that tmux server's time),
#   alternated TUI_FLOOD_ROUNDS (3) times; the aim: vantrel at most 1.5 × tmux (medians).
# Processor time is user + system time from /proc (the process's threads, not its children).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vantrel="$BUILD_DIR/vantrel"
idle_seconds="${TUI_IDLE_SECONDS:-60}"
rounds="${TUI_FLOOD_ROUNDS:-3}"
work="$(mktemp -d)"
mkdir -p "$work/home" "$work/repo" "$work/idle" "$work/flood"
servers=()
cleanup() {
  for server in "${servers[@]}"; do tmux -L "$server" kill-server 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
ticks="$(getconf CLK_TCK)"

# cpu_ticks PID: user + system clock ticks of the process.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# The idle agent: waits at its prompt. The flooding agent: on Enter, 100,000 lines in changing
# colours and attributes, then a mark file.
cp "$here/../tests/tui/byte_log_agent/claude" "$work/idle/claude"
cat >"$work/flood/claude" <<'AGENT'
#!/usr/bin/env bash
printf 'flood ready\n'
IFS= read -r _
awk 'BEGIN { for (i = 1; i <= 100000; i++)
  printf "\033[3%dm%6d \033[1;4%dm coloured \033[0;38;5;%dm text of a line of output\033[0m\n", i % 8, i, (i + 3) % 8, i % 256 }'
touch "$FLOOD_DONE"
sleep 600
AGENT
chmod +x "$work/flood/claude"

# start SERVER DIR COMMAND…: a tmux server of its own, 160 × 48, running COMMAND (exec'ed, so the
# pane's process is the command's) with the stand-in of DIR first on PATH; prints the pane's pid.
start() {
  local server="$1" dir="$2"
  shift 2
  servers+=("$server")
  tmux -L "$server" -f /dev/null new-session -d -s a -x 160 -y 48 -c "$work/repo" \
    "exec env -i PATH=$dir:/usr/bin:/bin TERM=xterm-256color HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
     XDG_CACHE_HOME=$work/home/.cache BYTE_LOG=/dev/null FLOOD_DONE=$work/done $*"
  tmux -L "$server" display -p -t a '#{pane_pid}'
}

wait_ready() {
  local server="$1" pattern="$2" tries
  for ((tries = 0; tries < 400; tries++)); do
    tmux -L "$server" capture-pane -pt a | grep -q "$pattern" && return 0
    sleep 0.05
  done
  echo "not ready: $pattern" >&2
  tmux -L "$server" capture-pane -pt a >&2
  exit 1
}

# Idle.
pid="$(start "vt-bench-idle-$$" "$work/idle" "$vantrel" code --no-auth)"
wait_ready "vt-bench-idle-$$" 'ready'
sleep 3
before="$(cpu_ticks "$pid")"
sleep "$idle_seconds"
after="$(cpu_ticks "$pid")"
tmux -L "vt-bench-idle-$$" kill-server
awk -v t="$((after - before))" -v hz="$ticks" -v s="$idle_seconds" 'BEGIN {
  printf "idle %d s: vantrel %.2f CPU-seconds, %.2f %% of a core (aim: at most 0.5 %%)\n", s, t / hz, t / hz / s * 100 }'

# flood_once SERVER WHO: one flood; prints the clock ticks of WHO (vantrel: the pane's process;
# tmux: the server) while the 100,000 lines are written.
flood_once() {
  local server="$1" who="$2" pane target before after tries
  rm -f "$work/done"
  if [[ "$who" == vantrel ]]; then
    pane="$(start "$server" "$work/flood" "$vantrel" code --no-auth)"
  else
    pane="$(start "$server" "$work/flood" claude)"
  fi
  wait_ready "$server" 'flood ready'
  sleep 1
  if [[ "$who" == vantrel ]]; then target="$pane"; else target="$(tmux -L "$server" display -p '#{pid}')"; fi
  before="$(cpu_ticks "$target")"
  tmux -L "$server" send-keys -t a Enter
  for ((tries = 0; tries < 6000; tries++)); do [[ -e "$work/done" ]] && break; sleep 0.01; done
  # What is still on its way to the screen.
  sleep 0.5
  after="$(cpu_ticks "$target")"
  tmux -L "$server" kill-server
  echo "$((after - before))"
}

vantrel_runs=()
tmux_runs=()
for ((round = 0; round < rounds; round++)); do
  vantrel_runs+=("$(flood_once "vt-bench-fv-$$-$round" vantrel)")
  tmux_runs+=("$(flood_once "vt-bench-ft-$$-$round" tmux)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
v="$(median "${vantrel_runs[@]}")"
t="$(median "${tmux_runs[@]}")"
awk -v v="$v" -v t="$t" -v hz="$ticks" -v vr="${vantrel_runs[*]}" -v tr="${tmux_runs[*]}" 'BEGIN {
  printf "100,000 coloured lines: vantrel %.2f CPU-s, tmux alone %.2f CPU-s (ticks %s / %s): %.2f x (aim: at most 1.5 x)\n",
    v / hz, t / hz, vr, tr, (t > 0 ? v / t : 0) }'
