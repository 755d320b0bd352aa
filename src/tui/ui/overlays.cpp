/*
 * Paints what lies above the finished frame: the box of the current mode, short notices, the
 * leader key bar and the confirmation question. draw_overlays runs these in a fixed order, and a
 * later one covers an earlier one where they meet. A box is sized by centered_box, then wiped and
 * framed by draw_box, which gives the inner area for the content. The App is only read. Small
 * screens shrink the boxes, so a drawer has to cope with an inner area of few rows or none.
 */
#include "tui/ui/overlays.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "text/display_width.hpp"
#include "text/utf8.hpp"
#include "tui/format/display_format.hpp"
#include "tui/toolkit/widgets.hpp"
#include "tui/ui/palette.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::tui::ui {

namespace {

using namespace std::chrono;
using toolkit::Line;
using toolkit::Rect;
using toolkit::Span;
using toolkit::Style;

constexpr Style panel_text{.bg = palette::panel};

// Saturates instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
std::uint16_t clamp16(std::size_t value) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(value, 0xFFFF));
}

// The byte length a UTF-8 lead byte announces: 0xE2, which starts "─", gives 3. A stray
// continuation byte or a byte from 0xF8 up gives 1, so the loop in wrap_lines moves forward on
// malformed text too.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// The first `count` characters of `text` (whole characters).
std::string_view first_chars(std::string_view text, std::size_t count) {
  return text::first_characters(text, count);
}

// Clears the box, draws its border and title on Panel, and gives the area inside the border.
Rect draw_box(toolkit::Buffer& buffer, const Rect& box, const Line& title, const Style& border) {
  // The wipe comes first because draw_block writes only the border, the title and a style;
  // characters already inside the box would otherwise show between the new lines.
  toolkit::clear(buffer, box);
  return toolkit::draw_block(buffer, box,
                             {.border = border.patch(Style{.bg = palette::panel}), .title = title, .fill = panel_text});
}

Line box_title(std::string text) {
  return Line(std::move(text), Style{.fg = palette::accent, .bg = palette::panel, .modifiers = toolkit::bold});
}

constexpr Style accent_border{.fg = palette::accent};

void draw_help(toolkit::Buffer& buffer, const Rect& screen) {
  const Rect box = centered_box(screen, 60, 40);
  const Rect inner = draw_box(buffer, box, box_title(" Help "), accent_border);
  toolkit::draw_paragraph(buffer, inner, wrap_lines(help_lines(), inner.width), toolkit::Alignment::Left, panel_text);
}

