/*
 * Drains an observed session and closes it at the service. finalize_session runs the steps one
 * after another: it stops the transcript streamer, copies the telemetry figures, picks a
 * transcript, flushes the event buffer, then fills one end request from the summary, the per-model
 * usage and the git figures, and sends it with retries. Blocking work goes through run_blocking
 * and is awaited before the next step starts. Failures along the way are logged and leave their
 * part of the result unset. The order matters: the telemetry copy can supply the agent session id
 * from which the transcript path is built, and the service session id is read only after the
 * flush.
 */
#include "session/shutdown_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <future>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "errors/app_error.hpp"
#include "errors/exception_text.hpp"
#include "output/debug_log.hpp"
#include "runtime/process.hpp"
#include "runtime/task.hpp"
#include "services/client/session_endpoints.hpp"
#include "session/haiku_service.hpp"
#include "session/jsonl_parser.hpp"
#include "session/transcript_streamer.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "types/api/session_requests.hpp"
#include "types/api/transcript_location.hpp"

namespace vantrel::session::shutdown_ops {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view tag = "SHUTDOWN";
// Counted in code points, and applied only when the reply is used raw: a "short" text taken from
// the agent's JSON is not cut. The "..." comes on top, so a cut text can reach 123 characters.
constexpr std::size_t short_summary_limit = 120;

void log_failure(std::string_view message) {
  output::debug_logger::log_error(tag, message);
}

void send(const ProgressSender& progress, std::uint8_t step) {
  // Calling an empty std::function throws std::bad_function_call, so having no listener is handled
  // before the try block and leaves nothing in the log.
  if (!progress) return;
  try {
    progress(step);
  } catch (...) {
    // A listener that has gone away changes nothing here.
    output::debug_log(tag, "progress step {} not shown: {}", step, current_exception_text());
  }
}

std::string_view trimmed(std::string_view text) {
  return text::trim_white_space(text);
}

// A whitespace-separated first word read as an unsigned 32-bit decimal ("+" allowed); 0 otherwise.
std::uint32_t leading_number(std::string_view part) {
  std::string_view word = trimmed(part);
  const std::size_t end = word.find_first_of(" \t\r\n\v\f");
  if (end != std::string_view::npos) word = word.substr(0, end);
  // std::from_chars takes no leading plus sign, so one is removed by hand. A second one, as in
  // "++5", makes the result 0.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [rest, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be digits that fit: "12a" leaves a rest, "-5" is refused for an unsigned
  // type and "4294967296" overflows, so each of them gives 0. "3 files changed" was already cut to
  // "3" and gives 3.
  if (error != std::errc() || rest != word.data() + word.size() || word.empty()) return 0;
  return value;
}

// The first `limit` characters (code points of the already well-formed text).
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < limit) {
    // Steps over the lead byte; the inner loop then skips its continuation bytes (10xxxxxx), so
    // the cut falls between characters. With limit 1, "é!" gives both bytes of "é".
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// A missing key and a value that is not a string both give none, while an empty or blank string
// gives a present, empty text. parse_summary_reply relies on that difference when it decides
// whether the reply was structured.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return std::string(trimmed(found->get_ref<const std::string&>()));
}

// The turns the streamer could not deliver: at least 1 when it did not finish in time.
runtime::Task<std::uint64_t> stop_streamer(runtime::Runtime& runtime, const ShutdownContext& context) {
  if (!context.streamer) co_return 0;
  std::shared_ptr<session::TranscriptStreamerHandle> streamer = context.streamer;
  // Failed uploads are tried again while the wait below lasts.
  streamer->finalize(std::chrono::steady_clock::now() + context.streamer_limit);
  streamer->release();
  const std::shared_future<void> finished = streamer->finished();
  const std::chrono::milliseconds limit = context.streamer_limit;
  // The blocking lambdas capture by reference: g++ 12 mishandles owning captures here.
  auto wait = [&finished, &limit] {
    // Waiting on a shared_future without a state is undefined, so an invalid one counts as ended
    // and is sorted out after the wait.
    return !finished.valid() || finished.wait_for(limit) == std::future_status::ready;
  };
  runtime::Task<bool> waiting = runtime.run_blocking(wait);
  // The lambda's references point at locals of this coroutine's frame, which stays suspended here
  // until the blocking wait has returned.
  const bool ended = co_await std::move(waiting);
  if (!ended) {
    log_failure(fmt::format("transcript streamer timed out ({}s)", limit.count() / 1000));
    // The streamer may still be at work, so its own count can be 0 at this moment; the floor of 1
    // keeps a timeout from looking like full delivery.
    co_return std::max<std::uint64_t>(1, streamer->undelivered_turns());
  }
  if (!finished.valid()) co_return streamer->undelivered_turns();
  try {
    // get() does not wait any more here; it rethrows whatever exception ended the streamer's task.
    // That is only logged, and the count below is still reported.
    finished.get();
    output::debug_log(tag, "transcript streamer finalized");
  } catch (...) {
    log_failure(fmt::format("transcript streamer panicked: {}", current_exception_text()));
  }
  co_return streamer->undelivered_turns();
}

