/*
 * Checks how an agent's JSONL transcript is turned into a report and into token counts.
 * assemble_agent_output is tested on plain strings, with texts placed around its size limits; the
 * extraction tests feed it whole transcripts, or the part after a given line. The metrics tests
 * need a file, so their fixture writes one below an agent home and hands the home's lookup to
 * collect_model_metrics. Much of what they pin is what must not count: repeated messages, side
 * chains, links and files outside the projects directory.
 */
#include "session/jsonl_parser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "session_rig.hpp"
#include "support/files.hpp"

namespace vantrel::session::jsonl_parser {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::AgentHomeDir;
using testing::CapturedDebugLog;

// The line comes without a line break, so the caller can choose the ending, such as \r\n or none
// at all.
std::string assistant_text(const std::string& text) {
  return Json{{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}}
      .dump();
}

TEST(AgentOutputAssembly, SectionsFollowTheirLimits) {
  const std::string task_4000(4'000, 't');
  const std::string task_4001(4'001, 't');
  std::vector<std::string> seven;
  // Each text repeats a digit of its own, so a wrong order or the wrong text left out shows up in
  // the comparison.
  for (char c = '1'; c <= '7'; ++c) seven.push_back(std::string(6'000, c));
  auto shortened = [](const std::string& text) { return text.substr(0, 5'000) + "...[truncated]\n\n"; };
  // Seven times 6,000 is 42,000 bytes, over the limit of 40,000, so texts are cut to 5,000 bytes
  // and only the first three and last three stay. The one omitted is index 3, the text of fours.
  std::string seven_expected = "=== AGENT OUTPUT ===\n";
  for (int i : {0, 1, 2}) seven_expected += shortened(seven[i]);
  seven_expected += "[... 1 messages omitted ...]\n\n";
  for (int i : {4, 5, 6}) seven_expected += shortened(seven[i]);
  std::vector<std::string> five;
  // Five times 9,000 is 45,000 and also over the limit, but three from each end already cover five
  // texts, so they are shortened and none is omitted.
  for (char c = '1'; c <= '5'; ++c) five.push_back(std::string(9'000, c));
  std::string five_expected = "=== AGENT OUTPUT ===\n";
  for (const std::string& text : five) five_expected += shortened(text);
  // Eight times 5,000 is exactly 40,000, which still passes whole although there are more than six
  // texts. The separators do not count: with two line breaks per text the sum would be 40,016.
  const std::vector<std::string> exactly_40000(8, std::string(5'000, 'e'));
  std::string whole_expected = "=== AGENT OUTPUT ===\n";
  for (const std::string& text : exactly_40000) whole_expected += text + "\n\n";

  struct Case {
    std::string name;
    std::optional<std::string> task;
    std::vector<std::string> texts;
    std::vector<std::string> tools;
    std::string expected;
  };
  // A task is cut only above 4,000 bytes. An empty task gets no section, but an empty text still
  // adds its two line breaks, which is why the last row ends in four.
  const std::vector<Case> cases = {
      {"4,000-byte task", task_4000, {}, {}, "=== TASK ===\n" + task_4000 + "\n\n"},
      {"4,001-byte task", task_4001, {}, {}, "=== TASK ===\n" + task_4000 + "\n[... truncated ...]\n\n"},
      {"tools by count",
       std::nullopt,
       {},
       {"Read", "Bash", "Read"},
       "=== TOOLS USED ===\n- Read (2x)\n- Bash (1x)\n\n"},
      {"seven long texts", std::nullopt, seven, {}, seven_expected},
      {"five long texts", std::nullopt, five, {}, five_expected},
      {"texts of exactly 40,000 bytes", std::nullopt, exactly_40000, {}, whole_expected},
      {"empty task and nothing else", std::string(), {}, {}, ""},
      {"all three",
       std::string("do it"),
       {"done", ""},
       {"Bash"},
       "=== TASK ===\ndo it\n\n=== TOOLS USED ===\n- Bash (1x)\n\n=== AGENT OUTPUT ===\ndone\n\n\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(assemble_agent_output(c.task, c.texts, c.tools), c.expected) << c.name;
}

TEST(AgentOutputExtraction, ReadsPromptToolsAndTexts) {
  // Seven lines, of which the third is not JSON but still counts as a line. The sixth names Read
  // again, yet its type is not assistant, so the tool count stays at 1x. The second user line does
  // not replace the first prompt, and the \r before a line break does no harm.
  const std::string transcript =
      R"({"type":"user","message":{"content":"the prompt as a string"}})"
      "\n"
      R"({"type":"user","message":{"content":[{"type":"text","text":"later text"}]}})"
      "\n"
      "not json\n" +
      assistant_text("first answer") + "\r\n" +
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read","input":{}}]}})"
      "\n"
      R"({"type":"api-request-blob","message":{"role":"assistant","content":[{"type":"tool_use","name":"Read"}]}})"
      "\n" +
      assistant_text("second answer");
  const AgentOutput whole = extract_agent_output(transcript);
  EXPECT_EQ(whole.line_count, 7u);
  EXPECT_EQ(whole.text,
            "=== TASK ===\nthe prompt as a string\n\n=== TOOLS USED ===\n- Read (1x)\n\n"
            "=== AGENT OUTPUT ===\nfirst answer\n\nsecond answer\n\n");

  const AgentOutput since = extract_agent_output_since(transcript, 4);
  EXPECT_EQ(since.line_count, 7u);
  EXPECT_EQ(since.text, "=== TOOLS USED ===\n- Read (1x)\n\n=== AGENT OUTPUT ===\nsecond answer\n\n");

  // With an array first, its first text element is the task.
  const AgentOutput array_first =
      extract_agent_output(R"({"type":"user","message":{"content":[{"type":"image"},{"type":"text","text":"look"}]}})");
  EXPECT_EQ(array_first.text, "=== TASK ===\nlook\n\n");
}

class ModelMetricsTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& text) { return agent.write(".claude/projects/p/s.jsonl", text); }
  // The cache counts are the same in each line, 2 and 1, so their sums tell how many lines were
  // counted. isSidechain is written only when given, which lets a test tell a missing flag from
  // false.
  static std::string usage_line(const std::string& id, const std::string& model, int input, int output,
                                std::optional<bool> sidechain = std::nullopt) {
    Json line = {{"type", "assistant"},
                 {"message",
                  {{"id", id},
                   {"model", model},
                   {"usage",
                    {{"input_tokens", input},
                     {"output_tokens", output},
                     {"cache_read_input_tokens", 2},
                     {"cache_creation_input_tokens", 1}}}}}};
    if (sidechain) line["isSidechain"] = *sidechain;
    return line.dump() + "\n";
  }
  AgentHomeDir agent;
};

TEST_F(ModelMetricsTest, EachMessageCountsOnceAndSideChainsNot) {
  // Of the three m1 lines the first counts, so opus has 10 + 5 = 15 input and 1 + 5 = 6 output
  // tokens; m3 is a side chain. The values -4 and 1.5 of m5 are no whole counts and add nothing,
  // so haiku stays at 7 and 0.
  const fs::path path =
      write(usage_line("m1", "opus", 10, 1) + usage_line("m1", "opus", 20, 2) + usage_line("m1", "opus", 30, 3) +
            usage_line("m2", "opus", 5, 5, false) + usage_line("m3", "opus", 1000, 1000, true) +
            usage_line("m4", "haiku", 7, 0) +
            R"({"message":{"id":"m5","model":"haiku","usage":{"input_tokens":-4,"output_tokens":1.5}}})"
            "\n");
  const types::api::ModelMetrics metrics = collect_model_metrics(path, agent.lookup);
  ASSERT_EQ(metrics.size(), 2u);
  EXPECT_EQ(metrics.at("opus").input_tokens, 15u);
  EXPECT_EQ(metrics.at("opus").output_tokens, 6u);
  EXPECT_EQ(metrics.at("opus").cache_read_tokens, 4u);
  EXPECT_EQ(metrics.at("opus").cache_creation_tokens, 2u);
  EXPECT_EQ(metrics.at("haiku").input_tokens, 7u);
  EXPECT_EQ(metrics.at("haiku").output_tokens, 0u);
  EXPECT_FALSE(metrics.at("opus").cost_usd);
}

TEST_F(ModelMetricsTest, TwentyOneModelsKeepTheTwentyLargest) {
  // Created before the call so that it catches the line logged when models are dropped.
  CapturedDebugLog log;
  std::string lines;
  // Input and output together grow with the number, from 100 for model-0 to 140 for model-20, so
  // model-0 is the smallest and the one to go. Dropping by name order would hit a different model
  // at the end, model-9.
  for (int i = 0; i < 21; ++i) lines += usage_line("m" + std::to_string(i), "model-" + std::to_string(i), 100 + i, i);
  const types::api::ModelMetrics metrics = collect_model_metrics(write(lines), agent.lookup);
  EXPECT_EQ(metrics.size(), 20u);
  EXPECT_FALSE(metrics.count("model-0"));
  EXPECT_TRUE(metrics.count("model-20"));
  EXPECT_TRUE(
      log.has_line("ERROR", "[JSONL_PARSER] model_metrics capped at 20; totals undercounted (1 models dropped)"));
}

TEST_F(ModelMetricsTest, UnreadableOrPlantedFilesGiveNothing) {
  EXPECT_TRUE(collect_model_metrics(agent.projects / "p" / "none.jsonl", agent.lookup).empty());
  // The file is readable and holds valid usage, so the empty results below come from where it
  // lies, whether it is reached through the link or named directly.
  const fs::path outside = agent.home / "outside.jsonl";
  vantrel::testing::write_file(outside, usage_line("m1", "opus", 10, 1));
  const fs::path link = agent.projects / "p" / "link.jsonl";
  fs::create_symlink(outside, link);
  EXPECT_TRUE(collect_model_metrics(link, agent.lookup).empty());
  EXPECT_TRUE(collect_model_metrics(outside, agent.lookup).empty());
}

TEST_F(ModelMetricsTest, TheRealAgentsTranscriptSumsItsRequests) {
  const std::string text =
      vantrel::testing::read_file(fs::path(VANTREL_SESSION_FIXTURES) / "transcript_main_sync.jsonl");
  // The sums over the distinct assistant messages of the main session, worked out from the lines.
  std::map<std::string, Json> first_usage;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Json::parse throws on a malformed or blank line, so the transcript used here must have a
    // JSON document on every line.
    const Json record = Json::parse(line);
    if (record.value("isSidechain", false) || !record.contains("message")) continue;
    const Json& message = record["message"];
    if (!message.contains("id") || !message.contains("model") || !message.contains("usage")) continue;
    // try_emplace leaves an existing entry alone, so the first line of a message id wins, the same
    // rule the m1 lines test above.
    first_usage.try_emplace(message["id"].get<std::string>(), message);
  }
  ASSERT_FALSE(first_usage.empty());
  std::uint64_t input = 0;
  for (const auto& [id, message] : first_usage) input += message["usage"].value("input_tokens", 0u);
  // The transcript is copied into the agent home first, because the collector gives nothing for a
  // file outside the projects directory.
  const types::api::ModelMetrics metrics = collect_model_metrics(write(text), agent.lookup);
  // The sum above runs over all messages whatever their model, so it can be compared with a single
  // entry only while the transcript uses one model.
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics.begin()->second.input_tokens, input);
}

}  // namespace
}  // namespace vantrel::session::jsonl_parser
