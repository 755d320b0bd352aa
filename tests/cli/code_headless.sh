#!/usr/bin/env bash
# `vantrel code --prompt` end to end with the scripted agent: the session at the fake service from
# its create to its end, the agent's arguments and environment, the settings file that holds the
# hook secret (private while the agent runs, gone afterwards however the run ends), the exit
# statuses, the time limit that ends the agent's own children too, and the active blueprint's
# context file with links planted where it goes.
source "$TESTS_DIR/lib.bash"
vt_home
export NO_COLOR=1

routes() {
  session_routes | with_route GET /api/v1/o1/projects/p1/blueprints/active "$1" \
    | with_route POST /api/v1/o1/observability/sessions/s1/transcript '{"body": {"data": {"accepted": 0}}}' \
    >"$VT_TMP/routes.json"
}
no_blueprint='{"body": {"active_blueprint": null, "user_tasks": []}}'
routes "$no_blueprint"
fake_start "$VT_TMP/routes.json"

repo="$VT_TMP/repo"
vt_linked_repo --commit "$repo"
cd "$repo"
export VANTREL_TOKEN=t
export PATH="$TESTS_DIR/../support/fake_claude:$PATH"
export FAKE_CLAUDE_LOG="$VT_TMP/agent-runs.jsonl"
export TMPDIR="$VT_TMP/tmp"
mkdir -p "$TMPDIR"

# The agent notes the settings file's mode while it runs and runs its last hooks before it exits.
printf '%s\n' '{"event_type":"Stop","data":{"session_id":"a1","hook_event_name":"Stop","stop_hook_active":false}}' \
  '{"event_type":"SessionEnd","data":{"session_id":"a1","hook_event_name":"SessionEnd","reason":"other"}}' \
  >"$VT_TMP/hooks.jsonl"

last_run() { tail -n 1 "$FAKE_CLAUDE_LOG"; }
# "gone" once the process has ended (a zombie that nobody has reaped yet counts as ended).
process_state() {
  local _
  for _ in $(seq 40); do
    if [[ ! -e "/proc/$1/stat" ]] || [[ "$(cut -d')' -f2 "/proc/$1/stat" | cut -d' ' -f2)" == Z ]]; then
      echo gone
      return
    fi
    sleep 0.05
  done
  echo running
}
settings_of_last_run() { last_run | jq -r '.args as $a | ($a | index("--settings")) as $i | $a[$i + 1]'; }
end_bodies() { fake_requests POST /api/v1/o1/sessions/s1/end | jq -c '.body | fromjson'; }
leftovers() { find "$TMPDIR" "$XDG_RUNTIME_DIR" -name '.tmp*' -o -name 'vantrel-sidecar-*' | wc -l | tr -d ' '; }

# ---- success ----
FAKE_CLAUDE_HOOKS="$VT_TMP/hooks.jsonl" run_vantrel code --prompt "fix it"
expect_status 0
expect_stderr_contains "Running Claude Code (headless mode)..."
expect_stderr_contains "Completed successfully"
args="$(last_run | jq -c .args)"
expect_eq '["-p","fix it"]' "$(jq -c '.[0:2]' <<<"$args")" "the prompt first"
expect_eq "true" "$(jq 'index("--settings") != null' <<<"$args")" "--settings"
expect_eq "false" "$(jq 'index("--output-format") != null' <<<"$args")" "no --output-format for the default text"
expect_eq "o1 p1 s1" "$(last_run | jq -r '[.env.VANTREL_ORG_ID, .env.VANTREL_PROJECT_ID, .env.VANTREL_SESSION_ID] | join(" ")')" \
  "the agent's environment"
settings="$(settings_of_last_run)"
expect_eq "false" "$([[ -e "$settings" ]] && echo true || echo false)" "the settings file is gone afterwards"
expect_eq 0 "$(leftovers)" "no secret file left behind"
create="$(fake_requests POST /api/v1/o1/sessions | jq -c '.body | fromjson')"
expect_eq "headless fix it" "$(jq -r '[.trigger, .initial_prompt] | join(" ")' <<<"$create")" "the create body"
expect_eq '{"outcome":"success","close_reason":"exit"}' "$(end_bodies | jq -c '{outcome, close_reason}')" "the end"
# The hooks' events reach the service before the session's end.
# (A busy machine can split the hooks' events over two uploads.)
order="$(jq -r 'select(.method == "POST") | .path' "$FAKE_LOG" | grep -E '/events$|/end$' | uniq | xargs)"
expect_eq "/api/v1/o1/observability/sessions/s1/events /api/v1/o1/sessions/s1/end" "$order" "events before the end"
events="$(fake_requests POST /api/v1/o1/observability/sessions/s1/events | jq -r '.body | fromjson | .events[].event_type' | xargs)"
expect_eq "Stop SessionEnd" "$events" "the last hooks' events"
expect_eq '"600"' "$(last_run | jq -c .settings_mode)" "the settings file is private while the agent runs"