std::optional<fs::path> choose_transcript(const ShutdownContext& context, const std::optional<SessionStats>& stats) {
  std::optional<fs::path> explicit_path;
  if (context.transcript_path) explicit_path = context.transcript_path->get();
  // An explicit path that fails the check ends the search: there is no fall back to the path built
  // from the session id. That one is tried only when the slot is absent or still empty.
  if (explicit_path) return validate_transcript_path(*explicit_path, context.home);
  if (stats && stats->agent_session_id) {
    const std::optional<fs::path> built = transcript_path(*stats->agent_session_id, context.home, context.working_dir);
    if (built) return validate_transcript_path(*built, context.home);
  }
  return std::nullopt;
}

// The service session the end is sent for: the one the active-session cell holds now (the
// service may have opened a new one), else the one the launch started.
std::optional<std::string> latest_service_session_id(const ShutdownContext& context) {
  if (context.active_session) {
    std::string held = context.active_session->get();
    // An empty id in the cell counts as no session, and the id from the launch is used instead.
    if (!held.empty()) return held;
  }
  return context.service_session_id;
}

runtime::Task<ParsedSummary> summarize(runtime::Runtime& runtime, const ShutdownContext& context,
                                       const std::optional<fs::path>& transcript) {
  if (!transcript) {
    output::debug_log(tag, "no transcript path, skipping summary");
    co_return ParsedSummary{};
  }
  std::error_code error;
  // The path was checked earlier, but the file may have gone since. The error_code form matters
  // because this line is outside the try block, and finalize_session does not catch around the
  // summary.
  const fs::file_status status = fs::status(*transcript, error);
  if (error || !fs::exists(status)) {
    output::debug_log(tag, "transcript not found: {}", transcript->string());
    co_return ParsedSummary{};
  }
  output::debug_log(tag, "generating summary from {}", transcript->string());
  const fs::path path = *transcript;
  try {
    // The stop request handed in by within is passed on to summarize_file, so the call that does
    // the work is the one that gets it. The captured path is a local copy that lives as long as
    // the await below.
    auto ask = [&runtime, &path](std::shared_ptr<runtime::StopRequest> stop) {
      return session::haiku_service::summarize_file(runtime, path, summary_prompt(), std::move(stop));
    };
    runtime::Task<std::optional<std::string>> asking =
        session::haiku_service::within<std::string>(context.summary_limit, ask);
    std::optional<std::string> reply = co_await std::move(asking);
    if (!reply) {
      log_failure(fmt::format("Haiku summary timed out after {}s", context.summary_limit.count() / 1000));
      co_return ParsedSummary{};
    }
    output::debug_log(tag, "summary generated ({} chars)", reply->size());
    co_return parse_summary_reply(*reply);
  } catch (const std::exception& failure) {
    log_failure(fmt::format("Haiku summary failed: {}", failure.what()));
  }
  co_return ParsedSummary{};
}

}  // namespace

