#!/usr/bin/env bash
# The command line as a user meets it: help and version on standard output with status 0,
# refusals on standard error with status 2, and the hook command line run through a shell.
set -uo pipefail

: "${VANTREL:?path of the vantrel binary}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run ARGS... : sets $out, $err and $status
run() {
  "$VANTREL" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out="$(cat "$work/out")"
  err="$(cat "$work/err")"
}

expect_status() { [[ $status -eq $1 ]] || fail "$2: status $status, wanted $1"; }
expect_in() { [[ $1 == *"$2"* ]] || fail "$3: missing '$2'"; }

run --version
expect_status 0 "--version"
[[ $out == "vantrel 0.2.3" && -z $err ]] || fail "--version printed '$out' / '$err'"

run sessions list --version
expect_status 0 "sessions list --version"
[[ $out == "vantrel 0.2.3" ]] || fail "sessions list --version printed '$out'"

run --help
expect_status 0 "--help"
for command in code sidecar auth init update org project members resources playbooks sessions blueprint \
  experiments whoami feedback completions lsp mcp; do
  grep -q "^  $command " <<<"$out" || fail "--help does not list $command"
done
grep -q "internal" <<<"$out" && fail "--help lists internal"

run code --fork-session
expect_status 2 "code --fork-session"
[[ -z $out ]] || fail "code --fork-session wrote to standard output"
expect_in "$err" "error: the argument '--fork-session' requires '--resume [<RESUME>]'" "code --fork-session"

run lsp
expect_status 2 "lsp"
[[ -z $out ]] || fail "lsp wrote its help to standard output"
expect_in "$err" "Usage: vantrel lsp [OPTIONS] <COMMAND>" "lsp"
expect_in "$err" "doctor" "lsp"

run sessions share X --list --revoke y
expect_status 2 "sessions share --list --revoke"
expect_in "$err" "the argument '--list' cannot be used with '--revoke <SHARE_ID>'" "sessions share --list --revoke"

run completions nushell
expect_status 2 "completions nushell"
expect_in "$err" "possible values: bash, elvish, fish, powershell, zsh" "completions nushell"

# The hook settings write "<exe> internal hook-handler ..." with the executable's path quoted for
# the shell; a path with blanks must arrive as one word.
if [[ -n ${PARSE_DUMP:-} ]]; then
  mkdir -p "$work/my tools"
  ln -s "$(realpath "$PARSE_DUMP")" "$work/my tools/vantrel"
  hook_line="'$work/my tools/vantrel' internal hook-handler --event PreToolUse --port 53117 --timeout 9"
  dumped="$(sh -c "$hook_line")"
  expect_in "$dumped" '"hook-handler":{"event":"PreToolUse","port":53117,"timeout":9}' "hook command line"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "command line: all checks passed"
