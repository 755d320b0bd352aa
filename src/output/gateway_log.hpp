#pragma once

#include <filesystem>
#include <optional>

#include "output/local_time.hpp"
#include "output/log_file.hpp"

namespace vantrel::output {

// Removes "gateway-*.log" files in `logs_dir` last modified more than 7 days before `now`.
// "gateway-latest.log" is kept; every error is ignored.
void remove_old_gateway_logs(const std::filesystem::path& logs_dir, TimePoint now);

// Opens a new gateway log in `logs_dir` (created with its parents): clears out old logs,
// writes the header lines, points "gateway-latest.log" at it and announces its path on
// stderr. debug_logger::init_gateway_log() calls this for ~/.vantrel/logs.
std::optional<LogFile> open_gateway_log(const std::filesystem::path& logs_dir, const Clock& clock);

}  // namespace vantrel::output