void draw_feedback(toolkit::Buffer& buffer, const Rect& screen, const App& app) {
  const Rect box = centered_box(screen, 50, 8);
  const Rect block_inner = draw_box(buffer, box, box_title(" Send Feedback "), accent_border);
  // The width test keeps box.width − 4 from going below zero and wrapping in the cast. Past it,
  // inner leaves one blank column inside each border: a box of 50 gives 46.
  if (block_inner.height == 0 || box.width < 4) return;
  const Rect inner{static_cast<std::uint16_t>(box.x + 2), block_inner.y, static_cast<std::uint16_t>(box.width - 4),
                   block_inner.height};
  const Style dim{.fg = palette::dim};
  buffer.set_string(inner.x, inner.y, "Type your feedback, then press Enter to send:", dim, inner.width);
  const std::size_t k = inner.width;
  if (inner.height > 2 && k > 0) {
    const std::string& text = app.feedback_text;
    // feedback_cursor is a byte offset; it is held to the text's length and turned into a count of
    // characters, the unit the scrolling below works in.
    const std::size_t c =
        text::character_count(std::string_view(text).substr(0, std::min(app.feedback_cursor, text.size())));
    const std::size_t t = text::character_count(text);
    // Scrolls just far enough to keep the cursor in the last column: with k = 46 and the cursor
    // after 50 characters, s is 5 and the cursor lands at 50 − 5 = 45. While c is below k nothing
    // scrolls.
    const std::size_t s = c >= k ? c - k + 1 : 0;
    const std::string_view from = std::string_view(text).substr(first_chars(text, s).size());
    // The number of characters from s on, at most k. With t = 50, s = 5 and k = 46 it is 50 − 5 =
    // 45, which leaves the last column free for a cursor at the end.
    const std::string_view shown = first_chars(from, std::min(t, s + k) - std::min(t, s));
    const auto row = static_cast<std::uint16_t>(inner.y + 2);
    buffer.set_string(inner.x, row, shown, Style{.fg = palette::bright}, k);
    if (c - s < k) {
      toolkit::Cell& cell = buffer.at(static_cast<std::uint16_t>(inner.x + (c - s)), row);
      cell.bg = palette::bright;
      cell.fg = palette::panel;
    }
  }
  // With three rows the bottom row is the input row, so the counter is left out. At the full box
  // height of 8 the inner area has 6 rows: prompt on 0, input on 2, counter on 5.
  if (inner.height != 3 && inner.height >= 1) {
    const std::string counter = fmt::format("{}/500", text::character_count(app.feedback_text));
    const std::size_t width = text::display_width(counter);
    const std::uint16_t column = width >= k ? inner.x : clamp16(inner.x + (k - width));
    buffer.set_string(column, static_cast<std::uint16_t>(inner.bottom() - 1), counter, dim, k);
  }
}

void draw_palette(toolkit::Buffer& buffer, const Rect& screen, const App& app) {
  // This local hides the namespace of the same name in plain use only; the lookup of a name before
  // :: skips variables, so palette::accent below still means the colour.
  const CommandPalette& palette = app.palette;
  const std::size_t n = palette.shown.size();
  // The four extra rows hold the two borders, the query and the rule, so 3 matches ask for 7 rows,
  // and 12 or more ask for 16.
  const Rect box = centered_box(screen, 44, clamp16(std::min<std::size_t>(n, 12) + 4));
  const Rect inner = draw_box(buffer, box, box_title(" Command Palette "), accent_border);
  if (inner.height == 0) return;
  const std::size_t k = inner.width;
  buffer.set_line(inner.x, inner.y,
                  Line(std::vector<Span>{{"> ", Style{.fg = palette::accent}},
                                         {palette.query, Style{.fg = palette::bright}},
                                         {"█", Style{.fg = palette::dim}}}),
                  k);
  if (inner.height == 1) return;
  std::string rule;
  for (std::size_t i = 0; i < k; ++i) rule += "─";
  buffer.set_string(inner.x, static_cast<std::uint16_t>(inner.y + 1), rule, Style{.fg = palette::faint}, k);
  for (std::size_t i = 0; i < n && 2 + i < inner.height; ++i) {
    const PaletteEntry& entry = palette.entries.at(palette.shown[i]);
    const std::string shortcut = entry.key_hint.value_or("");
    // Two columns for the marker, the shortcut, and one left blank at the right edge. With k = 42
    // and "F12 s" that is 8, so the label gets 34; a label of 13 columns is padded with 21 blanks,
    // which lines the shortcuts up on the right.
    const std::size_t needed = 2 + text::character_count(shortcut) + 1;
    const std::size_t avail = k > needed ? k - needed : 0;
    const bool selected = i == palette.selected;
    const std::string_view label = first_chars(entry.label, avail);
    const std::size_t label_width = text::display_width(label);
    std::vector<Span> spans;
    spans.push_back(selected ? Span{"> ", Style{.fg = palette::accent}} : Span{"  ", Style{}});
    spans.push_back({std::string(label), selected ? Style{.fg = palette::accent, .modifiers = toolkit::bold}
                                                  : Style{.fg = palette::bright}});
    spans.push_back({std::string(avail > label_width ? avail - label_width : 0, ' '), Style{}});
    spans.push_back({shortcut, Style{.fg = palette::dim}});
    buffer.set_line(inner.x, clamp16(inner.y + 2 + i), Line(std::move(spans)), k);
  }
}

