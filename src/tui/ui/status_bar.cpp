/*
 * Paints the two bottom rows of the interface from the App's state, deriving the animation from
 * clock readings at draw time. Both draw functions follow the same path: clear_row clips the area
 * to one row on the bar background, spans are collected into a left and a right list, and draw_row
 * joins them with padding. The App's mode picks the badge and the key hints, and the telemetry
 * snapshot supplies model, context use and cost. Ages go through millis_since, whose empty result
 * gets its meaning from the caller, such as mid-pulse or a key label still fresh.
 */
#include "tui/ui/status_bar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "text/display_width.hpp"
#include "tui/format/display_format.hpp"
#include "tui/ui/palette.hpp"

namespace vantrel::tui::ui {

namespace {

using namespace std::chrono;
using toolkit::Color;
using toolkit::Span;
using toolkit::Style;

// The spinner index in draw_status_bar repeats this length as `% 10`, so a change has to be made
// in both places.
constexpr std::array<std::string_view, 10> spinner_frames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto key_label_shown = milliseconds(1500);
constexpr auto cost_flash = milliseconds(800);

// Milliseconds from `from` to `to`; none when the clock reads earlier than `from`.
std::optional<std::uint64_t> millis_since(steady_clock::time_point from, steady_clock::time_point to) {
  // Checked before the cast, since a negative difference turned unsigned would read as an enormous
  // age.
  if (to < from) return std::nullopt;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(to - from).count());
}

// 0.5 + 0.5 sin(2π (t mod period) / period), clamped to 0..1; 0.5 without a time.
double pulse(std::optional<std::uint64_t> t, std::uint64_t period) {
  if (!t) return 0.5;
  // `period` must not be 0. With t = 2500 and a period of 2000 the phase is 0.25, where the pulse
  // is at its peak of 1.
  const double phase = static_cast<double>(*t % period) / static_cast<double>(period);
  return std::clamp(0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * phase), 0.0, 1.0);
}

// Clamps before converting, because casting a double outside the target's range is undefined in
// C++. The fraction is dropped, so 153.5 becomes 153.
std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

Style on_bar(Color fg, toolkit::Modifiers modifiers = 0) {
  return Style{.fg = fg, .bg = palette::bar, .modifiers = modifiers};
}

struct Badge {
  std::string_view text;
  Color background;
};

// A frozen app shows its own badge whatever the mode, so that test comes before the switch.
Badge mode_badge(const App& app) {
  if (app.frozen) return {" FROZEN ", palette::amber};
  switch (app.mode) {
    case AppMode::Normal:
      return {" NORMAL ", palette::accent};
    case AppMode::Help:
      return {" HELP ", palette::violet};
    case AppMode::Scroll:
      return {" SCROLL ", palette::amber};
    case AppMode::Feedback:
      return {" FEEDBACK ", palette::violet};
    case AppMode::Info:
      return {" INFO ", palette::violet};
    case AppMode::Share:
      return {" SHARE ", palette::violet};
    case AppMode::Palette:
      return {" PALETTE ", palette::violet};
    case AppMode::Exit:
      return {" EXIT ", palette::accent};
  }
  // Reached for a mode value that no case names. The switch has no default, which lets compilers
  // warn about an enumerator it does not handle.
  return {" NORMAL ", palette::accent};
}

// `pty` is tested before it is dereferenced, so the order of the conditions matters.
bool agent_running(const App& app) {
  return app.agent_started && app.pty && !app.pty->has_exited();
}

