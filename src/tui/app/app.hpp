#pragma once
// The state of the full-screen interface: the agent in its pseudo-terminal, the launch settings
// passed to it, what the screen shows besides the agent, the input waiting for the agent, the
// cells that background work fills, and the finalisation's progress. Used on the interface's
// thread only; the cells are shared with other threads, each touched for one copy or one reset.
//
//   tui::App app({.clock = clock});
//   app.spawn_agent(78, 26);                 // throws AppError
//   app.process_pty_output();                // every pass
//   app.sync_active_session(); app.flush_input_queue(); app.maybe_request_summary(); app.expire_leader();
//   app.paste(text);                         // markers and pieces of 1,024 bytes, 30 ms apart

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/project/git_detector.hpp"
#include "session/session_summarizer.hpp"
#include "session/telemetry_state.hpp"
#include "tui/app/command_palette.hpp"
#include "tui/app/shared_cell.hpp"
#include "tui/app/shutdown_progress.hpp"
#include "tui/pty/pty_session.hpp"
#include "types/api/session_start.hpp"

namespace vantrel::tui {

using services::GitStatusSnapshot;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

enum class AppMode : std::uint8_t { Normal, Help, Scroll, Feedback, Info, Share, Palette, Exit };

enum class ConfirmKind : std::uint8_t { None, Quit, Restart };

inline constexpr std::string_view paste_start = "\x1b[200~";
inline constexpr std::string_view paste_end = "\x1b[201~";
inline constexpr std::size_t paste_piece_bytes = 1024;
inline constexpr std::chrono::milliseconds queued_write_gap{30};
// How long after the agent's last output the animations keep moving.
inline constexpr std::chrono::milliseconds activity_window{1000};

// The pasted text without any bracketed-paste marker in it (also none that removing one would
// form), so a pasted text can never end the paste early and have the rest typed as keys.
std::string strip_paste_markers(std::string_view text);

// The context window of the agent's model in tokens: what the agent stated (telemetry_state.hpp);
// before it has, a table of known models ("[1m]" models: 1,000,000); none for a model not known
// (the gauges then show no percentage rather than a wrong one).
std::optional<std::uint64_t> context_window_of(const session::TelemetryState& state);

// Each line's text: its runs joined, trailing white space removed.
std::vector<std::string> collect_line_texts(const std::vector<toolkit::Line>& lines);

// What the finalisation's progress screen shows.
struct ShutdownRecord {
  std::optional<std::string> service_session_id;
  std::chrono::steady_clock::time_point started_at;
  std::uint64_t session_seconds = 0;
  std::uint64_t tokens = 0;
  double cost = 0;
  std::uint32_t phrase_seed = 0;
  std::uint32_t exit_code = 0;
  std::uint8_t progress_step = 0;  // 0 to 7
};

// The language server's state at launch, for the sidebar's lsp line.
enum class LspState : std::uint8_t { Unknown, Running, RunningWithFiles, PluginOff, Failed };
struct LspStatus {
  LspState state = LspState::Unknown;
  std::uint64_t indexed_files = 0;  // read in RunningWithFiles only
  friend bool operator==(const LspStatus&, const LspStatus&) = default;
};

// One convention challenge as the sidebar shows it.
struct ChallengeView {
  std::string name;
  std::optional<std::string> decision;  // "accepted", "overridden" or another
  std::uint64_t age_seconds = 0;
};

// The service session's place in its thread of sessions.
struct ChainPosition {
  std::optional<std::uint32_t> position;
  std::uint32_t total = 0;
};

struct CursorView {
  std::uint16_t row = 0;
  std::uint16_t column = 0;
  bool hidden = false;
};

// The sidebar's data for one frame.
struct SidebarSnapshot {
  std::string elapsed;
  std::optional<std::string> summary;
  std::vector<std::string> todos;
  std::optional<std::string> status;
  std::optional<std::string> model;
  std::uint64_t context_used = 0;
  std::uint64_t context_size = 0;  // 0: not known
  GitStatusSnapshot git;
  std::optional<session::CapturedPlan> plan;
  std::optional<BlueprintDisplay> blueprint;
  std::chrono::steady_clock::time_point session_started_at;
  std::uint64_t synced_resources = 0;
  bool agent_active = false;
  LspStatus lsp;
  std::vector<ChallengeView> challenges;  // the rows shown, at most challenge_rows_shown
  std::uint64_t challenge_count = 0;      // all of the session's challenges
  ChainPosition chain;
  std::uint32_t turns = 0;
  std::uint32_t compactions = 0;
  std::uint64_t total_tokens = 0;
};

// A text shown for a moment, with the instant it was set.
struct TimedText {
  std::string text;
  std::chrono::steady_clock::time_point at;
  friend bool operator==(const TimedText&, const TimedText&) = default;
};

// Opens a web address in the user's browser; whether that worked.
using UrlOpener = std::function<bool(std::string_view address)>;

// The shared notice of the share request: its text, the instant it was set and the clipboard
// request that goes with it (the share link), which the interface's thread writes between frames.
struct Notice {
  TimedText message;
  std::optional<std::string> clipboard;
  friend bool operator==(const Notice&, const Notice&) = default;
};
using NoticeCell = SharedCell<std::optional<Notice>>;

// Starts a share request off the interface's thread: access level ("summary", "transcript",
// "full"), expiry time (RFC 3339, none: never) and the cell its outcome goes to. Made by the
// launcher for a session that has a service session.
struct ShareContext {
  std::function<void(std::string access_level, std::optional<std::string> expires_at,
                     std::shared_ptr<NoticeCell> notice)>
      start;
};

struct AppOptions {
  MonotonicClock clock;  // empty: std::chrono::steady_clock
  WallClock wall_clock;  // the challenges' ages; empty: std::chrono::system_clock
  // The working directory; empty: the process's (an empty path when it cannot be read).
  std::optional<std::filesystem::path> working_directory;
  // The git state of a directory; empty: git_detector::status_snapshot.
  std::function<GitStatusSnapshot(const std::filesystem::path&)> git_status;
  // The browser opener for the dashboard link; empty: no link is ever opened.
  UrlOpener open_url;
  // Hands user feedback to the error-tracking service; false when reporting is not configured
  // (nothing is sent). Empty: never configured.
  std::function<bool(std::string_view text)> send_feedback;
};

class App {
 public:
  explicit App(AppOptions options = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::chrono::steady_clock::time_point now() const { return clock_(); }
  const std::filesystem::path& working_directory() const { return working_directory_; }
  // The git state of the working directory, read again.
  void refresh_git();

  // Agent and launch settings.
  std::unique_ptr<pty::PtySession> pty;
  bool agent_started = false;
  // How the agent is started; spawn_agent gives it the pane's size.
  pty::AgentLaunch agent_launch;
  std::uint16_t page_rows = 24;

  // What the screen shows.
  AppMode mode = AppMode::Normal;
  ConfirmKind confirm = ConfirmKind::None;
  bool should_quit = false;
  std::optional<types::api::PlanInfo> plan_info;
  std::optional<std::string> service_session_id;
  std::optional<std::string> dashboard_url;
  std::optional<std::string> project_name;
  GitStatusSnapshot git;
  std::optional<std::string> terminal_warning;
  std::optional<std::uint16_t> otel_port;
  LspStatus lsp_status;
  std::uint64_t synced_resources = 0;
  ChainPosition chain;
  std::chrono::steady_clock::time_point session_started_at;
  bool leader_pending = false;
  std::optional<std::chrono::steady_clock::time_point> leader_at;
  bool sidebar_visible = true;
  bool sidebar_focused = false;
  std::set<std::uint8_t> sidebar_collapsed;
  bool frozen = false;
  bool sidebar_before_freeze = true;
  bool frozen_frame_drawn = false;
  std::size_t scroll_offset = 0;
  std::string feedback_text;
  std::size_t feedback_cursor = 0;
  std::optional<TimedText> feedback_notice;
  std::optional<TimedText> last_key_label;
  std::uint8_t share_content = 0;  // 0 summary, 1 transcript, 2 full
  std::uint8_t share_expiry = 1;   // 0 24h, 1 7d, 2 30d, 3 never
  bool share_focus_expiry = false;
  std::optional<ShareContext> share_context;
  // Clipboard requests (OSC 52) waiting to be written by the interface's thread between frames.
  std::vector<std::string> clipboard_out;
  CommandPalette palette;
  std::deque<std::string> input_queue;
  std::optional<std::chrono::steady_clock::time_point> last_queued_write_at;
  std::optional<std::chrono::steady_clock::time_point> summary_requested_at;
  std::optional<std::string> agent_session_id;
  std::optional<std::chrono::steady_clock::time_point> cost_changed_at;
  double last_cost = 0;
  // Mouse buttons pressed over the agent's pane and not yet released (their reports go to it).
  std::uint8_t mouse_buttons_held = 0;
  // When the agent last wrote to its terminal.
  std::optional<std::chrono::steady_clock::time_point> last_output_at;
  // The agent's output read in one pass, kept for its storage.
  std::string pty_bytes;

  // Cells shared with background work.
  std::shared_ptr<session::SharedTelemetry> telemetry;
  std::optional<session::SessionSummarizer> summarizer;
  std::shared_ptr<session::SharedSummaryState> summary;
  std::shared_ptr<ActivePlanCell> plan = std::make_shared<ActivePlanCell>();
  std::shared_ptr<ActiveBlueprintCell> blueprint = std::make_shared<ActiveBlueprintCell>();
  std::shared_ptr<NoticeCell> notice = std::make_shared<NoticeCell>();
  std::shared_ptr<SessionCountersCell> counters;  // none: no turns or compactions shown
  std::shared_ptr<ChallengeCell> challenges;      // none: no challenges shown

  // The finalisation.
  std::optional<ShutdownRecord> shutdown;
  std::optional<ProgressReceiver> shutdown_progress;

  // Starts the agent in a terminal of the given size; on failure (AppError) nothing changes.
  void spawn_agent(std::uint16_t columns, std::uint16_t rows);
  // Takes the agent's pending output into the emulated screen; true when there was some.
  bool process_pty_output();
  // The instant the interface's animations (spinner, pulses, shimmer) are drawn at: now while the
  // agent is at work (it wrote within the last second), else the moment it went quiet, so an idle
  // screen stands still and costs nothing to keep.
  std::chrono::steady_clock::time_point animation_now() const;
  // Whether the animations move at `now`.
  bool animating(std::chrono::steady_clock::time_point now) const;
  // Follows a change of the agent's own session id: the summary, plan, scroll position, cost
  // highlight and elapsed time start again. The first id seen resets nothing.
  void sync_active_session();
  // Writes the first queued chunk when 30 ms have passed since the last one. Throws AppError.
  void flush_input_queue();
  // Behind queued input when there is some, else at once. Throws AppError.
  void write_input(std::string_view bytes);
  // Queues the text (markers removed) in pieces of 1,024 bytes, between the bracketed-paste
  // markers when the agent turned bracketed paste on (mode 2004), else as typed.
  void paste(std::string_view bytes);
  // Asks the summarizer for a summary 10 s after the session's start, then at most every 30 s.
  void maybe_request_summary();
  // Cancels a leader key pending for 2 s; true when it did.
  bool expire_leader();

  // Kills and drops the agent, starts the per-session state again and spawns a new agent.
  // Throws AppError when the new agent cannot be started (the App is then without an agent).
  void restart(std::uint16_t columns, std::uint16_t rows);
  // Moves the scroll view `lines` further back, at most to the oldest line held.
  void scroll_up(std::size_t lines);
  void set_key_label(std::string text);
  // Empty text, cursor at the start, no notice, mode Feedback.
  void open_feedback();
  void toggle_sidebar_section(std::uint8_t section);
  // Hands the dashboard link to the browser opener; false without a link or when it failed.
  bool open_dashboard();
  // The text of the shown screen (or of the scrolled view): trailing white space of each line
  // and trailing empty lines removed, lines joined by line feeds.
  std::string screen_text() const;
  // Queues a clipboard request for `bytes`, written between frames.
  void copy_to_clipboard(std::string_view bytes);
  // Moves a clipboard request handed over with the shared notice to `clipboard_out`.
  void take_notice_clipboard();
  // Whether the shared notice was set less than 2 whole seconds ago, and its text.
  bool notice_visible() const;
  std::optional<std::string> notice_text() const;

  // The share dialog's Enter: back to Normal, then the request started off this thread with the
  // notice "Creating share link..." (or the unavailable notice without a service session).
  void share_session();
  // The feedback box's Enter: a trimmed, non-empty text goes to the crash reporter as user
  // feedback; the notice says whether it can leave the machine.
  void submit_feedback();

  void begin_shutdown(std::uint32_t exit_code, ProgressReceiver progress);
  // Takes in the progress steps; true once the last one arrived.
  bool poll_shutdown_progress();

  std::optional<CursorView> cursor_state() const;
  std::optional<session::TelemetryState> telemetry_snapshot() const;
  SidebarSnapshot sidebar_snapshot() const;
  // "MM:SS", or "HH:MM:SS" from an hour on (hours not capped).
  std::string elapsed_text() const;

 private:
  void write_to_agent(std::string_view bytes);
  // Challenges raised until now are no longer shown.
  void clear_challenges();
  MonotonicClock clock_;
  WallClock wall_clock_;
  UrlOpener open_url_;
  std::function<bool(std::string_view text)> send_feedback_;
  std::filesystem::path working_directory_;
  std::function<GitStatusSnapshot(const std::filesystem::path&)> git_status_;
};

}  // namespace vantrel::tui
