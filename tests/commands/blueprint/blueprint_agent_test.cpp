// `blueprint create` and `blueprint review`: the agent's run, the JSON picked out of its answer,
// the goal (words, file, editor), the plan's shape check and upload, and the review report.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <tuple>

#include "commands/blueprint/agent_run.hpp"
#include "commands/blueprint/create.hpp"
#include "commands/blueprint/review.hpp"
#include "commands/repo_rig.hpp"
#include "output/color.hpp"
#include "support/agent_rig.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"
#include "types/api/blueprint.hpp"

namespace vantrel::commands::blueprint {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vantrel::testing::ScopedEnv;
using vantrel::testing::TempDir;

using vantrel::testing::read_file;

// The agent's runs as the fake logged them, one object each.
std::vector<Json> logged_runs(const fs::path& log) {
  std::vector<Json> runs;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) runs.push_back(Json::parse(line));
  return runs;
}

fs::path executable(const TempDir& dir, const std::string& name, const std::string& script) {
  const fs::path path = dir.write_file(name, "#!/bin/sh\n" + script + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const AppError& error) {
    return error.message();
  }
  return "(no error)";
}

const std::string kPlan = R"({"name":"X","epics":[{"name":"E","tasks":[{"name":"t","estimated_minutes":90}]}]})";

std::string envelope(const std::string& result) {
  return Json{{"type", "result"}, {"result", result}}.dump();
}

// ---- the JSON in an answer --------------------------------------------------------------------

TEST(AgentAnswer, ExtractJsonTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\n\n  {\"a\":1}\n\n", "{\"a\":1}"},
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},  // a fence opening the answer
      // A sentence first: the text after its line feed starts with the fence, so the balanced scan finds it.
      {"Here it is:\n```json\n{\"a\":{\"b\":2}}\n```\nDone.", "{\"a\":{\"b\":2}}"},
      {"```{\"a\":1}``` on one line", "{\"a\":1}"},
      {"x {\"a\":\"}\"} y", "{\"a\":\"}\"}"},          // a brace inside a string
      {"x {\"a\":\"\\\"}\"} y", "{\"a\":\"\\\"}\"}"},  // an escaped quote inside a string
      {"  no braces at all  ", "no braces at all"},
      {"half {\"a\": 1", "half {\"a\": 1"},  // never closed
      {"", ""},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(extract_json(answer), expected) << answer;
}

// ---- the agent's run --------------------------------------------------------------------------

class AgentRun : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path log = dir.path() / "runs.jsonl";
  ScopedEnv path{"PATH", vantrel::testing::AgentRig::fake_agent_dir().string() + ":/usr/bin:/bin"};
  ScopedEnv log_env{"FAKE_CLAUDE_LOG", log.string()};
};

TEST_F(AgentRun, PassesPromptAndInputVerbatimAndUnwrapsTheEnvelope) {
  ScopedEnv output("FAKE_CLAUDE_OUTPUT", envelope("the answer") + "\n\n");
  const std::string prompt = "line one\n\"quoted\" $(rm -rf x) `y` 'z'";
  EXPECT_EQ(run_claude("stdin\ntext", prompt, "sonnet", 7), "the answer");
  const std::vector<Json> runs = logged_runs(log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["args"], Json({"-p", prompt, "--model", "sonnet", "--output-format", "json", "--max-turns", "7",
                                   "--no-session-persistence"}));
  EXPECT_EQ(runs[0]["stdin"], "stdin\ntext");
}

TEST_F(AgentRun, AnswersOutsideTheEnvelopeComeBackTrimmed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"result\": 5, \"x\": 1}", "{\"result\": 5, \"x\": 1}"},  // "result" not a string
      {"[\"result\"]", "[\"result\"]"},
      {"  plain words  ", "plain words"},
      {"{\"a\": \"\xff\xfe\"}", "{\"a\": \"\xef\xbf\xbd\xef\xbf\xbd\"}"},  // not UTF-8: replaced
  };
  for (const auto& [output, answer] : cases) {
    const fs::path file = dir.write_file("out", output);
    ScopedEnv from_file("FAKE_CLAUDE_OUTPUT_FILE", file.string());
    EXPECT_EQ(run_claude("", "p", "opus", 30), answer) << output;
  }
}

