#pragma once
// The agent's pane while the session is finalised: the product word, how the session ended and
// how long it ran, its cost and tokens, the finalisation's progress (a rotating phrase with a
// spinner while a step runs) and the force-quit hint, centred. Computed from the clock at draw
// time; nothing is kept between frames.
//
//   ui::draw_exit_screen(buffer, pane_inner, app);

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tui/app/app.hpp"
#include "tui/toolkit/buffer.hpp"

namespace vantrel::tui::ui {

void draw_exit_screen(toolkit::Buffer& buffer, const toolkit::Rect& inner, const App& app);

// "{}h {}m" from an hour on, "{}m {}s" from a minute on, else "{}s".
std::string session_duration_text(std::uint64_t seconds);

// The phrase shown `elapsed` after the finalisation's start: it changes every 2 s, in an order
// that depends on the seed.
std::size_t phrase_index(std::chrono::milliseconds elapsed, std::uint32_t seed);
std::string_view phrase(std::size_t index);
inline constexpr std::size_t phrase_count = 42;

// The spinner's ten frames.
std::string_view spinner_frame(std::size_t number);

}  // namespace vantrel::tui::ui
