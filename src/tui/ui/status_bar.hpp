#pragma once
// The two status rows at the bottom of the interface, on the Bar background.
//
//   ui::draw_status_bar(buffer, app, {0, 28, 120, 1});   // badge, dot, spinner, clock, figures, key label
//   ui::draw_hint_row(buffer, app, {0, 29, 120, 1});     // the mode's keys; plan, balance and git
//
// Every animation (the dot's pulse, the spinner, the cost flash) is worked out from the App's
// clock at draw time; nothing is kept between frames.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/app.hpp"
#include "tui/toolkit/buffer.hpp"
#include "tui/toolkit/text.hpp"

namespace vantrel::tui::ui {

// The first row: mode badge, liveness dot and spinner, session clock, model, context use, cost
// (flashing for 800 ms after a rise), the receiver's port without figures, and at the right the
// last key label for 1,500 ms. Paints the first row of `area`.
void draw_status_bar(toolkit::Buffer& buffer, const App& app, const toolkit::Rect& area);

// The second row: the keys of the mode, and at the right the scroll position, or the terminal
// advice, the plan with its balance and the git branch. Paints the first row of `area`.
void draw_hint_row(toolkit::Buffer& buffer, const App& app, const toolkit::Rect& area);

// "●" breathing green (once every two seconds) while the agent runs, Dim otherwise. A clock
// before the start counts as the pulse's middle.
toolkit::Span status_dot(std::chrono::steady_clock::time_point started, bool running,
                         std::chrono::steady_clock::time_point now);

// Appends " {key}" (Dim, bold) and ":{label} " (Dim), both on Bar.
void push_hint(std::vector<toolkit::Span>& hints, std::string_view key, std::string_view label);

// 1234567 -> "1,234,567"; below 1,000 unchanged.
std::string format_thousands(std::uint64_t value);

}  // namespace vantrel::tui::ui
