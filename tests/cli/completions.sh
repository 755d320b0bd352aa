#!/usr/bin/env bash
# `vantrel completions <SHELL>` writes a script the shell accepts, for the whole tree, and
# nothing else.
source "$TESTS_DIR/lib.bash"
vt_home
cd "$VT_TMP"

for shell in bash elvish fish powershell zsh; do
  run_vantrel completions "$shell"
  expect_status 0
  expect_stderr ""
  printf '%s\n' "$stdout" >"$VT_TMP/completion.$shell"
  expect_contains "$stdout" "hook-handler" "the $shell script"
done

run bash -n "$VT_TMP/completion.bash"
expect_status 0
run zsh -n "$VT_TMP/completion.zsh"
expect_status 0
run fish --no-config -n "$VT_TMP/completion.fish"
expect_status 0
run elvish -norc -compileonly "$VT_TMP/completion.elvish"
expect_status 0
expect_contains "$(cat "$VT_TMP/completion.powershell")" \
  "Register-ArgumentCompleter -Native -CommandName 'vantrel'" "the PowerShell script"

# Tab after "vantrel ses" in bash and fish.
run bash --norc --noprofile -c "source '$VT_TMP/completion.bash'
COMP_WORDS=(vantrel ses); COMP_CWORD=1; _vantrel; printf '%s\n' \"\${COMPREPLY[@]}\""
expect_stdout "sessions"
run fish --no-config -c "source '$VT_TMP/completion.fish'; complete -C 'vantrel internal hook'"
expect_contains "$stdout" "hook-handler" "fish completion of 'vantrel internal hook'"

# No network and no sign-in are involved: an unreachable service changes nothing.
VANTREL_API_URL="http://127.0.0.1:9" run_vantrel completions zsh
expect_status 0

# A standard output that cannot be written is an error, not a silent success.
"$VANTREL" completions bash >&- 2>"$VT_TMP/stderr"
status=$?
expect_status 1
expect_contains "$(cat "$VT_TMP/stderr")" "failed to write the completion script" "stderr"