void TranscriptSlot::set(fs::path path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

// Returns a copy made under the lock, so a reader keeps a whole path even if set() replaces it
// straight afterwards.
std::optional<fs::path> TranscriptSlot::get() const {
  std::lock_guard lock(mutex_);
  return path_;
}

// The keys "short" and "full" are the ones parse_summary_reply looks up, and the 120 matches
// short_summary_limit; change them together.
std::string summary_prompt() {
  return "Summarize this coding session. Respond with ONLY a JSON object, no markdown fences:\n"
         R"({"short": "<one sentence, max 120 chars, plain text>", "full": "<2-4 sentences in markdown. )"
         R"(Use **bold** for emphasis, `backticks` for code/files, and numbered lists for multiple changes.>"})"
         "\n\nFocus on concrete changes made. Be specific about files, features, or bugs.";
}

SessionStats SessionStats::create(std::string service_session_id, std::chrono::system_clock::time_point now) {
  SessionStats stats;
  stats.service_session_id = std::move(service_session_id);
  stats.start_time = now;
  return stats;
}

void SessionStats::update_elapsed(std::chrono::system_clock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_time).count();
  // The system clock can be set back during a session. Without the check a negative difference
  // would turn into a huge unsigned number. Fractions are dropped: 59.9 s gives 59.
  elapsed_seconds = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

void SessionStats::take_telemetry(const session::TelemetryState& state) {
  input_tokens = state.input_tokens;
  output_tokens = state.output_tokens;
  // Cache tokens are left out of the total: 1200 in, 300 out and 5000 read from the cache give
  // 1500.
  total_tokens = state.input_tokens + state.output_tokens;
  cache_read_tokens = state.cache_read_tokens;
  cache_creation_tokens = state.cache_creation_tokens;
  cost = state.cost_usd.value_or(0.0);
  model_metrics = state.model_usage;
  agent_session_id = state.agent_session_id;
}

std::optional<SessionStats> snapshot_session_stats(const ShutdownContext& context) {
  if (!context.stats_service_session_id || !context.telemetry) return std::nullopt;
  // The figures are copied inside the callback, so no reference to the shared state outlives the
  // read. start_time and elapsed_seconds keep their defaults in this snapshot; finalize_session
  // uses neither.
  return context.telemetry->read([&](const session::TelemetryState& state) {
    SessionStats stats;
    stats.service_session_id = *context.stats_service_session_id;
    stats.take_telemetry(state);
    return stats;
  });
}

// Only builds the path. Whether it may be used is decided by validate_transcript_path, which
// choose_transcript runs on the result.
std::optional<fs::path> transcript_path(std::string_view agent_session_id, const session::HomeLookup& home,
                                        const std::optional<fs::path>& cwd) {
  const std::optional<fs::path> home_dir = home ? home() : std::nullopt;
  if (!home_dir || home_dir->empty()) return std::nullopt;
  fs::path working;
  if (cwd) {
    working = *cwd;
  } else {
    std::error_code error;
    working = fs::current_path(error);
    if (error) return std::nullopt;
  }
  const std::string cwd_text = text::decode_utf8_lossy(working.native());
  const fs::path project = types::api::find_agent_project_dir(types::api::agent_projects_dir(*home_dir), cwd_text);
  return project / fmt::format("{}.jsonl", agent_session_id);
}

std::optional<fs::path> validate_transcript_path(const fs::path& path, const session::HomeLookup& home) {
  // The session:: qualifier selects the outer check rather than this function, which has the same
  // name.
  Result<fs::path> accepted = session::validate_transcript_path(path.native(), home);
  if (!accepted) {
    output::debug_log(tag, "transcript path rejected by validator: {}", accepted.error().message());
    return std::nullopt;
  }
  // The check resolves links; a FIFO or device under the projects root is no transcript either.
  std::error_code error;
  // Tested on the accepted path, not on the one passed in. A file that cannot be examined sets the
  // error and gives false, so it is rejected as well.
  if (!fs::is_regular_file(accepted.value(), error)) {
    output::debug_log(tag, "transcript path rejected by validator: not a regular file: {}", accepted.value().string());
    return std::nullopt;
  }
  return accepted.value();
}

