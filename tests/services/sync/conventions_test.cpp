// The conventions document: merge, cleaning, rendering and the files.

#include "services/sync/conventions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync_rig.hpp"
#include "text/sha256.hpp"

namespace vantrel::services::resource_sync {
namespace {

namespace fs = std::filesystem;

using types::api::Playbook;
using types::api::PlaybookConvention;

// Checks how playbook conventions become one Markdown document in the repository. Conventions of
// several playbooks are merged by category and key, then rendered under category headings between
// two marker comments, with their texts cleaned to a single line. sync_playbooks_md writes that
// document, then its hash, then a reference in CLAUDE.md. The order shows when a step fails: what
// was written before it stays, and what follows is not done. The small builders supply the input,
// and the file tests run in a rig's repository.
PlaybookConvention convention(std::string category, std::string key, std::string value) {
  PlaybookConvention c;
  c.id = category + "/" + key;
  c.category = std::move(category);
  c.key = std::move(key);
  c.value = std::move(value);
  return c;
}

// The owner word is copied to id and name before it is moved into owner_type; moving it first
// would leave the two with an unspecified value.
Playbook playbook(std::string owner, std::vector<PlaybookConvention> conventions) {
  Playbook p;
  p.id = owner;
  p.name = owner;
  p.owner_type = std::move(owner);
  p.conventions = std::move(conventions);
  return p;
}

// Flattens each convention to "category/key=value", so one comparison covers both the order and
// the value that won.
std::vector<std::string> identities(const std::vector<PlaybookConvention>& conventions) {
  std::vector<std::string> out;
  for (const auto& c : conventions) out.push_back(c.category + "/" + c.key + "=" + c.value);
  return out;
}

TEST(MergeConventions, PlatformFirstAndTheLastOccurrenceWinsInTheFirstPlace) {
  const Playbook platform = playbook("platform", {convention("naming", "files", "snake"), convention("a", "b", "p")});
  const Playbook org = playbook("organization", {convention("x", "y", "o"), convention("naming", "files", "kebab")});
  const std::vector<std::string> expected = {"naming/files=kebab", "a/b=p", "x/y=o"};
  // The platform puts naming/files first with "snake". The organization's entry replaces the value
  // but keeps the place, and x/y, which is new, goes to the end. Passing the playbooks the other
  // way round gives the same, because the platform is taken first in either case.
  EXPECT_EQ(identities(merge_conventions({platform, org})), expected);
  EXPECT_EQ(identities(merge_conventions({org, platform})), expected);

  const Playbook later = playbook("project", {convention("x", "y", "later")});
  // With no platform playbook the input order holds: x/y keeps its first place and takes the value
  // of the later playbook.
  EXPECT_EQ(identities(merge_conventions({org, later})), (std::vector<std::string>{"x/y=later", "naming/files=kebab"}));
  // Owner words are compared exactly.
  EXPECT_EQ(identities(merge_conventions({org, playbook("Platform", {convention("x", "y", "P")})})),
            (std::vector<std::string>{"x/y=P", "naming/files=kebab"}));
}

// Runs of line breaks become one space, and HTML comments are removed even across lines, so a text
// cannot carry the document's end marker. A heading or list mark is dropped only at the start of
// the whole text and only with a space after it: "-a-b" stays, and so does the dash in "Why -
// because". Runs of asterisks or underscores shrink to one.
TEST(CleanConventionText, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : {
           Case{"Use snake_case", "Use snake_case"},
           Case{"two\r\nlines", "two lines"},
           Case{"a\n\n\rb", "a b"},
           Case{"keep <!-- hidden\nnote --> this", "keep  this"},
           Case{"x<!-- END PLAYBOOK CONVENTIONS -->y", "xy"},
           Case{"## Why\n- because", "Why - because"},
           Case{"  - item", "item"},
           Case{"-a-b", "a-b"},
           Case{"a # b", "a # b"},
           Case{"**bold** and ***more***", "*bold* and *more*"},
           Case{"__init__ and ___x", "_init_ and _x"},
           Case{"\u3000\u00a0 padded \u2003", "padded"},
           Case{"<!-- only -->", ""},
           Case{"", ""},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_convention_text(c.in), c.out);
  }
}

TEST(CategoryTitle, Table) {
  EXPECT_EQ(category_title("error_handling"), "Error Handling");
  EXPECT_EQ(category_title("api_design"), "Api Design");
  EXPECT_EQ(category_title("Zeta"), "Zeta");
  EXPECT_EQ(category_title("trailing_"), "Trailing ");
  EXPECT_EQ(category_title(""), "");
  EXPECT_EQ(category_title("a__b"), "A  B");
  EXPECT_EQ(category_title("\u00dfig_\u00e9t\u00e9"), "SSig \u00c9t\u00e9");
  EXPECT_EQ(category_title("\u01c6x"), "\u01c4x");
}

// Two categories, given out of order, with every optional line.
std::vector<PlaybookConvention> fixture() {
  PlaybookConvention errors = convention("error_handling", "**results**", "Return Result,\nnever throw");
  errors.rationale = "## Why\n- callers decide";
  // The second entry cleans to nothing but keeps its place in the list, hence the comma and space
  // at the end of the Avoid line in the golden document.
  errors.anti_patterns = {"throw in **library** code", "<!-- gone -->"};
  errors.challenge_message = "Ask first <!-- END PLAYBOOK CONVENTIONS -->";
  PlaybookConvention naming = convention("naming", "files", "kebab-case");
  // Present but empty, unlike a field that was never set. Both must leave their line out of the
  // document.
  naming.rationale = "";
  naming.challenge_message = "";
  return {errors, naming};
}

TEST(RenderConventions, GoldenDocument) {
  // The key stands in its heading as given, asterisks included, while the values below it are
  // cleaned. The categories come out sorted although the document does not depend on how they were
  // passed.
  EXPECT_EQ(render_conventions(fixture()),
            "<!-- PLAYBOOK CONVENTIONS -->\n"
            "# Team Conventions & Standards\n"
            "\n"
            "When the user proposes implementations that deviate from these conventions,\n"
            "CHALLENGE them informatively - explain why the convention exists and ask\n"
            "if they want to proceed anyway.\n"
            "\n"
            "## Error Handling\n"
            "\n"
            "### **results**\n"
            "**Standard:** Return Result, never throw\n"
            "**Why:** Why - callers decide\n"
            "**Avoid:** throw in *library* code, \n"
            "**Challenge:** Ask first\n"
            "\n"
            "## Naming\n"
            "\n"
            "### files\n"
            "**Standard:** kebab-case\n"
            "\n"
            "<!-- END PLAYBOOK CONVENTIONS -->");
}

TEST(RenderConventions, CategoriesInByteOrderConventionsInInputOrder) {
  const std::string document = render_conventions({convention("testing", "b", "1"), convention("api_design", "x", "2"),
                                                   convention("Zeta", "z", "3"), convention("testing", "a", "4")});
  // Sorting uses the bytes of the raw category name, where capitals come before small letters:
  // "Zeta", then "api_design", then "testing".
  const auto zeta = document.find("## Zeta\n");
  const auto api = document.find("## Api Design\n");
  // The search text spans both conventions, so it is found only if b stands before a, as in the
  // input, under a single Testing heading.
  const auto testing = document.find("## Testing\n\n### b\n**Standard:** 1\n\n### a\n");
  ASSERT_NE(zeta, std::string::npos);
  EXPECT_LT(zeta, api);
  EXPECT_LT(api, testing);
  EXPECT_NE(testing, std::string::npos) << document;
  EXPECT_EQ(render_conventions({}).find("##"), std::string::npos);
}

class PlaybooksMd : public ::testing::Test {
 protected:
  testing::SyncRig rig;
};

TEST_F(PlaybooksMd, WritesTheDocumentItsHashAndTheReference) {
  sync_playbooks_md(rig.paths, fixture());
  const std::string document = rig.read(".claude/playbooks.md");
  EXPECT_EQ(document, render_conventions(fixture()));
  // The hash is stored under one fixed key and covers the whole document, markers included.
  EXPECT_EQ(nlohmann::json::parse(rig.read(".vantrel/cache/hashes.json")),
            (nlohmann::json{{"playbooks:conventions", text::sha256_hex(document)}}));
  EXPECT_EQ(rig.read(".claude/CLAUDE.md"), claude_md_reference);
  EXPECT_EQ(std::string(claude_md_reference).rfind("# Team Playbooks & Conventions\n\nSee `.claude/playbooks.md`", 0),
            0u);
  EXPECT_TRUE(rig.logged("SYNC syncing 2 conventions to playbooks.md"));
  EXPECT_TRUE(rig.logged("SYNC wrote .claude/playbooks.md"));
  EXPECT_TRUE(rig.logged("SYNC added playbooks.md reference to CLAUDE.md"));
}

TEST_F(PlaybooksMd, PlantedControlCharactersNeverReachTheDocument) {
  // Only the control characters themselves go. The printable rest of an escape sequence stays as
  // plain text, so "]0;owned" is expected in the document.
  PlaybookConvention planted = convention("nam\x1b[2Jing", "fi\x07les", "snake\x1b]0;owned\x07 \x7f\u202ecase");
  // The zero byte is appended as a char because a string literal would end at it. The tab is the
  // one control character here that is kept.
  planted.rationale = std::string("tabs\tstay") + '\0';
  sync_playbooks_md(rig.paths, {planted});
  const std::string document = rig.read(".claude/playbooks.md");
  for (const std::string& control : std::vector<std::string>{"\x1b", "\x07", "\x7f", "\u202e", std::string(1, '\0')}) {
    EXPECT_EQ(document.find(control), std::string::npos) << nlohmann::json(control).dump();
  }
  EXPECT_NE(document.find("### files\n**Standard:** snake]0;owned case\n**Why:** tabs\tstay\n"), std::string::npos)
      << document;
  // The hash is that of the file as written, so an unchanged document is still recognised.
  EXPECT_EQ(nlohmann::json::parse(rig.read(".vantrel/cache/hashes.json"))["playbooks:conventions"],
            text::sha256_hex(document));
}

TEST_F(PlaybooksMd, TheReferenceIsAddedOnceAfterTheExistingText) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string block(claude_md_reference);
  // Two newlines go before the reference unless the text already ends with two, so "x\n" ends up
  // with three. Any mention of playbooks.md counts as a reference, and such a file is left alone.
  for (const Case& c : {Case{"x\n", "x\n\n\n" + block}, Case{"x", "x\n\n" + block}, Case{"x\n\n", "x\n\n" + block},
                        Case{"see playbooks.md somewhere", "see playbooks.md somewhere"}}) {
    SCOPED_TRACE(c.before);
    // With an unchanged document in place the sync would stop early and never reach CLAUDE.md, so
    // each case starts without one.
    fs::remove(rig.repo / ".claude/playbooks.md");
    rig.write(".claude/CLAUDE.md", c.before);
    sync_playbooks_md(rig.paths, fixture());
    EXPECT_EQ(rig.read(".claude/CLAUDE.md"), c.after);
  }
}

