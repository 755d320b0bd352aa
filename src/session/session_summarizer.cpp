/*
 * Keeps a running summary of an agent session by feeding its transcript to a language model.
 * Commands arrive on a channel and one background task handles them in order; an update command
 * passes through the time, path, size and text checks before the model is called. The first
 * accepted answer covers the whole transcript, later ones the lines added since, with the earlier
 * result carried in the prompt. A changed result goes to the state shared with the caller, then to
 * the service and the event buffer when those have been set. The task's own fields need no lock,
 * because an update is finished before the next command is taken.
 */
#include "session/session_summarizer.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "output/debug_log.hpp"
#include "redact/redact_secrets.hpp"
#include "services/client/session_endpoints.hpp"
#include "session/haiku_service.hpp"
#include "session/jsonl_parser.hpp"
#include "session/transcript_file.hpp"
#include "text/rfc3339.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "types/api/agent_answers.hpp"
#include "types/api/session_requests.hpp"
#include "types/api/transcript_location.hpp"

namespace vantrel::session {
namespace {

constexpr std::string_view session_summarizer_log = "SESSION_SUMMARIZER";
// Compared with the byte size, while the next constant counts characters: text that fits in 120
// bytes is returned without any character counting.
constexpr std::size_t short_summary_bytes = 120;
constexpr std::size_t short_summary_characters = 120;
// The lowest index at which a space may end the short summary; an earlier one would throw away too
// much of the text.
constexpr std::size_t least_space_position = 81;
constexpr std::size_t original_task_characters = 500;
constexpr std::size_t logged_answer_characters = 120;
// The transcript read's cap, as for a subagent's.
constexpr std::uint64_t transcript_cap = std::uint64_t{50} << 20;

std::string join_lines(std::initializer_list<std::string_view> lines) {
  std::string joined;
  // A flag rather than a test for an empty result, so that a leading empty line keeps its newline:
  // {"", "a"} gives "\na".
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) joined += '\n';
    first = false;
    joined += line;
  }
  return joined;
}

// FNV-1a over the bytes and a final 0xFF; any 64-bit hash kept within this process will do.
std::uint64_t text_hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  auto feed = [&hash](unsigned char byte) {
    // The XOR comes before the multiplication, as FNV-1a requires; the product wraps modulo 2^64,
    // which is well defined for unsigned integers.
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (char c : text) feed(static_cast<unsigned char>(c));
  feed(0xFF);
  return hash;
}

