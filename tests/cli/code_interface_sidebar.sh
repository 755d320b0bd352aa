#!/usr/bin/env bash
# `vantrel code` in a linked repository under tmux, with the session's periodic tasks shortened by
# VANTREL_TASK_PERIOD_MS: at 120 columns the last two rows are the status bar and the hint row,
# the right 36 columns the sidebar, which shows the project's active blueprint after the first
# poll and the figures the agent's telemetry gives (a real OpenTelemetry exporter sends them to
# the session's receiver), the session's place in its thread and the turns and compactions its
# hooks reported; at 80 columns there is no sidebar.
source "$TESTS_DIR/lib.bash"
vt_home
command -v tmux >/dev/null || vt_abort "tmux is not installed (scripts/bootstrap installs it)"
exporter_dir="$TESTS_DIR/../support/otel_exporter"
[[ -d "$exporter_dir/node_modules/@opentelemetry/sdk-metrics" ]] ||
  vt_abort "the exporter is not installed (scripts/bootstrap installs tests/support/otel_exporter)"

session_routes \
  | with_repo_record \
  | with_route GET /api/v1/o1/projects/p1/blueprints '{"body": {"data": [{"id": "b1", "name": "Checkout flow",
      "status": "active", "task_count": 5, "completed_task_count": 2}]}}' \
  | with_route PATCH /api/v1/o1/sessions/s1 '{"body": {"data": {"id": "s1"}}}' \
  | with_route POST /api/v1/o1/sessions '{"body": {"data": {"id": "s1",
      "thread_info": {"position": 2, "total_in_thread": 3}},
      "meta": {"telemetry_settings": {"capture_mode": "structured"}}}}' \
  >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"

repo="$VT_TMP/repo"
vt_linked_repo --commit "$repo"
mkdir -p "$VT_TMP/tmp"
# The agent's hooks at its start: three prompts (no technology named, so no convention check
# runs) and two compactions, counted by the session's event buffer.
{
  for prompt in one two three; do
    jq -cn --arg p "$prompt" '{event_type: "UserPromptSubmit", data: {prompt: $p, session_id: "agent-1",
      transcript_path: "/nonexistent/agent-1.jsonl", hook_event_name: "UserPromptSubmit"}}'
  done
  for _ in 1 2; do
    jq -cn '{event_type: "PreCompact", data: {session_id: "agent-1", trigger: "auto",
      transcript_path: "/nonexistent/agent-1.jsonl", hook_event_name: "PreCompact"}}'
  done
} >"$VT_TMP/hooks.jsonl"

source "$TESTS_DIR/../tui/tmux.bash"
tmux_socket sidebar
WAIT_TRIES=600  # 30 s for each step, for the sanitizer builds
trap 'code=$?; tmux_ kill-server 2>/dev/null; (exit "$code"); _vt_finish' EXIT

tmux_ new-session -d -s a -x 120 -y 30 -c "$repo" \
  "$(code_pane_command "LANG=C.UTF-8 VANTREL_TASK_PERIOD_MS=300 FAKE_CLAUDE_EXIT=0 \
    FAKE_CLAUDE_HOOKS='$VT_TMP/hooks.jsonl' FAKE_CLAUDE_HOOK_LOG='$VT_TMP/hook-runs.jsonl'" code)"

wait_for 'Install vantrel-lsp\?' || exit 1
tmux_ send-keys -t a n Enter
wait_for '^╭ vantrel v0\.2\.3 > repo ─' || exit 1

# The status rows: the badge, the dot, the clock; the Normal mode's hints with F2 (a session).
wait_for '^ NORMAL  ● . [0-9][0-9]:[0-9][0-9]' || exit 1
rows="$(tmux_ capture-pane -pt a | tail -n 2)"
expect_contains "$(head -n 1 <<<"$rows")" " NORMAL  ● " "the status bar is the second row from the bottom"
expect_contains "$(tail -n 1 <<<"$rows")" "  F3:feedback  F1:help  F2:open  ^W:restart  ^Q:quit " "the hint row"
expect_contains "$(tail -n 1 <<<"$rows")" " main" "the git branch in the hint row"

# The sidebar: 36 columns from column 85, beside the pane's right border.
wait_for '││ ▾ Context' || exit 1
wait_for '│ ▾ Session' || exit 1
wait_for '│ ▾ Git main' || exit 1
# The service session's thread position, and the hooks' turns and compactions.
wait_for '│ chain 2/3$' || exit 1
wait_for '│ turns 3  2x compact$' || exit 1
# The active blueprint after the first poll, then the poll again and again at the short period.
wait_for '│ ▾ Blueprint 2/5' || exit 1
wait_for '│ Checkout flow$' || exit 1
wait_for '│ 2/5 tasks$' || exit 1
for _ in $(seq 1 100); do
  (($(fake_request_count GET /api/v1/o1/projects/p1/blueprints) >= 3)) && break
  sleep 0.1
done
polls="$(fake_request_count GET /api/v1/o1/projects/p1/blueprints)"
expect_eq true "$( ((polls >= 3)) && echo true || echo false)" "the blueprint poll repeats at the short period ($polls)"
expect_eq "status=active&limit=1" "$(fake_requests GET /api/v1/o1/projects/p1/blueprints | head -n 1 | json_get .query)" \
  "the poll's query"

# The agent's telemetry: tokens and cost through the session's receiver into both areas.
# The receiver's address is in the agent's environment: a process below the pane's shell.
agent_env_value() {
  local pids=("$(tmux_ display-message -pt a '#{pane_pid}')") pid child
  while ((${#pids[@]})); do
    pid="${pids[0]}"
    pids=("${pids[@]:1}")
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n "s/^$1=//p" | grep . && return 0
    for child in $(ps -o pid= --ppid "$pid"); do pids+=("$child"); done
  done
  return 1
}
endpoint="$(agent_env_value OTEL_EXPORTER_OTLP_METRICS_ENDPOINT | head -n 1)"
[[ "$endpoint" =~ ^http://127\.0\.0\.1:[0-9]+/v1/metrics$ ]] || fail "the agent's metrics endpoint: $endpoint"
run node "$exporter_dir/export.js" "${endpoint%/v1/metrics}"
expect_status 0
wait_for '^ NORMAL  ● . sdk-model [0-9:]+  \$0\.75( |$)' || exit 1
wait_for '│ tkns  1\.7K$' || exit 1

# 80 columns: no sidebar, the pane takes the whole width.
tmux_ resize-window -t a -x 80
wait_for '^╭ vantrel v0\.2\.3 > repo ─+╮$' || exit 1
screen="$(tmux_ capture-pane -pt a)"
expect_not_contains "$screen" "▾ Context" "no sidebar at 80 columns"
expect_contains "$(tail -n 2 <<<"$screen" | head -n 1)" " NORMAL  ● " "the status bar at 80 columns"

send_until C-d '^after 0$' || exit 1