TEST_F(AgentRun, FailuresTable) {
  const TempDir bin;
  const std::string long_error(400, 'e');
  struct Case {
    std::string script;  // the body of the `claude` found first on PATH; empty: none there
    std::string input;
    std::string message;
    bool executable = true;
  };
  const std::vector<Case> cases = {
      {"", "", "Claude CLI not found. Ensure 'claude' is installed and in your PATH."},
      {"echo hi", "", "Failed to spawn claude process: Permission denied", false},
      {"printf '" + long_error + "' >&2; exit 3", "", "Claude process failed (exit 3): " + std::string(300, 'e')},
      // An agent that ends without a word still says how.
      {"kill -9 $$", "", "Claude process failed (exit -1): ended by signal 9 (Killed)"},
      {"exit 1", "", "Claude process failed (exit 1): no error output"},
      {"echo ' ' >&2; exit 1", "", "Claude process failed (exit 1): no error output"},
      {"printf ' \\n\\t\\n'", "", "Claude returned empty output. The process may have timed out."},
      {"echo '{\"result\":\"ok\"}'", std::string(1 << 20, 'x'), "Failed to write to claude stdin: Broken pipe"},
  };
  for (const Case& c : cases) {
    fs::remove_all(bin.path() / "claude");
    if (!c.script.empty()) {
      const fs::path program = executable(bin, "claude", c.script);
      if (!c.executable) fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
    }
    ScopedEnv only(std::string("PATH"), bin.path().string() + ":/usr/bin:/bin");
    EXPECT_EQ(message_of([&] { run_claude(c.input, "p", "opus", 1); }), c.message) << c.script;
  }
}

