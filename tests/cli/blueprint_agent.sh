#!/usr/bin/env bash
# `vantrel blueprint create` as a user runs it: the goal from an editor on a real terminal (under
# `script`), no goal without one, an agent that never answers ended by Ctrl-C, and the real agent
# offline against the fake model API, its JSON envelope unwrapped.
source "$TESTS_DIR/lib.bash"
vt_home
export NO_COLOR=1

jq -n '{routes: [
  {method: "POST", path: "/api/v1/projects/resolve",
   body: {data: {matched: true, organization: {id: "o1", name: "Acme", slug: "acme"},
                 project: {id: "p1", name: "App", slug: "app"}}}},
  {method: "POST", path: "/api/v1/o1/projects/p1/blueprints/bulk_create",
   body: {data: {id: "b1", name: "X", status: "draft", epics: []}}}
]}' >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"

repo="$VT_TMP/repo"
vt_linked_repo "$repo" git@example.invalid:acme/app.git
cd "$repo"
export VANTREL_TOKEN=t
plan='{"name":"X","epics":[{"name":"E","tasks":[{"name":"t","estimated_minutes":90}]}]}'
export FAKE_CLAUDE_LOG="$VT_TMP/claude.jsonl"
export FAKE_CLAUDE_OUTPUT="$(jq -cn --arg plan "$plan" '{type: "result", result: $plan}')"
fake_path="$TESTS_DIR/../support/fake_claude:$PATH"

# ---- on a terminal: the editor ------------------------------------------------------------------
# An editor that saves nothing: cancelled, exit 130, no message, and no agent run.
script -qec "env PATH='$fake_path' EDITOR=/bin/true '$VANTREL' blueprint create; echo \"rc=\$?\"" /dev/null \
  >"$VT_TMP/tty.out" </dev/null
tty_out="$(tr -d '\r' <"$VT_TMP/tty.out")"
expect_contains "$tty_out" "rc=130" "an unsaved editor text"
expect_not_contains "$tty_out" "✗" "an unsaved editor text"
[[ -e "$FAKE_CLAUDE_LOG" ]] && fail "the agent ran after a cancelled goal"

# An editor given with its own argument, quoted for the blank in its path: the text it
# writes (comments dropped) is the goal.
mkdir -p "$VT_TMP/my tools"
cat >"$VT_TMP/my tools/ed" <<'SCRIPT'
#!/bin/sh
[ "$1" = "--wait" ] || exit 7
printf '# the template is replaced\nadd billing on a terminal\n' >"$2"
SCRIPT
chmod +x "$VT_TMP/my tools/ed"
printf "'%s' --wait" "$VT_TMP/my tools/ed" >"$VT_TMP/editor-value"
script -qec "env PATH='$fake_path' VISUAL=\"\$(cat '$VT_TMP/editor-value')\" '$VANTREL' blueprint create --dry-run; echo \"rc=\$?\"" \
  /dev/null >"$VT_TMP/tty.out" </dev/null
tty_out="$(tr -d '\r' <"$VT_TMP/tty.out")"
expect_contains "$tty_out" "Dry run — blueprint not uploaded." "the plan from the edited goal"
expect_contains "$tty_out" "rc=0" "the edited goal's exit status"
expect_eq "true" "$(tail -n 1 "$FAKE_CLAUDE_LOG" | jq '.args[1] | contains("---\nadd billing on a terminal\n\n---")')" \
  "the goal in the prompt"

# ---- without a terminal: no goal, no editor -----------------------------------------------------
runs_before="$(wc -l <"$FAKE_CLAUDE_LOG")"
PATH="$fake_path" EDITOR=/bin/false run_vantrel blueprint create
expect_status 1
expect_stderr "✗ No goal provided. Pass a goal as arguments, use --from <file>, or run interactively."
expect_eq "$runs_before" "$(wc -l <"$FAKE_CLAUDE_LOG")" "agent runs without a goal"

# ---- an agent that never answers: Ctrl-C ends the command and the agent, nothing is uploaded ----
set -m
PATH="$fake_path" FAKE_CLAUDE_SLEEP=300 FAKE_CLAUDE_CHILD_PID="$VT_TMP/agent-child" \
  "$VANTREL" blueprint create add billing >"$VT_TMP/hang.out" 2>"$VT_TMP/hang.err" </dev/null &
hung=$!
set +m
for ((tries = 0; tries < 200; tries++)); do [[ -s "$VT_TMP/agent-child" ]] && break; sleep 0.05; done
[[ -s "$VT_TMP/agent-child" ]] || fail "the agent did not start"
kill -INT -- "-$hung"
for ((tries = 0; tries < 100; tries++)); do kill -0 "$hung" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$hung" 2>/dev/null; then
  fail "vantrel still runs after Ctrl-C"
  kill -KILL -- "-$hung"
