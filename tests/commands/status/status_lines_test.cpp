/*
 * Pins the building blocks of the status screen one at a time: the layout of a check line, the
 * agents and sidecar checks, and the advice below them. Each check yields a state and a text. The
 * formatter turns these into a marked line, and the hint rules read the same states, in one case
 * the text too, to choose the commands to suggest. Because of that shared use, rewording a check
 * can change the advice. The agents tests work on real temporary directories; the others pass
 * plain values.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/status/agents_check.hpp"
#include "commands/status/next_steps.hpp"
#include "commands/status/sidecar_check.hpp"
#include "commands/status/status_check.hpp"
#include "support/temp_env.hpp"

namespace vantrel::commands::status {
namespace {

const output::OutputMode kNoColors{};
// Painting needs both flags: `colors` alone selects the symbols, and `escapes` permits the colour
// sequences around them.
const output::OutputMode kColors{.colors = true, .escapes = true};

// The label is padded to ten columns and followed by one space, so the marks line up: `auth` gets
// seven spaces in all, `sidecar` four.
TEST(CheckLine, WithoutColoursEveryStateHasItsBracketedMark) {
  const std::vector<std::pair<StatusCheck, std::string>> cases = {
      {{CheckState::Ok, "ada@example.com"}, "  auth       [OK] ada@example.com"},
      {{CheckState::Warning, "session expired"}, "  auth       [!!] session expired"},
      {{CheckState::Error, "keychain error"}, "  auth       [XX] keychain error"},
      {{CheckState::Inactive, "not logged in"}, "  auth       [--] not logged in"},
  };
  for (const auto& [check, line] : cases) EXPECT_EQ(format_check_line("auth", check, kNoColors), line);
  // --plain and a dumb terminal do not change the check marks.
  EXPECT_EQ(format_check_line("sidecar", {CheckState::Ok, "x"}, {.colors = true, .plain = true, .dumb_terminal = true}),
            "  sidecar    ✓ x");
}

// A good check paints only its mark and leaves the text plain. Warnings and errors paint mark and
// text in the same colour, and an inactive check has a dimmed text.
TEST(CheckLine, WithColoursMarksAndTextsArePainted) {
  EXPECT_EQ(format_check_line("org", {CheckState::Ok, "acme"}, kColors), "  org        \x1b[32m✓\x1b[0m acme");
  EXPECT_EQ(format_check_line("project", {CheckState::Warning, "web (not linked)"}, kColors),
            "  project    \x1b[33m⚠\x1b[0m \x1b[33mweb (not linked)\x1b[0m");
  EXPECT_EQ(format_check_line("auth", {CheckState::Error, "keychain error"}, kColors),
            "  auth       \x1b[31m✗\x1b[0m \x1b[31mkeychain error\x1b[0m");
  EXPECT_EQ(format_check_line("agents", {CheckState::Inactive, "not synced"}, kColors),
            "  agents     \x1b[90m•\x1b[0m \x1b[2mnot synced\x1b[0m");
  // Symbols without escapes when colours are enabled but escapes are not (FORCE_COLOR, piped).
  EXPECT_EQ(format_check_line("agents", {CheckState::Inactive, "not synced"}, {.colors = true}),
            "  agents     • not synced");
}

// Only the escape and the bell are removed. The printable rest of the sequence, `[2J`, remains as
// ordinary text and has no effect on the terminal.
TEST(CheckLine, ControlCharactersOfTheTextAreDropped) {
  EXPECT_EQ(format_check_line("org", {CheckState::Ok, "ac\x1b[2Jme\a"}, kNoColors), "  org        [OK] ac[2Jme");
}

// At twelve characters the label is wider than its column; it is not cut, and one space still
// separates it from the mark.
TEST(CheckLine, LongLabelsPushTheMarkRight) {
  EXPECT_EQ(format_check_line("a-long-label", {CheckState::Ok, "x"}, kNoColors), "  a-long-label [OK] x");
}

// The match is case-sensitive and needs something before the last dot. `.md` has nothing there and
// fails, while `..md` has a dot before its last one and passes.
TEST(AgentsItem, ExtensionIsExactlyMdAfterTheLastDot) {
  for (const char* name : {"a.md", "a.b.md", "..md", "x.y.md"}) EXPECT_TRUE(has_md_extension(name)) << name;
  for (const char* name : {"b.MD", "notes.txt", ".md", "md", "..", ".", "a.md.", "a.mdx", "a.md.bak"})
    EXPECT_FALSE(has_md_extension(name)) << name;
}

TEST(AgentsItem, CountsMdEntriesFilesAndDirectoriesAlike) {
  testing::TempDir dir;
  // A missing directory and an empty one are both inactive but read differently: `not synced`
  // against `0 synced`.
  EXPECT_EQ(agents_item(dir.path()), (StatusCheck{CheckState::Inactive, "not synced"}));

  std::filesystem::create_directories(dir.path() / ".claude/agents");
  EXPECT_EQ(agents_item(dir.path()), (StatusCheck{CheckState::Inactive, "0 synced"}));

  dir.write_file(".claude/agents/a.md", "a");
  dir.write_file(".claude/agents/b.MD", "b");
  dir.write_file(".claude/agents/notes.txt", "n");
  EXPECT_EQ(agents_item(dir.path()), (StatusCheck{CheckState::Ok, "1 synced"}));

  // A directory named like an agent file raises the count to two, since the name alone decides.
  std::filesystem::create_directories(dir.path() / ".claude/agents/nested.md");
  EXPECT_EQ(agents_item(dir.path()), (StatusCheck{CheckState::Ok, "2 synced"}));
}

// Something that exists but cannot be listed is a warning, to keep it apart from agents that were
// never synced.
TEST(AgentsItem, AgentsPathThatIsNotADirectoryCannotBeRead) {
  testing::TempDir dir;
  dir.write_file(".claude/agents", "not a directory");
  EXPECT_EQ(agents_item(dir.path()), (StatusCheck{CheckState::Warning, "cannot read agents"}));
}

TEST(AgentsItem, DanglingLinkIsNotSynced) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / ".claude");
  // The link itself exists, but its target does not. The check goes by the target, so this counts
  // as missing and not as unreadable.
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / ".claude/agents");
  EXPECT_EQ(agents_item(dir.path()), (StatusCheck{CheckState::Inactive, "not synced"}));
}

TEST(SidecarCheck, ShowsPidUptimeSessionPrefixAndSensitivity) {
  EXPECT_EQ(sidecar_check(std::nullopt), (StatusCheck{CheckState::Inactive, "not running"}));

  types::api::DaemonStatus daemon{.pid = 4242, .uptime_secs = 75};
  EXPECT_EQ(sidecar_check(daemon), (StatusCheck{CheckState::Ok, "running (pid 4242, 75s)"}));

  daemon.service_session_id = "0123456789abcdef";
  daemon.sensitive = true;
  EXPECT_EQ(sidecar_check(daemon).text, "running (pid 4242, 75s) session 01234567 [sensitive]");

  daemon.sensitive = false;
  // A session id shorter than the eight characters shown is printed whole, without padding.
  daemon.service_session_id = "ab";
  EXPECT_EQ(sidecar_check(daemon).text, "running (pid 4242, 75s) session ab");
  // The first letter takes two bytes in UTF-8. Cutting after eight bytes would lose the 7, and
  // with other text could split a character.
  daemon.service_session_id = "é1234567890";  // characters, not bytes
  EXPECT_EQ(sidecar_check(daemon).text, "running (pid 4242, 75s) session é1234567");
}

// The order of the rules shows in the cases: without a good sign-in only the login is suggested,
// whatever the other checks say. Otherwise come the code command or its registration wording, then
// the organisation hint if there is none, and the help last.
TEST(NextStepHints, FollowTheChecks) {
  const StatusCheck ok{CheckState::Ok, "x"};
  const StatusCheck signed_out{CheckState::Inactive, "not logged in"};
  const StatusCheck no_org{CheckState::Inactive, "none"};
  const StatusCheck not_linked{CheckState::Warning, "web (not linked)"};
  const StatusCheck no_repo{CheckState::Inactive, "not in git repo"};
  const NextStepHint login{"vantrel auth login", "Connect your account"};
  const NextStepHint help{"vantrel --help", "All commands"};
  const NextStepHint code{"vantrel code", "Code with your team's agents"};
  const NextStepHint register_project{"vantrel code", "Register this project with vantrel"};
  const NextStepHint org_info{"vantrel org info", "View organization"};

  EXPECT_EQ(next_step_hints(signed_out, no_org, not_linked), (std::vector{login, help}));
  EXPECT_EQ(next_step_hints({CheckState::Warning, "invalid token (env)"}, ok, ok), (std::vector{login, help}));
  EXPECT_EQ(next_step_hints(ok, ok, no_repo), (std::vector{code, help}));
  EXPECT_EQ(next_step_hints(ok, ok, not_linked), (std::vector{register_project, help}));
  EXPECT_EQ(next_step_hints(ok, no_org, ok), (std::vector{code, org_info, help}));
  // Only a warning that says "not linked" asks for registration.
  EXPECT_EQ(next_step_hints(ok, ok, {CheckState::Warning, "git detection failed"}), (std::vector{code, help}));
  // The organisation hint is for the inactive state only; a failed organisation check does not
  // bring it up.
  EXPECT_EQ(next_step_hints(ok, {CheckState::Error, "-"}, ok), (std::vector{code, help}));
}

// `vantrel auth login` has 18 characters, so two spaces fill the column and one more separates the
// description. With colours the filling lies inside the painted part.
TEST(NextStepHints, LinesPadTheCommandToTwentyColumns) {
  const NextStepHint login{"vantrel auth login", "Connect your account"};
  EXPECT_EQ(format_hint_line(login, kNoColors), "  vantrel auth login   Connect your account");
  EXPECT_EQ(format_hint_line(login, kColors),
            "  \x1b[36mvantrel auth login  \x1b[0m \x1b[2mConnect your account\x1b[0m");
  EXPECT_EQ(quick_actions_heading(kNoColors), "Quick actions:");
  EXPECT_EQ(quick_actions_heading(kColors), "\x1b[2mQuick actions:\x1b[0m");
}

}  // namespace
}  // namespace vantrel::commands::status