TEST_F(AgentRun, AnInterruptEndsTheAgentAndCancels) {
  // An agent that shrugs off the interrupt, as the real one does for a few seconds.
  const TempDir bin;
  const fs::path pid_file = bin.path() / "pid";
  executable(bin, "claude",
             "trap '' INT TERM HUP; echo $$ > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() + ".tmp' '" +
                 pid_file.string() + "'; exec sleep 30");
  ScopedEnv only(std::string("PATH"), bin.path().string() + ":/usr/bin:/bin");
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  for (int signal : {SIGINT, SIGTERM}) {
    fs::remove(pid_file);
    pid_t agent = 0;
    std::thread interrupter([&] {
      while (!fs::exists(pid_file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      agent = std::stoi(read_file(pid_file));
      ::kill(agent, signal);  // Ctrl-C reaches the agent as well
      ::kill(::getpid(), signal);
    });
    const auto started = std::chrono::steady_clock::now();
    AppError::Kind kind = AppError::Kind::Other;
    try {
      run_claude("", "p", "opus", 1);
    } catch (const AppError& error) {
      kind = error.kind();
    }
    interrupter.join();
    EXPECT_EQ(kind, AppError::Kind::Cancelled) << signal;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "not the agent's 30 s";
    ASSERT_GT(agent, 0);
    EXPECT_EQ(::kill(agent, 0), -1) << "the agent is gone";
    EXPECT_EQ(errno, ESRCH);
  }
  // The process's own handling is back: the next run is not affected.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before.sa_handler);
}

// ---- the goal -----------------------------------------------------------------------------------

TEST(BlueprintGoal, FromFileAndWords) {
  const TempDir dir;
  output::RecordingTerminal terminal;
  const fs::path blank = dir.write_file("blank.md", "\n  \n\t\n");
  const fs::path padded = dir.write_file("padded.md", "\n\nadd billing\n\n");
  const fs::path bad = dir.write_file("bad.md", "add \xff billing");
  EXPECT_EQ(read_goal({"ignored", "words"}, padded.string(), terminal), "\n\nadd billing\n\n");
  EXPECT_EQ(message_of([&] { read_goal({}, blank.string(), terminal); }), "File '" + blank.string() + "' is empty");
  EXPECT_EQ(message_of([&] { read_goal({}, (dir.path() / "none.md").string(), terminal); }),
            "Failed to read file '" + (dir.path() / "none.md").string() + "': No such file or directory");
  EXPECT_NE(message_of([&] { read_goal({}, bad.string(), terminal); }).find("not valid UTF-8"), std::string::npos);
  EXPECT_EQ(read_goal({"add", "", "billing"}, std::nullopt, terminal), "add  billing");
  // Blank words and no terminal: no editor is started.
  ScopedEnv editor("VISUAL", "/bin/false");
  EXPECT_EQ(message_of([&] {
              read_goal({" ", ""}, std::nullopt, terminal);
            }),
            "No goal provided. Pass a goal as arguments, use --from <file>, or run interactively.");
}

TEST(BlueprintGoal, CommentLinesAreDropped) {
  EXPECT_EQ(without_comment_lines("# a\nkeep\n  # indented stays\n#b\nlast"), "keep\n  # indented stays\nlast");
  EXPECT_EQ(without_comment_lines(std::string(kGoalTemplate)), "");
}

// The editor: a program with its own arguments, never a shell, on a private file.
class BlueprintEditor : public ::testing::Test {
 protected:
  BlueprintEditor() { terminal.stdin_terminal = true; }
  // An editor script that records its arguments and the file's mode, then runs `action`
  // with the file as $last.
  fs::path editor_at(const std::string& name, const std::string& action) {
    return executable(bin, name,
                      "for last; do :; done\nprintf '%s\\n' \"$@\" > '" + (bin.path() / "args").string() +
                          "'\nstat -c %a \"$last\" > '" + (bin.path() / "mode").string() + "'\n" + action);
  }
  std::string goal() { return read_goal({}, std::nullopt, terminal); }

  TempDir bin;
  output::RecordingTerminal terminal;
  ScopedEnv visual{"VISUAL", std::nullopt};
  std::optional<ScopedEnv> editor;
};

TEST_F(BlueprintEditor, TheEditedTextWithoutCommentsIsTheGoal) {
  const fs::path program = editor_at("my editor", "printf '# note\\nadd billing\\n# end\\n' > \"$last\"");
  // A path with a blank in it is one program; the words after a program are its arguments.
  editor.emplace("EDITOR", program.string());
  EXPECT_EQ(goal(), "add billing\n");
  EXPECT_EQ(read_file(bin.path() / "mode"), "600\n");
  const std::string args = read_file(bin.path() / "args");
  const fs::path file = args.substr(0, args.size() - 1);
  EXPECT_FALSE(fs::exists(file));  // removed afterwards
  EXPECT_FALSE(fs::exists(file.parent_path()));

  const fs::path plain = editor_at("ed", "printf 'two\\n' > \"$last\"");
  editor.emplace("EDITOR", "  " + plain.string() + "  --wait -x ");
  EXPECT_EQ(goal(), "two\n");
  EXPECT_TRUE(read_file(bin.path() / "args").starts_with("--wait\n-x\n/")) << read_file(bin.path() / "args");

  // Quoted words, as a shell would read them, but no shell: nothing is expanded or run.
  editor.emplace("EDITOR", "'" + program.string() + "' \"a \\\"b\\\"\" c\\ d '$(touch x)' $HOME");
  EXPECT_EQ(goal(), "add billing\n");
  const std::string quoted = read_file(bin.path() / "args");
  EXPECT_TRUE(quoted.starts_with("a \"b\"\nc d\n$(touch x)\n$HOME\n/")) << quoted;
  EXPECT_FALSE(fs::exists("x"));

  // VISUAL comes first.
  ScopedEnv visual_set("VISUAL", editor_at("vis", "printf 'from visual' > \"$last\"").string());
  EXPECT_EQ(goal(), "from visual");
}

TEST_F(BlueprintEditor, UnchangedOrBlankTextIsCancelledAndFailuresAreReported) {
  struct Case {
    std::string editor;
    std::string outcome;  // "cancelled" or the message
  };
  const std::vector<Case> cases = {
      {"/bin/true", "cancelled"},
      {editor_at("comments", "printf '# only\\n#lines\\n\\n' > \"$last\"").string(), "cancelled"},
      {editor_at("fails", "exit 1").string(),
       "Editor failed: " + (bin.path() / "fails").string() + " exited with status 1"},
      {(bin.path() / "missing").string(),
       "Editor failed: " + (bin.path() / "missing").string() + ": No such file or directory"},
      {"'" + (bin.path() / "ed").string() + " --wait", "Editor failed: $EDITOR has an unterminated quote"},
      {editor_at("swapped", "rm \"$last\"; ln -s /etc/passwd \"$last\"").string(), "refused"},
  };
  for (const Case& c : cases) {
    editor.emplace("EDITOR", c.editor);
    try {
      goal();
      ADD_FAILURE() << "no error: " << c.editor;
    } catch (const AppError& error) {
      if (c.outcome == "cancelled") {
        EXPECT_EQ(error.kind(), AppError::Kind::Cancelled) << c.editor;
      } else if (c.outcome == "refused") {
        EXPECT_TRUE(error.message().starts_with("Editor failed: ")) << error.message();
        EXPECT_NE(error.message().find("symlink"), std::string::npos) << error.message();
      } else {
        EXPECT_EQ(error.message(), c.outcome);
      }
    }
  }
}

// ---- the shape check --------------------------------------------------------------------------

TEST(BlueprintShape, ValidateGeneratedTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1]", "Generated blueprint is missing a 'name' field."},
      {R"({"name": ""})", "Generated blueprint is missing a 'name' field."},
      {R"({"name": null})", "Generated blueprint is missing a 'name' field."},
      // A name that is there with the wrong type is not called missing.
      {R"({"name": 5})",
       "Generated blueprint has a 'name' field of the wrong type: a number where a text is expected."},
      {R"({"name": "X", "epics": [{"name": ["A"], "tasks": [{}]}]})",
       "Epic 1 has a 'name' field of the wrong type: an array where a text is expected."},
      {R"({"name": "X"})", "Generated blueprint has no 'epics' array."},
      {R"({"name": "X", "epics": {}})", "Generated blueprint has no 'epics' array."},
      {R"({"name": "X", "epics": []})", "Generated blueprint has zero epics."},
      {R"({"name": "X", "epics": [{"name": "A", "tasks": [{}]}, "e"]})", "Epic 2 is missing a 'name' field."},
      {R"({"name": "X", "epics": [{"name": "A", "tasks": [{}]}, {"name": "B"}]})", "Epic '2' has no 'tasks' array."},
      {R"({"name": "X", "epics": [{"name": "A", "tasks": []}]})", "Epic 'A' has zero tasks."},
      {kPlan, "(no error)"},
  };
  for (const auto& [plan, message] : cases) {
    EXPECT_EQ(message_of([&plan = plan] { validate_generated(Json::parse(plan)); }), message) << plan;
  }
}

