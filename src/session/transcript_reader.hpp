#pragma once
// The agent's transcript (one JSON record per line, appended while the session runs) read from a
// byte offset, and every new record turned into transcript turns and subagent signals, with the
// offset where the next read starts. The transcript streamer reads the main transcript this way
// every cycle, and whole subagent transcripts from offset 0.
//
//   session::PendingSubagentTasks pending;
//   Result<session::IncrementalRead> read = session::read_incremental(path, offset, pending, mode);
//   if (read) offset = read->offset;   // a failed read leaves the caller's offset as it was
//
// Lines are consumed once complete: blank lines, lines that are not UTF-8 or not JSON, records of
// types nothing is made of, and lines over the line cap (logged under "INCREMENTAL") yield
// nothing. An unfinished last line is left for the next read. Files are opened through the
// checked opener (session/transcript_file.hpp), at every read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "session/agent_files.hpp"
#include "types/api/transcript_upload.hpp"

namespace vantrel::session {

inline constexpr std::size_t transcript_read_buffer_bytes = 8'192;
inline constexpr std::uint64_t max_transcript_line_bytes = 10'485'760;
inline constexpr std::size_t max_turn_content_bytes = 50'000;

// How much content the parser keeps: Minimal keeps no content and no raw line; Full and Standard
// keep both.
enum class TranscriptCapture { Full, Standard, Minimal };

// "full" → Full, "minimal" → Minimal, anything else or none → Standard.
TranscriptCapture capture_mode_from_setting(const std::optional<std::string>& setting);

// The turns and signals are the upload's own rows (types/api/transcript_upload.hpp).
using types::api::SubagentSignal;
using types::api::TranscriptTurn;

struct PendingSubagentTask {
  std::string agent_type;
  std::optional<std::string> task_name;
  std::optional<std::string> started_at;

  bool operator==(const PendingSubagentTask&) const = default;
};

// Subagent calls whose start was seen and whose completion was not, by tool-use id; with the ids
// of the last assistant messages whose usage a turn already carries. The agent writes one line per
// content block of a message and repeats the message's usage on each: a message's usage is counted
// once, whichever of its blocks comes first (its text block when a line holds several).
struct PendingSubagentTasks : std::map<std::string, PendingSubagentTask> {
  using std::map<std::string, PendingSubagentTask>::map;
  // Whether `message_id` was not counted yet; notes it. Remembers the last 256 ids.
  bool count_message_once(const std::string& message_id);
  std::vector<std::string> counted_message_ids;
};

struct IncrementalRead {
  std::vector<TranscriptTurn> turns;
  std::vector<SubagentSignal> signals;
  std::uint64_t offset = 0;
};

struct IncrementalReadOptions {
  std::uint64_t max_line_bytes = max_transcript_line_bytes;
  HomeLookup home = process_home();
};

// Reads the complete lines after `offset`. Failures (Io) are only those of opening, inspecting
// and positioning the file; a path where nothing exists gives Io with ENOENT (io_code()), and a
// file the checked opener refuses gives Io with its text. The pending map is updated in place.
Result<IncrementalRead> read_incremental(const std::filesystem::path& path, std::uint64_t offset,
                                         PendingSubagentTasks& pending, TranscriptCapture mode,
                                         const IncrementalReadOptions& options = {});

// Appends what one record yields. `line` is the record's trimmed text, kept as raw_jsonl.
void parse_transcript_record(const nlohmann::json& record, PendingSubagentTasks& pending, TranscriptCapture mode,
                             std::vector<TranscriptTurn>& turns, std::vector<SubagentSignal>& signals,
                             std::string_view line);

// Parts of one streamed assistant message that follow each other in `turns` become the last of
// them (tool calls excepted), keeping the message's token count.
std::vector<TranscriptTurn> merge_streamed_parts(std::vector<TranscriptTurn> turns);

// Compact JSON with keys in ascending byte order, redacted, then cut as truncate_content; a value
// that cannot be written gives "".
std::string tool_input_text(const nlohmann::json& value);
std::optional<std::string> task_agent_type(const nlohmann::json& input);
std::optional<std::string> task_description(const nlohmann::json& input);
// The longest prefix of at most 50,000 bytes that ends on a character boundary.
std::string truncate_content(std::string_view text);

// Content and raw line of the turn through redact_secrets, once.
void redact_turn(TranscriptTurn& turn);

}  // namespace vantrel::session
