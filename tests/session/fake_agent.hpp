#pragma once
// The scripted fake agent first on PATH for the agent-run tests: its runs logged (arguments,
// standard input, pid), its answers scripted run by run, the times of its runs kept.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"

namespace vantrel::testing {}

namespace vantrel::session::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vantrel::testing::ScopedEnv;
using vantrel::testing::TempDir;

// The fake agent first on PATH, its runs logged, its answers scripted.
class FakeAgent {
 public:
  FakeAgent()
      : path_("PATH", std::string(VANTREL_FAKE_CLAUDE_DIR) + ":/usr/bin:/bin"),
        log_("FAKE_CLAUDE_LOG", (dir_.path() / "runs.jsonl").string()),
        spans_("FAKE_CLAUDE_SPANS", (dir_.path() / "spans.txt").string()) {}

  // One answer per run, in order; the last one repeats.
  void script(const std::vector<Json>& answers) {
    std::string lines;
    for (const Json& answer : answers) lines += answer.dump() + "\n";
    const fs::path file = dir_.write_file("script.jsonl", lines);
    fs::remove(dir_.path() / "script.jsonl.count");  // a new script starts at its first line
    script_.emplace("FAKE_CLAUDE_SCRIPT", file.string());
  }

  std::vector<Json> runs() const {
    std::vector<Json> found;
    std::ifstream in(dir_.path() / "runs.jsonl");
    for (std::string line; std::getline(in, line);) found.push_back(Json::parse(line));
    return found;
  }

  struct Span {
    long long start;
    long long end;
  };
  std::vector<Span> spans() const {
    std::vector<Span> found;
    std::ifstream in(dir_.path() / "spans.txt");
    long long pid = 0;
    Span span{};
    while (in >> pid >> span.start >> span.end) found.push_back(span);
    return found;
  }

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv log_;
  ScopedEnv spans_;
  std::optional<ScopedEnv> script_;
};

// A transcript line of the agent: a user prompt or an assistant text.
inline std::string user_line(const std::string& text) {
  return Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}}.dump() + "\n";
}
inline std::string assistant_line(const std::string& text) {
  return Json{{"type", "assistant"},
              {"message", {{"role", "assistant"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}}}}
             .dump() +
         "\n";
}

}  // namespace vantrel::session::testing