TEST(BlueprintPrompt, GoalContextAndSchema) {
  const std::string bare = generation_prompt("add billing", "");
  EXPECT_TRUE(
      bare.starts_with("You are a senior software architect. Your task is to create a detailed project "
                       "blueprint for the following goal:\n\n---\nadd billing\n---\n\nUse your tools"))
      << bare;
  EXPECT_EQ(bare.find("artifacts provide"), std::string::npos);
  const std::string with = generation_prompt("g", "\n## N\nc\n");
  EXPECT_NE(with.find("---\ng\n---\n\nThe following artifacts provide additional context:\n\n## N\nc\n\n\nUse"),
            std::string::npos);
  // The schema in the prompt is JSON of the shape the check wants.
  const std::size_t schema = bare.find("just the JSON object):\n");
  ASSERT_NE(schema, std::string::npos);
  const Json skeleton = Json::parse(bare.substr(schema + 23));
  EXPECT_NO_THROW(validate_generated(skeleton));
  EXPECT_EQ(skeleton["epics"][0]["tasks"][0]["estimated_minutes"], 60);
}

// ---- create and review against the fake service -------------------------------------------------

class BlueprintAgent : public testing::RepoRig {
 protected:
  BlueprintAgent() {
    home.set_env("PATH", vantrel::testing::AgentRig::fake_agent_dir().string() + ":/usr/bin:/bin");
    home.set_env("FAKE_CLAUDE_LOG", log.string());
    fake.on("POST", "/api/v1/o1/projects/p1/blueprints/bulk_create")
        .reply(200, R"({"data": {"id": "bp9", "name": "X", "status": "draft",
                                 "epics": [{"id": "e1", "name": "E", "tasks": [{"id": "t1", "name": "t"},
                                                                               {"id": "t2", "name": "u"}]},
                                           {"id": "e2", "name": "F"}]}})");
  }
  void answer(const std::string& output) {
    scratch.write_file("answer", output);
    home.set_env("FAKE_CLAUDE_OUTPUT_FILE", (scratch.path() / "answer").string());
  }
  std::vector<Json> runs() const { return logged_runs(log); }
  std::size_t uploads() const { return sent("POST", "/api/v1/o1/projects/p1/blueprints/bulk_create").size(); }

  TempDir scratch;
  fs::path log = scratch.path() / "runs.jsonl";
};

