/*
 * Finds the agent's transcripts on disk and condenses one file into an ImportedConversation.
 * Scanning and id lookup both go through list_transcripts, so they accept the same files.
 * parse_transcript_file reads fixed-size chunks, joins them into lines and hands each to add_line,
 * which parses it and feeds a Condenser. The Condenser holds the running state of one file and
 * relies on file order: first and last values, and the pairing of subagent calls with their
 * results, depend on it. Its finish comes last, because it moves that state out.
 */
#include "commands/sessions/transcript_import.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "commands/sessions/transcript_date.hpp"
#include "config/directories.hpp"
#include "output/debug_log.hpp"
#include "redact/redact_secrets.hpp"
#include "runtime/unique_fd.hpp"
#include "session/cost_estimate.hpp"
#include "text/utf8.hpp"

namespace vantrel::commands::sessions::session_import {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using types::api::ImportedConversation;
using types::api::ImportedSubagent;

constexpr std::string_view kComponent = "IMPORT";
constexpr std::string_view kExtension = ".jsonl";
// A subagent's result is read for its token total alone, so this share of the total is booked as
// input and the remainder as output.
constexpr double kSubagentInputShare = 0.3;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A transcript file's name without ".jsonl", when the entry is one: a UTF-8 name ending in
// ".jsonl" that does not start with "agent-".
std::optional<std::string> transcript_stem(const fs::path& name) {
  const std::string text = name.string();
  if (!text::is_valid_utf8(text) || !text.ends_with(kExtension) || text.starts_with("agent-")) return std::nullopt;
  return text.substr(0, text.size() - kExtension.size());
}

// A transcript with its modification time; `modified` is empty when the time could not be read,
// which the date filter and the sort both have to allow for.
struct Listed {
  fs::path path;
  std::optional<std::chrono::sys_seconds> modified;
};

std::optional<std::chrono::sys_seconds> modified_at(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // Rounded down to whole seconds so that it compares directly with the `since` bound.
  return std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time));
}

// The transcript files of one project directory, in listing order; none when it cannot be listed.
std::vector<Listed> list_transcripts(const fs::path& directory) {
  std::vector<Listed> found;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    if (!transcript_stem(entry.path().filename())) continue;
    std::error_code type_ec;
    // A failing type check yields false, so an entry such as a dangling link is skipped without
    // ending the listing.
    if (!entry.is_regular_file(type_ec)) continue;  // follows links
    found.push_back({entry.path(), modified_at(entry.path())});
  }
  return found;
}

// Turns each dash into a slash: "-home-me-app" becomes "/home/me/app". The mapping cannot be
// reversed for names that hold dashes themselves, so the caller keeps the directory name next to
// the result.
std::string project_path_of(std::string dir_name) {
  std::replace(dir_name.begin(), dir_name.end(), '-', '/');
  return dir_name;
}

// Compares against the room left before adding, since the sum itself would wrap: with a =
// UINT64_MAX - 5, b = 5 still adds up and b = 6 gives UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// Stops at the maximum instead of wrapping to 0, which finish would read as a file without turns.
void count_one(std::uint32_t& counter) {
  if (counter != UINT32_MAX) ++counter;
}

// The caller must pass an object. A missing, negative, fractional or non-numeric value counts as
// 0, so an odd usage entry adds nothing rather than failing the import.
std::uint64_t unsigned_field(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return 0;
  return found->get<std::uint64_t>();
}

// Returns a pointer into `object`, valid only while that JSON value lives and is unchanged;
// callers copy what they keep. Null covers a non-object, a missing key and a value that is no
// string, so callers can pass array elements unchecked.
const std::string* string_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The first `characters` code points of valid UTF-8 text.
std::string cut_characters(std::string text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the character before them and are not counted. The
    // cut falls on the lead byte of the first character too many: "aéb" cut to 2 counts "a" and
    // "é", then stops at index 3, keeping the three bytes of "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == characters) {
      text.resize(i);
      break;
    }
  }
  return text;
}

// Redacted first, then cut, so that a cut never leaves the start of a credential that no rule
// recognises any more.
std::string redact_then_cut(std::string_view text, std::size_t characters) {
  return cut_characters(redact::redact_secrets(text), characters);
}

// Token sums for one model name, fed once per message and priced together in finish.
struct ModelTotals {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_creation = 0;
};

// A subagent call seen in an assistant record whose result has not been read yet.
struct OpenTask {
  std::string agent_type;
  std::optional<std::string> started_at;
};