fi
wait "$hung"
expect_eq 130 "$?" "the exit status after Ctrl-C"
# The agent itself is gone (a zombie until it is reaped counts as gone). The fake's own sleep runs
# in the background, where a shell ignores SIGINT: it is the fake's detail, ended here.
agent_pid="$(tail -n 1 "$FAKE_CLAUDE_LOG" | jq -r .pid)"
for ((tries = 0; tries < 40; tries++)); do
  [[ -e /proc/$agent_pid && "$(awk '{print $3}' /proc/$agent_pid/stat 2>/dev/null)" != Z ]] || break
  sleep 0.05
done
[[ -e /proc/$agent_pid && "$(awk '{print $3}' /proc/$agent_pid/stat 2>/dev/null)" != Z ]] &&
  fail "the agent outlived Ctrl-C"
kill "$(cat "$VT_TMP/agent-child")" 2>/dev/null
expect_eq 0 "$(fake_request_count POST /api/v1/o1/projects/p1/blueprints/bulk_create)" "uploads"

# An agent that shrugs off the interrupt (the real one keeps going for seconds): vantrel ends it
# before it exits as cancelled, so no agent is left behind, orphaned.
mkdir -p "$VT_TMP/stubborn"
cat >"$VT_TMP/stubborn/claude" <<SCRIPT
#!/bin/sh
trap '' INT
echo \$\$ >"$VT_TMP/stubborn.pid.tmp" && mv "$VT_TMP/stubborn.pid.tmp" "$VT_TMP/stubborn.pid"
exec sleep 300
SCRIPT
chmod +x "$VT_TMP/stubborn/claude"
set -m
PATH="$VT_TMP/stubborn:$PATH" "$VANTREL" blueprint create add billing >"$VT_TMP/stubborn.out" 2>"$VT_TMP/stubborn.err" \
  </dev/null &
hung=$!
set +m
for ((tries = 0; tries < 200; tries++)); do [[ -s "$VT_TMP/stubborn.pid" ]] && break; sleep 0.05; done
[[ -s "$VT_TMP/stubborn.pid" ]] || fail "the stubborn agent did not start (stderr: $(cat "$VT_TMP/stubborn.err"))"
stubborn="$(cat "$VT_TMP/stubborn.pid")"
kill -INT -- "-$hung"
for ((tries = 0; tries < 200; tries++)); do kill -0 "$hung" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$hung" 2>/dev/null; then
  fail "vantrel still runs 10 s after Ctrl-C"
  kill -KILL -- "-$hung"
fi
wait "$hung"
expect_eq 130 "$?" "the exit status after Ctrl-C with a stubborn agent"
expect_eq "" "$(cat "$VT_TMP/stubborn.err")" "standard error after Ctrl-C"
if [[ -e /proc/$stubborn && "$(awk '{print $3}' /proc/$stubborn/stat 2>/dev/null)" != Z ]]; then
  fail "the stubborn agent outlived vantrel"
  kill -KILL "$stubborn"
fi

# ---- the real agent, offline ----------------------------------------------------------------------
claude="$(agent_program)"
[[ -n "$claude" ]] || vt_abort "the agent is not installed (scripts/bootstrap installs tests/support/node)"
jq -n --arg plan "$plan" '[{text: $plan}]' >"$VT_TMP/model-script.json"
model_start "$VT_TMP/model-script.json"
unset FAKE_CLAUDE_OUTPUT FAKE_CLAUDE_LOG
(
  export PATH="$(dirname "$claude"):$PATH"
  export ANTHROPIC_BASE_URL="$MODEL_URL" ANTHROPIC_API_KEY="sk-ant-api03-vantrel-test-rig-offline-key-0000000000"
  export DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1
  run_vantrel blueprint create --dry-run add billing
  printf '%s' "$status" >"$VT_TMP/real.status"
  printf '%s' "$stdout" >"$VT_TMP/real.stdout"
  printf '%s' "$stderr" >"$VT_TMP/real.stderr"
)
expect_eq 0 "$(cat "$VT_TMP/real.status")" "the real agent's run (stderr: $(head -c 600 "$VT_TMP/real.stderr"))"
real_out="$(cat "$VT_TMP/real.stdout")"
expect_contains "$real_out" "→ Generating blueprint for App" "the real agent's progress"
expect_contains "$real_out" "Blueprint: X" "the real agent's plan"
expect_contains "$real_out" "1 epics, 1 tasks, ~1.5 hours estimated" "the real agent's totals"
expect_contains "$real_out" "Dry run — blueprint not uploaded." "the real agent's dry run"
[[ "$(wc -l <"$MODEL_LOG")" -ge 1 ]] || fail "the fake model API saw no request"
expect_eq 0 "$(fake_request_count POST /api/v1/o1/projects/p1/blueprints/bulk_create)" "uploads after the dry run"

model_stop
fake_stop
