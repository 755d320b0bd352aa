#!/usr/bin/env bash
# `vantrel code --no-auth` with the real agent (offline, against the fake model API) inside the
# interface under tmux: the agent's prompt in the pane, a typed prompt answered by the fake model,
# /exit ending the session and the terminal given back. Skipped (77) without the pinned agent.
#   code_real_agent.sh PATH/TO/vantrel PATH/TO/fake_model_api PATH/TO/agent
set -euo pipefail
vantrel="$(realpath "$1")"
model_api="$(realpath "$2")"
agent="$3"
[[ -x "$agent" ]] || { echo "agent not installed (scripts/bootstrap)"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/tmux.bash"
tmux_socket real
work="$(mktemp -d)"
mkdir -p "$work/home" "$work/repo" "$work/bin"
ln -s "$(realpath "$agent")" "$work/bin/claude"
model_pid=""
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  [[ -n "$model_pid" ]] && kill "$model_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The agent starts slowly in the sanitizer builds: 30 s for each step.
WAIT_TRIES=600

# Every answer (the prompt's and the session title's) is the same line.
reply='pong from the fake model'
printf '[{"text":"%s"},{"text":"%s"},{"text":"%s"},{"text":"%s"}]' "$reply" "$reply" "$reply" "$reply" >"$work/script.json"
"$model_api" --script "$work/script.json" >"$work/port" &
model_pid=$!
for _ in $(seq 1 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port="$(head -1 "$work/port")"
key="sk-ant-api03-$(printf 'f%.0s' $(seq 36))"
# The agent's first-run state: onboarding done, the key approved, the folder trusted.
cat >"$work/home/.claude.json" <<JSON
{"hasCompletedOnboarding":true,"theme":"dark","lastOnboardingVersion":"2.1.346",
 "customApiKeyResponses":{"approved":["${key: -20}"],"rejected":[]},"bypassPermissionsModeAccepted":true,
 "projects":{"$work/repo":{"hasTrustDialogAccepted":true,"hasCompletedProjectOnboarding":true}}}
JSON

tmux_ new-session -d -s a -x 120 -y 30 -c "$work/repo" \
  "env -i PATH=$work/bin:/usr/bin:/bin HOME=$work/home TERM=xterm-256color ANTHROPIC_BASE_URL=http://127.0.0.1:$port \
   ANTHROPIC_API_KEY=$key DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_TELEMETRY=1 \
   DISABLE_ERROR_REPORTING=1 $vantrel code --no-auth; echo \"after \$?\"; sleep 60"
wait_for '^╭ vantrel v0\.2\.3 > repo ─'
wait_for '^│ *❯'
tmux_ send-keys -t a 'say pong please'
tmux_ send-keys -t a Enter
wait_for "^│● $reply"
tmux_ send-keys -t a /exit
sleep 0.5
tmux_ send-keys -t a Enter
wait_for '^Claude session ended \(code: 0\)$'
wait_for '^after 0$'
echo ok