TEST_F(BlueprintAgent, DryRunShowsThePlanAndUploadsNothing) {
  answer(envelope(kPlan));
  const std::string out = run("--no-color blueprint create --dry-run add billing");
  EXPECT_TRUE(
      out.starts_with("\n  → Generating blueprint for App\n"
                      "  → Using opus with codebase access (this may take several minutes)...\n\n"))
      << out;
  EXPECT_NE(out.find("  Blueprint: X\n"), std::string::npos) << out;
  EXPECT_NE(out.find("1 epics, 1 tasks, ~1.5 hours estimated"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\n  i Dry run — blueprint not uploaded.\n")) << out;
  EXPECT_EQ(uploads(), 0u);
  const std::vector<Json> agent = runs();
  ASSERT_EQ(agent.size(), 1u);
  EXPECT_EQ(agent[0]["args"][0], "-p");
  EXPECT_EQ(agent[0]["args"][1], generation_prompt("add billing", ""));
  EXPECT_EQ(Json(std::vector<Json>(agent[0]["args"].begin() + 2, agent[0]["args"].end())),
            Json({"--model", "opus", "--output-format", "json", "--max-turns", "30", "--no-session-persistence"}));
  EXPECT_EQ(agent[0]["stdin"], "");
}

TEST_F(BlueprintAgent, FlagsAfterTheGoalStillPreviewAndDoubleDashEndsThem) {
  answer(envelope(kPlan));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"add retries --dry-run", "add retries"},
      {"add retries --json", "add retries"},
      {"add --dry-run retries", "add retries"},
      {"--dry-run -- --fast retries --json", "--fast retries --json"},
  };
  for (const auto& [words, goal] : cases) {
    run("--no-color blueprint create " + words);
    EXPECT_EQ(runs().back()["args"][1], generation_prompt(goal, "")) << words;
  }
  // Nothing but reads and the project's resolution reached the service: no plan was created.
  for (const auto& request : fake.requests()) {
    if (request.method != "GET") EXPECT_EQ(request.path, "/api/v1/projects/resolve") << request.method;
  }
  EXPECT_EQ(uploads(), 0u);
}

TEST_F(BlueprintAgent, UploadsThePlanStampedWithItsOrigin) {
  // The object in a fence inside prose, as the agent may still write it.
  answer(envelope("Here is the plan.\n```json\n" + kPlan + "\n```\nGood luck!"));
  for (const auto& [flags, model] : std::vector<std::pair<std::string, std::string>>{
           {"", "claude-opus"}, {"--model sonnet --max-turns 4 ", "claude-sonnet"}}) {
    const std::size_t before = uploads();
    const std::string out = run("--no-color blueprint create " + flags + "add billing");
    ASSERT_EQ(uploads(), before + 1);
    const Json body = sent("POST", "/api/v1/o1/projects/p1/blueprints/bulk_create").back().json();
    EXPECT_EQ(body["source"], "cli_generated");
    EXPECT_EQ(body["generation_model"], model);
    EXPECT_TRUE(std::regex_match(body["generated_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)")))
        << body["generated_at"];
    Json plan = body;
    plan.erase("source");
    plan.erase("generation_model");
    plan.erase("generated_at");
    EXPECT_EQ(plan, Json::parse(kPlan));
    EXPECT_TRUE(
        out.ends_with("  → Uploading blueprint...\n\n  ✓ Created blueprint: X\n    → 2 epics, 2 tasks\n"
                      "    → Status: [draft]\n\n  View and refine in the dashboard, or run `vantrel "
                      "blueprint review` to review.\n"))
        << out;
  }
  EXPECT_EQ(runs().back()["args"][3], "sonnet");
  EXPECT_EQ(runs().back()["args"][7], "4");
}

TEST_F(BlueprintAgent, JsonKeepsStandardOutputForTheJson) {
  answer(envelope(kPlan));
  const std::string out = run("--no-color blueprint create --json add billing");
  const Json printed = Json::parse(out);  // nothing else on standard output
  EXPECT_EQ(printed["source"], "cli_generated");
  EXPECT_EQ(printed["name"], "X");
  EXPECT_NE(terminal.errors.find("Generating blueprint for App"), std::string::npos);
  EXPECT_EQ(uploads(), 0u);

  const std::string both = run("--no-color blueprint create --json --dry-run add billing");
  const std::string line = "\n  i Dry run — blueprint not uploaded.\n";
  ASSERT_TRUE(both.ends_with(line)) << both;
  EXPECT_EQ(Json::parse(both.substr(0, both.size() - line.size()))["generation_model"], "claude-opus");
  EXPECT_EQ(uploads(), 0u);
}