// Without telemetry the token counts and the cost show as zero, and unknown names as fixed text,
// so the rows keep their places; only the branch row comes and goes.
void draw_info(toolkit::Buffer& buffer, const Rect& screen, const App& app) {
  const Rect box = centered_box(screen, 48, 14);
  const Rect inner = draw_box(buffer, box, box_title(" Session Info "), accent_border);
  const std::optional<session::TelemetryState> stats = app.telemetry_snapshot();
  const Style dim{.fg = palette::dim};
  const Style bright{.fg = palette::bright};
  const auto row = [&](std::string label, std::string value, Style style) {
    return Line(std::vector<Span>{{std::move(label), dim}, {std::move(value), style}});
  };
  std::vector<Line> lines;
  lines.emplace_back();
  lines.push_back(row("  ID:       ", app.service_session_id.value_or("(not connected)"), bright));
  lines.push_back(row("  Started:  ", fmt::format("{} ago", app.elapsed_text()), bright));
  lines.push_back(row("  Tokens:   ",
                      fmt::format("{} in / {} out", format::format_token_count(stats ? stats->input_tokens : 0),
                                  format::format_token_count(stats ? stats->output_tokens : 0)),
                      bright));
  lines.push_back(row("  Cost:     ", fmt::format("${:.2f}", stats ? stats->cost_usd.value_or(0) : 0.0),
                      Style{.fg = palette::amber}));
  lines.push_back(
      row("  Model:    ",
          stats && stats->gauge_model() ? std::string(format::model_family(*stats->gauge_model())) : std::string("--"),
          bright));
  lines.push_back(row("  Project:  ", app.project_name.value_or("--"), bright));
  if (app.git.branch) lines.push_back(row("  Branch:   ", *app.git.branch, Style{.fg = palette::accent}));
  lines.emplace_back();
  lines.emplace_back("          [Esc to close]", dim);
  toolkit::draw_paragraph(buffer, inner, lines, toolkit::Alignment::Left, panel_text);
}

void draw_share(toolkit::Buffer& buffer, const Rect& screen, const App& app) {
  const Rect box = centered_box(screen, 42, 9);
  const Rect inner = draw_box(buffer, box, box_title(" Share Session "), accent_border);
  std::vector<Line> lines;
  lines.emplace_back();
  // share_content and share_expiry are positions in these lists, so reordering a list changes what
  // a stored value shows. share_focus_expiry gives the focus to exactly one of the two rows.
  lines.push_back(choice_row("Access:", {"summary", "transcript", "full"}, app.share_content, !app.share_focus_expiry));
  lines.push_back(choice_row("Expires:", {"24h", "7d", "30d", "never"}, app.share_expiry, app.share_focus_expiry));
  lines.emplace_back();
  lines.emplace_back(std::vector<Span>{{"         ", Style{}},
                                       {"[Share]", Style{.fg = palette::accent, .modifiers = toolkit::bold}},
                                       {"  ", Style{}},
                                       {"[Cancel]", Style{.fg = palette::dim}}});
  toolkit::draw_paragraph(buffer, inner, lines, toolkit::Alignment::Left, panel_text);
}

void draw_notice(toolkit::Buffer& buffer, const Rect& screen, const std::string& text, toolkit::Color background) {
  const std::string shown = " " + text + " ";
  // Two columns more than the padded text: a text of 10 columns gives an area of 14 and a line of
  // 12, centred one column in. Capping at the screen's width keeps the subtraction below from
  // going under zero.
  const std::size_t width = std::min<std::size_t>(screen.width, text::display_width(text) + 4);
  const Rect area{clamp16(screen.x + (screen.width - width) / 2), clamp16(screen.y + screen.height / 2), clamp16(width),
                  1};
  if (screen.height == 0) return;
  toolkit::clear(buffer, area);
  const Style style{.fg = palette::panel, .bg = background, .modifiers = toolkit::bold};
  buffer.set_style(area, style);
  toolkit::draw_paragraph(buffer, area, {Line(shown, style)}, toolkit::Alignment::Center);
}

