#!/usr/bin/env bash
# `vantrel code` signed in, in a linked repository, without a terminal: the full-screen interface
# cannot run, so nothing is started at all — no service session, no agent — and the refusal says
# what to use instead. The same with only one of standard input and output a terminal.
source "$TESTS_DIR/lib.bash"
vt_home
repo="$VT_TMP/repo"
vt_linked_repo --commit "$repo"
session_routes | with_repo_record >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"
cd "$repo"
export VANTREL_TOKEN=t PATH="$TESTS_DIR/../support/fake_claude:$PATH" FAKE_CLAUDE_MODE=interactive
export FAKE_CLAUDE_LOG="$VT_TMP/claude.log"
refusal="✗ Terminal error: the full-screen interface needs a terminal on standard input and output — use --prompt \"...\" for a headless run, or --no-tui to run claude directly"
run_vantrel code --disable-lsp
expect_status 1
expect_stdout ""
expect_stderr "$refusal"
# Standard input a terminal, standard output not.
screen="$(script -qec "'$VANTREL' code --disable-lsp >'$VT_TMP/out' 2>'$VT_TMP/err'; echo rc=\$?" /dev/null </dev/null)"
expect_contains "$screen" "rc=1" "stdout not a terminal"
expect_eq "$refusal" "$(cat "$VT_TMP/err")" "stdout not a terminal"

expect_eq 0 "$(fake_request_count POST)" "requests that start anything"
[[ -e "$VT_TMP/claude.log" ]] && fail "the agent was started"
fake_stop
