#include "tui/interface/event_loop.hpp"

#include <fmt/format.h>

#include <thread>
#include <variant>

#include "errors/app_error.hpp"
#include "errors/exception_text.hpp"
#include "output/debug_log.hpp"
#include "tui/app/encode_key.hpp"
#include "tui/app/key_handling.hpp"
#include "tui/app/layout.hpp"
#include "tui/interface/termination.hpp"
#include "tui/pty/emulator.hpp"
#include "tui/ui/draw.hpp"

namespace vantrel::tui {

namespace {

using namespace std::chrono;
namespace log = output::debug_logger;

// How long an ended agent's last output is waited for (only the agent's own children still
// holding its terminal make it wait that long).
constexpr milliseconds last_output_wait{500};

std::string key_name(const toolkit::KeyEvent& key) {
  using toolkit::KeyCode;
  switch (key.code) {
    case KeyCode::Char:
      return "Char";
    case KeyCode::Enter:
      return "Enter";
    case KeyCode::Tab:
      return "Tab";
    case KeyCode::BackTab:
      return "BackTab";
    case KeyCode::Backspace:
      return "Backspace";
    case KeyCode::Esc:
      return "Esc";
    case KeyCode::Left:
      return "Left";
    case KeyCode::Right:
      return "Right";
    case KeyCode::Up:
      return "Up";
    case KeyCode::Down:
      return "Down";
    case KeyCode::Home:
      return "Home";
    case KeyCode::End:
      return "End";
    case KeyCode::PageUp:
      return "PageUp";
    case KeyCode::PageDown:
      return "PageDown";
    case KeyCode::Insert:
      return "Insert";
    case KeyCode::Delete:
      return "Delete";
    case KeyCode::F:
      return fmt::format("F({})", key.function);
  }
  return "Unknown";
}

std::string modifier_names(toolkit::KeyModifiers modifiers) {
  std::string names;
  const auto add = [&](toolkit::KeyModifiers bit, const char* name) {
    if (!(modifiers & bit)) return;
    if (!names.empty()) names += " | ";
    names += name;
  };
  add(toolkit::shift, "SHIFT");
  add(toolkit::control, "CONTROL");
  add(toolkit::alt, "ALT");
  return "KeyModifiers(" + (names.empty() ? std::string("0x0") : names) + ")";
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::uint64_t whole_seconds_since(steady_clock::time_point from, steady_clock::time_point now) {
  return now < from ? 0 : static_cast<std::uint64_t>(duration_cast<seconds>(now - from).count());
}

class Loop final : public KeySource {
 public:
  Loop(toolkit::Terminal& terminal, toolkit::InputReader& input, App& app, EventLoopInputs inputs,
       const EventLoopOptions& options)
      : terminal_(terminal), input_(input), app_(app), inputs_(std::move(inputs)), options_(options) {}

  ~Loop() override {
    // Threads still held here are left running: the stop flag tells the collector to end.
    if (collector_.joinable()) collector_.detach();
    if (finalisation_.joinable()) finalisation_.detach();
  }

  std::uint32_t run() {
    try {
      start();
      while (!ended_) {
        if (app_.mode == AppMode::Exit) {
          exit_pass();
        } else {
          normal_pass();
        }
      }
    } catch (...) {
      finalise_after_failure();
      throw;
    }
    finish();
    return termination_code_ ? *termination_code_ : exit_code_;
  }

 private:
  void start() {
    const toolkit::TerminalSize size = terminal_.size();
    size_ = size;
    const layout::PtySize pty =
        layout::pty_size(layout::compute({0, 0, size.columns, size.rows}, app_.sidebar_visible).agent);
    app_.page_rows = pty.rows;
    log::log_tui("spawning_claude", fmt::format("size={}x{}", pty.columns, pty.rows));
    app_.spawn_agent(pty.columns, pty.rows);
    log::log_tui("claude_spawned", "PTY ready");
    last_git_refresh_ = app_.now();
    if (inputs_.event_buffer && app_.pty) {
      const std::optional<std::uint32_t> pid = app_.pty->process_id();
      if (!pid) {
        output::debug_log("PROCESS_METRICS", "could not get PID, skipping");
      } else if (options_.collector) {
        output::debug_log("PROCESS_METRICS", fmt::format("starting collector for pid={}", *pid));
        collector_ = std::thread(options_.collector, inputs_.agent_version, *pid, stop_, *inputs_.event_buffer);
      }
    }
  }

  bool agent_ended() const { return !app_.pty || app_.pty->has_exited(); }

  std::uint32_t agent_exit_code() const { return app_.pty ? app_.pty->exit_code().value_or(0) : 0; }

  void normal_pass() {
    if (const std::optional<int> signal = termination_requested(); signal && !termination_code_) {
      // SIGTERM or SIGHUP: the agent is ended, then the session ends as when it exits.
      termination_code_ = 128u + static_cast<std::uint32_t>(*signal);
      log::log_tui("shutdown", fmt::format("signal {} received, ending claude", *signal));
      if (app_.pty) app_.pty->kill();
    }
    if (agent_ended() || app_.should_quit) {
      if (app_.pty && app_.pty->has_exited()) {
        // What the agent wrote just before it ended is still on its way: it belongs on the screen.
        app_.pty->finish_output(last_output_wait);
        app_.process_pty_output();
      }
      session_end();
      return;
    }
    steady_clock::time_point now = app_.now();
    if (whole_seconds_since(last_git_refresh_, now) >= 2) {
      const services::GitStatusSnapshot before = app_.git;
      app_.refresh_git();
      last_git_refresh_ = now;
      if (!(app_.git == before)) dirty_ = true;
    }
    // A resize signal can be missed (signals coalesce, and a size can change between one and
    // its event), so the size the frame is drawn at is followed here as well.
    if (const toolkit::TerminalSize now_size = terminal_.size(); !(now_size == size_)) {
      follow_size(now_size);
      dirty_ = true;
    }
    if (app_.process_pty_output()) {
      output_dirty_ = true;
      output_taken_at_ = now;
    }
    app_.sync_active_session();
    app_.flush_input_queue();
    app_.maybe_request_summary();
    if (app_.expire_leader()) dirty_ = true;
    app_.take_notice_clipboard();
    follow_mouse_modes();
    follow_focus_reporting();
    now = app_.now();
    if (draw_due(now)) {
      if (!(app_.frozen && app_.frozen_frame_drawn)) {
        try {
          terminal_.draw([&](toolkit::Frame& frame) { ui::draw(frame, app_); });
          if (options_.counters) ++options_.counters->draws;
        } catch (const AppError& error) {
          log::log_error("event_loop", fmt::format("draw error: {}", error.what()));
          forced_ = !finalise_after_failure();
          ended_ = true;
          return;
        }
        if (app_.frozen) app_.frozen_frame_drawn = true;
      }
      last_draw_ = now;
      first_frame_ = dirty_ = output_dirty_ = false;
      next_timed_draw_ = next_visual_change(now);
    }
    write_clipboard_requests();
    if (input_.ended()) {
      // The terminal's input is gone: nothing can reach the agent any more, so it is ended.
      if (!input_closed_ && app_.pty) app_.pty->kill();
      input_closed_ = true;
      std::this_thread::sleep_for(10ms);
      return;
    }
    if (options_.counters) ++options_.counters->waits;
    const steady_clock::time_point until = wake_at(now);
    auto left = std::min<steady_clock::duration>(until > now ? until - now : steady_clock::duration::zero(),
                                                 options_.longest_wait);
    // While the agent's output keeps coming, the reader has more almost at once: the loop takes it
    // in batches, a pass at most every output_batch, instead of a pass (a wake-up, a drain, the
    // checks above) for every read. Input still wakes it at once.
    int output_fd = agent_output_fd();
    if (output_fd >= 0 && output_taken_at_ && now >= *output_taken_at_ &&
        now - *output_taken_at_ < options_.output_batch) {
      left = std::min<steady_clock::duration>(left, *output_taken_at_ + options_.output_batch - now);
      output_fd = -1;
    }
    if (!input_.wait(left, output_fd)) return;
    if (std::optional<toolkit::Event> event = input_.read()) {
      handle(std::move(*event));
      dirty_ = true;
    }
  }

  int agent_output_fd() const { return app_.pty ? app_.pty->output_ready_fd() : -1; }

  // Whether a frame is drawn now: something changed (input, a resize, a value shown) or a timed
  // change of the picture is due; the agent's output is drawn at most once per frame interval,
  // so a flood of output is not drawn once per read.
  bool draw_due(steady_clock::time_point now) const {
    if (first_frame_ || dirty_ || now >= next_timed_draw_) return true;
    return output_dirty_ && (now < last_draw_ || now - last_draw_ >= options_.frame_interval);
  }

  // The next instant the frame would look different without any event: the session clock's next
  // second, the next step of a running animation, the end of a label, notice or highlight.
  steady_clock::time_point next_visual_change(steady_clock::time_point now) const {
    const auto since_start = now >= app_.session_started_at ? now - app_.session_started_at : steady_clock::duration{};
    steady_clock::time_point next = app_.session_started_at + duration_cast<seconds>(since_start) + seconds(1);
    if (next <= now) next = now + seconds(1);
    const auto consider = [&](steady_clock::time_point at) {
      if (at > now && at < next) next = at;
    };
    if (app_.animating(now)) {
      consider(now + options_.animation_step);
      consider(*app_.last_output_at + activity_window);
    }
    if (app_.cost_changed_at) {
      if (*app_.cost_changed_at + 800ms > now) consider(now + options_.animation_step);
    }
    if (app_.last_key_label) consider(app_.last_key_label->at + 1500ms);
    if (app_.feedback_notice) consider(app_.feedback_notice->at + 2s);
    if (const std::optional<Notice> notice = app_.notice->read()) consider(notice->message.at + 2s);
    return next;
  }

  // When the loop must look again even if nothing happens: the next frame due, queued input, a
  // pending leader key, the git refresh.
  steady_clock::time_point wake_at(steady_clock::time_point now) const {
    steady_clock::time_point at = next_timed_draw_;
    if (output_dirty_) at = std::min(at, last_draw_ + options_.frame_interval);
    if (!app_.input_queue.empty()) {
      at = std::min(at, app_.last_queued_write_at ? *app_.last_queued_write_at + queued_write_gap : now);
    }
    if (app_.leader_at) at = std::min(at, *app_.leader_at + 2s);
    at = std::min(at, last_git_refresh_ + 2s);
    return at;
  }

  // The user's terminal reports the mouse as far as the agent asked for it, and always at least
  // clicks and the wheel (for the interface's scroll view), in the SGR encoding.
  void follow_mouse_modes() {
    const pty::MouseTracking wanted = app_.pty ? app_.pty->mouse_tracking() : pty::MouseTracking::None;
    if (wanted == outer_mouse_) return;
    std::string sequence;
    if (outer_mouse_ == pty::MouseTracking::Move) sequence += "\x1b[?1003l";
    if (outer_mouse_ == pty::MouseTracking::Drag) sequence += "\x1b[?1002l";
    if (wanted == pty::MouseTracking::Drag) sequence += "\x1b[?1002h";
    if (wanted == pty::MouseTracking::Move) sequence += "\x1b[?1003h";
    outer_mouse_ = wanted;
    try {
      if (!sequence.empty()) terminal_.write_between_frames(sequence);
    } catch (const AppError& error) {
      log::log_error("mouse", error.what());
    }
  }

  // The user's terminal reports its focus only while the agent asked for focus reports (restore
  // turns it off on every way out).
  void follow_focus_reporting() {
    const bool wanted = app_.pty && app_.pty->focus_reporting();
    if (wanted == outer_focus_) return;
    outer_focus_ = wanted;
    try {
      terminal_.write_between_frames(wanted ? toolkit::enable_focus_reports : toolkit::disable_focus_reports);
    } catch (const AppError& error) {
      log::log_error("focus", error.what());
    }
  }

  // KeySource: the terminal as the key handling sees it.
  bool event_waiting() override {
    try {
      return !input_.ended() && input_.poll(0ms);
    } catch (...) {
      log::log_error("input", "polling the terminal failed: " + current_exception_text());
      return false;
    }
  }
  std::optional<toolkit::Event> read_event() override {
    try {
      return input_.read();
    } catch (...) {
      log::log_error("input", "reading the terminal failed: " + current_exception_text());
      return std::nullopt;
    }
  }
  std::optional<toolkit::TerminalSize> terminal_size() override {
    try {
      return terminal_.size();
    } catch (...) {
      log::log_error("input", "reading the terminal size failed: " + current_exception_text());
      return std::nullopt;
    }
  }

  // Clipboard requests go out here, between two frames, so their bytes never split a frame's.
  // A failed write is dropped (the terminal may not take them at all).
  void write_clipboard_requests() {
    for (const std::string& request : app_.clipboard_out) {
      try {
        terminal_.write_between_frames(request);
      } catch (const AppError& error) {
        log::log_error("clipboard", error.what());
      }
    }
    app_.clipboard_out.clear();
  }

  void handle(toolkit::Event event) {
    if (const auto* key = std::get_if<toolkit::KeyEvent>(&event)) {
      route_key(*key);
    } else if (auto* paste = std::get_if<toolkit::PasteEvent>(&event)) {
      handle_paste(std::move(paste->text));
    } else if (const auto* resize = std::get_if<toolkit::ResizeEvent>(&event)) {
      follow_size({resize->columns, resize->rows});
    } else if (const auto* mouse = std::get_if<toolkit::MouseEvent>(&event)) {
      handle_mouse(app_, *mouse, *this);
    } else if (const auto* focus = std::get_if<toolkit::FocusEvent>(&event)) {
      // As the agent would get it from its own terminal: only while it has focus reports on.
      if (app_.pty) {
        if (const std::string report = app_.pty->focus_report(focus->gained); !report.empty()) app_.write_input(report);
      }
    }
  }

  // The layout and the agent's terminal take a new terminal size.
  void follow_size(toolkit::TerminalSize size) {
    size_ = size;
    const layout::PtySize pty =
        layout::pty_size(layout::compute({0, 0, size.columns, size.rows}, app_.sidebar_visible).agent);
    app_.page_rows = pty.rows;
    if (app_.pty) app_.pty->resize(pty.columns, pty.rows);
  }

  void route_key(const toolkit::KeyEvent& key) {
    if (key.code == toolkit::KeyCode::Esc) {
      log::log_input("key", fmt::format("Esc received (modifiers={}) - may be spurious from trackpad",
                                        modifier_names(key.modifiers)));
    }
    if (handle_key(app_, key, gestures_, *this) == KeyOutcome::Consumed) return;
    const std::string bytes =
        key_bytes(key, KeyModes{.application_cursor = app_.pty && app_.pty->application_cursor_keys()});
    if (bytes.empty()) return;
    if (key.code != toolkit::KeyCode::Char) {
      log::log_input("key", key_name(key));
    } else if (key.character == U'\n' || key.character == U'\r') {
      log::log_input("key", "Enter");
    }
    app_.write_input(bytes);
  }

  void handle_paste(std::string text) {
    switch (app_.mode) {
      case AppMode::Normal: {
        // Every paste reaches the agent, however soon after another one.
        const std::string clean = strip_paste_markers(text);
        log::log_paste(clean.size(), (clean.size() + paste_piece_bytes - 1) / paste_piece_bytes);
        app_.paste(clean);
        return;
      }
      case AppMode::Feedback:
        insert_feedback(text);
        return;
      case AppMode::Palette:
        app_.palette.query += text;
        app_.palette.refilter();
        return;
      default:
        return;
    }
  }

  void insert_feedback(std::string_view text) {
    std::size_t at = std::min(app_.feedback_cursor, app_.feedback_text.size());
    for (std::size_t i = 0; i < text.size();) {
      if (character_count(app_.feedback_text) >= 500) return;
      std::size_t length = 1;
      while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
      app_.feedback_text.insert(at, text.substr(i, length));
      at += length;
      app_.feedback_cursor = at;
      i += length;
    }
  }

  void session_end() {
    const char* trigger = app_.should_quit ? "should_quit" : "child_exited";
    if (shutdown_triggered_) {
      ended_ = true;
      return;
    }
    shutdown_triggered_ = true;
    log::log_tui("event_loop",
                 fmt::format("shutdown trigger={}, shutdown_context={}", trigger, inputs_.finalizer ? "Some" : "None"));
    exit_code_ = agent_exit_code();
    if (!inputs_.finalizer) {
      log::log_tui("shutdown", "no shutdown context, breaking");
      ended_ = true;
      return;
    }
    log::log_tui("shutdown", fmt::format("entering shutdown mode (trigger={})", trigger));
    app_.should_quit = false;
    auto [sender, receiver] = progress_channel();
    app_.begin_shutdown(exit_code_, receiver);
    stop_->store(true);
    start_finalisation(std::move(sender));
  }

  void start_finalisation(ProgressSender sender) {
    Finalizer finalizer = std::move(*inputs_.finalizer);
    inputs_.finalizer.reset();
    finalisation_ = std::thread([finalizer = std::move(finalizer), sender = std::move(sender), code = exit_code_] {
      try {
        finalizer(sender, code);
      } catch (...) {
        // A failed finalisation still ends the wait.
        log::log_error("shutdown", "finalisation failed: " + current_exception_text());
      }
      sender.send(last_progress_step);
    });
  }

  bool time_is_up() const {
    return app_.shutdown && whole_seconds_since(app_.shutdown->started_at, app_.now()) >
                                static_cast<std::uint64_t>(options_.finalisation_limit.count());
  }

  void exit_pass() {
    if (app_.poll_shutdown_progress()) {
      log::log_tui("shutdown", "all operations complete, exiting TUI");
      ended_ = true;
      return;
    }
    if (time_is_up()) {
      log::log_error("shutdown", fmt::format("timeout after {}s, forcing exit", options_.finalisation_limit.count()));
      forced_ = ended_ = true;
      return;
    }
    terminal_.draw([&](toolkit::Frame& frame) { ui::draw(frame, app_); });
    std::this_thread::sleep_for(options_.exit_pass_pause);
    if (!input_.ended() && input_.poll(0ms)) {
      const std::optional<toolkit::Event> event = input_.read();
      if (!event) return;
      const auto* key = std::get_if<toolkit::KeyEvent>(&*event);
      if (key && key->code == toolkit::KeyCode::Char && (key->modifiers & toolkit::control) &&
          (key->character == U'q' || key->character == U'Q')) {
        log::log_tui("shutdown", "force quit via Ctrl+Q");
        forced_ = ended_ = true;
      }
    }
  }

  // After a failure: the finalisation still runs (when it has not yet), waited for up to the
  // same limit without drawing, so the service session is ended.
  // True when it completed (or there was none to run).
  bool finalise_after_failure() noexcept {
    try {
      if (!inputs_.finalizer || shutdown_triggered_) {
        if (!app_.shutdown) return true;
      } else {
        shutdown_triggered_ = true;
        // The session ends as an error: the agent may still run, or never have started.
        exit_code_ = agent_ended() && agent_exit_code() != 0 ? agent_exit_code() : 1;
        log::log_tui("shutdown", "finalising after a failure of the loop");
        auto [sender, receiver] = progress_channel();
        app_.begin_shutdown(exit_code_, receiver);
        stop_->store(true);
        start_finalisation(std::move(sender));
      }
      while (!app_.poll_shutdown_progress()) {
        if (time_is_up()) {
          log::log_error("shutdown",
                         fmt::format("timeout after {}s, forcing exit", options_.finalisation_limit.count()));
          return false;
        }
        std::this_thread::sleep_for(options_.exit_pass_pause);
      }
      if (finalisation_.joinable()) finalisation_.join();
      return true;
    } catch (...) {
      log::log_error("shutdown", "waiting for the finalisation failed: " + current_exception_text());
      return false;
    }
  }

  void finish() {
    log::log_tui("event_loop", fmt::format("loop exited: shutdown_started={}, shutdown_thread={}", shutdown_triggered_,
                                           finalisation_.joinable()));
    stop_->store(true);
    if (collector_.joinable()) collector_.join();
    if (finalisation_.joinable()) {
      if (forced_) {
        log::log_tui("event_loop", "forced exit — detaching shutdown thread");
        finalisation_.detach();
      } else {
        log::log_tui("event_loop", "waiting for shutdown thread to complete");
        finalisation_.join();
        log::log_tui("event_loop", "shutdown thread completed");
      }
    }
  }

  toolkit::Terminal& terminal_;
  toolkit::InputReader& input_;
  App& app_;
  EventLoopInputs inputs_;
  const EventLoopOptions& options_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread collector_;
  std::thread finalisation_;
  toolkit::TerminalSize size_;
  steady_clock::time_point last_git_refresh_;
  // Drawing only what changed (see draw_due).
  bool first_frame_ = true;
  bool dirty_ = true;
  bool output_dirty_ = false;
  steady_clock::time_point last_draw_{};
  std::optional<steady_clock::time_point> output_taken_at_;  // the last pass that took agent output
  steady_clock::time_point next_timed_draw_{};
  pty::MouseTracking outer_mouse_ = pty::MouseTracking::None;
  bool outer_focus_ = false;  // focus reporting on in the user's terminal
  InputGestures gestures_;
  bool shutdown_triggered_ = false;
  bool ended_ = false;
  bool forced_ = false;
  bool input_closed_ = false;
  std::uint32_t exit_code_ = 0;
  std::optional<std::uint32_t> termination_code_;
};

}  // namespace

std::uint32_t event_loop(toolkit::Terminal& terminal, toolkit::InputReader& input, App& app, EventLoopInputs inputs,
                         const EventLoopOptions& options) {
  return Loop(terminal, input, app, std::move(inputs), options).run();
}

}  // namespace vantrel::tui