void draw_leader_bar(toolkit::Buffer& buffer, const Rect& screen) {
  if (screen.height == 0) return;
  // 82 columns is the full length of the bar: 9 for the product word and 73 for the nine key
  // hints. A hint added below needs a larger number here, or the end of the bar is cut off.
  const std::size_t width = std::min<std::size_t>(screen.width, 82);
  const Rect area{clamp16(screen.x + (screen.width - width) / 2),
                  clamp16(screen.y + (screen.height >= 2 ? screen.height - 2 : 0)), clamp16(width), 1};
  toolkit::clear(buffer, area);
  buffer.set_style(area, panel_text);
  std::vector<Span> spans{{" vantrel ", Style{.fg = palette::accent, .modifiers = toolkit::bold}}};
  static constexpr std::pair<const char*, const char*> keys[] = {
      {"[s]", "hare "}, {"[w]", "sidebar "}, {"[h]", "elp "}, {"[f]", "reeze "}, {"[p]", "alette "},
      {"[q]", "uit "},  {"[i]", "nfo "},     {"[y]", "ank "}, {"[d]", "ash "}};
  for (const auto& [key, rest] : keys) {
    spans.push_back({key, Style{.fg = palette::bright, .modifiers = toolkit::bold}});
    spans.push_back({rest, Style{.fg = palette::dim}});
  }
  toolkit::draw_paragraph(buffer, area, {Line(std::move(spans))}, toolkit::Alignment::Center, panel_text);
}

void draw_confirmation(toolkit::Buffer& buffer, const Rect& screen, ConfirmKind kind) {
  const bool quit = kind == ConfirmKind::Quit;
  // Six rows leave four inside the border, just enough for the four lines built below. Any kind
  // but Quit gets the restart wording, so the caller has to filter out None.
  const Rect box = centered_box(screen, 44, 6);
  const Style amber{.fg = palette::amber};
  const Rect inner = draw_box(buffer, box,
                              Line(quit ? " Quit Session " : " Restart Session ",
                                   Style{.fg = palette::amber, .bg = palette::panel, .modifiers = toolkit::bold}),
                              amber);
  const Style key{.fg = palette::bright, .modifiers = toolkit::bold};
  const Style dim{.fg = palette::dim};
  std::vector<Line> lines;
  lines.emplace_back();
  lines.emplace_back(
      fmt::format("  {}", quit ? "End this session and quit vantrel?" : "Kill Claude and start a new session?"),
      Style{.fg = palette::bright});
  lines.emplace_back();
  lines.emplace_back(
      std::vector<Span>{{"  Y", key}, {" confirm  ", dim}, {"N", key}, {"/", dim}, {"Esc", key}, {" cancel", dim}});
  toolkit::draw_paragraph(buffer, inner, lines, toolkit::Alignment::Left, panel_text);
}

// A time later than now counts as young, so the unsure case shows the notice; at exactly two
// seconds it is over.
bool younger_than_two_seconds(steady_clock::time_point at, steady_clock::time_point now) {
  return now < at || now - at < seconds(2);
}

}  // namespace

// Leaves at least two free cells on each side. On 80 × 24 a request for 60 × 40 becomes 60 × 20 at
// column 10, row 2. A screen side under 4 cells gives size 0, where the plain subtraction would go
// negative.
Rect centered_box(const Rect& screen, std::uint16_t width, std::uint16_t height) {
  const std::uint16_t w = std::min<std::uint16_t>(screen.width >= 4 ? screen.width - 4 : 0, width);
  const std::uint16_t h = std::min<std::uint16_t>(screen.height >= 4 ? screen.height - 4 : 0, height);
  return Rect{static_cast<std::uint16_t>(screen.x + (screen.width - w) / 2),
              static_cast<std::uint16_t>(screen.y + (screen.height - h) / 2), w, h};
}

