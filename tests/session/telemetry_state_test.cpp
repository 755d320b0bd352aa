// The telemetry state: the context-fill guard, totals from the per-model usage, the reset on a new
// agent session, the state's log lines, and the readers of OTLP/JSON values.

#include "session/telemetry_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "session/telemetry_log_capture.hpp"

namespace vantrel::session {
namespace {

using testing::DebugLogCapture;
using ::testing::ElementsAre;

// A candidate is refused when ctx_used is at least 10,000 and the candidate is below nine tenths
// of it. A refusal changes neither field. An accepted candidate becomes ctx_used, and high_water
// only rises to it, never falls. The threshold comes from ctx_used, not from high_water.
TEST(ContextFillGuard, RejectsOnlyASmallerContextAboveTheFloor) {
  struct Case {
    std::uint64_t ctx_used;
    std::uint64_t high_water;
    std::uint64_t candidate;
    bool accepted;
    std::uint64_t ctx_after;
    std::uint64_t high_water_after;
  };
  for (const Case& c : {
           // For 50,000 the threshold is 45,000, so 44,999 is refused and 45,000 is accepted. A
           // fill of 10,000 is the smallest one guarded, with a threshold of 9,000; at 9,999 even
           // a drop to 0 goes through.
           Case{50'000, 50'000, 44'999, false, 50'000, 50'000},
           Case{50'000, 50'000, 45'000, true, 45'000, 50'000},
           Case{50'000, 60'000, 70'000, true, 70'000, 70'000},
           Case{10'000, 10'000, 8'999, false, 10'000, 10'000},
           Case{10'000, 10'000, 9'000, true, 9'000, 10'000},
           Case{9'999, 9'999, 0, true, 0, 9'999},
           Case{9'999, 9'999, 1, true, 1, 9'999},
           Case{0, 0, 1'234, true, 1'234, 1'234},  // the first accepted candidate sets high_water
           Case{150'000, 150'000, 20'000, false, 150'000, 150'000},
           // Nine tenths of the largest fill, computed without overflow: 18446744073709551615 * 9 / 10.
           Case{std::numeric_limits<std::uint64_t>::max(), 0, 16602069666338596453u, true, 16602069666338596453u,
                16602069666338596453u},
           Case{std::numeric_limits<std::uint64_t>::max(), 0, 16602069666338596452u, false,
                std::numeric_limits<std::uint64_t>::max(), 0},
       }) {
    TelemetryState state;
    state.ctx_used = c.ctx_used;
    state.high_water = c.high_water;
    EXPECT_EQ(apply_context_fill(state, c.candidate), c.accepted) << c.ctx_used << " " << c.candidate;
    EXPECT_EQ(state.ctx_used, c.ctx_after) << c.ctx_used << " " << c.candidate;
    EXPECT_EQ(state.high_water, c.high_water_after) << c.ctx_used << " " << c.candidate;
  }
  EXPECT_EQ(context_fill_threshold(150'000), 135'000u);
  EXPECT_EQ(context_fill_threshold(19), 17u);  // 19 * 9 / 10, truncated
}

// The four counts share one type, so the compiler does not notice swapped arguments: they are
// input, output, cache read and cache creation. A cost of nullopt stands for a model without a
// known cost.
ModelTokenUsage usage(std::uint64_t in, std::uint64_t out, std::uint64_t read, std::uint64_t write,
                      std::optional<double> cost) {
  return ModelTokenUsage{in, out, read, write, cost};
}

// The totals are rebuilt from model_usage, and the model name is filled in only when there is none
// yet. Entries are visited in the order of their names, not of their insertion, which decides
// between equal costs.
TEST(RecomputeTotals, SumsTheModelsAndPicksTheMostExpensive) {
  TelemetryState state;
  state.model_usage["claude-haiku"] = usage(10, 20, 30, 40, 0.5);
  state.model_usage["claude-opus"] = usage(1, 2, 3, 4, 2.0);
  state.model_usage["claude-sonnet"] = usage(100, 200, 300, 400, 2.0);  // equal cost: the first visited stays
  state.recompute_totals();
  EXPECT_EQ(state.input_tokens, 111u);
  EXPECT_EQ(state.output_tokens, 222u);
  EXPECT_EQ(state.cache_read_tokens, 333u);
  EXPECT_EQ(state.cache_creation_tokens, 444u);
  // Input plus output, 111 + 222; the cache tokens are not part of it.
  EXPECT_EQ(state.total_tokens, 333u);
  EXPECT_DOUBLE_EQ(state.cost_usd.value(), 4.5);
  EXPECT_EQ(state.model, "claude-opus");
  EXPECT_FALSE(state.long_context_model);

  // A present model is never replaced; a "[1m]" name marks the long context.
  state.model_usage["claude-opus[1m]"] = usage(0, 0, 0, 0, 9.0);
  state.recompute_totals();
  EXPECT_EQ(state.model, "claude-opus");
  EXPECT_TRUE(state.long_context_model);
}

TEST(RecomputeTotals, EmptyUsageAndZeroCosts) {
  TelemetryState state;
  // Stale values show that the totals are replaced and not added to: without any usage the counts
  // drop to 0 and the cost disappears, while the model name stays.
  state.input_tokens = state.output_tokens = state.total_tokens = 7;
  state.cache_read_tokens = state.cache_creation_tokens = 7;
  state.cost_usd = 1.25;
  state.model = "kept";
  state.recompute_totals();
  EXPECT_EQ(state.input_tokens + state.output_tokens + state.total_tokens, 0u);
  EXPECT_EQ(state.cache_read_tokens + state.cache_creation_tokens, 0u);
  EXPECT_FALSE(state.cost_usd);
  EXPECT_EQ(state.model, "kept");

  TelemetryState zero;
  // Costs of 0 and a missing cost add up to no cost at all, not to a cost of 0. The entry a-model
  // is inserted second but visited first, so it gives the name.
  zero.model_usage["b-model"] = usage(5, 0, 0, 0, 0.0);
  zero.model_usage["a-model"] = usage(1, 0, 0, 0, std::nullopt);
  zero.model_usage["c-model"] = usage(1, 0, 0, 0, 0.0);
  zero.recompute_totals();
  EXPECT_FALSE(zero.cost_usd);
  EXPECT_EQ(zero.model, "a-model");  // all costs 0: the first entry visited
  EXPECT_EQ(zero.input_tokens, 7u);
}

TEST(ResetOnSessionChange, ClearsTheAccumulatorsAndKeepsTheLabels) {
  // The capture has to exist before the resets, since it holds only records written after its
  // start.
  DebugLogCapture log;
  TelemetryState state;
  // The fields get values that differ from their defaults, so that one the reset forgets to clear,
  // or clears wrongly, shows in the comparison below.
  state.model = "claude-opus[1m]";
  state.last_span = "span";
  state.last_event = "event";
  state.last_duration_ms = 12;
  state.long_context_model = true;
  state.cost_usd = 3.0;
  state.model_usage["claude-opus[1m]"] = usage(1, 2, 3, 4, 3.0);
  state.input_tokens = state.output_tokens = state.total_tokens = state.cache_read_tokens = 5;
  state.cache_creation_tokens = state.lines_added = state.lines_removed = state.commits = 5;
  state.pull_requests = state.sessions = state.ctx_used = state.high_water = 5;
  state.active_time_seconds = 1.5;
  state.metrics_authoritative = state.span_tokens_seen = true;

  // The first call starts from a state without a session id, the second from a known one. Both
  // count as a change, and both are logged.
  state.reset_on_session_change("first");
  state.reset_on_session_change("second");

  TelemetryState expected;
  expected.agent_session_id = "second";
  expected.model = "claude-opus[1m]";
  expected.last_span = "span";
  expected.last_event = "event";
  expected.last_duration_ms = 12;
  expected.long_context_model = true;
  // The expected state is a fresh one with just the id and the kept labels set, so everything else
  // must be back at its default.
  EXPECT_EQ(telemetry_state_json(state), telemetry_state_json(expected));
  EXPECT_TRUE(state.log_tokens_count());  // both source flags cleared: spans and logs count again
  EXPECT_THAT(log.starting_with("[SESSION_RESET]"),
              ElementsAre("[SESSION_RESET] session changed: none -> first — resetting accumulators",
                          "[SESSION_RESET] session changed: first -> second — resetting accumulators"));
}

TEST(LogState, WritesOneLineAndPerModelLinesFromTwoModels) {
  TelemetryState state;
  // The totals are set by hand and never recomputed. The lines below therefore print 10 and 2 even
  // when the models' own counts differ: log_state reports the fields as they stand.
  state.input_tokens = 10;
  state.output_tokens = 2;
  state.total_tokens = 12;
  state.ctx_used = 99;
  {
    // The block ends this capture before the next one begins. Its destructor switches the log off,
    // and if it ran later it would silence the second capture.
    DebugLogCapture log;
    state.log_state("log_tokens");
    state.model_usage["m1"] = usage(1, 2, 3, 4, std::nullopt);
    state.cost_usd = 0.123456;
    state.model = "m1";
    state.span_tokens_seen = true;
    state.log_state("one model");
    state.model_usage["m2"] = usage(5, 6, 7, 8, 1.5);
    // Both source flags are now set, and metrics takes precedence over spans; with neither flag
    // the source is logs.
    state.metrics_authoritative = true;
    state.log_state("metric_cost");
    // The cost is rounded to four places, so 0.123456 becomes 0.1235, and a missing cost is
    // printed as 0.0000. The lines for the models follow the summary line of the third call, the
    // first one made with two models.
    EXPECT_THAT(
        log.starting_with("[TELEMETRY_STATE]"),
        ElementsAre("[TELEMETRY_STATE] log_tokens: source=logs in=10 out=2 cache_r=0 cache_w=0 total=12 ctx_used=99 "
                    "cost=$0.0000 model=unknown",
                    "[TELEMETRY_STATE] one model: source=spans in=10 out=2 cache_r=0 cache_w=0 total=12 ctx_used=99 "
                    "cost=$0.1235 model=m1",
                    "[TELEMETRY_STATE] metric_cost: source=metrics in=10 out=2 cache_r=0 cache_w=0 total=12 "
                    "ctx_used=99 cost=$0.1235 model=m1",
                    "[TELEMETRY_STATE]   model=m1: in=1 out=2 cache_r=3 cache_w=4 cost=$0.0000",
                    "[TELEMETRY_STATE]   model=m2: in=5 out=6 cache_r=7 cache_w=8 cost=$1.5000"));
  }
  // With the log off nothing is written (a fresh capture sees only what comes after it).
  DebugLogCapture later;
  output::debug_logger::init(false);
  state.log_state("silent");
  output::debug_logger::init(true);
  EXPECT_TRUE(later.starting_with("[TELEMETRY_STATE]").empty());
}

// Throws on malformed text, so a mistyped case fails its test instead of passing as a value
// without a result.
nlohmann::json parse(std::string_view text) {
  return nlohmann::json::parse(text);
}

// An intValue that is present decides the result, even when it is null or of the wrong type;
// stringValue is read only without it. Values that are not objects give no result and no
// exception.
TEST(AttributeIntValue, TypeRules) {
  struct Case {
    std::string_view value;
    std::optional<std::int64_t> expected;
  };
  for (const Case& c : {
           // A number may be negative, but a string may hold only digits after an optional plus
           // sign: "+42" gives 42, while "-3" and " 7" give nothing. The JSON library keeps
           // 9223372036854775808 as an unsigned number, so its range has to be checked before it
           // becomes a signed one.
           Case{R"({"intValue":42})", 42},
           Case{R"({"intValue":"42"})", 42},
           Case{R"({"intValue":"+42"})", 42},
           Case{R"({"intValue":-3})", -3},
           Case{R"({"intValue":"-3"})", std::nullopt},
           Case{R"({"intValue":4.5,"stringValue":"7"})", std::nullopt},  // no falling back
           Case{R"({"intValue":null,"stringValue":"7"})", std::nullopt},
           Case{R"({"stringValue":"+7"})", 7},
           Case{R"({"stringValue":"7x"})", std::nullopt},
           Case{R"({"stringValue":"+"})", std::nullopt},
           Case{R"({"stringValue":""})", std::nullopt},
           Case{R"({"stringValue":" 7"})", std::nullopt},
           Case{R"({"intValue":9223372036854775807})", 9223372036854775807},
           // Beyond the signed range: none rather than a wrapped negative count.
           Case{R"({"intValue":9223372036854775808})", std::nullopt},
           Case{R"({"intValue":"9223372036854775808"})", std::nullopt},
           Case{R"({"intValue":"18446744073709551616"})", std::nullopt},
           Case{R"({"doubleValue":3})", std::nullopt},
           Case{R"([{"intValue":1}])", std::nullopt},
           Case{R"("5")", std::nullopt},
       }) {
    EXPECT_EQ(attribute_int_value(parse(c.value)), c.expected) << c.value;
  }
}

// Anything unreadable counts as 0 here, not as a missing value. Unlike the attribute reader, this
// one moves on: an asDouble that is not a number is passed over and asInt is tried.
TEST(DataPointValue, TypeRules) {
  struct Case {
    std::string_view point;
    double expected;
  };
  for (const Case& c : {
           // A string in asInt is read as a floating-point number, so "+2.5e1" gives 25 and
           // "1e400" gives infinity, but a plain number there must be an integer, so 2.5 gives 0.
           Case{R"({"asDouble":1.5})", 1.5},
           Case{R"({"asDouble":720})", 720},
           Case{R"({"asInt":"12"})", 12},
           Case{R"({"asInt":"+2.5e1"})", 25},
           Case{R"({"asInt":"1e400"})", std::numeric_limits<double>::infinity()},
           Case{R"({"asInt":"12x"})", 0},
           Case{R"({"asInt":"++1"})", 0},
           Case{R"({"asDouble":"9","asInt":3})", 3},
           Case{R"({"asInt":-4})", -4},
           Case{R"({"asInt":9223372036854775807})", 9223372036854775807.0},
           Case{R"({"asInt":18446744073709551615})", 0},  // beyond the signed range
           Case{R"({"asInt":2.5})", 0},
           Case{R"({"asInt":true})", 0},
           Case{R"({})", 0},
           Case{R"([1])", 0},
       }) {
    EXPECT_EQ(data_point_value(parse(c.point)), c.expected) << c.point;
  }
  // NaN is not equal to itself, so this case cannot be in the table above.
  EXPECT_TRUE(std::isnan(data_point_value(parse(R"({"asInt":"NaN"})"))));
}

TEST(DataPointStringAttribute, FirstStringValueOfTheKey) {
  // The first two entries for "type" have no string value, and one element is not even an object.
  // The search must step over all of these and stop at "input", without reaching "output".
  const nlohmann::json point = parse(R"({"attributes":[
      {"key":"type","value":{"intValue":3}},
      "junk",
      {"key":"type"},
      {"key":"model","value":{"stringValue":"m"}},
      {"key":"type","value":{"stringValue":"input"}},
      {"key":"type","value":{"stringValue":"output"}}]})");
  EXPECT_EQ(data_point_string_attribute(point, "type"), "input");
  EXPECT_EQ(data_point_string_attribute(point, "model"), "m");
  EXPECT_FALSE(data_point_string_attribute(point, "absent"));
  // Attributes that are an object instead of a list, or a point that is a list itself, give no
  // result and no exception.
  EXPECT_FALSE(data_point_string_attribute(parse(R"({"attributes":{"type":"input"}})"), "type"));
  EXPECT_FALSE(data_point_string_attribute(parse(R"([])"), "type"));
}

// Writers and readers on many threads at once: every reader sees totals that agree with the
// per-model usage (make test-tsan checks the lock).
TEST(SharedTelemetry, ReadersNeverSeeHalfAChange) {
  SharedTelemetry telemetry;
  // Atomic because several readers may set it at the same time.
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < 4; ++writer) {
    threads.emplace_back([&, writer] {
      for (int i = 0; i < 2000; ++i) {
        telemetry.write([&](TelemetryState& state) {
          // Each writer has an entry of its own. The count and the totals change within one write
          // call; split over two calls, a reader between them could find a sum that is larger than
          // input_tokens.
          state.model_usage["m" + std::to_string(writer)].input_tokens += 1;
          state.recompute_totals();
        });
      }
    });
  }
  for (int reader = 0; reader < 4; ++reader) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        telemetry.read([&](const TelemetryState& state) {
          std::uint64_t sum = 0;
          for (const auto& [name, entry] : state.model_usage) sum += entry.input_tokens;
          if (sum != state.input_tokens) torn = true;
        });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(torn);
  // Four writers with 2000 additions each: a smaller number would mean that updates were lost.
  EXPECT_EQ(telemetry.snapshot().input_tokens, 8000u);
}

}  // namespace
}  // namespace vantrel::session
