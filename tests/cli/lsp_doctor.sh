#!/usr/bin/env bash
# `lsp doctor` end to end: the plug-in installed through `lsp install` (scripted fake `claude`), its
# record and settings as the agent keeps them, and a real handshake with this binary's own
# `lsp start --stdio`; then the same without the plug-in record.
source "$TESTS_DIR/lib.bash"
vt_home

fake_dir="$(cd "$TESTS_DIR/../support/fake_claude" && pwd)"
export PATH="$fake_dir:$PATH"
export FAKE_CLAUDE_LOG="$VT_TMP/claude.jsonl"
export VANTREL_MARKETPLACE_SCHEMA_URL="http://127.0.0.1:9/marketplace.schema.json"
export VANTREL_CONTACT_EMAIL="dev@vantrel.test"
project="$VT_TMP/project"
mkdir -p "$project/src"
cd "$project" || vt_abort "no project directory"
printf 'fn main() {}\n' >src/main.rs
printf 'print(1)\n' >tool.py

# run_doctor ARGS…: `lsp doctor`, once more (three runs at most) while its handshake ran out of its
# 8 s: the server is a start of this same binary, which in the sanitizer builds on a machine busy
# with the other tests can take that long. Every other outcome is the run's result.
run_doctor() {
  local tries
  for ((tries = 1; tries <= 3; tries++)); do
    run_vantrel lsp doctor "$@"
    [[ "$stdout" == *"no initialize response within 8s"* ]] || return 0
  done
}

run_vantrel lsp install
expect_status 0
mkdir -p "$HOME/.claude/plugins"
printf '{"version":2,"plugins":{"vantrel-lsp@vantrel-local":[{"scope":"user"}]}}' \
  >"$HOME/.claude/plugins/installed_plugins.json"
printf '{"enabledPlugins":{"vantrel-lsp@vantrel-local":true}}' >"$HOME/.claude/settings.json"

run_doctor --json
expect_status 0
expect_eq "claude cli=pass
plugin installed=pass
plugin enabled=pass
pinned binary=pass
conflicting plugins=pass
lmdb index=warn
language coverage=pass
stdio handshake=pass" "$(jq -r '.checks[]|"\(.name)=\(.status)"' <<<"$stdout")" "checks"
expect_eq "true" "$(jq -r '.ok' <<<"$stdout")" "ok"
expect_eq "Claude Code 2.1.346 (Claude Code)" "$(jq -r '.checks[0].detail' <<<"$stdout")" "agent version"
expect_eq "parsers cover: rust (1); no parser for: python (1)" \
  "$(jq -r '.checks[]|select(.name=="language coverage").detail' <<<"$stdout")" "coverage"
expect_contains "$(jq -r '.checks[]|select(.name=="stdio handshake").detail' <<<"$stdout")" \
  "(server v0.2.3), clean shutdown" "handshake"
[[ -e .claude/.vantrel-lsp ]] && fail "the doctor created an index in the repository"

rm "$HOME/.claude/plugins/installed_plugins.json"
run_doctor --json
expect_status 1
expect_eq "false" "$(jq -r '.ok' <<<"$stdout")" "ok without the record"
expect_eq "fail" "$(jq -r '.checks[]|select(.name=="plugin installed").status' <<<"$stdout")" "installed"

run_doctor
expect_status 1
expect_contains "$stdout" "vantrel lsp doctor" "title"
expect_contains "$stdout" "  ✗ plugin installed     vantrel-lsp@vantrel-local not found in installed_plugins.json
    → run: vantrel lsp install" "failed check"
expect_eq "✗ 1 check(s) failed, 1 warning(s)" "$(tail -n 1 <<<"$stdout")" "summary"
