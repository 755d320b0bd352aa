// `sessions import`: the checks before any request, the bulk run with its batches and retries,
// and the single transcript, against the fake service and a private ~/.claude/projects.

#include "commands/sessions/import.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sessions_rig.hpp"
#include "support/files.hpp"
#include "support/temp_git_repo.hpp"
#include "types/api/transcript_location.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::sessions::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Tests the import of local agent transcripts into the service, from finding the files to the
// printed summary. The fixture makes a repository the working directory and puts transcripts in
// the matching project directory under a private home; the fake service answers the project lookup
// and then the uploads, in the order its replies were set. Tests either run the whole command line
// and read what it prints, or call the handler directly to record the pauses between attempts. The
// rules tests at the end need no fixture and check batching, filtering, consent and delays as
// plain functions.
constexpr std::string_view kImportPath = "/api/v1/o1/sessions/import";

// One user record and one assistant record, each on its own line, which the importer counts as one
// turn. Output is fixed at 7 tokens, so input_tokens is the number that tells transcripts apart in
// the uploads.
std::string transcript(std::string_view prompt, std::uint64_t input_tokens) {
  const Json user = {{"type", "user"},
                     {"timestamp", "2026-01-01T00:00:00Z"},
                     {"gitBranch", "main"},
                     {"message", {{"role", "user"}, {"content", prompt}}}};
  const Json assistant = {{"type", "assistant"},
                          {"timestamp", "2026-01-01T00:00:03Z"},
                          {"message",
                           {{"id", "msg_1"},
                            {"model", "claude-sonnet-4"},
                            {"content", Json::array({{{"type", "text"}, {"text", "ok"}}})},
                            {"usage", {{"input_tokens", input_tokens}, {"output_tokens", 7}}}}}};
  return user.dump() + "\n" + assistant.dump() + "\n";
}

class SessionsImport : public SessionsRig {
 protected:
  SessionsImport() {
    repo.add_remote("origin", "git@example.invalid:acme/web.git");
    fake.on("POST", "/api/v1/projects/resolve")
        .reply(200, R"({"data":{"matched":true,"organization":{"id":"o1","name":"Acme","slug":"acme"},)"
                    R"("project":{"id":"p1","name":"Web","slug":"web"}}})");
    // in_repo is initialised before this body runs, so the working directory is already the
    // repository. It is read back instead of using repo.path(), since a symlink could make the two
    // differ, and this name must match the one the command derives.
    project_dir =
        home.home() / ".claude" / "projects" / types::api::agent_project_dir_name(fs::current_path().string());
  }

  // Three transcripts, a malformed one and a subagent file, the newest first in this order:
  // good 1, good 2, malformed, good 3.
  void four_transcripts() {
    // A single reading of the clock and ages of one to five minutes give each file its own time,
    // so the order is fixed however fast the files are written.
    const auto now = std::chrono::file_clock::now();
    int age = 0;
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"1b2c3d4e-0000-4000-8000-000000000001", transcript("first task password=hunter22", 100)},
             {"2b2c3d4e-0000-4000-8000-000000000002", transcript("second", 200)},
             {"3b2c3d4e-0000-4000-8000-000000000003", "{not a transcript\n"},
             {"4b2c3d4e-0000-4000-8000-000000000004", transcript("third", 300)},
             {"agent-a1b2c3", transcript("subagent", 1)}}) {
      const fs::path file = project_dir / (name + ".jsonl");
      vantrel::testing::write_file(file, content);
      fs::last_write_time(file, now - std::chrono::minutes(++age));
    }
  }

  std::vector<vantrel::testing::CapturedRequest> imports() const {
    return fake.requests("POST", std::string(kImportPath));
  }

  // Runs the handler itself, with the pauses between attempts recorded instead of waited.
  void run_import(const commands::sessions::SessionsImport& args) {
    // The handler is called without the command-line parser, so args carries the options directly.
    // The callback takes the place of the sleep.
    CommandContext run_context = context();
    import::run(args, run_context, [this](std::chrono::milliseconds delay) { pauses.push_back(delay);
  });
}

vantrel::testing::TempGitRepo repo;
// Must stay below repo: members are initialised in order of declaration, and this one needs its
// path. On destruction it goes first, while the repository object still exists.
vantrel::testing::ScopedCwd in_repo{repo.path()};
fs::path project_dir;
std::vector<std::chrono::milliseconds> pauses;
};  // namespace

