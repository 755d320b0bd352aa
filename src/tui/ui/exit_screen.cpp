/*
 * Builds the exit pane as a list of centred lines, worked out from the App's shutdown record and
 * clock on each call. The time since the record's start picks both the phrase and the spinner
 * frame, so the animation needs no stored counter but moves only when the pane is drawn again.
 * Until a record exists, a single line takes the place of the whole screen.
 */
#include "tui/ui/exit_screen.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "tui/format/display_format.hpp"
#include "tui/toolkit/widgets.hpp"
#include "tui/ui/palette.hpp"

namespace vantrel::tui::ui {

namespace {

using namespace std::chrono;
using toolkit::Line;
using toolkit::Span;
using toolkit::Style;

// The list must have exactly phrase_count entries: a longer one does not compile, while a shorter
// one does and leaves empty phrases at its end.
constexpr std::array<std::string_view, phrase_count> phrases = {
    "reticulating splines...",
    "compressing fish...",
    "calibrating flux capacitors...",
    "defragmenting the cloud...",
    "negotiating with the API...",
    "herding stray tokens...",
    "counting backwards from infinity...",
    "untangling the dependency graph...",
    "consulting the rubber duck...",
    "satisfying the ownership rules...",
    "polishing the cache...",
    "decompiling the vibes...",
    "aligning the chakras...",
    "buffering the buffer...",
    "teaching bits to swim...",
    "folding the internet in half...",
    "warming up the hamsters...",
    "reversing the entropy...",
    "inflating the stack...",
    "wrangling loose pointers...",
    "shaking the token tree...",
    "tuning the hyperparameters...",
    "recalibrating the sarcasm detector...",
    "composting stale contexts...",
    "feeding the neural network...",
    "unwinding the event loop...",
    "massaging the data...",
    "rotating the log cabin...",
    "distilling the conversation...",
    "carbonating the bytes...",
    "knitting the response together...",
    "percolating the results...",
    "dusting off the embeddings...",
    "synchronizing the vibes...",
    "convincing electrons to cooperate...",
    "brewing a fresh batch of tokens...",
    "rounding up the stragglers...",
    "laundering the dirty bits...",
    "filing the session paperwork...",
    "photosynthesizing the output...",
    "marinating the metrics...",
    "interrogating the logs...",
};

constexpr std::array<std::string_view, 10> spinner = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

}  // namespace

// Units below the second one are dropped, not rounded: 3725 seconds give "1h 2m" and 125 give "2m
// 5s".
std::string session_duration_text(std::uint64_t seconds) {
  if (seconds >= 3600) return fmt::format("{}h {}m", seconds / 3600, seconds % 3600 / 60);
  if (seconds >= 60) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  return fmt::format("{}s", seconds);
}

// Time is cut into slots of 2000 ms: 3999 ms is slot 1, 4000 ms slot 2, and a negative time counts
// as slot 0. Slot and seed are added before the multiplication, so a seed only shifts the starting
// point: seed 5 in slot 0 picks the same phrase as seed 0 in slot 5. The product may wrap at 64
// bits, which is well defined for unsigned values.
std::size_t phrase_index(milliseconds elapsed, std::uint32_t seed) {
  const std::uint64_t q = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count()) / 2000;
  return static_cast<std::size_t>(((q + seed) * 0x9E3779B97F4A7C15ull) % phrase_count);
}

std::string_view phrase(std::size_t index) {
  return phrases.at(index % phrase_count);
}

std::string_view spinner_frame(std::size_t number) {
  return spinner[number % spinner.size()];
}

void draw_exit_screen(toolkit::Buffer& buffer, const toolkit::Rect& inner, const App& app) {
  const Style dim{.fg = palette::dim};
  std::vector<Line> lines;
  if (!app.shutdown) {
    lines.resize(inner.height > 3 ? (inner.height - 3) / 2 : 0);
    lines.emplace_back("Shutting down...", dim);
    toolkit::draw_paragraph(buffer, inner, lines, toolkit::Alignment::Center);
    return;
  }
  const ShutdownRecord& record = *app.shutdown;
  const steady_clock::time_point now = app.now();
  // Held at zero because a negative count, converted to std::size_t for the spinner below, would
  // become a huge number.
  const milliseconds elapsed = now < record.started_at ? 0ms : duration_cast<milliseconds>(now - record.started_at);
  // A height of 31 gives (31 − 11) / 2 = 10 blank lines above the text; 11 rows or fewer give
  // none.
  lines.resize(inner.height > 11 ? (inner.height - 11) / 2 : 0);
  lines.emplace_back("vantrel", Style{.fg = palette::accent, .modifiers = toolkit::bold});
  lines.emplace_back();
  lines.emplace_back(
      std::vector<Span>{{record.exit_code == 0 ? "Session complete" : "Session ended", Style{.fg = palette::bright}},
                        {fmt::format("  ({})", session_duration_text(record.session_seconds)), dim}});
  if (record.cost > 0 || record.tokens > 0) {
    std::string figures;
    if (record.cost > 0) figures = fmt::format("${:.2f}", record.cost);
    if (record.tokens > 0) {
      if (!figures.empty()) figures += "  ";
      figures += format::format_token_count(record.tokens);
    }
    lines.emplace_back(fmt::format("  {}  ", figures), dim);
  }
  lines.emplace_back();
  // Steps 0, 1, 3 and 5 show the moving phrase; 2, 4 and 6 show a fixed result. Another value adds
  // no line here, and the hint moves up by one row.
  switch (record.progress_step) {
    case 0:
    case 1:
    case 3:
    case 5: {
      const std::string_view shown = phrase(phrase_index(elapsed, record.phrase_seed));
      // A new spinner frame comes every 80 ms, so a turn of ten takes 800 ms: at 4500 ms the
      // number is 56, which selects frame 6, beside "(4s)".
      lines.emplace_back(
          std::vector<Span>{{std::string(shown), dim},
                            {fmt::format("  {} ({}s)", spinner_frame(static_cast<std::size_t>(elapsed.count() / 80)),
                                         elapsed.count() / 1000),
                             Style{.fg = palette::accent}}});
      break;
    }
    case 2:
      lines.emplace_back("events flushed", dim);
      break;
    case 4:
      lines.emplace_back("summary ready", dim);
      break;
    case 6:
      lines.emplace_back("session saved", dim);
      break;
    default:
      break;
  }
  lines.emplace_back();
  lines.emplace_back(
      std::vector<Span>{{"^Q", Style{.fg = palette::dim, .modifiers = toolkit::bold}}, {" force quit", dim}});
  toolkit::draw_paragraph(buffer, inner, lines, toolkit::Alignment::Center);
}

}  // namespace vantrel::tui::ui