// Whether the id can stand as a single path component. "../x" fails on its slash and ".." by name,
// so the id cannot climb out of the directory it is joined to, while "a..b" passes. A zero byte is
// refused because system calls would end the path there.
bool plain_component(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

std::optional<std::filesystem::path> process_cwd() {
  // With an error code, a working directory that has been removed yields none instead of an
  // exception in the task.
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return cwd;
}

struct ApiContext {
  std::string org_id;
  std::string service_session_id;
  std::shared_ptr<services::ApiClient> client;
};

struct Previous {
  std::optional<std::string> summary;
  std::vector<std::string> todos;
  std::optional<std::string> sentiment;
};

class Summarizer {
 public:
  Summarizer(runtime::Runtime& runtime, SummarizerOptions options, std::shared_ptr<SharedSummaryState> state)
      : runtime_(runtime), options_(std::move(options)), state_(std::move(state)) {}

  runtime::Task<void> run(runtime::Channel<SummarizerCommand>::Receiver commands) {
    output::debug_log(session_summarizer_log, "background task started");
    while (true) {
      std::optional<SummarizerCommand> next = co_await commands.receive();
      // An empty receive means the channel has ended, which stops the task just as Shutdown does.
      if (!next) co_return;
      if (std::holds_alternative<SummarizerCommand::Shutdown>(next->command)) {
        output::debug_log(session_summarizer_log, "shutting down");
        co_return;
      }
      if (auto* context = std::get_if<SummarizerCommand::SetApiContext>(&next->command)) {
        output::debug_log(session_summarizer_log, "API context set: session={}", context->service_session_id);
        // Replaces the whole context, so later summaries go to the new service session; a summary
        // published before this point is not sent again.
        api_ = ApiContext{context->org_id, context->service_session_id, context->client};
      } else if (auto* buffer = std::get_if<SummarizerCommand::SetEventBuffer>(&next->command)) {
        output::debug_log(session_summarizer_log, "event buffer wired up");
        buffer_ = buffer->buffer;
      } else if (auto* update = std::get_if<SummarizerCommand::Update>(&next->command)) {
        const std::string id = update->agent_session_id;
        co_await run_update(id);
      }
    }
  }

 private:
  std::chrono::steady_clock::time_point now() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
  }

  // Leaving at a check before the model call does not touch last_call_, so the next update may try
  // again at once. Every path after the call sets it, failures included, so a failing model is not
  // called more often than a working one.
  runtime::Task<void> run_update(std::string agent_session_id) {
    if (last_call_) {
      const auto current = now();
      // A clock that went backwards counts as too early. The cast drops fractions of a second, so
      // 9.9 seconds elapsed count as 9.
      if (current < *last_call_ ||
          std::chrono::duration_cast<std::chrono::seconds>(current - *last_call_) < summarizer_min_interval)
        co_return;
    }
    const HomeLookup& home = options_.home ? options_.home : process_home();
    const std::optional<std::filesystem::path> cwd = options_.cwd ? options_.cwd() : process_cwd();
    std::optional<std::filesystem::path> path = resolve_transcript_path(agent_session_id, home(), cwd);
    if (!path) {
      output::debug_log(session_summarizer_log, "could not resolve transcript path");
      co_return;
    }
    // The path depends on both the session id and the working directory, so a change of either
    // starts over with a full summary. last_call_ is kept: the minimum interval holds across
    // transcripts.
    if (path != transcript_) {
      output::debug_log(session_summarizer_log, "transcript: {}", path->string());
      transcript_ = path;
      hash_ = 0;
      lines_done_ = 0;
      last_size_ = 0;
      previous_ = Previous{};
      original_task_.reset();
    }

    // File access goes to the blocking pool. Capturing locals by reference works because this
    // coroutine stays suspended, with its frame alive, until the lambda has finished.
    std::optional<std::uintmax_t> size = co_await runtime_.run_blocking([&]() -> std::optional<std::uintmax_t> {
      std::error_code error;
      std::uintmax_t found = std::filesystem::file_size(*path, error);
      if (error) return std::nullopt;
      return found;
    });
    if (!size) co_return;
    // An unchanged size means nothing new to read, but just once an answer has been accepted;
    // before that the full summary is tried again even at the same size.
    if (*size == last_size_ && lines_done_ != 0) co_return;

    Result<std::string> read =
        co_await runtime_.run_blocking([&] { return read_transcript(*path, transcript_cap, home); });
    if (!read) co_return;
    const std::string& content = read.value();
    // The size of what was read, not the size measured above: the file may have grown in between,
    // and those bytes are already in hand.
    last_size_ = content.size();

    const bool incremental = lines_done_ > 0;
    jsonl_parser::AgentOutput output;
    if (incremental) {
      output = jsonl_parser::extract_agent_output_since(content, lines_done_);
      // lines_done_ stays where it was, so these lines are looked at again together with whatever
      // follows them.
      if (output.text.empty()) {
        output::debug_log(session_summarizer_log, "no new content since line {} (total {})", lines_done_,
                          output.line_count);
        co_return;
      }
    } else {
      output = jsonl_parser::extract_agent_output(content);
      // Taken while the whole transcript is at hand; later updates see just the new lines and rely
      // on this copy for their prompt.
      original_task_ = extract_original_task(output.text);
      if (output.text.empty()) co_return;
    }
    const std::uint64_t hash = text_hash(output.text);
    // The same text as in the last accepted answer would only cost another call.
    if (hash == hash_) co_return;

    // The min keeps the unsigned subtraction from wrapping if the transcript now has fewer lines:
    // 40 lines with 55 done logs 0, not a huge number.
    output::debug_log(session_summarizer_log, "calling Haiku ({} chars, {} lines {}->{}, {})", output.text.size(),
                      output.line_count - std::min(output.line_count, lines_done_), lines_done_, output.line_count,
                      incremental ? "incremental" : "full");
    const std::string prompt = incremental
                                   ? incremental_summary_prompt(original_task_, previous_.summary, previous_.todos,
                                                                previous_.sentiment, output.text)
                                   : full_summary_prompt();

    std::optional<std::string> answer;
    std::string failure;
    try {
      answer = co_await haiku_service::process_text(runtime_, output.text, prompt);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    // Neither lines_done_ nor hash_ has moved yet, so the text of a failed call is still part of
    // the next one that is made.
    if (!answer) {
      output::debug_logger::log_error(session_summarizer_log, fmt::format("Haiku call failed: {}", failure));
      last_call_ = now();
      co_return;
    }
    std::optional<types::api::HaikuSummaryResponse> parsed;
    // An answer without an object and an object that cannot be read both leave `parsed` empty and
    // share the failure path below.
    if (std::optional<std::string> object = extract_json_object(*answer))
      parsed = types::api::read_summary_answer(*object);
    if (!parsed) {
      output::debug_log(session_summarizer_log, "failed to parse response: {}",
                        text::first_characters(*answer, logged_answer_characters));
      last_call_ = now();
      co_return;
    }

    // Progress is recorded once the answer parses, before the comparison below, so even an
    // unchanged result counts these lines as covered.
    lines_done_ = output.line_count;
    hash_ = hash;
    // Model-written text leaves the machine and reaches the screen only redacted.
    types::api::HaikuSummaryResponse result = std::move(*parsed);
    if (result.summary) result.summary = redact::redact_secrets(*result.summary);
    if (result.delta) result.delta = redact::redact_secrets(*result.delta);
    for (std::string& todo : result.todos) todo = redact::redact_secrets(todo);

    const std::size_t summary_bytes = result.summary ? result.summary->size() : 0;
    const std::string sentiment_text = result.sentiment.value_or("none");
    // Both sides are redacted, which is why redaction comes first; otherwise a summary holding a
    // secret would differ from its stored form each time. The delta is left out, so a new delta
    // alone publishes nothing.
    if (result.summary == previous_.summary && result.todos == previous_.todos &&
        result.sentiment == previous_.sentiment) {
      output::debug_log(session_summarizer_log,
                        "result unchanged (summary={}chars, todos={}, sentiment={}), skipping TUI/API/event update",
                        summary_bytes, result.todos.size(), sentiment_text);
      last_call_ = now();
      co_return;
    }

    state_->replace(SummaryState{result.todos, result.summary, result.sentiment});
    // Set before the upload: if sending fails, the same result is not sent again, and the service
    // gets the next one that differs.
    previous_ = Previous{result.summary, result.todos, result.sentiment};
    output::debug_log(session_summarizer_log, "updated: summary={}chars, todos={}, sentiment={}", summary_bytes,
                      result.todos.size(), sentiment_text);

    if (api_ && result.summary) {
      types::api::SessionUpdateRequest body;
      body.summary = *result.summary;
      body.short_summary = short_summary(*result.summary);
      std::string api_failure;
      bool sent = false;
      try {
        // The reference stays valid across the wait, since no SetApiContext can be handled until
        // this update returns.
        const ApiContext& context = *api_;
        co_await runtime_.run_blocking(
            [&] { services::update_session(*context.client, context.org_id, context.service_session_id, body); });
        sent = true;
      } catch (const std::exception& error) {
        api_failure = error.what();
      }
      if (sent) {
        output::debug_log(session_summarizer_log, "interim summary sent to API");
      } else {
        output::debug_log(session_summarizer_log, "failed to send interim summary: {}", api_failure);
      }
    }

    if (buffer_) {
      nlohmann::json data = nlohmann::json::object();
      // Missing values are written as explicit nulls, so the event has the same four keys every
      // time.
      data["delta"] = result.delta ? nlohmann::json(*result.delta) : nlohmann::json(nullptr);
      data["sentiment"] = result.sentiment ? nlohmann::json(*result.sentiment) : nlohmann::json(nullptr);
      data["summary"] = result.summary ? nlohmann::json(*result.summary) : nlohmann::json(nullptr);
      data["todos"] = result.todos;
      buffer_->push_event(types::api::BufferedEvent{
          "SessionSummary", text::format_rfc3339(std::chrono::system_clock::now(), text::UtcSuffix::z),
          std::move(data)});
      output::debug_log(session_summarizer_log, "emitted SessionSummary event");
    }
    // Taken after the upload, so the minimum interval runs from the end of this update, not from
    // its start.
    last_call_ = now();
  }

  runtime::Runtime& runtime_;
  SummarizerOptions options_;
  std::shared_ptr<SharedSummaryState> state_;
  std::optional<std::chrono::steady_clock::time_point> last_call_;
  std::optional<std::filesystem::path> transcript_;
  std::uint64_t hash_ = 0;
  // Transcript lines covered by the last accepted answer; 0 selects the full summary.
  std::size_t lines_done_ = 0;
  // Bytes in the last successful read, whether or not a summary came of it.
  std::uintmax_t last_size_ = 0;
  Previous previous_;
  std::optional<std::string> original_task_;
  std::optional<ApiContext> api_;
  std::optional<EventBufferHandle> buffer_;
};

// Holds the shared pointer in its own coroutine frame, which keeps the Summarizer alive while its
// member coroutine runs; run() itself has only a bare `this`.
runtime::Task<void> run_summarizer(std::shared_ptr<Summarizer> summarizer,
                                   runtime::Channel<SummarizerCommand>::Receiver commands) {
  co_await summarizer->run(std::move(commands));
}

}  // namespace

