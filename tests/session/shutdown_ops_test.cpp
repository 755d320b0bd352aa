// The end of an observed session against the fake service and the scripted fake agent: the
// progress steps, the end body's outcome, summary, diff figures and usage, and hostile
// transcripts and replies.

#include "session/shutdown_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/captured_debug_log.hpp"
#include "support/fake_service.hpp"
#include "support/scoped_cwd.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::session::shutdown_ops {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view end_path = "/api/v1/o1/sessions/s1/end";

class Finalisation : public ::testing::Test {
 protected:
  Finalisation() {
    repo.write_file("a.txt", "one\n");
    repo.commit("first");
    services::ApiClientOptions options;
    options.base_url = fake.url();
    api = services::ApiClient::create(std::move(options));
    fake.on("POST", std::string(end_path)).reply(200, R"({"data":{"id":"s1"}})");
    projects = home.home() / ".claude" / "projects" / "-work";
    fs::create_directories(projects);
  }

  ShutdownContext full_context() {
    ShutdownContext context;
    context.org_id = "o1";
    context.service_session_id = "s1";
    context.client = api;
    context.working_dir = repo.path();
    context.transcript_path = std::make_shared<TranscriptSlot>();
    return context;
  }

  // Writes a transcript under the projects root and names it explicitly.
  fs::path transcript(ShutdownContext& context, const std::string& name = "abc.jsonl") {
    const fs::path file = projects / name;
    std::ofstream(file) << R"({"type":"user","message":{"role":"user","content":"fix the bug"}})"
                        << "\n";
    context.transcript_path->set(file);
    return file;
  }

  // The fake agent answers `claude -p` with `answer` (a script line).
  void agent_answers(const Json& answer) {
    const fs::path script = scratch.path() / "script.jsonl";
    std::ofstream(script) << answer.dump() << "\n";
    fs::remove(scratch.path() / "script.jsonl.count");
    script_env.emplace("FAKE_CLAUDE_SCRIPT", script.string());
  }

  std::vector<std::uint8_t> run(ShutdownContext context, std::uint32_t exit_code) {
    std::mutex mutex;
    std::vector<std::uint8_t> steps;
    rt.block_on(finalize_session(
        rt, std::move(context),
        [&](std::uint8_t step) {
          std::lock_guard lock(mutex);
          steps.push_back(step);
        },
        exit_code));
    return steps;
  }

  std::vector<Json> end_bodies() const {
    std::vector<Json> bodies;
    for (const auto& call : fake.requests("POST", end_path)) bodies.push_back(Json::parse(call.body));
    return bodies;
  }

  std::size_t agent_runs() const {
    std::ifstream in(scratch.path() / "runs.jsonl");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

  testing::TempHome home;
  testing::CapturedDebugLog log;
  testing::FakeService fake;
  testing::TempGitRepo repo;
  testing::TempDir scratch;
  testing::ScopedEnv path_env{"PATH", std::string(VANTREL_FAKE_CLAUDE_DIR) + ":/usr/bin:/bin"};
  testing::ScopedEnv agent_log{"FAKE_CLAUDE_LOG", (scratch.path() / "runs.jsonl").string()};
  std::optional<testing::ScopedEnv> script_env;
  std::shared_ptr<services::ApiClient> api;
  fs::path projects;
  runtime::Runtime rt;
};

TEST_F(Finalisation, WithoutClientOrganisationOrSessionOnlyTheBufferIsFlushed) {
  for (int missing = 0; missing < 3; ++missing) {
    ShutdownContext context = full_context();
    context.event_buffer = session::EventBufferHandle::spawn(rt, api, "o1");
    if (missing == 0) context.client.reset();
    if (missing == 1) context.org_id.reset();
    if (missing == 2) context.service_session_id.reset();
    transcript(context);
    EXPECT_EQ(run(std::move(context), 0), (std::vector<std::uint8_t>{0, 1, 6})) << missing;
  }
  EXPECT_TRUE(end_bodies().empty());
  EXPECT_EQ(agent_runs(), 0u);
}

TEST_F(Finalisation, TheExitStatusDecidesOutcomeAndCloseReason) {
  struct Case {
    std::uint32_t exit_code;
    const char* outcome;
    const char* reason;
  };
  for (const Case& c : {Case{0, "success", "exit"}, Case{1, "failure", "error"}, Case{143, "failure", "error"}}) {
    fake.clear_requests();
    EXPECT_EQ(run(full_context(), c.exit_code), (std::vector<std::uint8_t>{2, 3, 4, 5, 6}));
    const auto bodies = end_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["outcome"], c.outcome);
    EXPECT_EQ(bodies[0]["close_reason"], c.reason);
    EXPECT_FALSE(bodies[0].contains("summary"));
    EXPECT_FALSE(bodies[0].contains("turns"));
    EXPECT_FALSE(bodies[0].contains("input_tokens"));
    EXPECT_EQ(bodies[0]["files_modified"], 0);  // a clean tree
  }
}

