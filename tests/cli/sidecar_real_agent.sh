#!/usr/bin/env bash
# `vantrel sidecar` with the real agent (offline, against the fake model API) in a tmux pane, its
# session at the fake service: the agent runs in the terminal, `sidecar status` answers over the
# control socket, a typed prompt is answered by the fake model, /exit ends the agent, and the
# sidecar finalises: the fake service holds the create, the hook events of the run, transcript
# rows and then the end, and the sidecar's log ends with "shutdown complete". Skipped (77)
# without the pinned agent.
source "$TESTS_DIR/lib.bash"
source "$TESTS_DIR/../tui/tmux.bash"
vt_home
reply="pong from the fake model"
real_agent_session "$reply"

tmux_socket sidecar
trap 'code=$?; tmux_ kill-server 2>/dev/null; (exit "$code"); _vt_finish' EXIT
# The agent starts slowly in the sanitizer builds: 30 s for each step.
WAIT_TRIES=600

# With --debug the sidecar logs each hook event it receives (in .vantrel of the repository): the
# Stop hook is a separate start of vantrel, and the agent does not wait for it before reading
# /exit, so the case waits for its event before ending the agent.
tmux_ new-session -d -s a -x 140 -y 40 -c "$repo" "$(agent_pane_command --debug sidecar)"

# A first launch on a terminal offers the language-server plug-in; declined here.
wait_for 'Install vantrel-lsp\?' || exit 1
tmux_ send-keys -t a n Enter
wait_for 'vantrel is observing this session in the background' || exit 1
wait_for '❯' || exit 1

cd "$repo"
export VANTREL_TOKEN=t
run_vantrel sidecar status --json
expect_status 0
expect_eq true "$(jq -r .is_leader <<<"$stdout")" "is_leader"
expect_eq s1 "$(jq -r .session_id <<<"$stdout")" "the status's session"
claude_pid="$(jq -r .claude_pid <<<"$stdout")"
[[ "$claude_pid" =~ ^[0-9]+$ ]] || fail "no claude_pid in $stdout"
expect_eq claude "$(basename "$(readlink "/proc/$claude_pid/exe" 2>/dev/null)")" "the observed process is the agent"

tmux_ send-keys -t a 'say hi'
tmux_ send-keys -t a Enter
wait_for "● $reply" || exit 1
# The discovery looks for the agent's live session once a second: let it bind the transcript the
# prompt started (within 15 s) before the agent ends; the log is checked below.
for ((i = 0; i < 150; i++)); do
  grep -qsF "[DISCOVERY] transcript bound" "$XDG_RUNTIME_DIR"/vantrel/*.log && break
  sleep 0.1
done
for ((i = 0; i < 300; i++)); do
  grep -qsF "[HOOK:Stop]" "$repo/.vantrel/debug-latest.log" && break
  sleep 0.1
done
tmux_ send-keys -t a /exit
sleep 0.5
tmux_ send-keys -t a Enter
wait_for '^after 0$' || exit 1
[[ -e "/proc/$claude_pid" ]] && fail "the agent still runs"

paths="$(jq -r 'select(.method == "POST") | .path' "$FAKE_LOG" | grep -E '/sessions' | uniq | xargs)"
expect_eq "/api/v1/o1/sessions" "$(cut -d' ' -f1 <<<"$paths")" "the create first"
expect_eq "/api/v1/o1/sessions/s1/end" "$(awk '{print $NF}' <<<"$paths")" "the end last"
events="$(fake_requests POST /api/v1/o1/observability/sessions/s1/events | jq -r '.body | fromjson | .events[].event_type' | xargs)"
for event in SessionStart UserPromptSubmit Stop; do expect_contains "$events" "$event" "the events"; done
expect_eq true "$(fake_requests POST /api/v1/o1/observability/sessions/s1/transcript |
  jq -s 'map(.body | fromjson) | map(.turns | length) | add > 0')" "transcript rows"
expect_eq '{"outcome":"success","close_reason":"exit"}' \
  "$(fake_requests POST /api/v1/o1/sessions/s1/end | tail -n 1 | jq -c '.body | fromjson | {outcome, close_reason}')" \
  "the end after /exit"
runtime_dir="$XDG_RUNTIME_DIR/vantrel"
log="$(ls "$runtime_dir"/*.log)"
expect_contains "$(cat "$log")" "[DISCOVERY] transcript bound" "the sidecar log"
expect_eq "[SIDECAR] shutdown complete" "$(tail -n 1 "$log" | cut -d' ' -f2-)" "the sidecar log's last line"
left="$(cd "$runtime_dir" && ls -A | sed -E 's/^[0-9a-f]{16}-[0-9a-f]{16}\.log$/LOG/; s/^[0-9a-f]{16}\.json$/REGISTRY/' | sort | xargs)"
expect_eq "LOG REGISTRY" "$left" "what the runtime directory keeps"

model_stop
fake_stop