// The state is shared between the task, which replaces it, and the returned object. That object
// also gets the sending end of the channel and a future that becomes ready when the task ends.
SessionSummarizer SessionSummarizer::spawn(runtime::Runtime& runtime, SummarizerOptions options) {
  auto state = std::make_shared<SharedSummaryState>();
  auto ends = runtime::Channel<SummarizerCommand>::open(runtime, summarizer_channel_capacity);
  auto summarizer = std::make_shared<Summarizer>(runtime, std::move(options), state);
  std::future<void> done = runtime.spawn(run_summarizer(std::move(summarizer), std::move(ends.receiver)));
  return SessionSummarizer(std::move(ends.sender), std::move(state), done.share());
}

// The file is named after the session id, in a directory derived from the working directory: id
// "abc" ends in "abc.jsonl". It is not checked for existence here; the caller finds that out when
// it asks for the size.
std::optional<std::filesystem::path> resolve_transcript_path(std::string_view agent_session_id,
                                                             const std::optional<std::filesystem::path>& home,
                                                             const std::optional<std::filesystem::path>& cwd) {
  if (!home || !cwd || !plain_component(agent_session_id)) return std::nullopt;
  return types::api::agent_projects_dir(*home) / types::api::agent_project_dir_name(cwd->string()) /
         fmt::format("{}.jsonl", agent_session_id);
}