// A user record the agent wrote itself: a background task's report, a built-in command's lines,
// a compaction summary or another meta record. None is the user's prompt.
bool reported_by_the_agent(const Json& record, const Json& content) {
  // Only a literal true counts; a flag that is absent, false or of another type leaves the
  // decision to the checks below.
  for (const char* flag : {"isMeta", "isCompactSummary"}) {
    const auto found = record.find(flag);
    if (found != record.end() && found->is_boolean() && found->get<bool>()) return true;
  }
  const auto origin = record.find("origin");
  if (origin != record.end() && origin->is_object()) {
    const std::string* kind = string_field(*origin, "kind");
    // An origin without a string "kind" proves nothing and falls through to the text check.
    if (kind && *kind != "human") return true;
  }
  // The tags are looked for in plain string content only; content given as an array of blocks is
  // not searched.
  if (!content.is_string()) return false;
  const std::string& text = content.get_ref<const std::string&>();
  // Matched at the very start of the text, so a prompt that merely quotes one of these tags
  // further on still counts as the user's.
  for (std::string_view tag : {"<task-notification>", "<local-command-", "<command-name>", "<command-message>"}) {
    if (text.starts_with(tag)) return true;
  }
  return false;
}

// The state of one file while its records are read.
class Condenser {
 public:
  void add(const Json& record);
  // Call once, after the last record: it moves the collected values out. Returns none when the
  // file holds nothing worth importing.
  std::optional<ImportedConversation> finish(std::string agent_session_id);

 private:
  void assistant(const Json& record, const Json& message);
  void tool_result(const Json& record, const Json& result);

  std::optional<std::string> started_;
  std::optional<std::string> ended_;
  std::optional<std::string> branch_;
  std::optional<std::string> prompt_;
  // The first model named in the file; it also prices the subagents, whose own model is not read.
  std::optional<std::string> model_;
  std::optional<std::string> summary_;  // as read; redacted and cut at the end
  std::uint32_t turns_ = 0;
  std::uint32_t tool_calls_ = 0;
  std::uint32_t compactions_ = 0;
  std::map<std::string, ModelTotals> models_;
  // Message ids already counted, so that repeated lines of one message do not add its usage again.
  std::unordered_set<std::string> messages_seen_;
  // Keyed by the tool call's id. Entries still here at the end of the file are not reported.
  std::map<std::string, OpenTask> open_tasks_;
  std::vector<ImportedSubagent> subagents_;
};

void Condenser::add(const Json& record) {
  if (!record.is_object()) return;
  if (const std::string* timestamp = string_field(record, "timestamp")) {
    // Any record with a timestamp widens the span, whatever its type. Values are taken in file
    // order and not compared, so the end is the last one read, not necessarily the latest.
    if (!started_) started_ = *timestamp;
    ended_ = *timestamp;
  }
  const std::string* type_field = string_field(record, "type");
  const std::string_view type = type_field ? std::string_view(*type_field) : std::string_view();
  // The first branch wins: a later switch of branch within the session does not change it.
  if (!branch_) {
    if (const std::string* branch = string_field(record, "gitBranch")) branch_ = *branch;
  }
  if (type == "system") {
    const std::string* subtype = string_field(record, "subtype");
    if (subtype && *subtype == "compact_boundary") count_one(compactions_);
  } else if (type == "summary") {
    // Each summary replaces the one before, so the last in the file is the one imported.
    if (const std::string* summary = string_field(record, "summary")) summary_ = *summary;
  } else if (type == "assistant") {
    const auto message = record.find("message");
    if (message != record.end() && message->is_object()) {
      assistant(record, *message);
    } else {
      // Without a message object there is no id to compare, so the record counts as a turn of its
      // own.
      count_one(turns_);
    }
  }
  if (type != "user") return;
  const auto message = record.find("message");
  const Json* content = nullptr;
  if (message != record.end() && message->is_object()) {
    const auto found = message->find("content");
    if (found != message->end()) content = &*found;
  }
  // Runs for each user record until one yields text, which skips records holding nothing but tool
  // results and finds the first real prompt after them.
  if (!prompt_ && content && !reported_by_the_agent(record, *content)) {
    const std::string* text = nullptr;
    if (content->is_string()) {
      text = content->get_ptr<const std::string*>();
    } else if (content->is_array()) {
      for (const Json& block : *content) {
        const std::string* block_type = string_field(block, "type");
        if (block_type && *block_type == "text") {
          text = string_field(block, "text");
          // Only the first text block is considered, even when it is empty.
          break;
        }
      }
    }
    // An empty text leaves `prompt_` unset, so that a later user record can still supply it.
    if (text && !text->empty()) prompt_ = redact_then_cut(*text, initial_prompt_characters);
  }
  // Checked whether or not this record gave the prompt, because results of tool calls arrive in
  // user records too.
  const auto result = record.find("toolUseResult");
  if (result != record.end()) tool_result(record, *result);
}

