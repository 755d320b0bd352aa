#pragma once

// The small text helpers of the session commands: time windows, durations, ages, counts, model
// names, cutting, aligned tables, and the terminal's hyperlinks and clipboard.
//
// All but copy_to_clipboard are pure: the caller passes the current time, nothing reads a clock,
// the environment or the terminal, and nothing fails. None adds colour: callers colour whole
// lines or cells after the widths are measured. Characters are code points, not bytes; table
// columns are measured in terminal columns (a CJK or full-width character takes two), so table
// cells must hold no escapes.
//
//   auto since = format::parse_since("7d", now);             // one week before now
//   format::format_duration(row.started_at, row.ended_at);    // "1h02m"
//   for (const std::string& line : format::render_table({"ID", "STATE"}, rows)) …

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/date_time.hpp"
#include "output/terminal_escapes.hpp"

namespace vantrel::commands::sessions::format {

using Instant = json::DateTime;

// The start of a window given as "7d", "24h", "2w" (a signed decimal count, lower-case unit: now
// minus the span, keeping now's time of day and fraction; a negative count lies after now) or as
// a date "YYYY-MM-DD" (00:00:00 UTC of that day). White space around the text is ignored.
// Nothing for anything else, and for a span whose start would fall outside the years 0000 to
// 9999 (the count does not fit), so that no arithmetic ever overflows.
std::optional<Instant> parse_since(std::string_view text, const Instant& now);

// Elapsed time from start to end: "59s", "1m", "1h00m", "1d2h"; "-" when either is missing or
// the end lies before the start.
std::string format_duration(const std::optional<Instant>& start, const std::optional<Instant>& end);

// Age of an instant: "just now", "5m ago", "3h ago", "13d ago"; from 14 days on, and for an
// instant after now, its UTC date "YYYY-MM-DD".
std::string relative_time(const Instant& instant, const Instant& now);

// "999", "12.3k" (up to 999,999, so "1000.0k" at the top), "1.5M".
std::string format_tokens(std::uint64_t count);

// At most `max_characters` characters: a longer text keeps its first max_characters - 1 and "…".
std::string truncate(std::string_view text, std::size_t max_characters);

// "claude-sonnet-4-20250514" -> "sonnet-4": without the "claude-" prefix and a trailing
// "-" and eight-digit date; "-" when there is no model.
std::string short_model_name(const std::optional<std::string>& model);

// One line per row, the headers first, columns padded to their widest cell (in terminal columns)
// plus two blanks, no
// trailing white space. Cells beyond the number of headers are ignored; a short row ends early.
std::vector<std::string> render_table(const std::vector<std::string>& headers,
                                      const std::vector<std::vector<std::string>>& rows);
// One line of such a table, given the column widths.
std::string render_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths);

// The UTC date of an instant, "YYYY-MM-DD".
std::string utc_date(const Instant& instant);

using output::copy_to_clipboard;
using output::hyperlink;

}  // namespace vantrel::commands::sessions::format