// Takes the text between the task marker and the next line starting with "=== ". From "=== TASK
// ===\nFix login\n=== NEXT ===" the rest is cut at index 9, leaving "Fix login". A section of
// nothing but white space gives none.
std::optional<std::string> extract_original_task(std::string_view text) {
  constexpr std::string_view marker = "=== TASK ===\n";
  std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  std::size_t end = rest.find("\n=== ");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  std::string_view task = text::trim_white_space(rest);
  if (task.empty()) return std::nullopt;
  return std::string(task);
}

// Lets an answer with text around its JSON still be used; the result is a copy, so it does not
// depend on the answer's lifetime.
std::optional<std::string> extract_json_object(std::string_view text) {
  std::optional<std::string_view> slice = types::api::first_brace_slice(text::trim_white_space(text));
  if (!slice) return std::nullopt;
  return std::string(*slice);
}

std::string short_summary(std::string_view summary) {
  if (summary.size() <= short_summary_bytes) return std::string(summary);
  std::string_view head = text::first_characters(summary, short_summary_characters);
  std::size_t space = head.rfind(' ');
  // For a plain ASCII summary of 130 characters, a last space at index 115 gives 115 characters
  // and the dots, 118 in all. With the last space at 60 the word is cut instead, giving 123.
  if (space != std::string_view::npos && space >= least_space_position) head = head.substr(0, space);
  return std::string(head) + "...";
}

