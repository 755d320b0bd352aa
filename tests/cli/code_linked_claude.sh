#!/usr/bin/env bash
# A `.claude` that is a symbolic link out of the repository (as dotfile managers leave it), and a
# linked agent file inside a real `.claude`: the launch skips the resource sync with a row that
# names the path and what to do, writes nothing through the link, and starts the agent.
source "$TESTS_DIR/lib.bash"
vt_home
export NO_COLOR=1

jq '.routes |= map(if .path == "/api/v1/resources/effective" then .body = {data: [
      {id: "r1", name: "reviewer", slug: "reviewer", resource_type: "agent", owner_type: "organization",
       ownership_mode: "inherit", status: "published", category: "review", effective_content: "Review.\n",
       effective_version_hash: "abc1234def"}]} else . end)' \
  "$TESTS_DIR/routes/headless_session.json" | with_repo_record >"$VT_TMP/routes.json"
fake_start "$VT_TMP/routes.json"

repo="$VT_TMP/repo"
vt_linked_repo --commit "$repo"
cd "$repo"
export VANTREL_TOKEN=t PATH="$TESTS_DIR/../support/fake_claude:$PATH" FAKE_CLAUDE_OUTPUT="the answer"
export FAKE_CLAUDE_LOG="$VT_TMP/claude.log"
dotfiles="$VT_TMP/dotfiles"
mkdir -p "$dotfiles/claude"
ln -s "$dotfiles/claude" .claude

run_vantrel code -p hi --output-format text
expect_status 0
expect_stdout "the answer"
expect_stderr_contains "      sync  skipped: .claude is a symbolic link; refusing to write through it"
expect_stderr_contains "team resources not synced — make it a real, writable directory or file of the repository"
expect_eq "" "$(find "$dotfiles" -mindepth 2 | xargs)" "written through the linked .claude"
expect_eq 1 "$(grep -c '' "$VT_TMP/claude.log")" "agent runs"
expect_eq 1 "$(fake_request_count POST /api/v1/o1/sessions/s1/end)" "session ends"

# A linked agent file in a real .claude: the same, and the linked file stays as it was.
rm .claude
mkdir -p .claude/agents
printf 'my own reviewer\n' >"$dotfiles/reviewer.md"
ln -s "$dotfiles/reviewer.md" .claude/agents/reviewer.md
run_vantrel code -q -p hi --output-format text
expect_status 0
expect_stdout "the answer"
expect_eq "my own reviewer" "$(cat "$dotfiles/reviewer.md")" "the linked agent file"
[[ -L .claude/agents/reviewer.md ]] || fail "the link was replaced"
expect_eq 2 "$(grep -c '' "$VT_TMP/claude.log")" "agent runs"

fake_stop