# ---- the agent's own status, a signal, a time-out that ends the agent's children too ----
FAKE_CLAUDE_EXIT=3 run_vantrel code --prompt hi
expect_status 3
expect_eq '{"outcome":"failure","close_reason":"error"}' "$(end_bodies | tail -n 1 | jq -c '{outcome, close_reason}')" \
  "a failing agent"
expect_eq 0 "$(leftovers)" "no secret file after an exit status"

# The agent has to have started its child within the limit: on a busy machine its start can take
# longer than a second, so the limit grows until it has.
for limit in 1 4 10; do
  rm -f "$VT_TMP/child.pid"
  FAKE_CLAUDE_SLEEP=60 FAKE_CLAUDE_CHILD_PID="$VT_TMP/child.pid" run_vantrel code --prompt hi --timeout "$limit"
  [[ -s "$VT_TMP/child.pid" ]] && break
done
expect_status 4
expect_stderr_contains "Timeout exceeded (${limit}s). Task interrupted."
expect_eq '{"outcome":"failure","close_reason":"timeout"}' "$(end_bodies | tail -n 1 | jq -c '{outcome, close_reason}')" \
  "a time-out"
child="$(cat "$VT_TMP/child.pid")"
expect_eq "gone" "$(process_state "$child")" "the agent's own child after a time-out"
expect_eq 0 "$(leftovers)" "no secret file after a time-out"

# vantrel itself ended by SIGTERM while the agent runs: the agent goes and the secret file too.
FAKE_CLAUDE_SLEEP=30 FAKE_CLAUDE_CHILD_PID="$VT_TMP/child2.pid" "$VANTREL" code --prompt hi \
  >"$VT_TMP/stdout" 2>"$VT_TMP/stderr" </dev/null &
vantrel_pid=$!
for _ in $(seq 100); do [[ -s "$VT_TMP/child2.pid" ]] && break; sleep 0.1; done
kill -TERM "$vantrel_pid"
wait "$vantrel_pid"
expect_eq 143 "$?" "the status after SIGTERM"
expect_eq "gone" "$(process_state "$(cat "$VT_TMP/child2.pid")")" \
  "the agent's child after SIGTERM"
expect_eq 0 "$(leftovers)" "no secret file after SIGTERM"
expect_eq '{"outcome":"failure","close_reason":"error"}' "$(end_bodies | tail -n 1 | jq -c '{outcome, close_reason}')" \
  "the session ended after SIGTERM"

# ---- the agent's arguments, a bare --resume, no agent at all ----
run_vantrel code --prompt hi --output-format stream-json --resume abc --fork-session
expect_status 0
expect_eq '["-p","hi","--output-format","stream-json","--verbose","--settings"]' "$(last_run | jq -c '.args[0:6]')" \
  "the first arguments"
expect_eq '["--resume","abc","--fork-session"]' "$(last_run | jq -c '.args | .[index("--resume"):]')" \
  "the resume arguments last"
expect_eq "true" "$(last_run | jq '.args | any(startswith("--mcp-config="))')" "the tool server's configuration"

runs_before="$(wc -l <"$FAKE_CLAUDE_LOG")"
creates_before="$(fake_request_count POST /api/v1/o1/sessions)"
run_vantrel code --prompt hi --resume
expect_status 1
expect_stderr_contains "--resume ID"
expect_eq "$runs_before" "$(wc -l <"$FAKE_CLAUDE_LOG")" "no agent for a bare --resume"
expect_eq "$creates_before" "$(fake_request_count POST /api/v1/o1/sessions)" "no session for a bare --resume"

PATH="/usr/bin:/bin" run "$VANTREL" code --prompt hi
expect_status 1
expect_stderr_contains "✗ Failed to spawn Claude Code: "
expect_stderr_contains "Is claude installed?"
expect_eq '{"outcome":"failure","close_reason":"error"}' "$(end_bodies | tail -n 1 | jq -c '{outcome, close_reason}')" \
  "the session ended when the agent cannot start"
expect_eq 0 "$(leftovers)" "no secret file when the agent cannot start"