TEST_F(BlueprintAgent, HostileAnswersEndWithAShortErrorAndNoUpload) {
  const std::string huge(16 << 20, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"I could not make a plan.", "Failed to parse generated blueprint as JSON: "},
      {huge, "Failed to parse generated blueprint as JSON: "},
      {std::string(100000, '['), "Failed to parse generated blueprint as JSON: "},  // nested past any limit
      {"{\"name\": \"\xff\"}", "Generated blueprint has no 'epics' array."},        // bad bytes replaced, then read
      {envelope(R"({"name":"X","epics":[{"name":"E","tasks":[1]},{"name":"F"}]})"), "Epic '2' has no 'tasks' array."},
  };
  for (const auto& [output, message] : cases) {
    answer(output);
    const AppError error = failure_of("--no-color blueprint create --dry-run add billing");
    EXPECT_TRUE(error.message().starts_with(message)) << error.message().substr(0, 200);
    EXPECT_LT(error.message().size(), 400u);
    EXPECT_LT(terminal.errors.size(), 400u);
  }
  EXPECT_EQ(uploads(), 0u);
  answer("no json here");
  failure_of("--no-color blueprint create x");
  EXPECT_EQ(terminal.errors, "  ✗ Raw output preview:\n  no json here\n");
}

TEST_F(BlueprintAgent, ArtifactContextJoinsThePromptAndItsFailureOnlyWarns) {
  answer(envelope(kPlan));
  fake.on("POST", "/api/v1/o1/projects/p1/artifacts/context")
      .reply(200, R"({"results": [
          {"content": "Use Stripe.", "source": {"artifact_id": "a", "artifact_name": "Thread", "origin": "slack"}},
          {"content": "Plain.", "source": {"artifact_id": "b", "artifact_name": "Memo"}}]})")
      .reply_error(500, "boom");
  run("--no-color blueprint create --dry-run --artifact a --artifact b add billing");
  const Json request = sent("POST", "/api/v1/o1/projects/p1/artifacts/context").at(0).json();
  EXPECT_EQ(request, Json({{"prompt", "add billing a b"}, {"limit", 10}}));
  EXPECT_EQ(runs().back()["args"][1],
            generation_prompt("add billing", "\n## Thread — from Slack\nUse Stripe.\n\n## Memo\nPlain.\n"));

  run("--no-color blueprint create --dry-run --artifact a add billing");
  EXPECT_NE(terminal.errors.find("  ⚠ Could not fetch artifact context: "), std::string::npos) << terminal.errors;
  EXPECT_EQ(runs().back()["args"][1], generation_prompt("add billing", ""));
}

TEST_F(BlueprintAgent, NoGoalWithoutATerminalFailsBeforeTheAgent) {
  EXPECT_EQ(failure_of("blueprint create").message(),
            "No goal provided. Pass a goal as arguments, use --from <file>, or run interactively.");
  EXPECT_TRUE(runs().empty());
}

// ---- review -------------------------------------------------------------------------------------

const Json kReview = {
    {"summary", "Solid plan."},
    {"overall_score", 7.46},
    {"recommendation", "proceed_with_changes"},
    {"architecture_alignment", {{"score", 8}, {"findings", {"f1", "f2", "f3", "f4"}}}},
    {"feasibility", {{"score", 6.5}, {"findings", {"g1", 3}}}},
    {"task_ordering",
     {{"score", 9},
      {"issues",
       {{{"task_name", "a"}, {"issue", "i1"}, {"severity", "error"}},
        {{"task_name", "b"}, {"issue", "i2"}, {"severity", "warning"}},
        {{"issue", "i3"}, {"severity", "info"}},
        {{"task_name", "d"}},
        {{"task_name", "e"}, {"issue", "i5"}},
        {{"task_name", "f"}, {"issue", "i6"}}}}}},
    {"estimate_validation",
     {{"total_hours", 42},
      {"concerns", {{{"task_name", "a"}, {"original_minutes", 60}, {"suggested_minutes", 120}, {"reason", "r"}}}}}},
    {"risk_assessment",
     {{{"area", "DB"}, {"severity", "high"}, {"description", "d1"}, {"mitigation", "m1"}},
      {{"area", "API"}, {"description", "d2"}},
      {{"area", "Ops"}, {"severity", "critical"}, {"description", "d3"}},
      {{"area", "UI"}, {"severity", "low"}, {"description", "d4"}}}},
    {"missing_considerations", {"tests", 5, "CI"}},
    {"extra", {{"kept", true}}},
};