// What the end could not do is given back (and left in the slot for the interface's report); an
// end answered 503 is tried again, one refused is not.
TEST_F(Finalisation, TheEndRequestIsRetriedAndWhatFailedIsGivenBack) {
  struct Case {
    std::string name;
    std::function<void(vantrel::testing::FakeRoute&)> answers;
    std::size_t requests;
    bool ended;
  };
  const std::string ended_reply = R"({"data":{"id":"s1"}})";
  for (const Case& c :
       {Case{"503 then 200", [&](auto& route) { route.reply_error(503, "busy").reply(200, ended_reply); }, 2, true},
        Case{"refused", [](auto& route) { route.reply_error(400, "closed"); }, 1, false},
        Case{"down", [](auto& route) { route.reply_error(503, "down"); }, 2, false}}) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    auto route = fake.on("POST", std::string(end_path));
    c.answers(route);
    ShutdownContext context = full_context();
    context.end_limit = 2s;
    const auto slot = context.delivery = std::make_shared<DeliverySlot>();
    const auto started = std::chrono::steady_clock::now();
    const SessionDelivery delivery = rt.block_on(finalize_session(rt, std::move(context), {}, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(delivery, (SessionDelivery{.ended = c.ended}));
    EXPECT_EQ(slot->get(), delivery);
    if (c.name == "down") {
      EXPECT_GE(end_bodies().size(), c.requests) << "tried again until the limit";
    } else {
      EXPECT_EQ(end_bodies().size(), c.requests);
    }
  }
}

TEST_F(Finalisation, AFencedReplyGivesBothSummariesAndTheDiffIsCounted) {
  repo.write_file("a.txt", "one\ntwo\nthree\n");
  ShutdownContext context = full_context();
  transcript(context);
  agent_answers({{"stdout", "```json\n{\"short\":\"s\",\"full\":\"f\"}\n```"}});
  run(std::move(context), 0);
  const auto bodies = end_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["summary"], "f");
  EXPECT_EQ(bodies[0]["short_summary"], "s");
  EXPECT_EQ(bodies[0]["files_modified"], 1);
  EXPECT_EQ(bodies[0]["lines_added"], 2);
  EXPECT_EQ(bodies[0]["lines_removed"], 0);
  EXPECT_EQ(agent_runs(), 1u);
}

