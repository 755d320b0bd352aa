/*
 * Gives the drawing code compile-time RGB constants for foregrounds and backgrounds, so changing a
 * value here recolours each place that names it, such as the sidebar's markers and rules.
 */
#pragma once
// The interface's eleven colours. The agent's own colours pass through unchanged.

#include "tui/toolkit/style.hpp"

namespace vantrel::tui::ui::palette {

inline constexpr toolkit::Color accent = toolkit::Color::rgb(79, 195, 247);
inline constexpr toolkit::Color amber = toolkit::Color::rgb(255, 183, 77);
inline constexpr toolkit::Color green = toolkit::Color::rgb(102, 187, 106);
inline constexpr toolkit::Color red = toolkit::Color::rgb(239, 83, 80);
inline constexpr toolkit::Color dim = toolkit::Color::rgb(90, 90, 110);
// Only slightly lighter than panel (38, 38, 50 against 22, 22, 30), which keeps the sidebar's
// rules and empty gauge cells unobtrusive.
inline constexpr toolkit::Color faint = toolkit::Color::rgb(38, 38, 50);
inline constexpr toolkit::Color bright = toolkit::Color::rgb(224, 224, 224);
inline constexpr toolkit::Color white = toolkit::Color::rgb(255, 255, 255);
inline constexpr toolkit::Color panel = toolkit::Color::rgb(22, 22, 30);
inline constexpr toolkit::Color bar = toolkit::Color::rgb(18, 18, 24);
inline constexpr toolkit::Color violet = toolkit::Color::rgb(186, 104, 200);

}  // namespace vantrel::tui::ui::palette