DiffFigures diff_figures_from_output(std::string_view output) {
  std::string_view last;
  while (!output.empty()) {
    // Walks backwards one line at a time and drops each line it has seen. For "a\nb\n" the first
    // round yields the empty text after the last newline, the second yields "b" and stops.
    std::size_t start = output.rfind('\n', output.size() - 1);
    std::string_view line = start == std::string_view::npos ? output : output.substr(start + 1);
    output = start == std::string_view::npos ? std::string_view{} : output.substr(0, start);
    if (!trimmed(line).empty()) {
      last = line;
      break;
    }
  }
  // Zeros mean that git ran and reported nothing; absent figures are kept for a git that failed. A
  // kind missing from the line, such as deletions in "1 file changed, 2 insertions(+)", also stays
  // 0.
  DiffFigures figures{0, 0, 0};
  if (last.empty()) return figures;
  while (true) {
    const std::size_t comma = last.find(',');
    // Without a further comma, substr takes the rest of the line and the loop ends after this
    // part. "3 files changed, 10 insertions(+), 2 deletions(-)" gives 3, 10 and 2, and the
    // singular "1 file changed" matches too.
    const std::string_view part = trimmed(last.substr(0, comma));
    if (part.find("file") != std::string_view::npos) {
      figures.files_changed = leading_number(part);
    } else if (part.find("insertion") != std::string_view::npos) {
      figures.insertions = leading_number(part);
    } else if (part.find("deletion") != std::string_view::npos) {
      figures.deletions = leading_number(part);
    }
    if (comma == std::string_view::npos) break;
    last.remove_prefix(comma + 1);
  }
  return figures;
}

DiffFigures git_diff_stats(const std::optional<fs::path>& cwd) {
  runtime::ProcessOptions options;
  options.cwd = cwd;
  options.timeout = std::chrono::seconds(30);
  // Compares the working tree, staged changes included, with the last commit. Untracked files and
  // work already committed during the session are therefore not counted.
  const runtime::ProcessResult result = runtime::run_process("git", {"diff", "--stat", "HEAD"}, options);
  if (!result.succeeded()) {
    output::debug_log(tag, "git diff --stat failed or not a git repo");
    return {};
  }
  const std::string text = text::decode_utf8_lossy(result.stdout_text);
  DiffFigures figures = diff_figures_from_output(text);
  if (!trimmed(text).empty()) {
    // The dereferences rely on diff_figures_from_output setting all three figures, which it does
    // even for empty output.
    output::debug_log(tag, "git diff stats: {} files, +{} -{} lines", *figures.files_changed, *figures.insertions,
                      *figures.deletions);
  }
  return figures;
}

ParsedSummary parse_summary_reply(std::string_view reply) {
  // Invalid bytes become U+FFFD: the texts go into a JSON body.
  const std::string whole = text::decode_utf8_lossy(reply);
  std::string_view body = trimmed(whole);
  // Keeps the trimmed reply with its fences for the fallback below. Both views point into whole,
  // which must stay alive and unchanged until the end.
  const std::string_view raw = body;
  while (body.starts_with("```json")) body.remove_prefix(7);
  while (body.starts_with("```")) body.remove_prefix(3);
  while (body.ends_with("```")) body.remove_suffix(3);
  // Trims again, because removing the fences leaves the line breaks that stood next to them.
  body = trimmed(body);

  // With exceptions turned off, invalid JSON gives a discarded value that is not an object. Such a
  // reply, an array, or an object with prose around it goes to the raw fallback.
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    ParsedSummary summary{string_member(parsed, "full"), string_member(parsed, "short")};
    // One usable text is enough; the other stays absent and is not filled in from the raw reply.
    if (summary.full || summary.short_summary) {
      output::debug_log(tag, "parsed structured summary: short={}chars full={}chars",
                        summary.short_summary ? summary.short_summary->size() : 0,
                        summary.full ? summary.full->size() : 0);
      return summary;
    }
  }
  output::debug_log(tag, "JSON parse failed, using raw response as full summary");
  ParsedSummary summary;
  summary.full = std::string(raw);
  // An empty reply also takes this way and gives two present but empty texts.
  if (text::character_count(raw) <= short_summary_limit) {
    summary.short_summary = std::string(raw);
  } else {
    std::string head = first_characters(raw, short_summary_limit);
    const std::size_t space = head.rfind(' ');
    // Cuts back to the last space so that no word is split: if that space is at byte 115, 115
    // bytes and "..." remain. A head without a space keeps its 120 characters.
    if (space != std::string::npos) head.resize(space);
    summary.short_summary = head + "...";
  }
  return summary;
}