TEST_F(SessionsImport, BulkRunInBatches) {
  four_transcripts();
  fake.on("POST", std::string(kImportPath))
      .reply(200, R"({"data":{"imported":2,"skipped":0,"errors":[]}})")
      .reply(200, R"({"data":{"imported":1,"skipped":0,"errors":[]}})");
  const std::string printed = run("--no-color sessions import --yes --batch-size 2");
  // The listing shows the directory's name with every "-" as "/".
  std::string listed = project_dir.filename().string();
  // The stored name does not tell a real hyphen from a path separator, so hyphens inside directory
  // names show as slashes too.
  std::replace(listed.begin(), listed.end(), '-', '/');
  EXPECT_NE(printed.find("Importing sessions for acme/web ...\n\nDiscovered:\n  \u2192 " + listed + " (4"),
            std::string::npos)
      << printed;
  // The malformed file still counts here; it is found unreadable later, when its batch is parsed.
  // The agent- file is left out.
  EXPECT_NE(printed.find(" (4 conversations)\n\n  Total: 4 conversations across 1 project directories\n\n"),
            std::string::npos)
      << printed;
  // Each progress line returns to the start and erases what was there, so the batches share one
  // line of the terminal.
  EXPECT_NE(printed.find("\r\x1b[2K  Batch 1/2 \u2014 parsing 2 files..."), std::string::npos);
  EXPECT_NE(printed.find("\r\x1b[2K  Batch 2/2 \u2014 parsing 2 files..."), std::string::npos);
  EXPECT_NE(printed.find("\r\x1b[2KImport complete:\n  3 imported, 0 skipped (duplicates), 1 unreadable, 0 errors\n"
                         "\nView them at: http://web.test/acme/sessions\n"),
            std::string::npos)
      << printed;
  const auto sent = imports();
  ASSERT_EQ(sent.size(), 2u);
  const Json first = sent[0].json();
  EXPECT_EQ(first["project_external_id"], "p1");
  ASSERT_EQ(first["conversations"].size(), 2u);
  EXPECT_EQ(first["conversations"][0]["claude_session_id"], "1b2c3d4e-0000-4000-8000-000000000001");
  EXPECT_EQ(first["conversations"][0]["initial_prompt"], "first task password=[REDACTED]");
  EXPECT_EQ(first["conversations"][0]["git_branch"], "main");
  EXPECT_EQ(first["conversations"][1]["input_tokens"], 200);
  // The second batch held the malformed file and the third good one, so one conversation is left
  // to send.
  ASSERT_EQ(sent[1].json()["conversations"].size(), 1u);
  EXPECT_EQ(sent[1].json()["conversations"][0]["input_tokens"], 300);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
}