TEST_F(Finalisation, AReplyThatComesTooLateGivesNoSummaryButTheSessionEnds) {
  ShutdownContext context = full_context();
  context.summary_limit = 1s;
  transcript(context);
  agent_answers({{"stdout", R"({"short":"s","full":"f"})"}, {"sleep", 5}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(std::move(context), 0), (std::vector<std::uint8_t>{2, 3, 4, 5, 6}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  const auto bodies = end_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_FALSE(bodies[0].contains("summary"));
  EXPECT_FALSE(bodies[0].contains("short_summary"));
  EXPECT_TRUE(log.has_line("ERROR", "[SHUTDOWN] Haiku summary timed out after 1s"));
}

TEST_F(Finalisation, PlantedTranscriptsAreNeverRead) {
  // A link out of the projects root, a FIFO that would block a reader, a file outside.
  const fs::path outside = scratch.path() / "secret.jsonl";
  std::ofstream(outside) << R"({"type":"user"})"
                         << "\n";
  fs::create_symlink(outside, projects / "link.jsonl");
  ASSERT_EQ(::mkfifo((projects / "fifo.jsonl").c_str(), 0600), 0);
  agent_answers({{"stdout", R"({"short":"s","full":"f"})"}});
  for (const fs::path& planted : {projects / "link.jsonl", projects / "fifo.jsonl", outside}) {
    fake.clear_requests();
    ShutdownContext context = full_context();
    context.transcript_path->set(planted);
    run(std::move(context), 0);
    const auto bodies = end_bodies();
    ASSERT_EQ(bodies.size(), 1u) << planted;
    EXPECT_FALSE(bodies[0].contains("summary")) << planted;
    EXPECT_FALSE(bodies[0].contains("model_metrics")) << planted;
  }
  EXPECT_EQ(agent_runs(), 0u);
}

TEST_F(Finalisation, TheExplicitTranscriptWinsOverTheOneOfTheTelemetrySession) {
  ShutdownContext context = full_context();
  const fs::path chosen = transcript(context, "chosen.jsonl");
  context.stats_service_session_id = "s1";
  context.telemetry = std::make_shared<session::SharedTelemetry>();
  context.telemetry->write([](session::TelemetryState& state) {
    state.agent_session_id = "other";
    state.input_tokens = 7;
  });
  agent_answers({{"stdout", "plain"}});
  run(std::move(context), 0);
  EXPECT_TRUE(log.has_line("SHUTDOWN", "generating summary from " + fs::canonical(chosen).string()));
  const auto bodies = end_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["claude_session_id"], "other");
  EXPECT_EQ(bodies[0]["input_tokens"], 7);
  EXPECT_EQ(bodies[0]["cost"], 0.0);
}

TEST(ShutdownOps, TheSessionFiguresTakeTheTelemetryAndCountWholeSecondsFromTheStart) {
  const auto start = std::chrono::system_clock::from_time_t(1'700'000'000);
  SessionStats stats = SessionStats::create("s1", start);
  EXPECT_EQ(stats.service_session_id, "s1");
  EXPECT_EQ(stats.total_tokens, 0u);
  session::TelemetryState state;
  state.input_tokens = UINT64_C(4'000'000'000);
  state.output_tokens = 25;
  state.cache_read_tokens = 3;
  state.cache_creation_tokens = 4;
  state.agent_session_id = "agent-1";
  state.model_usage["m"] = types::api::ModelTokenUsage{};
  stats.take_telemetry(state);
  EXPECT_EQ(stats.total_tokens, UINT64_C(4'000'000'025));
  EXPECT_EQ(stats.cache_read_tokens, 3u);
  EXPECT_EQ(stats.cache_creation_tokens, 4u);
  EXPECT_EQ(stats.cost, 0.0);  // no cost reported yet
  EXPECT_EQ(stats.agent_session_id, "agent-1");
  EXPECT_EQ(stats.model_metrics.size(), 1u);
  state.cost_usd = 1.5;
  stats.take_telemetry(state);
  EXPECT_EQ(stats.cost, 1.5);
  const struct {
    std::chrono::system_clock::duration after;
    std::uint64_t seconds;
  } cases[] = {{0s, 0}, {999ms, 0}, {61s + 500ms, 61}, {-5s, 0}, {std::chrono::hours(100), 360'000}};
  for (const auto& c : cases) {
    stats.update_elapsed(start + c.after);
    EXPECT_EQ(stats.elapsed_seconds, c.seconds);
  }
}

TEST(ShutdownOps, TheTranscriptPathUsesTheAgentsDirectoryName) {
  const session::HomeLookup home = [] { return std::optional<fs::path>("/home/ann"); };
  EXPECT_EQ(transcript_path("abc", home, fs::path("/home/ann/my_app.web")),
            fs::path("/home/ann/.claude/projects/-home-ann-my-app-web/abc.jsonl"));
  const session::HomeLookup none = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(transcript_path("abc", none, fs::path("/x")), std::nullopt);
}

TEST(ShutdownOps, DiffFiguresFromTheLastLine) {
  struct Case {
    std::string output;
    DiffFigures expected;
  };
  const std::vector<Case> cases = {
      {" a | 3 +\n 3 files changed, 10 insertions(+), 2 deletions(-)\n\n", {3, 10, 2}},
      {" 1 file changed, 1 deletion(-)\n", {1, 0, 1}},
      {"", {0, 0, 0}},
      {"  \n\t\n", {0, 0, 0}},
      {"x files changed, 99999999999 insertions(+)", {0, 0, std::nullopt}},
  };
  for (const Case& c : cases) {
    DiffFigures expected = c.expected;
    if (!expected.deletions) expected.deletions = 0;
    EXPECT_EQ(diff_figures_from_output(c.output), expected) << c.output;
  }
}

TEST(ShutdownOps, GitOutsideARepositoryGivesNoFigures) {
  testing::TempDir dir;
  EXPECT_EQ(git_diff_stats(dir.path()), DiffFigures{});
}

TEST(ShutdownOps, SummaryReplies) {
  const std::string words = [] {
    std::string text;
    while (text.size() < 300) text += "word ";
    text.resize(300);
    text.back() = 'z';  // no trailing space, which the reply would lose in trimming
    return text;
  }();
  std::string short_of_words = words.substr(0, 120);
  short_of_words = short_of_words.substr(0, short_of_words.rfind(' ')) + "...";
  const std::string exactly_120(120, 'x');
  struct Case {
    std::string reply;
    ParsedSummary expected;
  };
  const std::vector<Case> cases = {
      {"```json\n{\"short\":\"s\",\"full\":\"f\"}\n```", {"f", "s"}},
      {"  {\"short\":\" only \"}  ", {std::nullopt, "only"}},
      {words, {words, short_of_words}},
      {exactly_120, {exactly_120, exactly_120}},
      {"{\"short\":1,\"full\":[]}", {"{\"short\":1,\"full\":[]}", "{\"short\":1,\"full\":[]}"}},
      {std::string(130, 'y'), {std::string(130, 'y'), std::string(120, 'y') + "..."}},
      {"bad \xff\xfe bytes", {"bad \xEF\xBF\xBD\xEF\xBF\xBD bytes", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_summary_reply(c.reply), c.expected) << c.reply;
  // 150 two-byte characters: cut by characters, never inside one.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(parse_summary_reply(accents).short_summary, accents.substr(0, 240) + "...");
}

TEST(ShutdownOps, ThePromptIsTheFixedText) {
  const std::string prompt = summary_prompt();
  EXPECT_EQ(prompt.size(), 351u);
  EXPECT_EQ(prompt.find('\n'), 83u);
  EXPECT_NE(prompt.find("}\n\nFocus"), std::string::npos);
  EXPECT_NE(prompt.back(), '\n');
}

}  // namespace
}  // namespace vantrel::session::shutdown_ops
