#!/usr/bin/env bash
# A language-server client nobody here wrote: Neovim starts `vantrel lsp start --stdio` as its
# server for a Rust workspace and asks where the function called in main.rs is defined.
source "$TESTS_DIR/lib.bash"
vt_home

command -v nvim >/dev/null || vt_abort "nvim is not installed (scripts/bootstrap installs neovim)"

workspace="$VT_TMP/workspace"
mkdir -p "$workspace/src"
printf 'pub fn parse() {}\n' >"$workspace/src/lib.rs"
printf 'fn main() {\n    parse();\n}\n' >"$workspace/src/main.rs"
answer="$VT_TMP/answer.json"

(cd "$workspace" && WORKSPACE="$workspace" ANSWER_FILE="$answer" VANTREL="$VANTREL" \
  timeout 60 nvim --headless --clean -c "luafile $TESTS_DIR/lsp/neovim_definition.lua" </dev/null >"$VT_TMP/nvim.out" 2>"$VT_TMP/nvim.err")
expect_eq 0 "$?" "Neovim's exit status (stderr: $(cat "$VT_TMP/nvim.err"))"
[[ -f "$answer" ]] || vt_abort "Neovim wrote no answer: $(cat "$VT_TMP/nvim.err")"

expect_eq true "$(jq .indexed "$answer")" "the scan was reported to Neovim"
expect_eq "file://$workspace/src/lib.rs" "$(jq -r '.results[0].uri' "$answer")" "the definition's file"
expect_eq '{"character":0,"line":0}' "$(jq -c '.results[0].range.start' "$answer")" "the definition's start"