TEST(BlueprintReport, RenderReviewGolden) {
  output::RecordingTerminal terminal;
  EXPECT_EQ(render_review(terminal, kReview),
            "  ★ Blueprint Review\n\n"
            "  [███████░░░] Overall: 7.5/10  PROCEED WITH CHANGES\n\n"
            "  Solid plan.\n\n"
            "  [████████░░] Architecture 8/10\n    • f1\n    • f2\n    • f3\n"
            "  [███████░░░] Feasibility 6.5/10\n    • g1\n"
            "  [█████████░] Task Ordering 9/10\n"
            "    ✗ a — i1\n    ⚠ b — i2\n    • ? — i3\n    • d — \n    • e — i5\n"
            "  ~ Estimated total: 42 hours\n    ⚠ a — r\n"
            "\n  ⚠ Risks\n    [HIGH] DB — d1\n    [MED] API — d2\n    [CRITICAL] Ops — d3\n    [LOW] UI — d4\n"
            "\n  ~ Missing Considerations\n    • tests\n    • CI\n");
  // Nothing but defaults: a recommendation it does not know is shown as written.
  EXPECT_EQ(
      render_review(terminal, Json{{"recommendation", "ship"}, {"summary", 3}, {"risk_assessment", Json::array()}}),
      "  ★ Blueprint Review\n\n  [░░░░░░░░░░] Overall: 0.0/10  ship\n\n");
  EXPECT_EQ(render_review(terminal, Json::array()),
            "  ★ Blueprint Review\n\n  [░░░░░░░░░░] Overall: 0.0/10  unknown\n\n");
}

TEST(BlueprintReport, ScoreBarTable) {
  output::RecordingTerminal terminal;
  terminal.look.escapes = true;
  const output::Style green{.color = output::Color::Green};
  const output::Style yellow{.color = output::Color::Yellow};
  const output::Style red{.color = output::Color::Red};
  const std::vector<std::tuple<double, std::string, output::Style>> cases = {
      {7.46, "[███████░░░]", yellow}, {8, "[████████░░]", green}, {11, "[██████████]", green},
      {-3, "[░░░░░░░░░░]", red},      {4.5, "[█████░░░░░]", red}, {5, "[█████░░░░░]", yellow},
      {0.5, "[█░░░░░░░░░]", red},
  };
  for (const auto& [score, cells, style] : cases) {
    EXPECT_EQ(score_bar(terminal, score), output::paint(cells, style, true)) << score;
  }
}

class ReviewCommand : public BlueprintAgent {
 protected:
  ReviewCommand() {
    fake.on("GET", "/api/v1/o1/blueprints/bp1").reply(200, Json{{"data", blueprint}}.dump());
    fake.on("PATCH", "/api/v1/o1/blueprints/bp1/review").reply(200, R"({"data": {"id": "bp1"}})");
  }
  void list(const std::vector<std::string>& statuses) {
    Json data = Json::array();
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      data.push_back({{"id", "bp" + std::to_string(i)}, {"name", "B" + std::to_string(i)}, {"status", statuses[i]}});
      fake.on("GET", "/api/v1/o1/blueprints/bp" + std::to_string(i)).reply(200, Json{{"data", data.back()}}.dump());
      fake.on("PATCH", "/api/v1/o1/blueprints/bp" + std::to_string(i) + "/review").reply(200, "{}");
    }
    fake.on("GET", "/api/v1/o1/projects/p1/blueprints").reply(200, Json{{"data", data}}.dump());
  }
  std::size_t patches() const {
    std::size_t count = 0;
    for (const auto& request : fake.requests()) count += request.method == "PATCH";
    return count;
  }

  Json blueprint = {{"id", "bp1"},
                    {"name", "Billing"},
                    {"status", "draft"},
                    {"epics", {{{"id", "e1"}, {"name", "E"}, {"tasks", {{{"id", "t1"}, {"name", "t"}}}}}}}};
};

