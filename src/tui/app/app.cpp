#include "tui/app/app.hpp"

#include <fmt/format.h>

#include <system_error>

#include "output/debug_log.hpp"
#include "output/terminal_escapes.hpp"
#include "text/debug_quote.hpp"
#include "text/rfc3339.hpp"

namespace vantrel::tui {

namespace {

using namespace std::chrono;

template <typename TimePoint>
std::uint64_t whole_seconds(TimePoint from, TimePoint to) {
  if (to < from) return 0;
  return static_cast<std::uint64_t>(duration_cast<seconds>(to - from).count());
}

std::optional<std::string> ordinary_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  return text;
}

// At most 200 characters of the agent's output for the debug log, with its control characters
// written as visible escapes so the log cannot drive a terminal that shows it.
void log_agent_output(std::string_view bytes) {
  std::size_t characters = 0;
  std::size_t cut = bytes.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) continue;
    if (characters == 200) {
      cut = i;
      break;
    }
    ++characters;
  }
  const std::string shown = text::debug_quoted(bytes.substr(0, cut));
  const std::string_view inner = std::string_view(shown).substr(1, shown.size() - 2);
  output::debug_log("CLAUDE", cut < bytes.size() ? fmt::format("{}... ({} bytes)", inner, bytes.size())
                                                 : fmt::format("{} ({} bytes)", inner, bytes.size()));
}

}  // namespace

std::optional<std::uint64_t> context_window_of(const session::TelemetryState& state) {
  if (const std::optional<std::uint64_t> stated = state.stated_context_window(); stated && *stated > 0) return stated;
  const std::optional<std::string>& model = state.gauge_model();
  if (state.long_context_model || (model && model->find("[1m]") != std::string::npos)) return 1'000'000;
  if (!model) return std::nullopt;
  static constexpr std::pair<std::string_view, std::uint64_t> known[] = {
      {"claude-opus-5", 1'000'000}, {"claude-opus-4", 200'000}, {"claude-sonnet-4", 200'000},
      {"claude-haiku-4", 200'000},  {"claude-3", 200'000},
  };
  for (const auto& [name, window] : known) {
    if (model->find(name) != std::string::npos) return window;
  }
  return std::nullopt;
}

std::string strip_paste_markers(std::string_view text) {
  std::string out(text);
  while (true) {
    bool removed = false;
    for (const std::string_view marker : {paste_start, paste_end}) {
      for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) {
        out.erase(at, marker.size());
        removed = true;
        at = at >= marker.size() ? at - marker.size() : 0;
      }
    }
    if (!removed) return out;
  }
}

App::App(AppOptions options)
    : clock_(options.clock ? std::move(options.clock) : MonotonicClock(steady_clock::now)),
      wall_clock_(options.wall_clock ? std::move(options.wall_clock) : WallClock(system_clock::now)),
      open_url_(std::move(options.open_url)),
      send_feedback_(std::move(options.send_feedback)),
      git_status_(options.git_status ? std::move(options.git_status)
                                     : std::function<GitStatusSnapshot(const std::filesystem::path&)>(
                                           services::git_detector::status_snapshot)) {
  if (options.working_directory) {
    working_directory_ = *options.working_directory;
  } else {
    std::error_code error;
    working_directory_ = std::filesystem::current_path(error);
    if (error) working_directory_.clear();
  }
  project_name = ordinary_name(working_directory_);
  git = git_status_(working_directory_);
  session_started_at = clock_();
}

void App::refresh_git() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::current_path(error);
  if (error) directory.clear();
  git = git_status_(directory);
}

void App::spawn_agent(std::uint16_t columns, std::uint16_t rows) {
  pty::AgentLaunch launch = agent_launch;
  launch.columns = columns;
  launch.rows = rows;
  std::unique_ptr<pty::PtySession> started = pty::spawn_agent(std::move(launch));
  pty = std::move(started);
  agent_started = true;
}