# ---- the active blueprint as a context file for the agent ----
fake_stop
routes '{"body": {"active_blueprint": {"id": "b1", "name": "Checkout", "status": "active"},
                  "user_tasks": [{"id": "t1", "name": "Cart"}]}}'
fake_start "$VT_TMP/routes.json"
context="$repo/.claude/blueprint-context.md"
mkdir -p "$repo/sub"
# The agent shows what the file held while it ran; it runs in a subdirectory of the repository.
run bash -c "cd '$repo/sub' && FAKE_CLAUDE_SLEEP=0.5 '$VANTREL' code --prompt hi & 
  for _ in \$(seq 100); do [[ -f '$context' ]] && { head -n 1 '$context' >'$VT_TMP/seen'; break; }; sleep 0.05; done; wait"
expect_status 0
expect_eq "# Active Blueprint: Checkout" "$(cat "$VT_TMP/seen" 2>/dev/null)" "the context file while the agent runs"
expect_eq "false" "$([[ -e "$context" ]] && echo true || echo false)" "the auto-detected file is gone afterwards"

printf '# Blueprint: explicit\n' >"$context"
run_vantrel code --prompt hi
expect_status 0
expect_eq "# Blueprint: explicit" "$(cat "$context")" "an existing file is left alone"
rm "$context"

ln -s "$VT_TMP/elsewhere/target.md" "$context"
mkdir -p "$VT_TMP/elsewhere"
run_vantrel code --prompt hi
expect_status 0
expect_eq "false" "$([[ -e "$VT_TMP/elsewhere/target.md" ]] && echo true || echo false)" "nothing through a dangling link"
expect_eq "true" "$([[ -L "$context" ]] && echo true || echo false)" "the link stays as it was"
rm "$context"
rmdir "$repo/.claude"
ln -s "$VT_TMP/elsewhere" "$repo/.claude"
run_vantrel code --prompt hi
expect_status 0
expect_eq "false" "$([[ -e "$VT_TMP/elsewhere/blueprint-context.md" ]] && echo true || echo false)" \
  "nothing through a linked .claude"
rm "$repo/.claude"

# On a terminal the launch offers the language-server plug-in while it prepares the repository,
# then runs the agent under the interface with the session's settings and the telemetry receiver's
# exporters, and prints the session summary once it has ended.
screen="$(printf 'n\n' | script -qec "'$VANTREL' code" /dev/null 2>&1)"
expect_contains "$screen" "Install vantrel-lsp?" "the plug-in offer during the launch"
# The agent's runs before were headless ("-p" first): this one is the interface's.
expect_eq '"--settings"' "$(last_run | jq -c '.args[0]')" "the interface's agent arguments"
expect_eq '"600"' "$(last_run | jq -c .settings_mode)" "the settings file is private under the interface"
expect_eq "true" "$(last_run | jq '.env.OTEL_EXPORTER_OTLP_LOGS_ENDPOINT | test("^http://127\\.0\\.0\\.1:[1-9][0-9]*/v1/logs$")')" \
  "the agent's exporters point at the session's receiver"
expect_contains "$screen" "✓ completed" "the session summary after the interface"
expect_contains "$screen" "session s1" "the service session in the summary"
expect_eq "false" "$([[ -e "$(settings_of_last_run)" ]] && echo true || echo false)" \
  "the settings file is gone after the interface"

# Without a project id no blueprint is asked for.
fake_stop
routes "$no_blueprint"
jq '.routes |= map(if .path == "/api/v1/o1/projects/web" then {method, path, status: 404,
  body: {error: {message: "Project not found"}}}
  elif .path == "/api/v1/projects/resolve" then {method, path,
  body: {data: {matched: false, suggestions: [{id: "o1", name: "Acme", slug: "acme"}]}}} else . end)' \
  "$VT_TMP/routes.json" >"$VT_TMP/routes-404.json"
fake_start "$VT_TMP/routes-404.json"
run_vantrel code --prompt hi
expect_status 0
expect_eq 0 "$(fake_request_count GET /api/v1/o1/projects/p1/blueprints/active)" "no blueprint request without a project"

# A blueprint endpoint that never answers is given up at its limit.
fake_stop
routes '{"body": {"active_blueprint": null, "user_tasks": []}, "delay_ms": 60000}'
fake_start "$VT_TMP/routes.json"
started=$(date +%s)
run_vantrel code --prompt hi
expect_status 0
elapsed=$(($(date +%s) - started))
expect_eq "true" "$([[ $elapsed -ge 4 && $elapsed -le 20 ]] && echo true || echo false)" "given up after 5 s ($elapsed s)"

fake_stop
