// The session commands' text helpers: windows, durations, ages, counts, cutting, model names,
// tables and the two terminal requests.

#include "commands/sessions/format.hpp"

#include <gtest/gtest.h>

#include "json/date_time.hpp"
#include "output/terminal.hpp"

namespace vantrel::commands::sessions::format {
namespace {

// Checks the session commands' text helpers against tables of inputs and expected strings.
// Instants come from RFC 3339 text and the current time is passed in as a fixed value, so no
// result depends on the clock. The clipboard test uses a recording terminal, because copying
// depends on where the output goes and whether the write succeeds. A time that does not parse
// marks the test failed, though at() still returns the parser's value.
Instant at(std::string_view rfc3339) {
  const json::DateTimeParse parsed = json::parse_rfc3339(rfc3339);
  EXPECT_TRUE(parsed.ok()) << rfc3339;
  return parsed.value;
}

Instant plus_seconds(const Instant& instant, std::int64_t seconds) {
  return Instant{instant.seconds + std::chrono::seconds(seconds), instant.nanoseconds};
}

// With a fraction in it, kNow shows that a window such as 7d keeps the time of day to the
// nanosecond, while a plain date starts at midnight UTC.
const Instant kNow = at("2026-02-10T15:30:45.123456789Z");

TEST(ParseSince, WindowsAndDates) {
  const struct {
    std::string_view text;
    Instant start;
  } cases[] = {
      {"7d", at("2026-02-03T15:30:45.123456789Z")},  {"+7d", at("2026-02-03T15:30:45.123456789Z")},
      {"-1d", at("2026-02-11T15:30:45.123456789Z")}, {" 24h\t", at("2026-02-09T15:30:45.123456789Z")},
      {"2w", at("2026-01-27T15:30:45.123456789Z")},  {"0h", kNow},
      {"2024-01-15", at("2024-01-15T00:00:00Z")},    {"2024-02-29", at("2024-02-29T00:00:00Z")},
  };
  // The sign belongs to the number, so -1d lies one day after kNow. Weeks count seven days: 2w
  // goes back 14, from 10 February to 27 January.
  for (const auto& c : cases) EXPECT_EQ(parse_since(c.text, kNow), c.start) << c.text;
}

TEST(ParseSince, RefusesWhatIsNoWindow) {
  for (std::string_view text : {"2024-13-01", "2023-02-29", "", "   ", "d", "-d", "+h", "7D", "7 d", "1.5d", "7x", "3x",
                                "d7", "7dd", "2024-01-15T00:00:00Z", "20240115"}) {
    EXPECT_EQ(parse_since(text, kNow), std::nullopt) << text;
  }
}

TEST(ParseSince, RefusesSpansThatDoNotFitInsteadOfOverflowing) {
  // The first four overflow 64 bits, either as numbers or once turned into seconds. Three million
  // days do fit, but they are about 8213 years and lead to around year -6188 or, with the minus
  // sign, 10239.
  for (std::string_view text : {"9223372036854775807d", "-9223372036854775808d", "9223372036854775808h",
                                "153722867280912930w", "3000000d", "-3000000d"}) {
    EXPECT_EQ(parse_since(text, kNow), std::nullopt) << text;
  }
  // Back to the first day of year 0 still fits; one day more does not.
  const Instant midnight = at("2026-02-10T00:00:00Z");
  const std::int64_t days_to_year_zero =
      (midnight.seconds - std::chrono::sys_days(std::chrono::year{0} / 1 / 1)).count() / 86400;
  EXPECT_EQ(parse_since(std::to_string(days_to_year_zero) + "d", midnight), at("0000-01-01T00:00:00Z"));
  EXPECT_EQ(parse_since(std::to_string(days_to_year_zero + 1) + "d", midnight), std::nullopt);
}

TEST(FormatDuration, Steps) {
  const Instant start = at("2026-01-01T00:00:00Z");
  const struct {
    std::int64_t seconds;
    std::string_view text;
  } cases[] = {{0, "0s"},       {59, "59s"},     {60, "1m"},      {3599, "59m"}, {3600, "1h00m"},
               {3725, "1h02m"}, {86400, "1d0h"}, {93784, "1d2h"}, {-1, "-"}};
  // From an hour up, two units are shown and the rest is cut: 93784 s is 1d 2h 3m 4s and gives
  // 1d2h. Minutes after hours are padded to two digits, hours after days are not. An end before
  // the start gives "-".
  for (const auto& c : cases) EXPECT_EQ(format_duration(start, plus_seconds(start, c.seconds)), c.text) << c.seconds;
  EXPECT_EQ(format_duration(start, std::nullopt), "-");
  EXPECT_EQ(format_duration(std::nullopt, start), "-");
  // Whole seconds, cut toward zero: 59.9 s is 59s, 0.5 s backwards is 0s.
  EXPECT_EQ(format_duration(at("2026-01-01T00:00:00.5Z"), at("2026-01-01T00:01:00.4Z")), "59s");
  EXPECT_EQ(format_duration(at("2026-01-01T00:00:00.5Z"), at("2026-01-01T00:00:00Z")), "0s");
}

TEST(RelativeTime, Ages) {
  const struct {
    std::int64_t age;
    std::string_view text;
  } cases[] = {{0, "just now"},
               {59, "just now"},
               {60, "1m ago"},
               {3599, "59m ago"},
               {3600, "1h ago"},
               {86399, "23h ago"},
               {86400, "1d ago"},
               {13 * 86400 + 23 * 3600, "13d ago"},
               {14 * 86400, "2026-01-27"},
               {-1, "2026-02-10"}};
  // Ages are cut down to whole units, so 13 days and 23 hours is still 13d. From 14 days on, and
  // for times in the future, the date takes over.
  for (const auto& c : cases) EXPECT_EQ(relative_time(plus_seconds(kNow, -c.age), kNow), c.text) << c.age;
  EXPECT_EQ(relative_time(at("2026-02-12T01:00:00Z"), kNow), "2026-02-12");
}

TEST(FormatTokens, Forms) {
  const struct {
    std::uint64_t count;
    std::string_view text;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1.0k"},
               {1800, "1.8k"},
               {12345, "12.3k"},
               {999950, "1000.0k"},
               {999999, "1000.0k"},
               {1000000, "1.0M"},
               {1500000, "1.5M"},
               {UINT64_MAX, "18446744073709.6M"}};
  // The unit is chosen before rounding: 999950 is under a million, so it stays in thousands and
  // rounds up to 1000.0k. M is the largest unit, even for UINT64_MAX.
  for (const auto& c : cases) EXPECT_EQ(format_tokens(c.count), c.text) << c.count;
}

TEST(Truncate, CountsCharactersNotBytes) {
  // The ellipsis counts towards the limit: 17 letters cut to 16 leave 15 and the mark.
  EXPECT_EQ(truncate("abcdefghijklmnopq", 16), "abcdefghijklmno\u2026");
  EXPECT_EQ(truncate("abcdefghijklmnop", 16), "abcdefghijklmnop");
  EXPECT_EQ(truncate("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 10),
            "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
  EXPECT_EQ(truncate("\u00e9\u00e9\u00e9", 2), "\u00e9\u2026");
  EXPECT_EQ(truncate("ab", 0), "");
  EXPECT_EQ(truncate("", 0), "");
  EXPECT_EQ(truncate("ab", 1), "\u2026");
}

TEST(ShortModelName, DropsPrefixAndDate) {
  const struct {
    std::optional<std::string> model;
    std::string_view text;
  } cases[] = {{"claude-sonnet-4-20250514", "sonnet-4"},
               {"claude-opus-4-1", "opus-4-1"},
               {"gpt-4o-20240513", "gpt-4o"},
               {"gpt-4o-2024051", "gpt-4o-2024051"},
               {"claude-x-2024051a", "x-2024051a"},
               {"Claude-sonnet-4", "Claude-sonnet-4"},
               {"claude-", ""},
               {"claude-20250514", "20250514"},
               {std::nullopt, "-"}};
  // The prefix is matched by case, and a date is a hyphen and eight digits at the end. In
  // claude-20250514 the prefix takes the hyphen with it, so the digits stay.
  for (const auto& c : cases) EXPECT_EQ(short_model_name(c.model), c.text) << c.model.value_or("(none)");
}

TEST(RenderTable, AlignsAndTrimsLines) {
  EXPECT_EQ(render_table({"ID"}, {{"abc"}, {"a"}}), (std::vector<std::string>{"ID", "abc", "a"}));
  // Columns stand two spaces apart, and the padding at a line's end is removed.
  EXPECT_EQ(render_table({"A", "B"}, {{"x", ""}}), (std::vector<std::string>{"A  B", "x"}));
  // Widths count terminal columns; cells past the headers are ignored; short rows end early.
  EXPECT_EQ(render_table({"NAME", "N"}, {{"\u00e9t\u00e9", "1", "ignored"}, {"long name"}, {}}),
            (std::vector<std::string>{"NAME       N", "\u00e9t\u00e9        1", "long name", ""}));
  // The cell's trailing space counts, so the first column is four wide; the empty cell is padded
  // because another follows.
  EXPECT_EQ(render_table({"X", "Y", "Z"}, {{"a b ", "", "c"}}), (std::vector<std::string>{"X     Y  Z", "a b      c"}));
  // A CJK or full-width character takes two columns, a combining mark none.
  EXPECT_EQ(render_table({"N", "X"}, {{"漢字", "1"}, {"Ａb", "2"}, {"é", "3"}}),
            (std::vector<std::string>{"N     X", "漢字  1", "Ａb   2", "é     3"}));
}

TEST(TerminalRequests, HyperlinkAndClipboard) {
  EXPECT_EQ(hyperlink("http://w/s/a", "text"), "\x1b]8;;http://w/s/a\x1b\\text\x1b]8;;\x1b\\");
  // A target cannot end the sequence early.
  EXPECT_EQ(hyperlink("http://w/\x1b\\\x07x", "t"), "\x1b]8;;http://w/\\x\x1b\\t\x1b]8;;\x1b\\");

  output::RecordingTerminal piped;
  EXPECT_FALSE(copy_to_clipboard(piped, "http://w/s/a"));
  EXPECT_EQ(piped.written, "");

  output::RecordingTerminal terminal;
  terminal.stdout_terminal = true;
  EXPECT_TRUE(copy_to_clipboard(terminal, "hi!"));
  // OSC 52 carries the text in Base64: "hi!" becomes aGkh.
  EXPECT_EQ(terminal.written, "\x1b]52;c;aGkh\x07");

  terminal.write_failure = std::make_error_code(std::errc::broken_pipe);
  EXPECT_FALSE(copy_to_clipboard(terminal, "hi!"));
}

}  // namespace
}  // namespace vantrel::commands::sessions::format