Line choice_row(std::string_view label, const std::vector<std::string_view>& options, std::size_t selected,
                bool focused) {
  std::vector<Span> spans;
  // Padding the label to 9 columns makes the options of both share rows start in column 11.
  spans.push_back({fmt::format("  {:<9}", label), Style{.fg = palette::dim}});
  for (std::size_t i = 0; i < options.size(); ++i) {
    // Brackets on the selected option and blanks on the others take the same room, so nothing
    // shifts when the selection moves. An index past the end marks none.
    if (i == selected) {
      spans.push_back({fmt::format("[{}]", options[i]),
                       focused ? Style{.fg = palette::panel, .bg = palette::accent, .modifiers = toolkit::bold}
                               : Style{.fg = palette::bright, .modifiers = toolkit::bold}});
    } else {
      spans.push_back({fmt::format(" {} ", options[i]), Style{.fg = palette::dim}});
    }
  }
  return Line(std::move(spans));
}

// The key names are plain text here, so a changed binding has to be changed in this list too.
std::vector<Line> help_lines() {
  const Style heading{.fg = palette::amber, .modifiers = toolkit::bold};
  const auto plain = [](const char* text) { return Line(text); };
  return {
      Line(std::vector<Span>{{"vantrel ", Style{.fg = palette::accent, .modifiers = toolkit::bold}},
                             {std::string("v") + build::version, Style{.fg = palette::dim}}}),
      Line(),
      Line("General", heading),
      plain("  F12 + key       Leader key (see below)"),
      plain("  F12 s           Share session"),
      plain("  F12 w           Toggle sidebar"),
      plain("  F12 h / ?       Toggle this help"),
      plain("  Ctrl+K / F12 p  Command palette"),
      plain("  F12 i           Session info"),
      plain("  F12 d           Open in dashboard"),
      plain("  F12 c           Send feedback"),
      plain("  F12 q           Quit"),
      plain("  Ctrl+W          Restart session"),
      plain("  Ctrl+Q          Quit"),
      Line(),
      Line("Legacy (deprecated)", Style{.fg = palette::dim, .modifiers = toolkit::italic}),
      plain("  F1              Help"),
      plain("  F2              Open in dashboard"),
      plain("  F3              Feedback / sidebar"),
      Line(),
      Line("Scrollback", heading),
      plain("  Scroll wheel    Enter scrollback"),
      plain("  Shift+PageUp    Enter scrollback / page up"),
      plain("  Shift+Home      Jump to top of history"),
      plain("  PageUp/PageDn   Navigate (in scrollback)"),
      plain("  Home/End        Top / bottom (in scrollback)"),
      plain("  Esc             Exit scrollback"),
      Line(),
      Line("Text Selection", heading),
      plain("  Click+drag      Select text (native)"),
      plain("  Opt+drag        Rectangular select (iTerm2)"),
      Line(),
      Line("Sidebar (F12 Tab to focus)", heading),
      plain("  Esc / F3        Return to terminal"),
      plain("  1  Context      Token usage gauge"),
      plain("  2  Session      Model, time, turns"),
      plain("  3  Git          Branch, status, ahead/behind"),
      plain("  4  Summary      AI summary & todos"),
      plain("  5  Conventions  Playbook conventions"),
      plain("  6  Plan         Active plan progress"),
      plain("  Enter           Toggle first section"),
      Line(),
      Line("Press F1 or Esc to close", Style{.fg = palette::dim}),
  };
}