void Condenser::assistant(const Json& record, const Json& message) {
  // The agent writes one line per content block, each repeating its message's id and usage:
  // the message counts once.
  const std::string* id = string_field(message, "id");
  // A message without an id cannot be recognised again, so each of its lines counts. With an id,
  // three lines that each repeat 500 output tokens add one turn and 500 tokens, not 1500.
  const bool first_line = !id || messages_seen_.insert(*id).second;
  if (first_line) count_one(turns_);
  const std::string* model = string_field(message, "model");
  if (model && !model_) model_ = *model;
  if (first_line && model) {
    const auto usage = message.find("usage");
    if (usage != message.end() && usage->is_object()) {
      ModelTotals& totals = models_[*model];
      totals.input = saturating_add(totals.input, unsigned_field(*usage, "input_tokens"));
      totals.output = saturating_add(totals.output, unsigned_field(*usage, "output_tokens"));
      totals.cache_read = saturating_add(totals.cache_read, unsigned_field(*usage, "cache_read_input_tokens"));
      totals.cache_creation =
          saturating_add(totals.cache_creation, unsigned_field(*usage, "cache_creation_input_tokens"));
    }
  }
  const auto content = message.find("content");
  if (content == message.end() || !content->is_array()) return;
  // Runs for repeated lines as well, unlike the usage above: each line carries a different content
  // block, so skipping them would lose tool calls.
  for (const Json& block : *content) {
    const std::string* block_type = string_field(block, "type");
    if (!block_type || *block_type != "tool_use") continue;
    count_one(tool_calls_);
    const std::string* name = string_field(block, "name");
    const std::string* tool_id = string_field(block, "id");
    // The call is already counted at this point; what follows is for subagent launches, which need
    // an id to be matched with their result.
    if (!name || (*name != "Task" && *name != "Agent") || !tool_id) continue;
    OpenTask task{.agent_type = "task", .started_at = std::nullopt};
    const auto input = block.find("input");
    if (input != block.end() && input->is_object()) {
      // "agent" takes precedence over "subagent_type". The second is looked up only when the first
      // is absent: an "agent" that is no string leaves the default "task".
      auto chosen = input->find("agent");
      if (chosen == input->end()) chosen = input->find("subagent_type");
      if (chosen != input->end() && chosen->is_string()) task.agent_type = chosen->get<std::string>();
    }
    if (const std::string* timestamp = string_field(record, "timestamp")) task.started_at = *timestamp;
    open_tasks_[*tool_id] = std::move(task);
  }
}

void Condenser::tool_result(const Json& record, const Json& result) {
  // Spares the search through the content for the common case of a tool result with no subagent
  // pending.
  if (open_tasks_.empty()) return;
  const auto message = record.find("message");
  if (message == record.end() || !message->is_object()) return;
  const auto content = message->find("content");
  if (content == message->end() || !content->is_array()) return;
  for (const Json& block : *content) {
    const std::string* block_type = string_field(block, "type");
    if (!block_type || *block_type != "tool_result") continue;
    const std::string* tool_use_id = string_field(block, "tool_use_id");
    if (!tool_use_id) continue;
    const auto task = open_tasks_.find(*tool_use_id);
    // Results of ordinary tools end here, since only subagent launches were recorded.
    if (task == open_tasks_.end()) continue;
    // A background launch is answered at once with the agent id and no token total: the
    // subagent is still running, so the call stays open (and is dropped at the end of the file).
    if (result.is_object() && result.contains("agentId") && !result.contains("totalTokens")) return;
    ImportedSubagent subagent;
    subagent.agent_type = redact::redact_secrets(task->second.agent_type);
    if (result.is_object()) {
      if (const std::string* agent_id = string_field(result, "agentId")) subagent.agent_id = *agent_id;
      const std::uint64_t total = unsigned_field(result, "totalTokens");
      // The input share is rounded down and the output takes the remainder, so the two still add
      // up to the total: 1001 tokens give 300 input and 701 output. A missing total reads as 0 and
      // gives 0 for both.
      subagent.input_tokens = static_cast<std::uint64_t>(static_cast<double>(total) * kSubagentInputShare);
      subagent.output_tokens = total > subagent.input_tokens ? total - subagent.input_tokens : 0;
      // "durationMs", or the real agent's "totalDurationMs".
      for (std::string_view key : {"durationMs", "totalDurationMs"}) {
        const auto duration = result.find(key);
        if (duration != result.end() && duration->is_number_unsigned()) {
          subagent.duration_seconds = static_cast<double>(duration->get<std::uint64_t>()) / 1000.0;
          break;
        }
      }
    }
    subagent.started_at = task->second.started_at;
    if (const std::string* timestamp = string_field(record, "timestamp")) subagent.ended_at = *timestamp;
    // Priced with the session's first model as known so far, and with no cache tokens, since the
    // result's total is not broken down by kind.
    subagent.estimated_cost_usd =
        session::estimate_cost_usd(model_ ? std::optional<std::string_view>(*model_) : std::nullopt,
                                   subagent.input_tokens, subagent.output_tokens, 0, 0);
    subagents_.push_back(std::move(subagent));
    // Closing the call means that a second result with the same id finds nothing and adds no
    // duplicate. It has to come after the last use of `task`, which the erase invalidates.
    open_tasks_.erase(task);
    return;
  }
}