// The context is taken by value on purpose: the helper coroutines and the lambdas refer to it
// across suspensions, so it has to live in this frame. The deadline is fixed before the first
// wait, so time spent on the streamer, the summary and git counts against the retries of the end
// request.
runtime::Task<session::SessionDelivery> finalize_session(runtime::Runtime& runtime, ShutdownContext context,
                                                         ProgressSender progress, std::uint32_t exit_code) {
  // The last uploads and the end request are tried again after failures until then.
  const std::chrono::steady_clock::time_point end_deadline = std::chrono::steady_clock::now() + context.end_limit;
  session::SessionDelivery delivery;
  // Both exits go through this lambda, so the slot and the returned value hold the same figures.
  const auto delivered = [&context, &delivery] {
    if (context.delivery) context.delivery->set(delivery);
    return delivery;
  };
  try {
    runtime::Task<std::uint64_t> stopping = stop_streamer(runtime, context);
    delivery.undelivered_turns = co_await std::move(stopping);
  } catch (const std::exception& failure) {
    log_failure(fmt::format("transcript streamer panicked: {}", failure.what()));
  }

  // A copy taken once: telemetry that changes during the later waits does not reach the end
  // request.
  const std::optional<SessionStats> stats = snapshot_session_stats(context);
  std::optional<fs::path> transcript;
  try {
    transcript = choose_transcript(context, stats);
  } catch (const std::exception& failure) {
    log_failure(fmt::format("transcript path: {}", failure.what()));
  }

  if (context.session_end) {
    std::shared_ptr<session::SessionEndSignal> ended = context.session_end;
    const auto limit = context.session_end_limit;
    auto waiting = [ended, limit] { return ended->wait_for(limit); };
    runtime::Task<bool> waited = runtime.run_blocking(waiting);
    if (!co_await std::move(waited)) log_failure("no SessionEnd from the agent in time; finishing without it");
  }

  if (context.event_buffer) {
    send(progress, 0);
    try {
      // Shares the deadline with the end request, so time spent retrying uploads here is no longer
      // available there.
      runtime::Task<Result<void>> flushing = context.event_buffer->finalize(end_deadline);
      Result<void> flushed = co_await std::move(flushing);
      if (flushed) {
        output::debug_log(tag, "event buffer finalized");
      } else {
        log_failure(fmt::format("event buffer finalize failed: {}", flushed.error().message()));
      }
    } catch (const std::exception& failure) {
      log_failure(fmt::format("event buffer finalize failed: {}", failure.what()));
    }
    // Asked for even when the flush failed, since that is when the counts have something to tell.
    // The separate try keeps one failure from hiding the other.
    try {
      runtime::Task<session::EventBufferDelivery> asking = context.event_buffer->delivery();
      const session::EventBufferDelivery counts = co_await std::move(asking);
      delivery.undelivered_events = counts.undelivered_event_count;
      delivery.dropped_events = counts.dropped_event_count;
    } catch (const std::exception& failure) {
      log_failure(fmt::format("event buffer delivery failed: {}", failure.what()));
    }
    send(progress, 1);
  }

  // Read only now because the cell may have changed while the streamer and the buffer were
  // drained.
  const std::optional<std::string> service_session_id = latest_service_session_id(context);
  // Without a session, a client or an organisation there is no request to make, so delivery.ended
  // is left as it was initialised and the progress jumps straight to its last step.
  if (!service_session_id || !context.client || !context.org_id) {
    send(progress, 6);
    co_return delivered();
  }

  std::optional<session::EventBufferStats> counts;
  if (context.event_buffer) {
    try {
      runtime::Task<session::EventBufferStats> counting = context.event_buffer->stats();
      session::EventBufferStats counted = co_await std::move(counting);
      counts = counted;
    } catch (const std::exception& failure) {
      log_failure(fmt::format("event buffer stats failed: {}", failure.what()));
    }
  }
  send(progress, 2);

  runtime::Task<ParsedSummary> summarizing = summarize(runtime, context, transcript);
  ParsedSummary summary = co_await std::move(summarizing);
  send(progress, 3);

  std::optional<types::api::ModelMetrics> metrics;
  if (transcript) {
    const fs::path path = *transcript;
    const session::HomeLookup home = context.home;
    try {
      auto collect = [&path, &home] { return session::jsonl_parser::collect_model_metrics(path, home); };
      runtime::Task<types::api::ModelMetrics> collecting = runtime.run_blocking(collect);
      types::api::ModelMetrics found = co_await std::move(collecting);
      // An empty result stays absent, so the request does not carry an empty set of models.
      if (!found.empty()) metrics = std::move(found);
    } catch (const std::exception& failure) {
      log_failure(fmt::format("model metrics failed: {}", failure.what()));
    }
  }
  output::debug_log(tag, "jsonl model_metrics: {} model(s)", metrics ? metrics->size() : 0);
  send(progress, 4);

  types::api::SessionEndRequest body;
  // The outcome also has to be set for the success log after the request, which dereferences it.
  body.outcome = exit_code == 0 ? "success" : "failure";
  body.close_reason = exit_code == 0 ? "exit" : "error";
  body.summary = std::move(summary.full);
  body.short_summary = std::move(summary.short_summary);
  // Without a buffer, or when its statistics failed, these fields stay unset rather than claiming
  // 0 turns.
  if (counts) {
    body.turns = counts->prompt_count;
    body.tool_call_count = counts->tool_call_count;
    body.compaction_count = counts->compaction_count;
  }
  // The per-model figures come from the transcript; those in stats->model_metrics are not sent.
  body.model_metrics = std::move(metrics);
  if (stats) {
    body.input_tokens = stats->input_tokens;
    body.output_tokens = stats->output_tokens;
    body.cache_read_tokens = stats->cache_read_tokens;
    body.cache_creation_tokens = stats->cache_creation_tokens;
    body.cost = stats->cost;
    body.agent_session_id = stats->agent_session_id;
  }
  const std::optional<fs::path> cwd = context.working_dir;
  try {
    auto diffing = [&cwd] { return git_diff_stats(cwd); };
    runtime::Task<DiffFigures> counting_diff = runtime.run_blocking(diffing);
    const DiffFigures diff = co_await std::move(counting_diff);
    body.files_modified = diff.files_changed;
    body.lines_added = diff.insertions;
    body.lines_removed = diff.deletions;
  } catch (const std::exception& failure) {
    log_failure(fmt::format("git diff --stat failed: {}", failure.what()));
  }

  std::shared_ptr<services::ApiClient> client = context.client;
  const std::string org_id = *context.org_id;
  const std::string id = *service_session_id;
  // A failure that may pass (no answer, 5xx, 408, 429) is tried again until the deadline: one
  // 503 must not leave the session open at the service for good.
  delivery.ended = false;
  // The deadline is looked at only after a failure, so at least one attempt is made even when the
  // earlier steps have used up the time.
  for (std::uint32_t attempt = 1;; ++attempt) {
    std::optional<AppError> failed;
    try {
      // The body is captured by reference and must not be moved from, because each further attempt
      // sends it again.
      auto ending = [&client, &org_id, &id, &body] { services::end_session(*client, org_id, id, body); };
      runtime::Task<void> ending_task = runtime.run_blocking(ending);
      co_await std::move(ending_task);
      output::debug_log(tag, "session ended with outcome={}", *body.outcome);
    } catch (const AppError& error) {
      // The error is stored instead of handled here because co_await is not allowed inside a catch
      // handler, and the pause before the next attempt needs one.
      failed = error;
    } catch (const std::exception& error) {
      failed = AppError::other(error.what());
    }
    if (!failed) {
      delivery.ended = true;
      break;
    }
    log_failure(fmt::format("failed to end session: {}", failed->message()));
    const auto pause = session::final_attempt_pause(attempt);
    // Gives up without sleeping when the pause would reach the deadline: with 1 s left and a pause
    // of 2 s, the loop ends at once and delivery.ended stays false.
    if (!session::retry_may_succeed(*failed) || std::chrono::steady_clock::now() + pause >= end_deadline) break;
    co_await runtime::sleep_for(pause);
  }
  // Sent after a failed request too: the steps show how far the work has come, while
  // delivery.ended tells whether it succeeded.
  send(progress, 5);
  send(progress, 6);
  co_return delivered();
}

}  // namespace vantrel::session::shutdown_ops