bool App::process_pty_output() {
  if (!pty) return false;
  pty->drain_output_into(pty_bytes);
  if (pty_bytes.empty()) return false;
  if (output::is_debug_enabled()) log_agent_output(pty_bytes);
  pty->feed_screen(pty_bytes);
  // A burst's storage is not held on to once the output is back to a trickle.
  if (pty_bytes.capacity() > 1024 * 1024 && pty_bytes.size() < 64 * 1024) pty_bytes = std::string();
  last_output_at = clock_();
  return true;
}

bool App::animating(steady_clock::time_point now) const {
  return last_output_at && now >= *last_output_at && now - *last_output_at < activity_window;
}

steady_clock::time_point App::animation_now() const {
  const steady_clock::time_point now = clock_();
  if (!last_output_at || now < *last_output_at) return session_started_at;
  return std::min(now, *last_output_at + activity_window);
}

void App::sync_active_session() {
  if (!telemetry) return;
  const std::optional<std::string> seen =
      telemetry->read([](const session::TelemetryState& state) { return state.agent_session_id; });
  if (!seen) return;
  if (!agent_session_id) {
    agent_session_id = seen;
    return;
  }
  if (*agent_session_id == *seen) return;
  agent_session_id = seen;
  telemetry->write([&](session::TelemetryState& state) { state.reset_on_session_change(*seen); });
  if (summary) summary->replace(session::SummaryState{});
  summary_requested_at.reset();
  session_started_at = clock_();
  scroll_offset = 0;
  cost_changed_at.reset();
  plan->replace(std::nullopt);
  clear_challenges();
}

void App::clear_challenges() {
  if (!challenges) return;
  const system_clock::time_point now = wall_clock_();
  challenges->replace(ChallengeList{.cleared_at = now});
}

void App::write_to_agent(std::string_view bytes) {
  if (pty) pty->write_input(bytes);
}

void App::flush_input_queue() {
  if (input_queue.empty()) return;
  const steady_clock::time_point now = clock_();
  if (last_queued_write_at && (now < *last_queued_write_at || now - *last_queued_write_at < queued_write_gap)) return;
  const std::string chunk = std::move(input_queue.front());
  input_queue.pop_front();
  last_queued_write_at = now;
  write_to_agent(chunk);
}

void App::write_input(std::string_view bytes) {
  if (!input_queue.empty()) {
    input_queue.emplace_back(bytes);
    return;
  }
  write_to_agent(bytes);
}

void App::paste(std::string_view bytes) {
  const std::string text = strip_paste_markers(bytes);
  const bool bracketed = pty && pty->bracketed_paste();
  if (bracketed) input_queue.emplace_back(paste_start);
  for (std::size_t at = 0; at < text.size(); at += paste_piece_bytes) {
    input_queue.push_back(text.substr(at, paste_piece_bytes));
  }
  if (bracketed) input_queue.emplace_back(paste_end);
}

void App::maybe_request_summary() {
  if (!summarizer) return;
  const steady_clock::time_point now = clock_();
  if (now < session_started_at || now - session_started_at < seconds(10)) return;
  if (summary_requested_at && (now < *summary_requested_at || now - *summary_requested_at < seconds(30))) return;
  if (!telemetry) return;
  const std::optional<std::string> id =
      telemetry->read([](const session::TelemetryState& state) { return state.agent_session_id; });
  if (!id) return;
  if (summarizer->send(session::SummarizerCommand{session::SummarizerCommand::Update{*id}})) summary_requested_at = now;
}

bool App::expire_leader() {
  if (!leader_at) return false;
  const steady_clock::time_point now = clock_();
  if (now < *leader_at || now - *leader_at < milliseconds(2000)) return false;
  leader_pending = false;
  leader_at.reset();
  return true;
}

void App::restart(std::uint16_t columns, std::uint16_t rows) {
  if (pty) pty->kill();
  pty.reset();
  agent_started = false;
  scroll_offset = 0;
  mode = AppMode::Normal;
  summary_requested_at.reset();
  agent_session_id.reset();
  session_started_at = clock_();
  cost_changed_at.reset();
  plan->replace(std::nullopt);
  clear_challenges();
  if (summary) summary->replace(session::SummaryState{});
  spawn_agent(columns, rows);
}

