// Reads one large service answer — a session list of 10,000 sessions — with the strict record
// reader and with nlohmann::json::parse on the same bytes, and prints both throughputs and their
// ratio. The record below is shaped like a session list row; it lives here only.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "types/api/api_response.hpp"

namespace bench {

namespace json = vantrel::json;

// Three row types are each paired with a constexpr describe overload that ties JSON keys to member
// pointers, and a SessionRow nests Refs and a list of TaskRows. A generator builds the answer text
// once; main reads it once with the strict reader to confirm that it succeeds and yields the full
// count, and only then times both readers on that same string. The generator and the records have
// to agree: a value the records cannot read ends the program before any timing.
struct Ref {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> slug;
};

// An unqualified call with json::Tag<Ref> finds this overload by argument-dependent lookup, since
// Ref is a template argument of the tag. Keep it in the same namespace as Ref.
constexpr auto describe(json::Tag<Ref>) {
  return json::record("Ref", json::required("id", &Ref::id), json::optional("name", &Ref::name),
                      json::optional("slug", &Ref::slug));
}

struct TaskRow {
  std::string id;
  std::optional<std::string> subagent_type;
  std::optional<std::string> status;
  // Task rows carry the cost as a string such as "0.010000", while session rows also send it as a
  // number.
  json::StringOrFloat cost;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint32_t> turns;
};

constexpr auto describe(json::Tag<TaskRow>) {
  using R = TaskRow;
  return json::record("TaskRow", json::required("id", &R::id), json::optional("subagent_type", &R::subagent_type),
                      json::optional("status", &R::status), json::optional("cost", &R::cost),
                      json::optional("total_tokens", &R::total_tokens), json::optional("turns", &R::turns));
}

struct SessionRow {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> status;
  std::optional<std::string> agent_name;
  std::optional<std::string> model;
  std::optional<std::string> outcome;
  std::optional<std::string> summary;
  std::optional<std::string> branch;
  std::optional<std::string> commit_sha;
  // The generated times come in two forms: started_at has microseconds and Z, ended_at has whole
  // seconds and a +01:00 offset.
  std::optional<json::DateTime> started_at;
  std::optional<json::DateTime> ended_at;
  std::optional<std::uint64_t> duration_seconds;
  std::optional<std::uint32_t> turns;
  std::optional<std::uint32_t> tool_calls;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  json::StringOrFloat cost;
  json::StringOrFloat efficiency_score;
  // Sent as null in every generated session, so the null path of this type is read too.
  json::StringOrFloat quality_score;
  std::vector<std::string> tags;
  std::optional<Ref> repository;
  std::optional<Ref> project;
  std::optional<Ref> user;
  std::vector<TaskRow> subagent_tasks;
  bool is_shared = false;
  std::optional<std::uint32_t> share_count;
  // Free-form JSON kept as a generic tree, so the strict read also builds a small nlohmann value
  // for each session.
  nlohmann::json metadata;
};

constexpr auto describe(json::Tag<SessionRow>) {
  using R = SessionRow;
  // A field added to the struct is tied to a key only by an entry here. The members listed with
  // defaulted are the ones of plain type: two vectors, a bool and a JSON value.
  return json::record("SessionRow", json::required("id", &R::id), json::optional("title", &R::title),
                      json::optional("status", &R::status), json::optional("agent_name", &R::agent_name),
                      json::optional("model", &R::model), json::optional("outcome", &R::outcome),
                      json::optional("summary", &R::summary), json::optional("branch", &R::branch),
                      json::optional("commit_sha", &R::commit_sha), json::optional("started_at", &R::started_at),
                      json::optional("ended_at", &R::ended_at),
                      json::optional("duration_seconds", &R::duration_seconds), json::optional("turns", &R::turns),
                      json::optional("tool_calls", &R::tool_calls), json::optional("input_tokens", &R::input_tokens),
                      json::optional("output_tokens", &R::output_tokens), json::optional("cost", &R::cost),
                      json::optional("efficiency_score", &R::efficiency_score),
                      json::optional("quality_score", &R::quality_score), json::defaulted("tags", &R::tags),
                      json::optional("repository", &R::repository), json::optional("project", &R::project),
                      json::optional("user", &R::user), json::defaulted("subagent_tasks", &R::subagent_tasks),
                      json::defaulted("is_shared", &R::is_shared), json::optional("share_count", &R::share_count),
                      json::defaulted("metadata", &R::metadata));
}

// A deterministic answer of `count` sessions, as the service would send it.
std::string session_list_answer(int count) {
  // ordered_json keeps keys in insertion order, where nlohmann::json would sort them. The text can
  // thus hold keys in another order than the record lists them, as project does with slug before
  // name.
  nlohmann::ordered_json sessions = nlohmann::ordered_json::array();
  for (int i = 0; i < count; ++i) {
    nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
    // Sessions get 0, 1 or 2 tasks in turn, so empty lists occur as well; 10,000 sessions hold
    // 9,999 tasks in total.
    for (int t = 0; t < i % 3; ++t) {
      tasks.push_back({{"id", "task-" + std::to_string(i) + "-" + std::to_string(t)},
                       {"subagent_type", "general-purpose"},
                       {"status", "completed"},
                       {"cost", std::to_string(0.01 * t)},
                       {"total_tokens", 1200 + t},
                       {"turns", 4}});
    }
    // A braced list turns into an object only if each element is a pair starting with a string;
    // otherwise it is an array, as with tags and labels. The modulo terms vary the rows without
    // randomness: cost is the number 3.1415 for even i and the string "2.75" for odd i. The id's
    // last group stays 12 digits long, for example 100000009999 for the last of 10,000 sessions.
    sessions.push_back({
        {"id", "3f6c1a2e-8b7d-4c1e-9a0b-" + std::to_string(100000000000 + i)},
        {"title", "Refactor the request pipeline, step " + std::to_string(i)},
        {"status", i % 5 == 0 ? "active" : "completed"},
        {"agent_name", "claude"},
        {"model", "claude-sonnet-4-5"},
        {"outcome", "success"},
        {"summary", "Split the HTTP client into transport and mapping; added tests for 401 \"refresh\" paths."},
        {"branch", "feature/pipeline-" + std::to_string(i % 40)},
        {"commit_sha", "a1b2c3d"},
        {"started_at", "2025-03-01T09:30:00.123456Z"},
        {"ended_at", "2025-03-01T10:45:12+01:00"},
        {"duration_seconds", 4512 + i},
        {"turns", 37},
        {"tool_calls", 112},
        {"input_tokens", 1843211 + i},
        {"output_tokens", 92311},
        {"cost", i % 2 == 0 ? nlohmann::ordered_json(3.1415) : nlohmann::ordered_json("2.75")},
        {"efficiency_score", 0.82},
        {"quality_score", nullptr},
        {"tags", {"refactor", "http", "tests"}},
        {"repository", {{"id", "repo-1"}, {"name", "vantrel"}}},
        {"project", {{"id", "proj-7"}, {"slug", "core"}, {"name", "Core"}}},
        {"user", {{"id", "user-3"}, {"name", "Ada"}}},
        {"subagent_tasks", tasks},
        {"is_shared", i % 7 == 0},
        {"share_count", 0},
        {"metadata", {{"client", "cli"}, {"version", "0.2.3"}, {"labels", {"x", "y"}}}},
        {"organization_id", "org-1"},  // a key the record does not know
    });
  }
  nlohmann::ordered_json answer = {{"data", sessions},
                                   {"meta", {{"total", count}, {"page", 1}}},
                                   {"_links", {{"self", "/api/v1/org/sessions?page=1"}}}};
  // dump without an indent writes compact text, so neither reader spends time on whitespace
  // between tokens.
  return answer.dump();
}

// The best of several timed runs of `parse`, in seconds.
template <class Parse>
double best_seconds(Parse&& parse) {
  double best = 1e9;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Five runs happen whatever they cost; after that the deadline and the cap of 50 apply. A parse
  // of 0.1 s gets about 20 runs, one of 1 s gets 5, and one of 10 ms reaches 50 after half a
  // second.
  for (int run = 0; run < 5 || (run < 50 && std::chrono::steady_clock::now() < deadline); ++run) {
    auto start = std::chrono::steady_clock::now();
    parse();
    // The minimum is kept because interference from the rest of the system only adds time to a
    // run.
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace bench

int main() {
  using Answer = vantrel::types::api::ApiResponse<std::vector<bench::SessionRow>>;
  constexpr int sessions = 10000;
  const std::string body = bench::session_list_answer(sessions);

  // This untimed read has to come first: the timed lambda below dereferences its result without
  // testing it.
  auto check = vantrel::json::read_bytes<Answer>(body);
  if (!check || check->data.size() != sessions) {
    std::fprintf(stderr, "strict reader failed: %s\n", check ? "wrong count" : check.error().to_string().c_str());
    return 1;
  }
  // Both lambdas add their element counts here and the sum is tested afterwards, so the parsing
  // has a result that is used.
  std::size_t sink = 0;
  // The parsed value is a temporary destroyed inside the lambda, so the time includes freeing it;
  // the same holds for the generic parse below.
  double strict = bench::best_seconds([&] { sink += vantrel::json::read_bytes<Answer>(body)->data.size(); });
  double generic = bench::best_seconds([&] { sink += nlohmann::json::parse(body)["data"].size(); });
  if (sink == 0) return 1;

  const double megabytes = static_cast<double>(body.size()) / 1e6;
  // Both speeds divide the same size, so their ratio reduces to generic time over strict time.
  // With 0.05 s strict and 0.10 s generic it prints 2.00; above 1 the strict reader is faster.
  std::printf(
      "json reader: session list of %d sessions (%.1f MB): strict reader %.1f MB/s, nlohmann::json::parse %.1f MB/s, "
      "strict/nlohmann %.2f\n",
      sessions, megabytes, megabytes / strict, megabytes / generic, generic / strict);
  return 0;
}