// Splits each line into single characters with their style and width, fills a row while they fit,
// then breaks at the last blank after a word. At width 8, "  ab cd ef" gives "  ab cd" and "ef":
// the indent stays on the first row and the blank at the break is dropped. A word longer than the
// row is cut: at width 4, "abcdefgh" gives "abcd" and "efgh".
std::vector<Line> wrap_lines(const std::vector<Line>& lines, std::size_t width) {
  if (width == 0) return {};
  struct Piece {
    std::string text;
    Style style;
    int columns;
  };
  std::vector<Line> out;
  for (const Line& line : lines) {
    std::vector<Piece> pieces;
    for (const Span& span : line.spans) {
      for (std::size_t at = 0; at < span.content.size();) {
        // Held to the bytes that remain, in case the text ends inside a character.
        const std::size_t length =
            std::min(sequence_length(static_cast<unsigned char>(span.content[at])), span.content.size() - at);
        const std::string character = span.content.substr(at, length);
        pieces.push_back({character, span.style, static_cast<int>(text::display_width(character))});
        at += length;
      }
    }
    const auto emit = [&](std::size_t from, std::size_t to) {
      std::vector<Span> spans;
      for (std::size_t i = from; i < to; ++i) {
        if (!spans.empty() && spans.back().style == pieces[i].style) {
          spans.back().content += pieces[i].text;
        } else {
          spans.push_back({pieces[i].text, pieces[i].style});
        }
      }
      out.emplace_back(std::move(spans));
    };
    if (pieces.empty()) {
      out.emplace_back();
      continue;
    }
    std::size_t start = 0;
    while (start < pieces.size()) {
      std::size_t used = 0;
      std::size_t end = start;
      std::optional<std::size_t> last_blank;
      bool in_text = false;  // blanks before the first word are kept, never broken at
      // A piece of zero columns fits even on a full row, so a combining mark stays with its
      // character.
      while (end < pieces.size() && used + pieces[end].columns <= width) {
        if (pieces[end].text != " ") {
          in_text = true;
        } else if (in_text) {
          last_blank = end;
        }
        used += pieces[end].columns;
        ++end;
      }
      if (end == pieces.size()) {
        emit(start, end);
        break;
      }
      // Taking the character anyway guarantees progress. last_blank is empty in this case, so the
      // test that follows stops before reading pieces[end], which may now be one past the last
      // piece.
      if (end == start) ++end;  // a character wider than the line
      // Break at the last blank that fits, unless the rest of the line is only the first word.
      if (last_blank && pieces[end].text != " ") {
        emit(start, *last_blank);
        start = *last_blank + 1;
      } else {
        // Blanks after the cut are skipped so the next row starts with a word; if only blanks were
        // left, start reaches the end and no empty row follows.
        emit(start, end);
        start = end;
        while (start < pieces.size() && pieces[start].text == " ") ++start;
      }
    }
  }
  return out;
}

void draw_overlays(toolkit::Buffer& buffer, const App& app) {
  const Rect screen = buffer.area();
  switch (app.mode) {
    case AppMode::Help:
      draw_help(buffer, screen);
      break;
    case AppMode::Feedback:
      draw_feedback(buffer, screen, app);
      break;
    case AppMode::Palette:
      draw_palette(buffer, screen, app);
      break;
    case AppMode::Info:
      draw_info(buffer, screen, app);
      break;
    case AppMode::Share:
      draw_share(buffer, screen, app);
      break;
    default:
      break;
  }
  const steady_clock::time_point now = app.now();
  if (app.feedback_notice && app.mode != AppMode::Feedback && younger_than_two_seconds(app.feedback_notice->at, now)) {
    draw_notice(buffer, screen, app.feedback_notice->text, palette::green);
  }
  // Uses the same middle row as the feedback notice, so it is drawn over that one when both are
  // due.
  if (app.mode != AppMode::Share && app.notice_visible()) {
    if (const std::optional<std::string> text = app.notice_text()) draw_notice(buffer, screen, *text, palette::amber);
  }
  if (app.leader_pending) draw_leader_bar(buffer, screen);
  if (app.confirm != ConfirmKind::None) draw_confirmation(buffer, screen, app.confirm);
}

}  // namespace vantrel::tui::ui