void App::scroll_up(std::size_t lines) {
  const std::size_t available = pty ? pty->scrollback() : 0;
  const std::size_t wanted = lines > available ? available : scroll_offset + lines;
  const std::size_t offset = std::min(available, wanted);
  output::debug_log("SCROLL", fmt::format("scroll_up({}) - available_scrollback={}, current={}, new={}", lines,
                                          available, scroll_offset, offset));
  scroll_offset = offset;
}

void App::set_key_label(std::string text) {
  last_key_label = TimedText{std::move(text), clock_()};
}

void App::open_feedback() {
  feedback_text.clear();
  feedback_cursor = 0;
  feedback_notice.reset();
  mode = AppMode::Feedback;
}

void App::toggle_sidebar_section(std::uint8_t section) {
  if (!sidebar_collapsed.erase(section)) sidebar_collapsed.insert(section);
}

bool App::open_dashboard() {
  if (!dashboard_url || !open_url_) return false;
  return open_url_(*dashboard_url);
}

std::vector<std::string> collect_line_texts(const std::vector<toolkit::Line>& lines) {
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const toolkit::Line& line : lines) {
    std::string text;
    for (const toolkit::Span& span : line.spans) text += span.content;
    const std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
    text.erase(end == std::string::npos ? 0 : end + 1);
    texts.push_back(std::move(text));
  }
  return texts;
}

std::string App::screen_text() const {
  if (!pty) return {};
  std::vector<std::string> texts = collect_line_texts(
      mode == AppMode::Scroll && scroll_offset > 0 ? pty->screen_lines_at(scroll_offset) : pty->screen_lines());
  while (!texts.empty() && texts.back().empty()) texts.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  return joined;
}

void App::copy_to_clipboard(std::string_view bytes) {
  clipboard_out.push_back(output::clipboard_request(bytes));
}

void App::take_notice_clipboard() {
  std::optional<std::string> request;
  notice->update([&](std::optional<Notice>& value) {
    if (value && value->clipboard) request = std::exchange(value->clipboard, std::nullopt);
  });
  if (request) copy_to_clipboard(*request);
}

bool App::notice_visible() const {
  const std::optional<Notice> value = notice->read();
  if (!value) return false;
  const steady_clock::time_point now = clock_();
  if (now < value->message.at) return true;
  return now - value->message.at < seconds(2);
}

std::optional<std::string> App::notice_text() const {
  const std::optional<Notice> value = notice->read();
  if (!value) return std::nullopt;
  return value->message.text;
}

void App::share_session() {
  static constexpr std::string_view levels[] = {"summary", "transcript", "full"};
  static constexpr std::int64_t expiry_seconds[] = {86'400, 604'800, 2'592'000};
  const std::uint8_t content = std::min<std::uint8_t>(share_content, 2);
  const std::uint8_t expiry = share_expiry;
  mode = AppMode::Normal;
  if (!share_context || !share_context->start) {
    notice->replace(Notice{{"Share unavailable — no active vantrel session", clock_()}, std::nullopt});
    return;
  }
  std::optional<std::string> expires_at;
  if (expiry < 3) {
    expires_at =
        text::format_rfc3339(system_clock::now() + seconds(expiry_seconds[expiry]), text::UtcSuffix::plus_zero);
  }
  notice->replace(Notice{{"Creating share link...", clock_()}, std::nullopt});
  share_context->start(std::string(levels[content]), std::move(expires_at), notice);
}

void App::submit_feedback() {
  const std::size_t first = feedback_text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) {
    mode = AppMode::Normal;
    return;
  }
  const std::size_t last = feedback_text.find_last_not_of(" \t\r\n\f\v");
  const std::string trimmed = feedback_text.substr(first, last - first + 1);
  const bool sent = send_feedback_ && send_feedback_(trimmed);
  feedback_notice = TimedText{sent ? "Sent! Thank you." : "Feedback not sent — reporting is not configured", clock_()};
  feedback_text.clear();
  feedback_cursor = 0;
  mode = AppMode::Normal;
}

