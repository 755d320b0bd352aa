#!/usr/bin/env bash
# `vantrel code --prompt` as scripts take it, with the real agent offline against the fake
# service: standard output holds exactly what `claude -p` prints (json one document of the same
# shape, stream-json JSON lines only, text the answer alone), vantrel's own lines go to standard
# error and -q leaves none there.
source "$TESTS_DIR/lib.bash"
vt_home
export NO_COLOR=1

headless_agent_repo "$TESTS_DIR/routes/headless_session.json"

# ---- json: one document, the agent's shape; the first run's welcome is not in it ------------------
run claude -p hi --output-format json
expect_status 0
agent_keys="$(jq -cS 'keys' <<<"$stdout")"
agent_result="$(jq -r .result <<<"$stdout")"
run_vantrel code -q -p hi --output-format json
expect_status 0
expect_eq 1 "$(jq -s length <<<"$stdout" 2>/dev/null)" "documents on standard output"
expect_eq "$agent_keys" "$(jq -cS 'keys' <<<"$stdout" 2>/dev/null)" "the document's keys"
expect_eq "$agent_result" "$(jq -r .result <<<"$stdout" 2>/dev/null)" "the answer"
expect_stderr ""
[[ -e "$XDG_CACHE_HOME/vantrel/first-run-completed.txt" ]] || fail "the first launch had no welcome"

# ---- stream-json: JSON lines only ------------------------------------------------------------------
run_vantrel code -p hi --output-format stream-json
expect_status 0
lines=0
while IFS= read -r line; do
  lines=$((lines + 1))
  jq -e 'type == "object"' <<<"$line" >/dev/null 2>&1 || fail "not a JSON line on standard output: $line"
done <<<"$stdout"
((lines >= 2)) || fail "only $lines lines of stream-json"
expect_eq result "$(tail -n 1 <<<"$stdout" | jq -r .type)" "the last line"
expect_stderr_contains "Completed successfully"
expect_stderr_contains "synced"

# ---- text: the answer alone, as `claude -p` prints it ---------------------------------------------
run claude -p hi
answer="$stdout"
[[ -n "$answer" ]] || fail "the agent printed no answer"
run_vantrel code -p hi --output-format text
expect_status 0
expect_stdout "$answer"
run_vantrel code -q -p hi --output-format text
expect_stdout "$answer"
expect_stderr ""

model_stop
fake_stop
