/*
 * Reads a JSONL transcript onwards from a byte offset and turns its lines into turns and subagent
 * signals. read_incremental cuts the file into lines, take_line parses each one, and
 * parse_transcript_record passes it by type to the user or assistant parser, which append to
 * shared vectors. PendingSubagentTasks carries state from line to line and between reads: a
 * tool_use block opens an entry, a later tool_result with the same id closes it, and ids of
 * messages already counted are kept there. Tool contents are redacted while parsing, everything
 * else in redact_turn.
 */
#include "session/transcript_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "output/debug_log.hpp"
#include "redact/redact_secrets.hpp"
#include "session/json_members.hpp"
#include "session/transcript_file.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::session {

namespace {

using Json = nlohmann::json;

std::optional<std::string> optional_string(const Json& object, const char* key) {
  const std::string* value = json_string_member(object, key);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

// A non-negative integer member; a negative, fractional or other value counts as absent.
std::optional<std::uint64_t> optional_count(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // The JSON library stores parsed non-negative integers as unsigned, so this branch meets
  // negatives and values built in code from signed integers. Without the sign test, -1 would turn
  // into a huge count.
  if (found->is_number_integer()) {
    const std::int64_t value = found->get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

bool is_subagent_tool(const std::string& name) {
  return name == "Task" || name == "Agent";
}

// A tool's content: redacted before it is cut, so a cut never leaves part of a credential that no
// rule matches any more.
std::string tool_content(std::string_view text) {
  return truncate_content(redact::redact_secrets(text));
}

// Text and image parts are joined with line feeds before redaction: text "a", an image and text
// "b" give "a", "[image]" and "b" on three lines. `any` is kept apart from joined.empty() so that
// an empty first text still gets its separator. An array with no usable part gives none, not an
// empty string.
std::optional<std::string> tool_result_content(const Json& content) {
  if (content.is_string()) return tool_content(content.get_ref<const std::string&>());
  if (!content.is_array()) return std::nullopt;
  std::string joined;
  bool any = false;
  for (const Json& part : content) {
    const std::string* type = json_string_member(part, "type");
    if (!type) continue;
    std::string_view piece;
    if (*type == "text") {
      const std::string* text = json_string_member(part, "text");
      if (!text) continue;
      piece = *text;
    } else if (*type == "image") {
      piece = "[image]";
    } else {
      continue;
    }
    if (any) joined += '\n';
    joined += piece;
    any = true;
  }
  if (!any) return std::nullopt;
  return tool_content(joined);
}

// The subagent completion that a user record carrying "toolUseResult" may report.
void match_completion(const Json& record, const Json& message, PendingSubagentTasks& pending,
                      const std::optional<std::string>& timestamp, std::vector<SubagentSignal>& signals) {
  // Indexing a const JSON object with an absent key is undefined, so the caller must have checked
  // that "toolUseResult" is there.
  const Json& result = record["toolUseResult"];
  std::uint64_t total = 0;
  std::optional<std::string> agent_id;
  if (result.is_object()) {
    agent_id = optional_string(result, "agentId");
    const std::optional<std::uint64_t> tokens = optional_count(result, "totalTokens");
    // The agent answers a background launch at once with the agent id and no token total: the
    // subagent is still running.
    if (agent_id && !result.contains("totalTokens")) return;
    // A "totalTokens" that is present but not a count still means completion, with a total of 0.
    // So does a result that is not an object, which also leaves the agent id absent.
    total = tokens.value_or(0);
  }
  const Json* content = message.is_object() && message.contains("content") ? &message["content"] : nullptr;
  if (!content || !content->is_array()) return;
  for (const Json& element : *content) {
    const std::string* type = json_string_member(element, "type");
    if (!type || *type != "tool_result") continue;
    const std::string* id = json_string_member(element, "tool_use_id");
    if (!id) continue;
    auto found = pending.find(*id);
    // Results of ordinary tools arrive here too; only ids that parse_assistant entered as subagent
    // launches are in the map.
    if (found == pending.end()) continue;
    SubagentSignal signal;
    signal.type = "complete";
    signal.tool_use_id = *id;
    signal.agent_type = found->second.agent_type;
    signal.task_name = found->second.task_name;
    signal.started_at = found->second.started_at;
    signal.agent_id = agent_id;
    signal.ended_at = timestamp;
    // A provisional split, since the record gives only a total: 1001 tokens become 300 input and
    // 701 output. Output is the remainder, so the two add up to the total. read_incremental
    // replaces both when the subagent's own transcript can be read.
    const auto input = static_cast<std::uint64_t>(static_cast<double>(total) * 0.3);
    signal.input_tokens = input < total ? input : total;
    signal.output_tokens = total - *signal.input_tokens;
    // The entry is erased only after its fields were copied, because `found` is invalid
    // afterwards. With it gone, a repeated result for the same id reports no second completion.
    // The return below limits a record to one completion, as its single "toolUseResult" describes
    // one.
    pending.erase(found);
    signals.push_back(std::move(signal));
    return;
  }
}

// What the turns of one line have in common. It holds references and a view into the caller's
// data, so it must not outlive the call that parses the record; make() copies what a turn keeps.
// The parsers copy the base in order to set `index` for each block.
struct TurnBase {
  const std::optional<std::string>& timestamp;
  const std::optional<std::string>& uuid;
  std::string_view line;
  TranscriptCapture mode;
  std::optional<std::uint32_t> index;

  TranscriptTurn make(std::string role, std::string content_type, std::optional<std::string> content) const {
    TranscriptTurn turn;
    turn.role = std::move(role);
    turn.content_type = std::move(content_type);
    // Minimal capture drops the text and the raw line but keeps role, type, time and ids, so turns
    // can still be counted and ordered. In the other modes every turn of a line gets its own copy
    // of the whole line.
    if (mode != TranscriptCapture::Minimal) {
      turn.content = std::move(content);
      turn.raw_jsonl = std::string(line);
    }
    turn.occurred_at = timestamp;
    turn.uuid = uuid;
    turn.raw_jsonl_index = index;
    return turn;
  }
};

void parse_user(const Json& record, const Json& message, PendingSubagentTasks& pending, const TurnBase& base,
                std::vector<TranscriptTurn>& turns, std::vector<SubagentSignal>& signals) {
  // The completion is matched in addition to the turns below; the same tool_result block still
  // yields its own turn.
  if (record.contains("toolUseResult")) match_completion(record, message, pending, base.timestamp, signals);
  if (!message.is_object()) return;
  auto content = message.find("content");
  if (content == message.end()) return;
  if (content->is_string()) {
    turns.push_back(base.make("user", "text", content->get<std::string>()));
    return;
  }
  if (!content->is_array()) return;
  // The index tells turns from the same line apart and is left out when the line has a single
  // block.
  const bool several = content->size() > 1;
  TurnBase at = base;
  std::uint32_t index = 0;
  for (const Json& element : *content) {
    at.index = several ? std::optional<std::uint32_t>(index) : std::nullopt;
    // Advanced before any block is skipped, so the index is the block's position in the line, not
    // a count of turns. Blocks of text, image and text give turns with the indexes 0 and 2.
    ++index;
    const std::string* type = json_string_member(element, "type");
    if (!type) continue;
    if (*type == "tool_result") {
      std::optional<std::string> text;
      if (base.mode != TranscriptCapture::Minimal && element.contains("content"))
        text = tool_result_content(element["content"]);
      TranscriptTurn turn = at.make("tool_result", "tool_result", std::move(text));
      // For a result, tool_name holds the id of the tool use it answers, because the block is read
      // for its id and not for a name.
      turn.tool_name = optional_string(element, "tool_use_id");
      turns.push_back(std::move(turn));
    } else if (*type == "text") {
      turns.push_back(at.make("user", "text", optional_string(element, "text")));
    }
  }
}

// The message's usage goes on one of the turns a record gave (from `first` on): its text turn when
// it has one, else its first; and only when the message was not counted before.
void count_usage_once(std::vector<TranscriptTurn>& turns, std::size_t first, std::uint64_t sum,
                      const std::optional<std::string>& message_id, PendingSubagentTasks& pending) {
  // Leaving here before the id is noted matters: a line with no usage or no turns does not use up
  // its message, so a later line of the same message can still carry the count.
  if (sum == 0 || first >= turns.size()) return;
  // A message without an id cannot be recognised again, so its usage is counted on each line that
  // has it.
  if (message_id && !pending.count_message_once(*message_id)) return;
  std::size_t chosen = first;
  for (std::size_t at = first; at < turns.size(); ++at) {
    if (turns[at].role == "assistant" && turns[at].content_type == "text") {
      chosen = at;
      break;
    }
  }
  turns[chosen].token_count = sum;
}

void parse_assistant(const Json& message, PendingSubagentTasks& pending, const TurnBase& base,
                     std::vector<TranscriptTurn>& turns, std::vector<SubagentSignal>& signals) {
  if (!message.is_object()) return;
  const std::optional<std::string> message_id = optional_string(message, "id");
  const std::optional<std::string> model = optional_string(message, "model");
  std::uint64_t sum = 0;
  if (auto usage = message.find("usage"); usage != message.end()) {
    // Only these two members are added; cache token counts in the usage are left out. A member
    // that is absent or not a count adds 0.
    sum = saturating_add(optional_count(*usage, "input_tokens").value_or(0),
                         optional_count(*usage, "output_tokens").value_or(0));
  }
  auto content = message.find("content");
  if (content == message.end() || !content->is_array()) return;
  const bool several = content->size() > 1;
  TurnBase at = base;
  std::uint32_t index = 0;
  // `turns` already holds the turns of earlier lines, so this marks where the current record's
  // begin; the usage must not land on an older turn.
  const std::size_t first_turn = turns.size();
  for (const Json& element : *content) {
    at.index = several ? std::optional<std::uint32_t>(index) : std::nullopt;
    ++index;
    const std::string* type = json_string_member(element, "type");
    if (!type) continue;
    std::optional<TranscriptTurn> turn;
    if (*type == "thinking") {
      turn = at.make("assistant", "thinking", optional_string(element, "thinking"));
    } else if (*type == "tool_use") {
      const std::string name = optional_string(element, "name").value_or("");
      const Json* input = element.contains("input") ? &element["input"] : nullptr;
      std::optional<std::string> text;
      if (input && base.mode != TranscriptCapture::Minimal) text = tool_input_text(*input);
      turn = at.make("tool_call", "tool_use", std::move(text));
      turn->tool_name = name;
      const std::string* id = json_string_member(element, "id");
      // Without an id no later result could be matched to the launch, so no signal is sent and
      // nothing is kept pending. The tool_call turn is still recorded.
      if (is_subagent_tool(name) && id) {
        PendingSubagentTask task;
        task.agent_type = (input ? task_agent_type(*input) : std::nullopt).value_or("task");
        task.task_name = input ? task_description(*input) : std::nullopt;
        task.started_at = base.timestamp;
        SubagentSignal signal;
        signal.type = "start";
        signal.tool_use_id = *id;
        signal.agent_type = task.agent_type;
        signal.task_name = task.task_name;
        signal.started_at = task.started_at;
        // The signal above copies its fields from `task` first, since the task is moved into the
        // map here. An id seen again replaces the older entry and sends another start signal.
        pending.insert_or_assign(*id, std::move(task));
        signals.push_back(std::move(signal));
      }
    } else if (*type == "text") {
      const std::string* text = json_string_member(element, "text");
      // A blank text block gives no turn, but it has already used up its index.
      if (!text || text::trim_white_space(*text).empty()) continue;
      turn = at.make("assistant", "text", *text);
    }
    if (!turn) continue;
    turn->model = model;
    turn->message_id = message_id;
    turns.push_back(std::move(*turn));
  }
  count_usage_once(turns, first_turn, sum, message_id, pending);
}

// The bytes of one complete line (without its line feed) handed to the parser.
void take_line(std::string_view line, PendingSubagentTasks& pending, TranscriptCapture mode,
               std::vector<TranscriptTurn>& turns, std::vector<SubagentSignal>& signals) {
  // Lines that are not valid UTF-8, are blank or do not parse are dropped without an error. The
  // caller moves its offset past them all the same, so one bad line neither blocks the transcript
  // nor is tried again.
  if (!text::is_valid_utf8(line)) return;
  const std::string_view trimmed = text::trim_white_space(line);
  if (trimmed.empty()) return;
  // The last argument turns exceptions off: malformed JSON comes back as a discarded value, which
  // is tested next.
  Json record = Json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
  if (record.is_discarded()) return;
  parse_transcript_record(record, pending, mode, turns, signals, trimmed);
}

AppError io_error(int error) {
  return AppError::io(std::error_code(error, std::generic_category()));
}

// An agent id as the agent writes it ("a" and hex digits): anything else never names a file.
bool plain_agent_id(const std::string& id) {
  // With letters and digits only, the id cannot contribute a separator or a dot to the path built
  // from it. The cast is needed because isalnum is undefined for negative char values.
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The input and output tokens a subagent used, summed over its transcript's messages, each
// message once: the agent repeats a message's usage on the line of every content block. None
// when the transcript cannot be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> subagent_usage(const std::filesystem::path& main_transcript,
                                                                      const std::string& agent_id,
                                                                      const HomeLookup& home) {
  if (!plain_agent_id(agent_id)) return std::nullopt;
  // For a main transcript /p/abc.jsonl and the id a1f this gives /p/abc/subagents/agent-a1f.jsonl.
  const std::filesystem::path path =
      main_transcript.parent_path() / main_transcript.stem() / "subagents" / ("agent-" + agent_id + ".jsonl");
  Result<std::string> text = read_transcript(path, agent_transcript_size_limit, home);
  if (!text) return std::nullopt;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::set<std::string> counted;
  std::string_view rest = text.value();
  while (!rest.empty()) {
    // Without a further line feed the search gives npos, which min turns into the rest of the
    // text. A last line lacking its line feed is therefore parsed as well, and the bounded
    // remove_prefix then ends the loop.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const Json record = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!record.is_object() || !record.contains("message")) continue;
    const Json& message = record["message"];
    const std::string* id = json_string_member(message, "id");
    // The insert stands last in the chain, so an id is noted only once a usage was found with it;
    // an earlier line without usage does not hide a later one. The first usage seen for an id is
    // the one that counts.
    if (!id || !message.is_object() || !message.contains("usage") || !counted.insert(*id).second) continue;
    input = saturating_add(input, optional_count(message["usage"], "input_tokens").value_or(0));
    output = saturating_add(output, optional_count(message["usage"], "output_tokens").value_or(0));
  }
  // A readable transcript without any usage gives 0 and 0 rather than none, and these then replace
  // the estimated split.
  return std::pair{input, output};
}

}  // namespace

// True the first time an id is seen, and notes it. Only the last 256 ids are kept, oldest dropped
// first, which bounds both memory and the search. An id that has dropped out would be counted
// again, so this relies on the lines of one message lying close together.
bool PendingSubagentTasks::count_message_once(const std::string& message_id) {
  constexpr std::size_t remembered = 256;
  if (std::find(counted_message_ids.begin(), counted_message_ids.end(), message_id) != counted_message_ids.end())
    return false;
  if (counted_message_ids.size() >= remembered) counted_message_ids.erase(counted_message_ids.begin());
  counted_message_ids.push_back(message_id);
  return true;
}

TranscriptCapture capture_mode_from_setting(const std::optional<std::string>& setting) {
  if (setting == "full") return TranscriptCapture::Full;
  if (setting == "minimal") return TranscriptCapture::Minimal;
  // An unset setting compares unequal to both words, so it ends up here like any unknown value.
  // The comparison is exact: "Full" gives Standard.
  return TranscriptCapture::Standard;
}

std::string truncate_content(std::string_view text) {
  return std::string(text::utf8_prefix(text, max_turn_content_bytes));
}

std::string tool_input_text(const Json& value) {
  std::string written;
  try {
    // dump() throws when a string holds invalid UTF-8. The empty text returned then costs only
    // this input, while the tool call's turn is kept.
    written = value.dump();
  } catch (const Json::exception&) {
    return {};
  }
  return tool_content(written);
}

namespace {

// The first of two keys holding a string; the first key holding another type ends the search.
std::optional<std::string> first_string_of(const Json& input, const char* first, const char* second) {
  if (!input.is_object()) return std::nullopt;
  if (auto found = input.find(first); found != input.end()) {
    return found->is_string() ? std::optional<std::string>(found->get<std::string>()) : std::nullopt;
  }
  return optional_string(input, second);
}

}  // namespace

// "agent" wins when both keys are there. With {"agent": 5, "subagent_type": "x"} the result is
// none, and parse_assistant falls back to "task".
std::optional<std::string> task_agent_type(const Json& input) {
  return first_string_of(input, "agent", "subagent_type");
}

// The prompt stands in only when there is no "description" key at all; a null description gives
// none.
std::optional<std::string> task_description(const Json& input) {
  return first_string_of(input, "description", "prompt");
}

void parse_transcript_record(const Json& record, PendingSubagentTasks& pending, TranscriptCapture mode,
                             std::vector<TranscriptTurn>& turns, std::vector<SubagentSignal>& signals,
                             std::string_view line) {
  const std::string* type = json_string_member(record, "type");
  if (!type) return;
  const std::optional<std::string> timestamp = optional_string(record, "timestamp");
  const std::optional<std::string> uuid = optional_string(record, "uuid");
  // `base` refers to the two optionals above instead of copying them, so they have to stay alive
  // in this scope until the parsers return.
  const TurnBase base{timestamp, uuid, line, mode, std::nullopt};
  // A null value for records without "message". The parsers can then take a plain reference, and
  // they test for an object before using it.
  static const Json no_message;
  auto message = record.find("message");
  const Json& body = message == record.end() ? no_message : *message;
  if (*type == "user") {
    parse_user(record, body, pending, base, turns, signals);
  } else if (*type == "assistant") {
    parse_assistant(body, pending, base, turns, signals);
  } else if (*type == "system") {
    const std::string* subtype = json_string_member(record, "subtype");
    // A compaction boundary becomes a turn without content, marking its place among the others.
    if (subtype && *subtype == "compact_boundary") turns.push_back(base.make("system", "compaction", std::nullopt));
  }
}

// Collapses neighbouring assistant turns of one message and content type, keeping the latest. Two
// text turns of the same message, "Hel" and then "Hello", leave only "Hello". Turns without a
// message id are never merged, and a turn of another kind in between keeps two parts separate.
// Only turns of the same read are compared.
std::vector<TranscriptTurn> merge_streamed_parts(std::vector<TranscriptTurn> turns) {
  std::vector<TranscriptTurn> merged;
  merged.reserve(turns.size());
  for (TranscriptTurn& turn : turns) {
    if (!merged.empty()) {
      const TranscriptTurn& last = merged.back();
      if (turn.role == "assistant" && last.role == "assistant" && turn.message_id && last.message_id &&
          *turn.message_id == *last.message_id && turn.content_type == last.content_type &&
          turn.content_type != "tool_use") {
        // count_usage_once puts a message's usage on a single turn, often the earlier part.
        // Without this hand-over the count would vanish with the turn being replaced.
        if (!turn.token_count) turn.token_count = last.token_count;
        merged.back() = std::move(turn);
        continue;
      }
    }
    merged.push_back(std::move(turn));
  }
  return merged;
}

Result<IncrementalRead> read_incremental(const std::filesystem::path& path, std::uint64_t offset,
                                         PendingSubagentTasks& pending, TranscriptCapture mode,
                                         const IncrementalReadOptions& options) {
  bool missing = false;
  Result<OpenTranscript> opened = open_transcript_reporting_missing(path, std::nullopt, options.home, missing);
  if (!opened) {
    // Every failure leaves this function as an Io error. A missing file becomes ENOENT, so a
    // caller can tell it from a refusal, whose message is wrapped.
    if (missing) return io_error(ENOENT);
    if (opened.error().is(AppError::Kind::Io)) return opened.error();
    return AppError::io(opened.error().message());
  }
  IncrementalRead read;
  read.offset = offset;
  const std::uint64_t size = opened.value().size;
  // Nothing lies beyond the offset, so it is returned unchanged with no turns. The same happens
  // when the file is now shorter than the offset.
  if (offset >= size) return read;
  const int fd = opened.value().fd.get();
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return io_error(errno);

  std::vector<TranscriptTurn> turns;
  // Holds only the beginning of a line that runs over the end of a block.
  std::string line;
  bool skipping = false;            // discarding the rest of an oversized or unreadable line
  std::uint64_t position = offset;  // file position of the next byte read
  char buffer[transcript_read_buffer_bytes];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Skip the block that failed and the rest of its line; positions only grow, so a failure
      // that repeats ends the read at the end of the file.
      output::debug_log("INCREMENTAL", "read error at {} in {}: {}", position, path.string(),
                        std::error_code(errno, std::generic_category()).message());
      line.clear();
      skipping = true;
      position += sizeof buffer;
      if (position >= size || ::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
        read.offset = std::max<std::uint64_t>(position, size);
        break;
      }
      continue;
    }
    // A last line without its line feed is not parsed, and the offset stays at its start, so the
    // next read takes it whole. For "abc", a line feed and "de" read from 0, the offset ends at 4.
    if (got == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    position += static_cast<std::uint64_t>(got);
    while (!chunk.empty()) {
      const void* found = std::memchr(chunk.data(), '\n', chunk.size());
      const std::size_t end =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data()) : chunk.size();
      if (skipping) {
        if (!found) {
          chunk = {};
          break;
        }
        // The tail of the skipped line ends at this line feed; normal parsing resumes with the
        // byte after it.
        skipping = false;
        read.offset = position - (chunk.size() - end - 1);
        chunk.remove_prefix(end + 1);
        continue;
      }
      // A line reaches the cap when its bytes before the line feed are at least the cap.
      if (line.size() + end >= options.max_line_bytes) {
        output::debug_log("INCREMENTAL", "skipping oversized line (>{}B) in {}", options.max_line_bytes, path.string());
        line.clear();
        if (found) {
          read.offset = position - (chunk.size() - end - 1);
          chunk.remove_prefix(end + 1);
        } else {
          // The line's end is not in this block, so the blocks that follow are discarded up to the
          // next line feed. Since the cap is tested before anything is appended, `line` never
          // grows to max_line_bytes.
          skipping = true;
          chunk = {};
        }
        continue;
      }
      if (!found) {
        line.append(chunk);
        break;
      }
      std::string_view complete;
      // A line lying wholly within the block is parsed straight from the buffer; only one that
      // spans blocks is put together in `line`.
      if (line.empty()) {
        complete = chunk.substr(0, end);
      } else {
        line.append(chunk.substr(0, end));
        complete = line;
      }
      // `complete` may be a view of `line`, so the parsing has to come before the clear.
      take_line(complete, pending, mode, turns, read.signals);
      line.clear();
      // `position` is already past the whole block, so the bytes still unread after this line feed
      // are taken off. With 50 bytes read from offset 100, position is 150; a line feed at index
      // 19 leaves 30 bytes, giving 120.
      read.offset = position - (chunk.size() - end - 1);
      chunk.remove_prefix(end + 1);
    }
  }
  // An oversized line that has no line feed yet is consumed up to the end of the file.
  if (skipping) read.offset = std::max(read.offset, position);
  // A completed subagent's real figures, from its own transcript, rather than a split of its total.
  for (SubagentSignal& signal : read.signals) {
    // Completions without an agent id, or whose transcript cannot be read, keep the estimated
    // split from match_completion.
    if (signal.type != "complete" || !signal.agent_id) continue;
    if (auto used = subagent_usage(path, *signal.agent_id, options.home)) {
      signal.input_tokens = used->first;
      signal.output_tokens = used->second;
    }
  }
  // Merging waits until all lines are parsed, because the parts of one message can come from
  // several lines.
  read.turns = merge_streamed_parts(std::move(turns));
  return read;
}

void redact_turn(TranscriptTurn& turn) {
  // The flag makes a second call do nothing, so callers need not track which turns were already
  // handled.
  if (turn.redacted) return;
  // Tool contents were redacted when they were read, before they were cut.
  const bool tool_content_done = turn.content_type == "tool_result" || turn.content_type == "tool_use";
  if (turn.content && !tool_content_done) turn.content = redact::redact_secrets(*turn.content);
  // The raw line is JSON and must stay JSON: its string values are redacted, not its text.
  if (turn.raw_jsonl) turn.raw_jsonl = redact::redact_json_text(*turn.raw_jsonl);
  turn.redacted = true;
}

}  // namespace vantrel::session