void App::begin_shutdown(std::uint32_t exit_code, ProgressReceiver progress) {
  const std::optional<session::TelemetryState> snapshot = telemetry_snapshot();
  const steady_clock::time_point now = clock_();
  const auto since_epoch = system_clock::now().time_since_epoch();
  ShutdownRecord record;
  record.service_session_id = service_session_id;
  record.started_at = now;
  record.session_seconds = whole_seconds(session_started_at, now);
  if (snapshot) {
    record.tokens = snapshot->total_tokens;
    record.cost = snapshot->cost_usd.value_or(0);
  }
  record.phrase_seed =
      since_epoch.count() < 0
          ? 0
          : static_cast<std::uint32_t>(duration_cast<nanoseconds>(since_epoch).count() % 1'000'000'000);
  record.exit_code = exit_code;
  shutdown = record;
  shutdown_progress = std::move(progress);
  mode = AppMode::Exit;
}

bool App::poll_shutdown_progress() {
  if (!shutdown_progress) return false;
  if (!shutdown) {
    while (shutdown_progress->try_receive()) {
    }
    return false;
  }
  while (const std::optional<std::uint8_t> step = shutdown_progress->try_receive()) {
    if (*step >= last_progress_step) {
      shutdown->progress_step = last_progress_step + 1;
      return true;
    }
    shutdown->progress_step = static_cast<std::uint8_t>(*step + 1);
  }
  return false;
}

std::optional<CursorView> App::cursor_state() const {
  if (!pty) return std::nullopt;
  const pty::CursorState cursor = pty->cursor();
  return CursorView{cursor.row, cursor.column, cursor.hidden};
}

std::optional<session::TelemetryState> App::telemetry_snapshot() const {
  if (!telemetry) return std::nullopt;
  return telemetry->snapshot();
}

SidebarSnapshot App::sidebar_snapshot() const {
  SidebarSnapshot snapshot;
  const std::optional<session::TelemetryState> state = telemetry_snapshot();
  if (summary) {
    session::SummaryState copy = summary->read();
    snapshot.summary = std::move(copy.summary);
    snapshot.todos = std::move(copy.todos);
    snapshot.status = std::move(copy.sentiment);
  }
  snapshot.plan = plan->read();
  snapshot.blueprint = blueprint->read();
  if (state) {
    snapshot.model = state->gauge_model();
    snapshot.context_used = state->ctx_used;
    snapshot.context_size = context_window_of(*state).value_or(0);
    snapshot.total_tokens = state->total_tokens;
  }
  snapshot.elapsed = elapsed_text();
  snapshot.agent_active = agent_started && pty && !pty->has_exited();
  snapshot.synced_resources = synced_resources;
  snapshot.session_started_at = session_started_at;
  snapshot.git = git;
  snapshot.lsp = lsp_status;
  snapshot.chain = chain;
  if (counters) {
    const SessionCounters counted = counters->read();
    snapshot.turns = counted.turns;
    snapshot.compactions = counted.compactions;
  }
  if (challenges) {
    const ChallengeList list = challenges->read();
    const system_clock::time_point now = wall_clock_();
    snapshot.challenge_count = list.count;
    for (const ChallengeEntry& entry : list.first) {
      snapshot.challenges.push_back(ChallengeView{
          .name = entry.name, .decision = entry.decision, .age_seconds = whole_seconds(entry.raised_at, now)});
    }
  }
  return snapshot;
}

std::string App::elapsed_text() const {
  const std::uint64_t s = whole_seconds(session_started_at, clock_());
  if (s >= 3600) return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
  return fmt::format("{:02}:{:02}", s / 60, s % 60);
}

}  // namespace vantrel::tui
