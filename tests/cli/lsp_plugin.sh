#!/usr/bin/env bash
# `lsp install`, `lsp status` and `lsp uninstall` against the scripted fake `claude` and the real
# agent (offline), and the plug-in step of the launch (its probe) answered on a real terminal.
source "$TESTS_DIR/lib.bash"
vt_home

fake_dir="$(cd "$TESTS_DIR/../support/fake_claude" && pwd)"
export PATH="$fake_dir:$PATH"
export FAKE_CLAUDE_LOG="$VT_TMP/claude.jsonl"
export VANTREL_MARKETPLACE_SCHEMA_URL="http://127.0.0.1:9/marketplace.schema.json"
export VANTREL_CONTACT_EMAIL="dev@vantrel.test"
M="$HOME/.claude/plugins/marketplaces/vantrel-local"
PLUGIN_JSON="$M/plugins/vantrel-lsp/.claude-plugin/plugin.json"
MARKETPLACE_JSON="$M/.claude-plugin/marketplace.json"
project="$VT_TMP/project"
mkdir -p "$project"
cd "$project" || vt_abort "no project directory"
self="$(realpath "$VANTREL")"

expect_stdout_not_contains() { expect_not_contains "$stdout" "$1" "stdout"; }
claude_calls() { [[ -f "$FAKE_CLAUDE_LOG" ]] && jq -r '.args | join(" ")' "$FAKE_CLAUDE_LOG"; }
reset_agent_files() { rm -rf "$HOME/.claude" "$project/.claude" "$FAKE_CLAUDE_LOG"; }

# ---- install -------------------------------------------------------------------------------
run_vantrel lsp install
expect_status 0
expect_stdout "Installing vantrel-lsp plugin for Claude Code (user scope)...

  ✓ Created marketplace at $M
  ✓ Registered marketplace with Claude CLI
  ✓ Installed plugin via Claude CLI

✓ vantrel-lsp plugin installed successfully!

The plugin will be available in new Claude Code sessions.
Claude Code will use the LSP tool for code intelligence."
expect_eq "$self" "$(jq -r '.lspServers.vantrel.command' "$PLUGIN_JSON")" "pinned command"
expect_eq "plugin marketplace add $M
plugin install --scope user vantrel-lsp@vantrel-local" "$(claude_calls)" "agent runs"

entry="{
      \"args\": [
        \"lsp\",
        \"start\",
        \"--stdio\"
      ],
      \"command\": \"$self\",
      \"extensionToLanguage\": {
        \".cjs\": \"javascript\",
        \".js\": \"javascript\",
        \".jsx\": \"javascriptreact\",
        \".mjs\": \"javascript\",
        \".rb\": \"ruby\",
        \".rs\": \"rust\",
        \".ts\": \"typescript\",
        \".tsx\": \"typescriptreact\"
      }
    }"
plugin_golden="{
  \"author\": {
    \"email\": \"dev@vantrel.test\",
    \"name\": \"vantrel\"
  },
  \"description\": \"Vantrel code intelligence - go-to-definition, symbol search for Rust, TypeScript, Ruby\",
  \"lspServers\": {
    \"vantrel\": $entry
  },
  \"name\": \"vantrel-lsp\",
  \"version\": \"1.0.0\"
}"
expect_eq "${plugin_golden}x" "$(cat "$PLUGIN_JSON"; printf x)" "plugin.json bytes (no final newline)"
marketplace_golden="{
  \"\$schema\": \"http://127.0.0.1:9/marketplace.schema.json\",
  \"description\": \"Local marketplace for vantrel plugins\",
  \"name\": \"vantrel-local\",
  \"owner\": {
    \"email\": \"dev@vantrel.test\",
    \"name\": \"vantrel\"
  },
  \"plugins\": [
    {
      \"author\": {
        \"email\": \"dev@vantrel.test\",
        \"name\": \"vantrel\"
      },
      \"category\": \"development\",
      \"description\": \"Vantrel code intelligence - go-to-definition, symbol search for Rust, TypeScript, Ruby\",
      \"lspServers\": {
        \"vantrel\": $(sed 's/^/    /; 1s/^    //' <<<"$entry")
      },
      \"name\": \"vantrel-lsp\",
      \"source\": \"./plugins/vantrel-lsp\",
      \"version\": \"1.0.0\"
    }
  ]
}"
expect_eq "${marketplace_golden}x" "$(cat "$MARKETPLACE_JSON"; printf x)" "marketplace.json bytes"