TEST_F(SessionsImport, ABatchOfOnlyUnreadableFilesSendsNothing) {
  four_transcripts();
  // A single reply is repeated for further requests, so three uploads add up to 3 imported.
  fake.on("POST", std::string(kImportPath)).reply(200, R"({"data":{"imported":1,"skipped":0,"errors":[]}})");
  const std::string printed = run("--no-color sessions import --yes --batch-size 1");
  // Batch 3 is the malformed file alone. The next progress line follows directly, with no message
  // in between.
  EXPECT_NE(printed.find("Batch 3/4 \u2014 parsing 1 files...\r\x1b[2K  Batch 4/4"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  3 imported, 0 skipped (duplicates), 1 unreadable, 0 errors\n"), std::string::npos);
  EXPECT_EQ(imports().size(), 3u);
}

TEST_F(SessionsImport, RetryableFailuresAreRetriedThenTheRunFails) {
  four_transcripts();
  fake.on("POST", std::string(kImportPath)).reply_error(503, "maintenance");
  // Qualified because the bare name means the fixture here, not the command's arguments.
  commands::sessions::SessionsImport args;
  args.yes = true;
  args.batch_size = 2;
  // The error comes after the last batch: a failed batch does not stop the one behind it.
  EXPECT_THROW(run_import(args), AppError);
  EXPECT_EQ(imports().size(), 6u);  // three attempts for each of the two batches
  // Three attempts have two pauses between them, and the delay starts again at 500 ms for the
  // second batch.
  EXPECT_EQ(pauses,
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
                                                    std::chrono::milliseconds(500), std::chrono::milliseconds(1000)}));
  const std::string& out = terminal.written;
  EXPECT_NE(out.find("batch 1/2 failed (attempt 1/3), retrying in 500ms: "), std::string::npos) << out;
  EXPECT_NE(out.find("batch 1/2 failed (attempt 2/3), retrying in 1000ms: "), std::string::npos) << out;
  EXPECT_EQ(out.find("attempt 3/3"), std::string::npos);
  EXPECT_NE(terminal.errors.find("\n  \u2717 batch 1/2: "), std::string::npos) << terminal.errors;
  EXPECT_NE(terminal.errors.find("\n  \u2717 batch 2/2: "), std::string::npos) << terminal.errors;
  // With failed batches the heading says finished instead of complete, and the link is left out.
  // The unreadable file is counted although its batch failed.
  EXPECT_NE(out.find("Import finished:\n  0 imported, 0 skipped (duplicates), 1 unreadable, 0 errors\n"
                     "  2 batch(es) failed \u2014 re-run to retry.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("View them at"), std::string::npos);

  // A refusal is not retried; per-conversation errors are counted and listed.
  fake.clear_requests();
  // The records belong to the fixture and outlive a run, so they are emptied before the second
  // one.
  pauses.clear();
  terminal.written.clear();
  terminal.errors.clear();
  fake.on("POST", std::string(kImportPath))
      .reply_error(400, "bad batch")
      .reply(200, R"({"data":{"imported":0,"skipped":1,"errors":[{"index":0,"error":"too old"}]}})");
  EXPECT_THROW(run_import(args), AppError);
  EXPECT_EQ(imports().size(), 2u);
  EXPECT_TRUE(pauses.empty());
  EXPECT_NE(terminal.errors.find("\n  \u2717 batch 1/2: "), std::string::npos) << terminal.errors;
  EXPECT_NE(terminal.errors.find("\n  \u2717 conversation #0: too old\n"), std::string::npos) << terminal.errors;
  // The refused batch is not among the errors: that count holds the conversation the service
  // turned down in batch 2.
  EXPECT_NE(terminal.written.find("Import finished:\n  0 imported, 1 skipped (duplicates), 1 unreadable, 1 errors\n"
                                  "  1 batch(es) failed"),
            std::string::npos)
      << terminal.written;
}

TEST_F(SessionsImport, EndingsBeforeAnyUpload) {
  four_transcripts();
  // The date is checked before anything else.
  EXPECT_EQ(failure_of("sessions import --since 2026/01/15"),
            "Invalid input: Invalid date format '2026/01/15'. Expected YYYY-MM-DD (e.g., 2026-01-15).");
  EXPECT_TRUE(fake.requests().empty());

  struct Case {
    std::string line;
    std::string printed;
  };
  for (const Case& c : std::vector<Case>{
           {"sessions import --dry-run", "[dry-run] Would import the above. Exiting.\n"},
           {"sessions import", "Non-interactive mode: use --yes to skip confirmation, or --dry-run to preview.\n"},
           {"sessions import --yes --since 2099-01-01",
            "No conversations found to import.\n  Try removing the --since filter to see older conversations.\n"},
           {"sessions import --yes --project nothing-like-it",
            "No conversations match project filter 'nothing-like-it'.\n"},
       }) {
    const std::string printed = run(c.line);
    EXPECT_TRUE(printed.ends_with(c.printed)) << c.line << "\n" << printed;
  }
  EXPECT_TRUE(imports().empty());

  // Another working directory: its own project directory has no transcripts.
  vantrel::testing::TempGitRepo other;
  // The same remote gives the same project from the service, so the different ending below comes
  // from the working directory alone.
  other.add_remote("origin", "git@example.invalid:acme/web.git");
  vantrel::testing::ScopedCwd in_other(other.path());
  const std::string printed = run("sessions import --yes");
  EXPECT_NE(printed.find("No conversations found for current directory (" + fs::current_path().string() +
                         ").\n"
                         "  Use --project <name> to filter by project name, or --path ~/.claude/projects to scan "
                         "all projects.\n"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(imports().empty());
}

TEST_F(SessionsImport, SignInAndRepositoryErrors) {
  home.unset_env("VANTREL_TOKEN");
  vantrel::testing::ScopedCwd outside_repo(outside.path());
  // Both conditions hold, no token and no repository, and the sign-in is reported first.
  EXPECT_EQ(failure_of("sessions import --yes"), AppError::not_authenticated().message());
  home.set_env("VANTREL_TOKEN", "tok");
  EXPECT_EQ(failure_of("sessions import --yes"), AppError::project_not_detected().message());
  vantrel::testing::ScopedCwd back(repo.path());
  fake.on("POST", "/api/v1/projects/resolve").reply(200, R"({"data":{"matched":false}})");
  EXPECT_EQ(failure_of("sessions import --yes"),
            "Project not found: Repository 'acme/web' is not registered. Run `vantrel code` in this repo to register "
            "it (you'll be prompted), then retry.");
  // A match without a project is a different error from no match: the uploads carry the project's
  // id.
  fake.on("POST", "/api/v1/projects/resolve")
      .reply(200, R"({"data":{"matched":true,"organization":{"id":"o1","name":"Acme","slug":"acme"}}})");
  EXPECT_EQ(failure_of("sessions import --yes"), "Project not found: Could not determine project for this repository.");
  EXPECT_TRUE(imports().empty());
}

TEST_F(SessionsImport, SingleTranscript) {
  four_transcripts();
  fake.on("POST", std::string(kImportPath))
      .reply(200, R"({"data":{"imported":1,"skipped":0,"errors":[]}})")
      .reply(200, R"({"data":{"imported":0,"skipped":1,"errors":[]}})")
      .reply(200, R"({"data":{"imported":0,"skipped":0,"errors":[{"index":0,"error":"rejected \u001b[31mby rule"}]}})");
  std::string printed = run("--no-color sessions import 2b2c3d4e --dry-run");
  const std::string path = (project_dir / "2b2c3d4e-0000-4000-8000-000000000002.jsonl").string();
  EXPECT_EQ(printed,
            "Importing transcript 2b2c3d4e into acme/web ...\n\n"
            "  \u2192 Found: " +
                path +
                "\n"
                "  \u2713 1 turns, 200 input tokens, 7 output tokens\n"
                "\n\u2713 1 imported.\nView at: http://web.test/acme/sessions\n");
  ASSERT_EQ(imports().size(), 1u);
  EXPECT_EQ(imports()[0].json()["conversations"].size(), 1u);

  printed = run("--no-color sessions import 2b2c3d4e");
  EXPECT_TRUE(printed.ends_with("\n\u2192 Already imported (duplicate).\n")) << printed;
  EXPECT_EQ(printed.find("View at"), std::string::npos);

  // A conversation the service refuses ends the command with an error.
  terminal.errors.clear();
  EXPECT_FALSE(failure_of("sessions import 2b2c3d4e").empty());
  // The escape byte in the service's text is dropped and the rest, [31m, is printed as plain
  // characters, so this reply cannot change the terminal's colours.
  EXPECT_EQ(terminal.errors, "\u2717 rejected [31mby rule\n");

  // Not found, unparsable, ambiguous.
  EXPECT_EQ(failure_of("sessions import 9b2c3d4e"),
            "Invalid input: Transcript '9b2c3d4e' not found in ~/.claude/projects/");
  // The id was found, so the error names the file instead of calling it missing.
  EXPECT_EQ(failure_of("sessions import 3b2c3d4e"),
            "Invalid input: Could not parse transcript '" +
                (project_dir / "3b2c3d4e-0000-4000-8000-000000000003.jsonl").string() + "' (no turns or malformed).");
  vantrel::testing::write_file(project_dir / "2b2c3d4e-0000-4000-8000-00000000000f.jsonl", transcript("x", 1));
  // Emptied because starts_with would otherwise meet the text of the refusal above.
  terminal.errors.clear();
  // The returned error is the one for a missing transcript; the ambiguity and its candidates
  // appear in the error output.
  EXPECT_EQ(failure_of("sessions import 2b2c3d4e"),
            "Invalid input: Transcript '2b2c3d4e' not found in ~/.claude/projects/");
  EXPECT_TRUE(terminal.errors.starts_with("Ambiguous transcript ID '2b2c3d4e' matches 2 files:\n")) << terminal.errors;
  EXPECT_NE(terminal.errors.find("  2b2c3d4e-0000-4000-8000-00000000000f\n"), std::string::npos);
  EXPECT_NE(terminal.errors.find("  2b2c3d4e-0000-4000-8000-000000000002\n"), std::string::npos);
  EXPECT_EQ(imports().size(), 3u);
}

TEST(SessionsImportRules, BatchPlan) {
  using session_import::ProjectTranscripts;
  std::vector<ProjectTranscripts> projects(2);
  for (int i = 0; i < 25; ++i) projects[i < 12 ? 0 : 1].files.push_back(fmt::format("f{}", i));
  struct Case {
    std::size_t size;
    std::vector<std::size_t> batches;
  };
  // Batches run across the project border: with size 10 the second one holds f10 and f11 from the
  // first project and f12 to f19 from the next.
  for (const Case& c : std::vector<Case>{{10, {10, 10, 5}}, {25, {25}}, {100, {25}}, {12, {12, 12, 1}}}) {
    std::vector<std::size_t> got;
    std::vector<fs::path> flat;
    for (const auto& batch : import::batch_plan(projects, c.size)) {
      got.push_back(batch.size());
      flat.insert(flat.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(got, c.batches) << c.size;
    EXPECT_EQ(flat.front(), "f0");
    EXPECT_EQ(flat.back(), "f24");
  }
  // A size of 0 still makes progress: 25 files give 25 batches.
  EXPECT_EQ(import::batch_plan(projects, 0).size(), 25u);
  EXPECT_TRUE(import::batch_plan({}, 10).empty());
}

TEST(SessionsImportRules, ProjectFilters) {
  using session_import::ProjectTranscripts;
  auto project = [](std::string dir, std::string path) { return ProjectTranscripts{path, dir, {"x"}}; };
  const std::vector<ProjectTranscripts> all{project("-home-ann-web", "/home/ann/web"),
                                            project("-home-ann-webshop", "/home/ann/webshop"),
                                            project("-home-ann-my-app", "/home/ann/my/app")};
  // Runs the filter and returns the directory names that are left, in order. Without a cwd there
  // is nothing to compare, and that filter is skipped.
  auto kept = [&](std::optional<std::string> name, std::optional<std::string> path, std::optional<std::string> cwd) {
    commands::sessions::SessionsImport args;
    args.project = std::move(name);
    args.path = std::move(path);
    std::vector<std::string> dirs;
    for (const auto& p : import::narrow_projects(all, args, cwd)) dirs.push_back(p.dir_name);
    return dirs;
  };
  using Dirs = std::vector<std::string>;
  // The name is matched as a part of the text, so webshop is kept too, and a given name sets the
  // working directory aside.
  EXPECT_EQ(kept("web", {}, "/elsewhere"), (Dirs{"-home-ann-web", "-home-ann-webshop"}));
  EXPECT_EQ(kept("Web", {}, {}), Dirs{});
  // This text occurs in the directory name alone, the next one in the path alone; a hit in either
  // is enough.
  EXPECT_EQ(kept("my-app", {}, {}), Dirs{"-home-ann-my-app"});
  EXPECT_EQ(kept("my/app", {}, {}), Dirs{"-home-ann-my-app"});
  // An explicit path lifts the working-directory filter, even though one project would match it.
  EXPECT_EQ(kept({}, "/root", "/home/ann/web").size(), 3u);
  EXPECT_EQ(kept({}, {}, std::nullopt).size(), 3u);
  // The whole directory is compared: webshop does not match although it begins the same way.
  EXPECT_EQ(kept({}, {}, "/home/ann/web"), Dirs{"-home-ann-web"});
  // The agent's own name for the directory: /home/ann/my-app is found.
  EXPECT_EQ(kept({}, {}, "/home/ann/my-app"), Dirs{"-home-ann-my-app"});
  // An underscore becomes a hyphen in that name as well.
  EXPECT_EQ(kept({}, {}, "/home/ann/my_app"), Dirs{"-home-ann-my-app"});
  EXPECT_EQ(kept({}, {}, "/home/ann"), Dirs{});
}

TEST(SessionsImportRules, ConsentAndDelays) {
  using import::Consent;
  for (const char* no : {"n", "no", "N", "No", "  no \t", "NO\r"})
    EXPECT_EQ(import::consent_of(no), Consent::Cancelled) << no;
  // Other answers than n or no go ahead, including an empty line and "nope", so the first letter
  // alone does not decide.
  for (const char* yes : {"", "y", "yes", "nope", "  ", "n o"})
    EXPECT_EQ(import::consent_of(yes), Consent::Proceed) << yes;
  // Having no line to read is kept apart from an empty line, which means yes.
  EXPECT_EQ(import::consent_of(std::nullopt), Consent::Unreadable);
  EXPECT_EQ(import::retry_delay(1), std::chrono::milliseconds(500));
  EXPECT_EQ(import::retry_delay(2), std::chrono::milliseconds(1000));
}

}  // namespace vantrel::commands::sessions::testing
}  // namespace vantrel::commands::sessions::testing