std::optional<ImportedConversation> Condenser::finish(std::string agent_session_id) {
  ImportedConversation conversation;
  double cost = 0;
  for (const auto& [model, totals] : models_) {
    types::api::ModelTokenUsage usage{.input_tokens = totals.input,
                                      .output_tokens = totals.output,
                                      .cache_read_tokens = totals.cache_read,
                                      .cache_creation_tokens = totals.cache_creation,
                                      .cost_usd = std::nullopt};
    const std::optional<double> estimate =
        session::estimate_cost_usd(model, totals.input, totals.output, totals.cache_read, totals.cache_creation);
    // A model without a usable price keeps an empty cost but still contributes its tokens below,
    // so the session's cost can cover fewer tokens than its totals show.
    if (estimate && *estimate > 0) {
      usage.cost_usd = estimate;
      cost += *estimate;
    }
    conversation.input_tokens = saturating_add(conversation.input_tokens, totals.input);
    conversation.output_tokens = saturating_add(conversation.output_tokens, totals.output);
    conversation.cache_read_tokens = saturating_add(conversation.cache_read_tokens, totals.cache_read);
    conversation.cache_creation_tokens = saturating_add(conversation.cache_creation_tokens, totals.cache_creation);
    conversation.model_metrics.emplace(model, usage);
  }
  // Judged after the sums are built, since they are part of the test. A start time is required, so
  // a file without a single timestamp is dropped even if it has turns.
  if ((turns_ == 0 && conversation.input_tokens == 0) || !started_) return std::nullopt;
  conversation.agent_session_id = std::move(agent_session_id);
  conversation.started_at = std::move(*started_);
  conversation.ended_at = std::move(ended_);
  conversation.initial_prompt = std::move(prompt_);
  conversation.model = std::move(model_);
  // A cost of 0 is left unset, so that "no price known" is not reported as "free".
  if (cost > 0) conversation.estimated_cost_usd = cost;
  conversation.turns = turns_;
  conversation.tool_call_count = tool_calls_;
  conversation.compaction_count = compactions_;
  conversation.git_branch = std::move(branch_);
  // Redaction waits until here because earlier summaries are overwritten; doing it once covers the
  // one that is kept.
  if (summary_) conversation.summary = redact_then_cut(*summary_, summary_characters);
  conversation.subagents = std::move(subagents_);
  return conversation;
}

// Only these members of a record are looked at; the others (request shapes, file snapshots,
// attachments) are dropped while the line is read instead of being built.
bool wanted_member(std::string_view key) {
  // This list must match the top-level members the Condenser reads: one that is missing here looks
  // absent there, without any error.
  return key == "timestamp" || key == "type" || key == "gitBranch" || key == "subtype" || key == "summary" ||
         key == "message" || key == "toolUseResult" || key == "isMeta" || key == "isCompactSummary" || key == "origin";
}