// A change stamped later than `now` has no age and counts as just begun (t = 0), so the flash
// starts at full strength.
Span cost_span(const App& app, double cost, steady_clock::time_point now) {
  const std::string text = fmt::format(" ${:.2f} ", cost);
  if (app.cost_changed_at) {
    const std::optional<std::uint64_t> since = millis_since(*app.cost_changed_at, now);
    const std::uint64_t t = since.value_or(0);
    if (t < static_cast<std::uint64_t>(cost_flash.count())) {
      const double remaining = 1.0 - static_cast<double>(t) / static_cast<double>(cost_flash.count());
      // Squaring makes the fade drop faster at first. At 200 ms `remaining` is 0.75 and `fade`
      // 0.5625, so the text is bold, and the pulse peaks at (255, 255, 255). Bold ends near 362
      // ms, where `fade` reaches 0.3, and the pulse colours end near 547 ms, where it reaches 0.1;
      // from there the text is amber.
      const double fade = remaining * remaining;
      Color colour = palette::amber;
      if (fade > 0.1) {
        const double p = pulse(since, static_cast<std::uint64_t>(cost_flash.count()));
        colour = Color::rgb(255, channel(183 + 72 * p), channel(77 + 178 * p));
      }
      return Span{text, on_bar(colour, fade > 0.3 ? toolkit::bold : toolkit::Modifiers{0})};
    }
  }
  return Span{text, on_bar(palette::amber)};
}

// Left and right spans in one row: the padding between them is what the row has left (none when
// they do not fit); the row is cut at its right edge.
void draw_row(toolkit::Buffer& buffer, const toolkit::Rect& row, std::vector<Span> left, std::vector<Span> right) {
  std::size_t used = 0;
  for (const Span& span : left) used += text::display_width(span.content);
  for (const Span& span : right) used += text::display_width(span.content);
  // The comparison guards the unsigned subtraction, which would wrap when the spans are wider than
  // the row. In 120 columns with 50 used at the left and 20 at the right the padding is 50. Text
  // that is too long loses the end of the right spans first, since they come last in the line.
  const std::size_t padding = used < row.width ? row.width - used : 0;
  if (padding > 0) left.push_back(Span{std::string(padding, ' '), Style{.bg = palette::bar}});
  for (Span& span : right) left.push_back(std::move(span));
  buffer.set_line(row.x, row.y, toolkit::Line(std::move(left)), row.width);
}

// Every cell of the row a space on Bar (clipped to the buffer).
toolkit::Rect clear_row(toolkit::Buffer& buffer, const toolkit::Rect& area) {
  // The intersection keeps the loops below inside the buffer. Callers draw in the returned row,
  // not in `area`, and return early when it is empty, as for an area of height 0.
  const toolkit::Rect row =
      toolkit::Rect{area.x, area.y, area.width, std::min<std::uint16_t>(area.height, 1)}.intersection(buffer.area());
  for (std::uint16_t column = row.x; column < row.right(); ++column) {
    for (std::uint16_t y = row.y; y < row.bottom(); ++y) {
      toolkit::Cell& cell = buffer.at(column, y);
      cell.reset();
      cell.bg = palette::bar;
    }
  }
  return row;
}

}  // namespace

// Sets no background, so a caller that draws on a coloured row fills it in, as draw_status_bar
// does.
Span status_dot(steady_clock::time_point started, bool running, steady_clock::time_point now) {
  if (!running) return Span{"●", Style{.fg = palette::dim}};
  const double p = pulse(millis_since(started, now), 2000);
  // The colour runs from (40, 120, 50) at the low point, 1,500 ms into each cycle, to (102, 187,
  // 106) at the peak, 500 ms into it.
  return Span{"●", Style{.fg = Color::rgb(channel(40 + 62 * p), channel(120 + 67 * p), channel(50 + 56 * p))}};
}

void push_hint(std::vector<Span>& hints, std::string_view key, std::string_view label) {
  hints.push_back(Span{fmt::format(" {}", key), on_bar(palette::dim, toolkit::bold)});
  hints.push_back(Span{fmt::format(":{} ", label), on_bar(palette::dim)});
}