# A second install: the agent answers "already" and exits 1 (an older agent's way).
FAKE_CLAUDE_PLUGIN_MARKETPLACE_ADD_EXIT=1 FAKE_CLAUDE_PLUGIN_MARKETPLACE_ADD_STDERR="Marketplace already exists" \
  FAKE_CLAUDE_PLUGIN_INSTALL_EXIT=1 FAKE_CLAUDE_PLUGIN_INSTALL_STDERR="Plugin is already installed" \
  run_vantrel lsp install --project
expect_status 0
expect_stdout_contains "(project scope)"
expect_stdout_contains "  ✓ Marketplace registered (or already exists)"
expect_stdout_contains "  ✓ Plugin installed (or already exists)"
expect_eq "plugin install --scope project vantrel-lsp@vantrel-local" "$(claude_calls | tail -n 1)" "project install"

# The agent refuses the marketplace: the reason is shown and install fails; the files stay.
reset_agent_files
FAKE_CLAUDE_PLUGIN_MARKETPLACE_ADD_EXIT=1 FAKE_CLAUDE_PLUGIN_MARKETPLACE_ADD_STDERR="boom" run_vantrel lsp install
expect_status 1
expect_stdout_contains "  ! Could not register the marketplace: boom"
expect_stdout_not_contains "installed successfully"
expect_stderr_contains "✗ Failed to register the marketplace with Claude CLI"
expect_eq "plugin marketplace add $M" "$(claude_calls)" "no install after a refused marketplace"
[[ -f "$PLUGIN_JSON" ]] || fail "plugin.json is missing after a failed registration"

# The agent fails to install for another reason.
reset_agent_files
FAKE_CLAUDE_PLUGIN_INSTALL_EXIT=1 FAKE_CLAUDE_PLUGIN_INSTALL_STDERR="network unreachable" run_vantrel lsp install
expect_status 1
expect_stderr_contains "✗ Failed to install plugin: network unreachable"

# No agent at all.
reset_agent_files
PATH=/usr/bin:/bin run_vantrel lsp install
expect_status 1
expect_stdout_contains "  ✓ Created marketplace at $M"
expect_stderr_contains "Failed to run 'claude plugin marketplace add': No such file or directory. Is Claude CLI installed?"
[[ -f "$MARKETPLACE_JSON" && -f "$PLUGIN_JSON" ]] || fail "the marketplace files are missing without an agent"

# An executable whose path is not UTF-8 pins the bare name.
odd_dir="$VT_TMP/bin-"$'\xff'
mkdir -p "$odd_dir"
ln "$VANTREL" "$odd_dir/vantrel" 2>/dev/null || cp "$VANTREL" "$odd_dir/vantrel"
run "$odd_dir/vantrel" lsp install
expect_status 0
expect_eq "vantrel" "$(jq -r '.lspServers.vantrel.command' "$PLUGIN_JSON")" "command of a non-UTF-8 path"
expect_eq "vantrel" "$(jq -r '.plugins[0].lspServers.vantrel.command' "$MARKETPLACE_JSON")" "marketplace command"
rm -rf "$odd_dir"

# ---- status --------------------------------------------------------------------------------
reset_agent_files
run_vantrel lsp status
expect_status 0
expect_stdout "vantrel-lsp Plugin Status (user scope)

  ✗ Marketplace not registered
  ✗ Marketplace files not found
  ✗ Plugin not installed
  ✗ Plugin not enabled

✗ Plugin is not installed.

Run vantrel lsp install to install."
expect_eq "plugin marketplace list" "$(claude_calls)" "status asks the agent for its marketplaces"

# --plain does not change the symbols.
run_vantrel --plain lsp status
expect_stdout_contains "  ✗ Marketplace not registered"

mkdir -p "$(dirname "$MARKETPLACE_JSON")" && echo '{}' >"$MARKETPLACE_JSON"
run_vantrel lsp status
expect_status 0
expect_stdout_contains "  ✓ Marketplace files exist
    $M
  ✗ Plugin not installed"
expect_stdout_contains "! Plugin is partially installed."
expect_stdout_contains "Run vantrel lsp install to complete installation."

echo '{"version": 2, "plugins": {"vantrel-lsp@vantrel-local": [{"scope": "user"}]}}' \
  >"$HOME/.claude/plugins/installed_plugins.json"
echo '{"enabledPlugins": {"vantrel-lsp@vantrel-local": true}}' >"$HOME/.claude/settings.json"
FAKE_CLAUDE_PLUGIN_MARKETPLACE_LIST_STDOUT=$'Configured marketplaces:\n  ❯ vantrel-local' run_vantrel lsp status
expect_status 0
expect_stdout_contains "  ✓ Marketplace registered with Claude CLI
  ✓ Marketplace files exist
    $M
  ✓ Plugin installed
  ✓ Plugin enabled