void add_line(Condenser& condenser, std::string_view line) {
  // Trimming takes off the carriage return of a CRLF file as well, and a line of blanks alone is
  // ignored.
  const std::size_t first = line.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return;
  line = line.substr(first, line.find_last_not_of(" \t\r\n\f\v") - first + 1);
  // A stray byte (a prompt pasted from a file in another encoding) costs that character only,
  // not the record: the user's first prompt must not give way to a later report of the agent.
  std::string decoded;
  if (!text::is_valid_utf8(line)) {
    decoded = text::decode_utf8_lossy(line);
    // `line` now views `decoded`, which therefore has to outlive the parse below.
    line = decoded;
  }
  const Json::parser_callback_t keep = [](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is the record's own members, so nested keys such as those inside "message" are kept
    // whatever their name. Returning false for a key drops its value too.
    return !(event == Json::parse_event_t::key && depth == 1 && !wanted_member(parsed.get_ref<const std::string&>()));
  };
  const Json record = Json::parse(line.begin(), line.end(), keep, /*allow_exceptions=*/false);
  // A line that is not valid JSON, such as one cut off in the middle of a write, is skipped and
  // the rest of the file still counts.
  if (record.is_discarded()) return;
  condenser.add(record);
}

// Opens a transcript for reading: a regular file (links followed) that cannot block the reader.
runtime::UniqueFd open_regular(const fs::path& path, std::string& error) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal device from becoming the controlling one; both are then refused by the type check.
  runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.open()) {
    error = std::strerror(errno);
    return fd;
  }
  struct stat info {};
  // Checks the open descriptor rather than the path, so the answer is about the very file that
  // will be read, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return runtime::UniqueFd();
  }
  return fd;
}

}  // namespace

fs::path default_projects_root(const std::optional<fs::path>& home) {
  // Without a home directory the path is relative to the current directory.
  return home ? *home / ".claude" / "projects" : fs::path(".claude") / "projects";
}

TranscriptScan scan_transcripts(const std::optional<std::string>& path, const std::optional<std::string>& since) {
  return scan_transcripts(path, since, config::home_dir());
}

TranscriptScan scan_transcripts(const std::optional<std::string>& path, const std::optional<std::string>& since,
                                const std::optional<fs::path>& home) {
  const fs::path base = path ? fs::path(*path) : default_projects_root(home);
  output::debug_log(kComponent, "scanning {}", base.string());
  TranscriptScan scan;
  std::optional<std::chrono::sys_seconds> bound;
  if (since) {
    // The day converts to midnight UTC: for 2024-03-05 a file modified at 00:00:00 that day stays
    // and one from a second earlier goes. While `bound` is empty no file is filtered by time.
    if (const std::optional<std::chrono::sys_days> day = parse_calendar_date(*since)) bound = *day;
  }
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) {
    output::debug_logger::log_error(kComponent, fmt::format("cannot read {}: {}", base.string(), ec.message()));
    // An unreadable base gives an empty scan; the caller learns the reason from the log alone.
    return scan;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::error_code type_ec;
    if (!text::is_valid_utf8(name) || !entry.is_directory(type_ec)) continue;
    std::vector<Listed> listed = list_transcripts(entry.path());
    if (bound) {
      // A file whose time is unknown is kept, since it cannot be shown to be too old.
      std::erase_if(listed, [&](const Listed& file) { return file.modified && *file.modified < *bound; });
    }
    // Projects with nothing left after the filter do not appear in the scan at all.
    if (listed.empty()) continue;
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
      if (a.modified && b.modified) return *a.modified > *b.modified;
      // Newest first, with unknown times at the end. Two unknown times compare as equal, which
      // keeps the ordering consistent, and the stable sort leaves them in listing order.
      return a.modified.has_value() && !b.modified.has_value();
    });
    ProjectTranscripts project{.project_path = project_path_of(name), .dir_name = name, .files = {}};
    // Moves the paths out of `listed`, so this must follow the filter and the sort.
    for (Listed& file : listed) project.files.push_back(std::move(file.path));
    scan.total_files += project.files.size();
    scan.projects.push_back(std::move(project));
  }
  return scan;
}

std::optional<fs::path> resolve_transcript_id(std::string_view id) {
  std::string errors;
  // The overload called here only collects its message, which leaves the writing to stderr to this
  // one.
  std::optional<fs::path> found = resolve_transcript_id(id, config::home_dir(), &errors);
  if (!errors.empty()) {
    std::fwrite(errors.data(), 1, errors.size(), stderr);
    std::fflush(stderr);
  }
  return found;
}