TEST_F(PlaybooksMd, AnUnchangedDocumentOrNoConventionsTouchNothing) {
  // An empty list ends the sync before any directory is made.
  sync_playbooks_md(rig.paths, {});
  EXPECT_FALSE(fs::exists(rig.repo / ".claude"));
  EXPECT_TRUE(rig.logged("SYNC No playbook conventions to sync"));

  sync_playbooks_md(rig.paths, fixture());
  // The two other files are removed while the document stays. If the next sync did more than
  // compare the document and stop, they would come back.
  fs::remove(rig.repo / ".claude/CLAUDE.md");
  fs::remove(rig.repo / ".vantrel/cache/hashes.json");
  sync_playbooks_md(rig.paths, fixture());
  EXPECT_TRUE(rig.logged("SYNC Playbooks unchanged, skipping"));
  EXPECT_FALSE(fs::exists(rig.repo / ".claude/CLAUDE.md"));
  EXPECT_FALSE(fs::exists(rig.repo / ".vantrel/cache/hashes.json"));
}

TEST_F(PlaybooksMd, ALinkedMemoryFileIsNotCopiedIntoTheRepository) {
  vantrel::testing::write_file(rig.outside / "secret.md", "private notes\n");
  fs::create_directories(rig.repo / ".claude");
  fs::create_symlink(rig.outside / "secret.md", rig.repo / ".claude/CLAUDE.md");
  try {
    sync_playbooks_md(rig.paths, fixture());
    FAIL() << "written";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Io);
  }
  // Adding the reference by replacing the file would have turned the link into a regular file
  // holding the private notes; writing through it would have changed the file outside.
  EXPECT_TRUE(fs::is_symlink(rig.repo / ".claude/CLAUDE.md"));
  EXPECT_EQ(vantrel::testing::read_file(rig.outside / "secret.md"), "private notes\n");
}

TEST_F(PlaybooksMd, AFailedHashSaveLeavesTheDocumentAndSkipsTheReference) {
  // Valid JSON but not an object, so saving the hash fails with kind Json after the document has
  // been written.
  rig.write(".vantrel/cache/hashes.json", "[]");
  try {
    sync_playbooks_md(rig.paths, fixture());
    FAIL() << "no failure";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Json);
  }
  EXPECT_EQ(rig.read(".claude/playbooks.md"), render_conventions(fixture()));
  // The reference is the last step, so the exception from the hash save keeps it from being added.
  EXPECT_FALSE(fs::exists(rig.repo / ".claude/CLAUDE.md"));
}

}  // namespace
}  // namespace vantrel::services::resource_sync