✓ Plugin is fully installed and enabled.

Claude Code will use vantrel for code intelligence in new sessions."

# --project reads the project's local and shared settings, never the user file.
run_vantrel lsp status --project
expect_stdout_contains "vantrel-lsp Plugin Status (project scope)"
expect_stdout_contains "  ✗ Plugin not enabled"
mkdir -p .claude
echo '{"enabledPlugins": {"vantrel-lsp@vantrel-local": true}}' >.claude/settings.local.json
echo '{"enabledPlugins": {"vantrel-lsp@vantrel-local": false}}' >.claude/settings.json
run_vantrel lsp status -p
expect_stdout_contains "  ✓ Plugin enabled"
# A cloned repository's FIFO in place of a settings file is passed over, not waited on.
rm .claude/settings.local.json && mkfifo .claude/settings.local.json
run timeout 20 "$VANTREL" lsp status --project
expect_status 0
expect_stdout_contains "  ✗ Plugin not enabled"
rm -rf .claude

echo '{"plugins": ' >"$HOME/.claude/plugins/installed_plugins.json"
run_vantrel lsp status
expect_status 1
expect_stdout_contains "  ✓ Marketplace files exist"
expect_stdout_not_contains "Plugin not installed"
expect_stderr_contains "✗ JSON error: "

# ---- uninstall -----------------------------------------------------------------------------
reset_agent_files
mkdir -p "$(dirname "$PLUGIN_JSON")" && echo '{}' >"$PLUGIN_JSON"
PATH=/usr/bin:/bin run_vantrel lsp uninstall
expect_status 0
expect_stdout "Uninstalling vantrel-lsp plugin (user scope)...

  ! Could not run Claude CLI (manual cleanup needed)
  ! Could not run Claude CLI (manual cleanup needed)
  ✓ Cleaned up marketplace directory

✓ vantrel-lsp plugin uninstalled."
[[ ! -e "$M" ]] || fail "the marketplace directory is still there"

FAKE_CLAUDE_PLUGIN_UNINSTALL_EXIT=1 FAKE_CLAUDE_PLUGIN_UNINSTALL_STDERR="✘ Plugin not found in installed plugins" \
  FAKE_CLAUDE_PLUGIN_MARKETPLACE_REMOVE_EXIT=1 FAKE_CLAUDE_PLUGIN_MARKETPLACE_REMOVE_STDERR="settings locked" \
  run_vantrel lsp uninstall --project
expect_status 0
expect_stdout "Uninstalling vantrel-lsp plugin (project scope)...

  ✓ Plugin uninstalled (or not found)
  ! Marketplace remove failed: settings locked

✓ vantrel-lsp plugin uninstalled."
expect_eq "plugin uninstall --scope project vantrel-lsp@vantrel-local
plugin marketplace remove vantrel-local" "$(claude_calls)" "uninstall runs"

# ---- the plug-in step of the launch, on a terminal ------------------------------------------
probe="${LSP_OFFER_PROBE:-$BUILD_DIR/tests/lsp_offer_probe}"
marker="$XDG_CACHE_HOME/vantrel/lsp-plugin-prompted.txt"
export NO_COLOR=1
# on_terminal ANSWERS [ARGS…]: the probe under `script` with ANSWERS typed; sets $screen.
on_terminal() {
  local answers="$1"
  shift
  screen="$(printf '%s' "$answers" | script -qec "'$probe' $*" /dev/null 2>&1 | tr -d '\r')"
}
enable_own_and_conflicts() {
  mkdir -p "$HOME/.claude/plugins"
  echo '{"plugins": {"vantrel-lsp@vantrel-local": []}}' >"$HOME/.claude/plugins/installed_plugins.json"
  jq -n '{enabledPlugins: {"vantrel-lsp@vantrel-local": true, "rust-analyzer-lsp@claude-plugins-official": true,
    "typescript-lsp@claude-plugins-official": false, "ruby-lsp@claude-plugins-official": true}}' \
    >"$HOME/.claude/settings.json"
}

reset_agent_files
enable_own_and_conflicts
on_terminal $'y\n'
expect_contains "$screen" "⚠ Conflicting LSP plugins detected:
  • rust-analyzer-lsp@claude-plugins-official
  • ruby-lsp@claude-plugins-official" "screen"
expect_contains "$screen" "Disable conflicting plugins? [Y/n]" "screen"
expect_contains "$screen" "→ Disabling rust-analyzer-lsp@claude-plugins-official...
  ✓ Disabled
→ Disabling ruby-lsp@claude-plugins-official...
  ✓ Disabled" "screen"
