#!/usr/bin/env bash
# The agent's hooks through `vantrel internal hook-handler` to the hook endpoint: the real agent
# (offline, against the fake model API) and the scripted fake `claude` with canned hook inputs.
source "$TESTS_DIR/lib.bash"
vt_home

claude="$(agent_program)"
[[ -n "$claude" ]] || vt_abort "the agent is not installed (scripts/bootstrap installs tests/support/node)"

# The events of a run, one a line, and the Stop hooks' errors the agent recorded in its transcript.
stop_hook_errors() {
  cat "$AGENT_HOME"/.claude/projects/*/*.jsonl 2>/dev/null |
    jq -c 'select(.subtype == "stop_hook_summary") | .hookErrors' | sort -u
}

# ---- the real agent: a turn of text --------------------------------------------------------
model_start
agent_home
probe_start
run_agent "$claude" -p "say hi" --settings "$PROBE_SETTINGS"
expect_status 0
expect_stdout "hi"
expect_eq "SessionStart
UserPromptSubmit
Stop
SessionEnd" "$(probe_events)" "events of a text turn"
expect_eq "say hi" "$(jq -r 'select(.event_type == "UserPromptSubmit") | .data.prompt' "$PROBE_LOG")" "the prompt"
expect_eq "[]" "$(stop_hook_errors)" "errors of the Stop hook"
probe_stop
model_stop

# ---- the real agent: a turn that reads a file ----------------------------------------------
printf 'hello from the notes\n' >"$AGENT_PROJECT/notes.txt"
jq -n --arg file "$AGENT_PROJECT/notes.txt" \
  '[{tool_use: {name: "Read", input: {file_path: $file}}}, {text: "The notes say hello."}]' >"$VT_TMP/read-turns.json"
model_start "$VT_TMP/read-turns.json"
probe_start
run_agent "$claude" -p "read the notes" --settings "$PROBE_SETTINGS"
expect_status 0
expect_stdout "The notes say hello."
expect_eq "SessionStart
UserPromptSubmit
PreToolUse
PostToolUse
Stop
SessionEnd" "$(probe_events)" "events of a turn with a tool"
expect_eq "Read Read" "$(jq -r 'select(.event_type | test("ToolUse")) | .data.tool_name' "$PROBE_LOG" | xargs)" "tool names"
expect_contains "$(jq -r 'select(.event_type == "PostToolUse") | .data.tool_response.file.content' "$PROBE_LOG")" \
  "hello from the notes" "the Read result in PostToolUse"
expect_eq 2 "$(wc -l <"$MODEL_LOG" | tr -d ' ')" "model requests"
probe_stop

# ---- the fake claude: canned hook inputs, a hook command whose path needs quoting ----------
mkdir -p "$VT_TMP/my tools"
ln -s "$VANTREL" "$VT_TMP/my tools/vantrel"
jq -c 'select(.data.session_id == "043d2c4c-e77e-4d07-bf23-33490e819f97")
  | select(.event_type | IN("SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "Stop", "SessionEnd"))' \
  "$TESTS_DIR/../types/fixtures/hooks_real_2.1.346.jsonl" >"$VT_TMP/canned.jsonl"
[[ -s "$VT_TMP/canned.jsonl" ]] || vt_abort "no canned hook inputs"
VANTREL="$VT_TMP/my tools/vantrel" probe_start
expect_contains "$(cat "$PROBE_SETTINGS")" "'$VT_TMP/my tools/vantrel' internal hook-handler" "the quoted path"
AGENT_ENV=(FAKE_CLAUDE_HOOKS="$VT_TMP/canned.jsonl" FAKE_CLAUDE_HOOK_LOG="$VT_TMP/hook-runs.jsonl" FAKE_CLAUDE_OUTPUT="done")
run_agent claude -p "anything" --settings "$PROBE_SETTINGS"
expect_status 0
expect_stdout "done"
expect_eq "$(jq -r .event_type "$VT_TMP/canned.jsonl")" "$(probe_events)" "events forwarded from the canned inputs"
expect_eq "$(jq -cS .data "$VT_TMP/canned.jsonl")" "$(jq -cS .data "$PROBE_LOG")" "the canned inputs, unchanged"
expect_eq "0" "$(jq -r .exit "$VT_TMP/hook-runs.jsonl" | sort -u)" "exit status of every hook command"
expect_eq "" "$(jq -r '.stdout + .stderr' "$VT_TMP/hook-runs.jsonl" | tr -d '\n')" "output of the hook commands"