std::optional<fs::path> resolve_transcript_id(std::string_view id, const std::optional<fs::path>& home,
                                              std::string* errors) {
  const std::size_t first = id.find_first_not_of(" \t\r\n\f\v");
  id = first == std::string_view::npos ? std::string_view() : id.substr(first);
  // For blank input the search returns npos, and adding 1 wraps to 0, so the id becomes empty and
  // fails the length check next.
  id = id.substr(0, id.find_last_not_of(" \t\r\n\f\v") + 1);
  if (id.size() < min_id_characters) return std::nullopt;
  // Runs before any directory is opened, so text that cannot begin a UUID costs no disk access.
  if (!std::all_of(id.begin(), id.end(), [](char c) { return is_hex(c) || c == '-'; })) return std::nullopt;
  const fs::path root = default_projects_root(home);
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  struct Match {
    fs::path path;
    std::string stem;
  };
  std::vector<Match> matches;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    for (Listed& file : list_transcripts(it->path())) {
      // Always holds a value: list_transcripts keeps only names for which transcript_stem
      // succeeded.
      std::string stem = *transcript_stem(file.path.filename());
      if (stem.starts_with(id)) matches.push_back({std::move(file.path), std::move(stem)});
    }
  }
  if (matches.empty()) return std::nullopt;
  if (matches.size() == 1) return matches.front().path;
  for (const Match& match : matches) {
    // A full id wins over longer names that merely begin with it. If several projects hold the
    // same name, the first one listed is returned.
    if (match.stem == id) return match.path;
  }
  if (errors) {
    *errors += fmt::format("Ambiguous transcript ID '{}' matches {} files:\n", id, matches.size());
    for (const Match& match : matches) *errors += fmt::format("  {}\n", match.stem);
  }
  return std::nullopt;
}

bool is_agent_session_id(std::string_view name) {
  if (name.size() != 36) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The dashes of the 8-4-4-4-12 UUID form. Only the shape is tested, with hex digits of either
    // case; version and variant bits are not looked at.
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? name[i] != '-' : !is_hex(name[i])) return false;
  }
  return true;
}

std::optional<ImportedConversation> parse_transcript_file(const fs::path& path, std::size_t line_cap) {
  const std::string file_name = path.filename().string();
  const std::string stem = file_name.ends_with(kExtension) ? file_name.substr(0, file_name.size() - kExtension.size())
                                                           : path.stem().string();
  // The name becomes the session's id in the result, so a file named otherwise is refused before
  // it is opened.
  if (!is_agent_session_id(stem)) {
    output::debug_log(kComponent, "skipping non-UUID filename: {}", file_name);
    return std::nullopt;
  }
  std::string open_error;
  const runtime::UniqueFd fd = open_regular(path, open_error);
  if (!fd.open()) {
    output::debug_logger::log_error(kComponent, fmt::format("cannot open {}: {}", path.string(), open_error));
    return std::nullopt;
  }
  Condenser condenser;
  std::string line;
  bool oversized = false;
  char buffer[read_buffer_bytes];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so nothing is lost by trying again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // A failing read is not retried: the file ends here with what was read.
      output::debug_log(kComponent, "read error in {}: {}", path.string(), std::strerror(errno));
      break;
    }
    if (got == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const std::size_t feed = chunk.find('\n');
      // Without a line feed `feed` is npos and the piece is the whole rest of the chunk; it waits
      // in `line` for the next read to complete it.
      const std::string_view piece = chunk.substr(0, feed);
      if (!oversized) {
        // Tested before appending, so `line` never grows past the cap: with a cap of 10, 8 bytes
        // held and a piece of 3 drop the line. The flag then discards further pieces up to the
        // next line feed, and the memory is released at once.
        if (line.size() + piece.size() > line_cap) {
          oversized = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(piece);
        }
      }
      if (feed == std::string_view::npos) break;
      chunk.remove_prefix(feed + 1);
      if (oversized) {
        output::debug_log(kComponent, "skipping oversized line (>{}B) in {}", line_cap, path.string());
        // The line feed ends the dropped line, so reading resumes normally with the next one.
        oversized = false;
      } else {
        add_line(condenser, line);
      }
      line.clear();
    }
  }
  // The last line may lack a line feed and is still pending here; it gets the same treatment as
  // the others.
  if (oversized) {
    output::debug_log(kComponent, "skipping oversized line (>{}B) in {}", line_cap, path.string());
  } else if (!line.empty()) {
    add_line(condenser, line);
  }
  return condenser.finish(stem);
}

}  // namespace vantrel::commands::sessions::session_import