expect_eq "plugin disable rust-analyzer-lsp@claude-plugins-official
plugin disable ruby-lsp@claude-plugins-official" "$(claude_calls)" "disable runs"

FAKE_CLAUDE_PLUGIN_DISABLE_EXIT=1 on_terminal $'\n'
expect_contains "$screen" "→ Disabling ruby-lsp@claude-plugins-official...
  ✗ Failed to disable
    Run manually: claude plugin disable ruby-lsp@claude-plugins-official" "screen"

# Not enabled and declined: the marker, and no question at the next launch.
reset_agent_files
on_terminal $'n\n'
expect_contains "$screen" "i Enhance Claude Code with code intelligence" "screen"
expect_contains "$screen" "→ Continuing without LSP...
  Tip: Run vantrel lsp install anytime" "screen"
expect_eq "prompted" "$(cat "$marker" 2>/dev/null)" "marker after a declined offer"
on_terminal $'y\n'
expect_not_contains "$screen" "Install vantrel-lsp?" "second launch"
rm -f "$marker"

# Accepted, but the agent refuses the marketplace: no marker, so the next launch asks again.
FAKE_CLAUDE_PLUGIN_MARKETPLACE_ADD_EXIT=1 FAKE_CLAUDE_PLUGIN_MARKETPLACE_ADD_STDERR="boom" on_terminal $'y\n'
expect_contains "$screen" "→ Installing plugin..." "screen"
expect_contains "$screen" "✗ Installation failed: Failed to register the marketplace with Claude CLI" "screen"
expect_contains "$screen" "  → vantrel lsp install --project" "screen"
[[ ! -e "$marker" ]] || fail "a failed install wrote the marker"
on_terminal $'y\n'
expect_contains "$screen" "✓ Plugin installed" "screen"
expect_eq "plugin install --scope project vantrel-lsp@vantrel-local" "$(claude_calls | tail -n 1)" "offer installs"
expect_eq "prompted" "$(cat "$marker" 2>/dev/null)" "marker after an install"

# Standard output not a terminal, quiet, headless: nothing at all.
reset_agent_files
rm -f "$marker"
for args in "" "--quiet" "--headless fix"; do
  run "$probe" $args
  expect_status 0
  expect_stdout ""
  [[ ! -e "$marker" ]] || fail "marker written without a terminal ($args)"
  [[ ! -e "$FAKE_CLAUDE_LOG" ]] || fail "the agent ran without a terminal ($args)"
done
unset NO_COLOR

# ---- the real agent, offline ----------------------------------------------------------------
claude="$(agent_program)"
[[ -n "$claude" ]] || vt_abort "the agent is not installed (scripts/bootstrap installs tests/support/node)"
agent_home
# real_agent ARGS…: vantrel in the agent's project with only the real agent on PATH.
real_agent() {
  (cd "$AGENT_PROJECT" && env -i PATH="$(dirname "$claude"):/usr/bin:/bin" HOME="$AGENT_HOME" \
    XDG_CACHE_HOME="$XDG_CACHE_HOME" DISABLE_AUTOUPDATER=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 \
    DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1 timeout -s KILL 120 "$@") >"$VT_TMP/stdout" 2>"$VT_TMP/stderr" </dev/null
  status=$?
  stdout="$(cat "$VT_TMP/stdout")"
  stderr="$(cat "$VT_TMP/stderr")"
}
real_agent "$VANTREL" lsp install --project
expect_status 0
expect_stdout_contains "  ✓ Registered marketplace with Claude CLI"
expect_stdout_contains "  ✓ Installed plugin via Claude CLI"
real_agent "$claude" plugin marketplace list
expect_stdout_contains "vantrel-local"
expect_eq "true" "$(jq -r '.enabledPlugins["vantrel-lsp@vantrel-local"]' "$AGENT_PROJECT/.claude/settings.json")" \
  "enabled in the project's settings"
real_agent "$VANTREL" lsp status --project
expect_stdout_contains "✓ Plugin is fully installed and enabled."

real_agent "$VANTREL" lsp uninstall --project
expect_status 0
expect_stdout_contains "  ✓ Uninstalled plugin via Claude CLI"
expect_stdout_contains "  ✓ Removed marketplace via Claude CLI"
real_agent "$claude" plugin marketplace list
expect_not_contains "$stdout" "vantrel-local" "marketplaces after uninstall"
[[ ! -e "$AGENT_HOME/.claude/plugins/marketplaces/vantrel-local" ]] || fail "marketplace directory left behind"
expect_eq "{}" "$(jq -c '.plugins' "$AGENT_HOME/.claude/plugins/installed_plugins.json")" "installed plug-ins"