std::string format_thousands(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // 1234567 gets one at i = 1 (six left) and at i = 4 (three left). Testing i > 0 keeps 123456
    // from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

void draw_status_bar(toolkit::Buffer& buffer, const App& app, const toolkit::Rect& area) {
  const toolkit::Rect row = clear_row(buffer, area);
  if (row.width == 0 || row.height == 0) return;
  // Two clock readings are in use: `now` ages the cost flash and the key label, while `moving`
  // below drives the dot and the spinner.
  const steady_clock::time_point now = app.now();
  const bool running = agent_running(app);
  const std::string clock = app.elapsed_text();

  std::vector<Span> left;
  const Badge badge = mode_badge(app);
  left.push_back(
      Span{std::string(badge.text), Style{.fg = palette::bar, .bg = badge.background, .modifiers = toolkit::bold}});
  left.push_back(Span{" ", Style{.bg = palette::bar}});
  // The spinner and the dot move while the agent is at work and stand still while it is quiet.
  const steady_clock::time_point moving = app.animation_now();
  Span dot = status_dot(app.session_started_at, running, moving);
  dot.style.bg = palette::bar;
  left.push_back(std::move(dot));
  if (running) {
    const std::optional<std::uint64_t> t = millis_since(app.session_started_at, moving);
    // A new frame comes every 80 ms, so a full turn takes 800 ms; at t = 1000 the index is 12 % 10
    // = 2. Without an age the first frame is shown.
    left.push_back(Span{fmt::format(" {} ", spinner_frames[t ? (*t / 80) % 10 : 0]), on_bar(palette::dim)});
  } else {
    // Three blanks match the spinner's width, so the text after it does not shift when the agent
    // stops.
    left.push_back(Span{"   ", Style{.bg = palette::bar}});
  }
  const std::optional<session::TelemetryState> stats = app.telemetry_snapshot();
  if (!stats) {
    left.push_back(Span{clock + " ", on_bar(palette::dim)});
    if (app.otel_port) left.push_back(Span{fmt::format(" otel:{} ", *app.otel_port), on_bar(palette::dim)});
  } else {
    if (const std::optional<std::string>& model = stats->gauge_model()) {
      left.push_back(Span{fmt::format("{} ", format::model_family(*model)), on_bar(palette::bright, toolkit::bold)});
    }
    left.push_back(Span{clock + " ", on_bar(palette::dim)});
    if (stats->ctx_used > 0) {
      if (const std::optional<std::uint64_t> limit = context_window_of(*stats)) {
        const double percent = static_cast<double>(stats->ctx_used) / static_cast<double>(*limit) * 100.0;
        // The colour follows the unrounded value while the text is rounded: 80.4 reads as 80% but
        // is already amber.
        left.push_back(Span{fmt::format(" ctx {}/{} ({:.0f}%) ", format::format_token_count(stats->ctx_used),
                                        format::format_token_count(*limit), percent),
                            on_bar(percent > 80 ? palette::amber : palette::dim)});
      } else {
        // A window not known: the count alone, no percentage.
        left.push_back(
            Span{fmt::format(" ctx {} ", format::format_token_count(stats->ctx_used)), on_bar(palette::dim)});
      }
    }
    if (stats->cost_usd && *stats->cost_usd > 0) left.push_back(cost_span(app, *stats->cost_usd, now));
  }

  std::vector<Span> right;
  if (app.last_key_label) {
    const std::optional<std::uint64_t> age = millis_since(app.last_key_label->at, now);
    // No age means the label is stamped later than `now`; it counts as fresh.
    if (!age || *age < static_cast<std::uint64_t>(key_label_shown.count())) {
      right.push_back(Span{fmt::format(" {} ", app.last_key_label->text), on_bar(palette::accent, toolkit::bold)});
    }
  }
  draw_row(buffer, row, std::move(left), std::move(right));
}

void draw_hint_row(toolkit::Buffer& buffer, const App& app, const toolkit::Rect& area) {
  const toolkit::Rect row = clear_row(buffer, area);
  if (row.width == 0 || row.height == 0) return;
  for (std::uint16_t column = row.x; column < row.right(); ++column) {
    buffer.set_string(column, row.y, "─", on_bar(palette::faint), 1);
  }

  std::vector<Span> left{Span{" ", Style{.bg = palette::bar}}};
  switch (app.mode) {
    case AppMode::Normal:
      if (app.sidebar_focused) {
        push_hint(left, "Esc", "terminal");
        push_hint(left, "1-6", "toggle");
        push_hint(left, "Enter", "expand");
      } else {
        push_hint(left, "F3", "feedback");
        push_hint(left, "F1", "help");
        if (app.service_session_id) push_hint(left, "F2", "open");
        push_hint(left, "^W", "restart");
        push_hint(left, "^Q", "quit");
      }
      break;
    case AppMode::Help:
      push_hint(left, "Esc", "close");
      push_hint(left, "F1", "close");
      break;
    case AppMode::Scroll:
      push_hint(left, "Esc", "exit");
      push_hint(left, "PgUp", "up");
      push_hint(left, "PgDn", "down");
      push_hint(left, "Home", "top");
      push_hint(left, "End", "bottom");
      break;
    case AppMode::Feedback:
      push_hint(left, "Enter", "send");
      push_hint(left, "Esc", "cancel");
      break;
    case AppMode::Info:
      push_hint(left, "Esc", "close");
      push_hint(left, "i", "close");
      break;
    case AppMode::Share:
      push_hint(left, "←→", "option");
      push_hint(left, "Tab", "field");
      push_hint(left, "Enter", "share");
      push_hint(left, "Esc", "cancel");
      break;
    case AppMode::Palette:
      push_hint(left, "Esc", "close");
      push_hint(left, "Enter", "select");
      push_hint(left, "↑↓", "navigate");
      break;
    case AppMode::Exit:
      break;
  }

  std::vector<Span> right;
  // Scroll mode gives the whole right side to the position; advice, plan and git are left out.
  if (app.mode == AppMode::Scroll) {
    right.push_back(Span{fmt::format("{} lines up ", app.scroll_offset), on_bar(palette::amber)});
  } else {
    if (app.mode == AppMode::Normal && !app.sidebar_focused && app.terminal_warning) {
      right.push_back(Span{"⚠ Try Ghostty, iTerm2, or Warp ", on_bar(palette::amber)});
    }
    if (app.plan_info) {
      const types::api::PlanInfo& plan = *app.plan_info;
      right.push_back(Span{plan.plan_name.value_or("Unknown"), on_bar(palette::dim)});
      const std::uint64_t allocation = plan.monthly_allocation.value_or(0);
      // A free plan whose allocation is 0 or not given shows only its name. A missing `is_free`
      // counts as not free.
      const bool shown = !(plan.is_free.value_or(false) && allocation == 0);
      if (plan.token_balance && shown) {
        const std::int64_t balance = *plan.token_balance;
        right.push_back(Span{" ", on_bar(palette::faint)});
        Style style = on_bar(palette::amber);
        if (balance <= 0) {
          style = on_bar(palette::red, toolkit::bold);
        } else if (allocation > 0) {
          // With an allocation of 1,000, a balance of 200 is 20% and amber, while 201 is green.
          // Without an allocation there is no share to judge, and the amber set above stays.
          const double percent =
              std::min(100.0, static_cast<double>(balance) / static_cast<double>(allocation) * 100.0);
          style = on_bar(percent <= 20 ? palette::amber : palette::green);
        }
        // A negative balance is shown as 0; testing the sign before the cast keeps -5 from
        // becoming a huge unsigned number.
        right.push_back(Span{format_thousands(balance > 0 ? static_cast<std::uint64_t>(balance) : 0), style});
        if (allocation > 0) right.push_back(Span{"/" + format_thousands(allocation), on_bar(palette::dim)});
      }
      right.push_back(Span{" ", Style{.bg = palette::bar}});
    }
    if (app.git.branch) {
      right.push_back(Span{"\xee\x82\xa0 ", on_bar(palette::dim)});
      right.push_back(Span{*app.git.branch, on_bar(palette::accent)});
      if (app.git.dirty.value_or(false)) right.push_back(Span{"*", on_bar(palette::amber)});
      right.push_back(Span{" ", Style{.bg = palette::bar}});
    }
  }
  draw_row(buffer, row, std::move(left), std::move(right));
}

}  // namespace vantrel::tui::ui
