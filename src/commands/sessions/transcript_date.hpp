#pragma once

// The calendar dates that `sessions import --since` takes: "YYYY-MM-DD".

#include <chrono>
#include <optional>
#include <string_view>

namespace vantrel::commands::sessions::session_import {

// The day of a date "YYYY-MM-DD" (four-digit year, month and day of one or two digits, a real
// date); none for anything else, surrounding blanks included.
std::optional<std::chrono::sys_days> parse_calendar_date(std::string_view text);

}  // namespace vantrel::commands::sessions::session_import
