#include "tui/app/app.hpp"

#include <fmt/format.h>

#include <system_error>

#include "output/debug_log.hpp"
#include "text/debug_quote.hpp"

namespace vantrel::tui {

namespace {

using namespace std::chrono;

std::uint64_t whole_seconds(steady_clock::time_point from, steady_clock::time_point to) {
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
  pty::AgentLaunch launch{.env = agent_env,
                          .columns = columns,
                          .rows = rows,
                          .debug = agent_debug,
                          .settings_file = settings_file,
                          .mcp_config_file = mcp_config_file,
                          .skip_permissions = skip_permissions,
                          .chrome = chrome,
                          .append_system_prompt = append_system_prompt};
  std::unique_ptr<pty::PtySession> started = pty::spawn_agent(std::move(launch));
  pty = std::move(started);
  agent_started = true;
}

void App::process_pty_output() {
  if (!pty) return;
  const std::string bytes = pty->drain_output();
  if (bytes.empty()) return;
  if (output::is_debug_enabled()) log_agent_output(bytes);
  pty->feed_screen(bytes);
}

void App::sync_active_session() {
  if (!telemetry) return;
  const std::optional<std::string> seen =
      telemetry->read([](const session::TelemetryState& state) { return state.current_session_id; });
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
  input_queue.emplace_back(paste_start);
  for (std::size_t at = 0; at < text.size(); at += paste_piece_bytes) {
    input_queue.push_back(text.substr(at, paste_piece_bytes));
  }
  input_queue.emplace_back(paste_end);
}

void App::maybe_request_summary() {
  if (!summarizer) return;
  const steady_clock::time_point now = clock_();
  if (now < session_started_at || now - session_started_at < seconds(10)) return;
  if (summary_requested_at && (now < *summary_requested_at || now - *summary_requested_at < seconds(30))) return;
  if (!telemetry) return;
  const std::optional<std::string> id =
      telemetry->read([](const session::TelemetryState& state) { return state.current_session_id; });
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

void App::begin_shutdown(std::uint32_t exit_code, ProgressReceiver progress) {
  const std::optional<session::TelemetryState> snapshot = telemetry_snapshot();
  const steady_clock::time_point now = clock_();
  const auto since_epoch = system_clock::now().time_since_epoch();
  ShutdownRecord record;
  record.session_id = session_id;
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
    snapshot.model = state->model;
    snapshot.context_used = state->ctx_used;
    const bool million = state->long_context_model || (state->model && state->model->find("[1m]") != std::string::npos);
    snapshot.context_size = million ? 1'000'000 : 200'000;
  }
  snapshot.elapsed = elapsed_text();
  snapshot.agent_active = agent_started && pty && !pty->has_exited();
  snapshot.synced_resources = synced_resources;
  snapshot.session_started_at = session_started_at;
  snapshot.git = git;
  return snapshot;
}

std::string App::elapsed_text() const {
  const std::uint64_t s = whole_seconds(session_started_at, clock_());
  if (s >= 3600) return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
  return fmt::format("{:02}:{:02}", s / 60, s % 60);
}

}  // namespace vantrel::tui