TEST_F(ReviewCommand, ReportsAndStoresTheParsedReviewUnchanged) {
  answer(envelope("My review:\n```json\n" + kReview.dump() + "\n```"));
  const std::string out = run("--no-color blueprint review --id bp1");
  EXPECT_TRUE(
      out.starts_with("  → Fetching blueprint...\n  ✓ Fetched: Billing\n"
                      "  → Running AI review with opus (this may take a few minutes)...\n\n"))
      << out;
  output::RecordingTerminal plain;
  EXPECT_NE(out.find(render_review(plain, kReview) + "\n  → Uploading review...\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("  ✓ Review saved. View in the dashboard.\n")) << out;

  const auto saved = sent("PATCH", "/api/v1/o1/blueprints/bp1/review");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].json(), Json({{"review", kReview}, {"review_model", "claude-opus"}}));
  const Json agent = runs().at(0);
  EXPECT_EQ(agent["args"], Json({"-p", kReviewPrompt, "--model", "opus", "--output-format", "json", "--max-turns", "25",
                                 "--no-session-persistence"}));
  const auto detail = vantrel::json::read_text<types::api::BlueprintDetail>(blueprint.dump());
  ASSERT_TRUE(detail);
  EXPECT_EQ(agent["stdin"], types::api::serialize_blueprint_detail(*detail));
}

TEST_F(ReviewCommand, TheBlueprintIsChosenAsTheListAllows) {
  answer(envelope(kReview.dump()));
  struct Case {
    std::vector<std::string> statuses;
    std::optional<std::size_t> answer;  // to the choice, when one is offered
    std::string line;                   // the first line, or the error
    std::string reviewed;
  };
  const std::vector<Case> cases = {
      {{"completed"}, std::nullopt, "  ✓ Using blueprint: B0\n", "bp0"},
      {{"completed", "draft", "archived"}, std::nullopt, "  ✓ Using blueprint: B1 (draft)\n", "bp1"},
      {{"active", "draft"}, 1, "  → Fetching blueprint...\n", "bp1"},
      {{"completed", "archived"}, 0, "  → Fetching blueprint...\n", "bp0"},
      {{"active", "draft"}, std::nullopt, "cancelled", ""},
      {{},
       std::nullopt,
       "No blueprints found for this project. Create one with `vantrel blueprint create` or in the dashboard.",
       ""},
  };
  for (const Case& c : cases) {
    list(c.statuses);
    terminal.choices = {c.answer};
    terminal.questions.clear();
    terminal.choice_items.clear();
    const std::size_t before = patches();
    try {
      const std::string out = run("--no-color blueprint review");
      EXPECT_TRUE(out.starts_with(c.line)) << out;
      const auto saved = sent("PATCH", "/api/v1/o1/blueprints/" + c.reviewed + "/review");
      EXPECT_FALSE(saved.empty()) << c.reviewed;
    } catch (const AppError& error) {
      if (c.line == "cancelled") {
        EXPECT_EQ(error.kind(), AppError::Kind::Cancelled);
      } else {
        EXPECT_EQ(error.message(), c.line);
      }
      EXPECT_EQ(patches(), before);
    }
    const bool offered = c.statuses.size() > 1 && c.line.find("Using") == std::string::npos;
    EXPECT_EQ(terminal.questions.size(), offered ? 1u : 0u) << c.line;
    if (offered) {
      EXPECT_EQ(terminal.questions[0], "Select a blueprint to review");
      EXPECT_EQ(terminal.choice_items.at(0).at(0), "B0 [" + c.statuses[0] + "]");
    }
  }
}

TEST_F(ReviewCommand, AnAnswerThatIsNotJsonIsShownInShortAndNotStored) {
  const std::string long_answer = "The plan looks fine to me" + std::string(400, '.');
  answer(long_answer);
  EXPECT_TRUE(failure_of("--no-color blueprint review --id bp1")
                  .message()
                  .starts_with("Failed to parse AI review output as JSON: "));
  EXPECT_EQ(terminal.errors, "  ✗ Raw output preview:\n  " + long_answer.substr(0, 300) + "...\n");
  answer("short \x1b[31mred");
  failure_of("--no-color blueprint review --id bp1");
  EXPECT_EQ(terminal.errors, "  ✗ Raw output preview:\n  short [31mred\n");
  EXPECT_EQ(patches(), 0u);
}

}  // namespace
}  // namespace vantrel::commands::blueprint