// Asks for no delta, as there is no earlier state to compare with. The answer is read by
// read_summary_answer, so the keys named here and that reader must change together.
std::string full_summary_prompt() {
  return join_lines({
      "You are analyzing a Claude Code session transcript.",
      "",
      "Based on the conversation below, provide:",
      "1. A one-sentence summary of what the session is currently working on",
      "2. A list of active todo items or next steps (max 5)",
      "3. A single-word sentiment: progressing, exploring, debugging, stuck, planning, or completing",
      "",
      "Respond ONLY with JSON, no markdown:",
      R"({"summary": "...", "todos": ["item1", "item2"], "sentiment": "progressing"})",
      "",
      "If the transcript is too short to determine anything meaningful, use:",
      R"({"summary": null, "todos": [], "sentiment": null})",
  });
}

std::string incremental_summary_prompt(const std::optional<std::string>& original_task,
                                       const std::optional<std::string>& previous_summary,
                                       const std::vector<std::string>& previous_todos,
                                       const std::optional<std::string>& previous_sentiment,
                                       std::string_view new_text) {
  const std::string task =
      original_task ? std::string(text::first_characters(*original_task, original_task_characters)) : "(unknown)";
  std::string todos;
  try {
    // The strict handler throws on text that is not valid UTF-8; the prompt then shows an empty
    // list and the update goes on.
    todos = nlohmann::json(previous_todos).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    todos = "[]";
  }
  // The joined strings are temporaries that the views point into; they live until the end of this
  // full expression, by which time join_lines has copied them.
  return join_lines({
      "You are updating a running summary of a Claude Code session.",
      "",
      "Original task: \"" + task + "\"",
      "",
      "Previous state:",
      "- Summary: \"" + previous_summary.value_or("(none)") + "\"",
      "- Todos: " + todos,
      "- Sentiment: " + previous_sentiment.value_or("(none)"),
      "",
      "NEW activity since last update:",
      new_text,
      "",
      "Based on the new activity, provide an updated summary, todos, sentiment, AND a delta.",
      "Rules:",
      "- Keep the summary grounded in the original task",
      "- If the focus shifted, reflect the new focus",
      "- Remove completed todos, add new ones",
      "- Sentiment must be one of: progressing, exploring, debugging, stuck, planning, completing",
      "- delta: a SHORT sentence describing ONLY what changed since the previous summary. Do NOT repeat the full "
      "summary \xE2\x80\x94 just the new progress or action taken.",
      "- If the new activity is trivial (just tool calls, no meaningful change), return the previous state "
      "unchanged with delta: null",
      "",
      "Respond ONLY with JSON, no markdown:",
      R"({"summary": "...", "todos": ["item1", "item2"], "sentiment": "progressing", "delta": "Fixed the auth bug in login flow"})",
  });
}

}  // namespace vantrel::session
