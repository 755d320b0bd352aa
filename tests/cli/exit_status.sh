#!/usr/bin/env bash
# How a command ends: the exit status, the one red error line on standard error, and what
# --no-color, --plain and the colour rule do to it.
source "$TESTS_DIR/lib.bash"
vt_home
unset NO_COLOR CLICOLOR CLICOLOR_FORCE FORCE_COLOR
cd "$VT_TMP"

message="vantrel org update is not available yet — manage organizations in the dashboard"

run_vantrel org update
expect_status 1
expect_stdout ""
expect_stderr "✗ $message"

# --plain keeps the mark; it only changes the program's own printers.
run_vantrel --plain org update
expect_status 1
expect_stderr "✗ $message"

# Standard output on a terminal: the mark and the message are red. --no-color removes every
# escape, whatever else the environment says.
line="$(script -qec "'$VANTREL' org update </dev/null" /dev/null | cat -v)"
expect_contains "$line" "^[[31m" "the error line on a terminal"
expect_contains "$line" "org update is not available yet" "the error line on a terminal"
line="$(CLICOLOR_FORCE=1 script -qec "'$VANTREL' --no-color org update </dev/null" /dev/null | cat -v)"
expect_not_contains "$line" "^[" "the error line with --no-color"
expect_contains "$line" "org update is not available yet" "the error line with --no-color"

# The colour rule looks at standard output, not at standard error.
CLICOLOR_FORCE=1 run_vantrel org update
expect_contains "$stderr" $'\e[31m✗\e[0m' "stderr with CLICOLOR_FORCE"
NO_COLOR=1 CLICOLOR_FORCE=0 run_vantrel org update
expect_stderr "✗ $message"

# The exit statuses that the parser and a successful command give.
run_vantrel --version
expect_status 0
run_vantrel org frobnicate
expect_status 2
run_vantrel completions bash
expect_status 0
expect_stderr ""
