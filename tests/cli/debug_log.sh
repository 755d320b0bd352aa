#!/usr/bin/env bash
# --debug opens the debug log before the command runs; without it, or when the parse ends the
# process, no log is made.
source "$TESTS_DIR/lib.bash"
vt_home

mkdir -p "$VT_TMP/with" "$VT_TMP/without" "$VT_TMP/help"

cd "$VT_TMP/with"
run_vantrel --debug members list
expect_status 1
logs="$(ls .vantrel 2>/dev/null)"
expect_contains "$logs" "debug-latest.log" "the .vantrel directory"
[[ "$logs" =~ debug-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\.log ]] || fail "no time-stamped debug log in: $logs"
[[ -L .vantrel/debug-latest.log ]] || fail "debug-latest.log is not a symbolic link"

# In a repository that never ran `init`, git sees the directory's own .gitignore and no log.
git init -q .
expect_eq "?? .vantrel/.gitignore" "$(git status --porcelain --untracked-files=all)" "untracked files after --debug"

cd "$VT_TMP/without"
run_vantrel members list
expect_status 1
[[ ! -e .vantrel ]] || fail "a debug log was made without --debug"

cd "$VT_TMP/help"
run_vantrel --debug --help
expect_status 0
run_vantrel --debug members list --bogus
expect_status 2
[[ ! -e .vantrel ]] || fail "a debug log was made although the parse ended the process"
