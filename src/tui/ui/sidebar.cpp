/*
 * Paints a column of collapsible sections from a data snapshot into a cell buffer. render clips
 * the rectangle, clears it, draws the left border, then walks the section table from top to
 * bottom: a header with an optional short preview, the body unless collapsed, and a rule. The
 * bodies share one Panel, whose row cursor moves down with each line, so the order of calls is the
 * order on screen. Rows past the bottom are counted but not drawn, which lets the bodies write
 * without checking the space left. Time-dependent parts take the current time from the context, so
 * they move only when render is called again.
 */
#include "tui/ui/sidebar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "text/case.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "tui/format/display_format.hpp"
#include "tui/ui/palette.hpp"
#include "tui/ui/status_bar.hpp"

namespace vantrel::tui::ui::sidebar {

namespace {

using namespace std::chrono;
using toolkit::Color;
using toolkit::Line;
using toolkit::Span;
using toolkit::Style;

// Sets no background: render has already given the cells the panel colour before text is drawn.
Style fg(Color colour, toolkit::Modifiers modifiers = 0) {
  return Style{.fg = colour, .modifiers = modifiers};
}

// The first n characters of a text shown in the sidebar (invalid UTF-8 as U+FFFD).
std::string cut(std::string_view text, std::size_t n) {
  // Decoding comes first so that the cut falls between whole characters. The result is copied
  // because it would otherwise refer to this local string.
  const std::string clean = text::decode_utf8_lossy(text);
  return std::string(text::first_characters(clean, n));
}

// A start later than the end gives nullopt; casting the negative difference to unsigned would give
// a huge time. The callers here turn nullopt into 0.
std::optional<std::uint64_t> millis_since(steady_clock::time_point from, steady_clock::time_point to) {
  if (to < from) return std::nullopt;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(to - from).count());
}

// The text is a view, so it must refer to storage that outlives the marker; the functions below
// use string literals.
struct Marker {
  std::string_view text;
  Color colour;
};

// Matches the whole word without regard to case: "Stuck" gives an amber "!!", while "stuck again"
// matches no group and gets the "--" at the end.
Marker status_marker(std::string_view status) {
  const std::string lower = text::to_lower(status);
  const auto is = [&](std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), lower) != words.end();
  };
  if (is({"productive", "completing", "progressing"})) return {">>", palette::green};
  if (is({"exploring", "researching", "investigating"})) return {"~~", palette::accent};
  if (is({"starting", "planning"})) return {"::", palette::bright};
  if (is({"fixing", "debugging"})) return {"??", palette::amber};
  if (is({"stuck", "blocked", "struggling"})) return {"!!", palette::amber};
  if (is({"idle", "waiting"})) return {"..", palette::dim};
  return {"--", palette::dim};
}

// The snapshot carries only the rows shown; its count holds them all.
std::uint64_t challenge_total(const SidebarSnapshot& data) {
  // Taking the larger value keeps the total at or above the number of rows, so conventions_body
  // can subtract the rows shown without wrapping around: a count of 0 with 2 rows gives 2.
  return std::max<std::uint64_t>(data.challenge_count, data.challenges.size());
}

// An empty optional equals neither word, so an undecided challenge gets "? ", as does an unknown
// decision.
Marker challenge_marker(const std::optional<std::string>& decision) {
  if (decision == "overridden") return {"x ", palette::amber};
  if (decision == "accepted") return {"+ ", palette::green};
  return {"? ", palette::accent};
}

// Rounded to the nearest integer, halves away from zero (never below 0; huge values stop at 9e18).
std::uint64_t round_half_away(double value) {
  // Written as a negation so that NaN, for which every comparison is false, also gives 0.
  if (!(value > 0)) return 0;
  // Stops below the largest 64-bit signed value (about 9.22e18), beyond which llround has no
  // defined result.
  if (value >= 9e18) return 9'000'000'000'000'000'000u;
  return static_cast<std::uint64_t>(std::llround(value));
}

// The drawing cursor of the panel: one row per line, clipped at the rectangle.
class Panel {
 public:
  // Content starts two columns in, after the border and a blank, and leaves one column free at the
  // right: x 0 and width 30 give columns 2 to 28, so cw is 27. The top row stays empty. The width
  // must be at least 3, or the unsigned subtraction wraps around; render makes sure of 4.
  Panel(toolkit::Buffer& buffer, const toolkit::Rect& area)
      : buffer_(buffer),
        area_(area),
        left_(static_cast<std::uint16_t>(area.x + 2)),
        cw_(static_cast<std::uint16_t>(area.width - 3)),
        row_(static_cast<std::uint16_t>(area.y + 1)) {}

  std::uint16_t cw() const { return cw_; }
  std::uint16_t height() const { return area_.height; }
  // The current row lies above the rectangle's last row.
  bool above_last() const { return row_ + 1 < area_.bottom(); }
  bool row_left() const { return row_ < area_.bottom(); }

  // The cursor advances even when nothing is drawn. Once past the bottom it stays there, which is
  // how above_last ends the loop in render.
  void line(const Line& line) {
    if (row_left()) buffer_.set_line(left_, row_, line, cw_);
    ++row_;
  }
  void skip() { ++row_; }
  // A run of cells, one per column, from the content's left edge.
  void cells(const std::vector<Span>& cells) {
    // Bounded by both the list and the content width, so a longer list can't run over the right
    // edge.
    if (row_left()) {
      for (std::size_t i = 0; i < cells.size() && i < cw_; ++i) {
        buffer_.set_string(static_cast<std::uint16_t>(left_ + i), row_, cells[i].content, cells[i].style, 1);
      }
    }
    ++row_;
  }
  // Goes through line, so a rule takes up a row like any text.
  void rule() {
    std::string text;
    for (std::uint16_t i = 0; i < cw_; ++i) text += "─";
    line(Line(std::move(text), fg(palette::faint)));
  }

 private:
  toolkit::Buffer& buffer_;
  toolkit::Rect area_;
  std::uint16_t left_;
  std::uint16_t cw_;
  std::uint16_t row_;
};

// The id selects the preview and the body, and is also the key looked up in the set of collapsed
// sections.
struct Section {
  std::uint8_t id;
  std::string_view header;
};
// Listed in drawing order. Ids 0 and 1 must stay in front, because narrow mode stops at the first
// id above 1.
constexpr Section sections[] = {{0, "Context"},     {1, "Session"}, {2, "Git"},      {3, "Summary"},
                                {4, "Conventions"}, {5, "Plan"},    {6, "Blueprint"}};

// Text placed after the header, with its own leading blank; an empty string means no preview.
// Summary has none and falls to the default.
std::string preview(std::uint8_t id, const SidebarSnapshot& data) {
  switch (id) {
    case 0: {
      if (data.context_size == 0) return "";
      // Not capped, so 220 used of 200 gives " 110%". A share that rounds to 0, such as 0.25%,
      // shows nothing.
      const std::uint64_t percent =
          round_half_away(static_cast<double>(data.context_used) / static_cast<double>(data.context_size) * 100.0);
      return percent == 0 ? "" : fmt::format(" {}%", percent);
    }
    case 1:
      return data.elapsed.empty() || data.elapsed == "00:00" ? "" : " " + data.elapsed;
    case 2:
      // An unknown dirty state counts as not dirty, so the star appears only when the value is
      // present and true.
      return data.git.branch ? fmt::format(" {}{}", *data.git.branch, data.git.dirty.value_or(false) ? "*" : "") : "";
    case 4:
      return challenge_total(data) == 0 ? "" : fmt::format(" {}", challenge_total(data));
    case 5:
      if (!data.plan) return "";
      // Progress is shown only for a work plan that has checkboxes, such as " 3/8"; other plans
      // fall through to their step count.
      if (data.plan->source == session::PlanSource::WorkPlan && data.plan->checkbox_count > 0) {
        return fmt::format(" {}/{}", data.plan->checked_count, data.plan->checkbox_count);
      }
      return fmt::format(" {} steps", data.plan->step_count);
    case 6:
      return data.blueprint ? fmt::format(" {}/{}", data.blueprint->completed_tasks, data.blueprint->total_tasks) : "";
    default:
      return "";
  }
}

void context_body(Panel& panel, const RenderContext& context) {
  const SidebarSnapshot& data = context.data;
  const std::uint16_t cw = panel.cw();
  // An unknown window size gives 0 instead of a division by zero. The cap at 1 keeps the filled
  // part within the gauge when more is used than the window holds.
  const double ratio =
      data.context_size == 0
          ? 0.0
          : std::min(1.0, static_cast<double>(data.context_used) / static_cast<double>(data.context_size));
  // With cw 27 and a quarter of the window used, 6.75 rounds to 7 filled cells.
  const std::uint64_t filled = round_half_away(ratio * cw);
  // Both limits are exclusive: exactly 0.8 is still accent, and exactly 0.95 is still amber.
  const Color colour = ratio > 0.95 ? palette::red : ratio > 0.8 ? palette::amber : palette::accent;
  const bool shimmer = ratio > 0 && ratio < 0.95;
  const std::uint64_t t = millis_since(data.session_started_at, context.now).value_or(0);
  // The highlight crosses the full width every 3 seconds: at t = 1500 with cw 27 it is at column
  // 13. Columns 12 to 14 are then lit, but only those that are filled, so with 7 filled cells none
  // is lit at that moment.
  const auto pos = static_cast<std::int64_t>(static_cast<double>(t % 3000) / 3000.0 * cw);
  std::vector<Span> gauge;
  gauge.reserve(cw);
  for (std::uint16_t column = 0; column < cw; ++column) {
    if (column < filled) {
      const bool lit = shimmer && std::abs(static_cast<std::int64_t>(column) - pos) < 2;
      gauge.push_back(Span{"█", fg(lit ? palette::white : colour)});
    } else {
      gauge.push_back(Span{"░", fg(palette::faint)});
    }
  }
  panel.cells(gauge);
  if (data.context_size == 0) {
    // The window is not known: no size and no percentage rather than wrong ones.
    panel.line(Line(std::vector<Span>{{format::format_token_count(data.context_used), fg(palette::bright)}}));
    return;
  }
  // Computed afresh rather than from the capped ratio, so an overfull window has a full gauge but
  // a figure above 100%.
  const double percent = static_cast<double>(data.context_used) / static_cast<double>(data.context_size) * 100.0;
  panel.line(Line(std::vector<Span>{{format::format_token_count(data.context_used), fg(palette::bright)},
                                    {" / ", fg(palette::dim)},
                                    {format::format_token_count(data.context_size), fg(palette::bright)},
                                    {fmt::format(" ({:.0f}%)", percent), fg(palette::dim)}}));
}

// Rows for chain, turns, tokens and resources appear only when they have something to show, so the
// height of this section varies and the following sections move with it.
void session_body(Panel& panel, const RenderContext& context) {
  const SidebarSnapshot& data = context.data;
  std::vector<Span> first{status_dot(data.session_started_at, data.agent_active, context.now), {" ", {}}};
  // The model name appears once it is known; until then the row reads "waiting", so the first line
  // is present from the start.
  first.push_back({data.model ? cut(format::model_family(*data.model), panel.cw()) : "waiting", fg(palette::bright)});
  if (data.context_size > 999'999) first.push_back({" (1M)", fg(palette::dim)});
  panel.line(Line(std::move(first)));
  if (data.chain.position) {
    panel.line(
        Line(std::vector<Span>{{"chain ", fg(palette::dim)},
                               {fmt::format("{}/{}", *data.chain.position, data.chain.total), fg(palette::bright)}}));
  }
  // Turns and compactions share one row, and either can stand alone; the two-blank separator needs
  // both, as in "turns 12  2x compact".
  if (data.turns > 0 || data.compactions > 0) {
    std::vector<Span> spans;
    if (data.turns > 0) {
      spans.push_back({"turns ", fg(palette::dim)});
      spans.push_back({std::to_string(data.turns), fg(palette::bright)});
    }
    if (data.compactions > 0) {
      if (data.turns > 0) spans.push_back({"  ", fg(palette::dim)});
      spans.push_back({fmt::format("{}x", data.compactions), fg(palette::amber)});
      spans.push_back({" compact", fg(palette::dim)});
    }
    panel.line(Line(std::move(spans)));
  }
  if (data.total_tokens > 0) {
    panel.line(Line(std::vector<Span>{{"tkns  ", fg(palette::dim)},
                                      {format::format_token_count(data.total_tokens), fg(palette::bright)}}));
  }
  if (data.synced_resources > 0) {
    panel.line(Line(std::vector<Span>{{"syncd ", fg(palette::dim)},
                                      {fmt::format("{} resources", data.synced_resources), fg(palette::bright)}}));
  }
  std::vector<Span> lsp{{"lsp   ", fg(palette::dim)}};
  // The label is already in the list but is drawn only after the switch. Unknown returns before
  // that, so no bare label appears.
  switch (data.lsp.state) {
    case LspState::Unknown:
      return;
    case LspState::Running:
      lsp.push_back({"active", fg(palette::bright)});
      break;
    case LspState::RunningWithFiles:
      lsp.push_back({"active", fg(palette::bright)});
      lsp.push_back({fmt::format(" · {} files", data.lsp.indexed_files), fg(palette::dim)});
      break;
    case LspState::PluginOff:
      lsp.push_back({"plugin off", fg(palette::dim)});
      break;
    case LspState::Failed:
      lsp.push_back({"failed", fg(palette::amber)});
      lsp.push_back({" · try: vantrel lsp doctor", fg(palette::dim)});
      break;
  }
  panel.line(Line(std::move(lsp)));
}

void git_body(Panel& panel, const SidebarSnapshot& data) {
  const services::GitStatusSnapshot& git = data.git;
  // Without a branch the rest of the snapshot is ignored, even if it holds counts.
  if (!git.branch) {
    panel.line(Line("no git repo", fg(palette::dim)));
    return;
  }
  std::vector<Span> branch{{"\xee\x82\xa0 ", fg(palette::dim)}, {cut(*git.branch, panel.cw()), fg(palette::accent)}};
  if (git.dirty.value_or(false)) branch.push_back({"*", fg(palette::amber, toolkit::bold)});
  panel.line(Line(std::move(branch)));
  if (git.commit) {
    panel.line(
        Line(std::vector<Span>{{"sha   ", fg(palette::dim)}, {cut(*git.commit, panel.cw()), fg(palette::bright)}}));
  }
  // Missing counts are treated as 0, so an unknown value and a zero look the same: neither is
  // shown, and the row is dropped when both are 0.
  const std::uint32_t ahead = git.ahead.value_or(0), behind = git.behind.value_or(0);
  if (ahead > 0 || behind > 0) {
    std::vector<Span> spans;
    if (ahead > 0) spans.push_back({fmt::format("↑{}", ahead), fg(palette::green)});
    if (ahead > 0 && behind > 0) spans.push_back({" ", {}});
    if (behind > 0) spans.push_back({fmt::format("↓{}", behind), fg(palette::amber)});
    panel.line(Line(std::move(spans)));
  }
  // Same scheme as for ahead and behind: each part needs a count above 0, and the blank between
  // them needs both.
  const std::uint32_t staged = git.staged.value_or(0), modified = git.modified.value_or(0);
  if (staged > 0 || modified > 0) {
    std::vector<Span> spans;
    if (staged > 0) spans.push_back({fmt::format("+{} staged", staged), fg(palette::green)});
    if (staged > 0 && modified > 0) spans.push_back({" ", {}});
    if (modified > 0) spans.push_back({fmt::format("~{} modified", modified), fg(palette::amber)});
    panel.line(Line(std::move(spans)));
  }
}

void summary_body(Panel& panel, const RenderContext& context) {
  const SidebarSnapshot& data = context.data;
  // From a height of 28 on, 24 rows are left to the rest of the panel: 28 gives 4 and 40 gives 16.
  // Lower panels get 3.
  const std::size_t budget = panel.height() >= 28 ? panel.height() - 24u : 3u;
  if (!data.summary) {
    // The dots cycle through one, two and three with each second: 0 s shows "waiting." and 10 s,
    // where 10 % 3 is 1, shows "analyzing..".
    const std::uint64_t s = millis_since(data.session_started_at, context.now).value_or(0) / 1000;
    panel.line(
        Line(fmt::format("{}{}", s <= 9 ? "waiting" : "analyzing", std::string(s % 3 + 1, '.')), fg(palette::dim)));
    return;
  }
  std::size_t used = 0;
  if (data.status) {
    const Marker marker = status_marker(*data.status);
    panel.line(Line(std::vector<Span>{{std::string(marker.text), fg(marker.colour)},
                                      {" " + cut(*data.status, panel.cw()), fg(marker.colour)}}));
    ++used;
  }
  const std::vector<std::string> lines = wrap_words(*data.summary, panel.cw());
  const std::size_t todos_shown = std::min<std::size_t>(data.todos.size(), 3);
  const std::size_t reserved = used + (data.todos.empty() ? 0 : todos_shown + 1);
  // The inner min prevents unsigned wrap-around: budget 4 with 5 reserved gives 0 rows of text,
  // not a huge number.
  const std::size_t room = budget - std::min(budget, reserved);
  std::size_t drawn = 0;
  for (; drawn < lines.size() && drawn < room; ++drawn) {
    panel.line(Line(lines[drawn], fg(palette::bright)));
    ++used;
  }
  if (drawn < lines.size() && used < budget) {
    panel.line(Line("...", fg(palette::dim)));
    ++used;
  }
  if (data.todos.empty()) return;
  if (used < budget) {
    panel.skip();
    ++used;
  }
  std::size_t shown = 0;
  for (; shown < todos_shown && used < budget && panel.cw() >= 3; ++shown) {
    const std::vector<std::string> wrapped = wrap_words(data.todos[shown], panel.cw() - 2u);
    std::string todo;
    if (wrapped.size() == 1) {
      todo = wrapped.front();
    } else if (!wrapped.empty()) {
      const std::string& first = wrapped.front();
      const std::size_t length = text::character_count(first);
      // The dots replace the last three characters so that the line keeps its length: 24
      // characters become 21 plus "...". A line of three or fewer has none to spare, so the dots
      // are appended.
      todo = length <= 3 ? first + "..." : std::string(text::first_characters(first, length - 3)) + "...";
    }
    panel.line(Line(std::vector<Span>{{"- ", fg(palette::dim)}, {std::move(todo), fg(palette::bright)}}));
    ++used;
  }
  if (data.todos.size() >= 4 && used < budget && panel.cw() >= 3) {
    panel.line(Line(fmt::format("  +{} more", data.todos.size() - shown), fg(palette::dim)));
  }
}

void conventions_body(Panel& panel, const SidebarSnapshot& data) {
  const std::uint64_t total = challenge_total(data);
  if (total == 0) {
    panel.line(Line("no challenges", fg(palette::dim)));
    return;
  }
  // Limited by both the rows supplied and the display maximum, so the index below stays within the
  // list.
  const std::size_t shown = std::min(data.challenges.size(), challenge_rows_shown);
  for (std::size_t i = 0; i < shown; ++i) {
    const ChallengeView& challenge = data.challenges[i];
    const Marker marker = challenge_marker(challenge.decision);
    // Whole minutes, rounded down, from 60 seconds on: 59 gives " 59s", 119 gives " 1m" and 3600
    // gives " 60m", as there is no hour form.
    const std::string age = challenge.age_seconds > 59 ? fmt::format(" {}m", challenge.age_seconds / 60)
                                                       : fmt::format(" {}s", challenge.age_seconds);
    // The name gets what the two-column marker and the age leave: cw 27 with " 12m" leaves 21. The
    // test avoids an unsigned wrap-around in a narrow panel.
    const std::size_t name_room = panel.cw() > age.size() + 2 ? panel.cw() - age.size() - 2 : 0;
    panel.line(Line(std::vector<Span>{{std::string(marker.text), fg(marker.colour)},
                                      {cut(challenge.name, name_room), fg(palette::bright)},
                                      {age, fg(palette::dim)}}));
  }
  // Counts from the full total, so challenges that were not supplied as rows are included: 12 in
  // all with 5 shown gives "+7 more".
  if (total > shown && panel.row_left()) {
    panel.line(Line(fmt::format("  +{} more", total - shown), fg(palette::dim)));
  }
}

void plan_body(Panel& panel, const SidebarSnapshot& data) {
  if (!data.plan) {
    panel.line(Line("no plan detected", fg(palette::dim)));
    return;
  }
  const session::CapturedPlan& plan = *data.plan;
  const bool work = plan.source == session::PlanSource::WorkPlan;
  // Six columns are taken by "work: " or "plan: ", which have the same length; both labels must
  // change together with this number.
  const std::size_t title_room = panel.cw() > 6 ? panel.cw() - 6u : 0;
  panel.line(Line(std::vector<Span>{{work ? "work: " : "plan: ", fg(palette::dim)},
                                    {cut(plan.slug, title_room), fg(palette::bright)}}));
  if (work && plan.checkbox_count > 0) {
    // Green once all boxes are checked, amber from the first one, dim at none. The enclosing
    // condition rules out 0 of 0, which would otherwise be green.
    const Color colour = plan.checked_count >= plan.checkbox_count ? palette::green
                         : plan.checked_count > 0                  ? palette::amber
                                                                   : palette::dim;
    panel.line(Line(fmt::format("{}/{} done", plan.checked_count, plan.checkbox_count), fg(colour)));
  } else {
    // Reached by other plans and by work plans without checkboxes; with no steps to count, the row
    // says "active".
    panel.line(Line(plan.step_count != 0 ? fmt::format("{} steps", plan.step_count) : "active", fg(palette::dim)));
  }
}

void blueprint_body(Panel& panel, const SidebarSnapshot& data) {
  if (!data.blueprint) {
    panel.line(Line("no blueprint", fg(palette::dim)));
    return;
  }
  const BlueprintDisplay& blueprint = *data.blueprint;
  panel.line(Line(cut(blueprint.name, panel.cw()), fg(palette::bright)));
  // Here the total can be 0, so it is tested first; otherwise a blueprint without tasks would show
  // as finished.
  const Color colour = blueprint.total_tasks > 0 && blueprint.completed_tasks >= blueprint.total_tasks ? palette::green
                       : blueprint.completed_tasks > 0                                                 ? palette::amber
                                                                                                       : palette::dim;
  panel.line(Line(fmt::format("{}/{} tasks", blueprint.completed_tasks, blueprint.total_tasks), fg(colour)));
  if (blueprint.current_task) {
    // Three columns go to the ">> " marker.
    const std::size_t room = panel.cw() > 3 ? panel.cw() - 3u : 0;
    panel.line(Line(
        std::vector<Span>{{">> ", fg(palette::accent)}, {cut(*blueprint.current_task, room), fg(palette::bright)}}));
  }
}

}  // namespace

// Fills lines greedily and joins words with one blank, whatever blanks stood between them. Only
// the first word is split at the width; a later word that is too long gets a line of its own
// uncut, so a returned line can exceed the width and callers must clip it. Blank input gives no
// lines.
std::vector<std::string> wrap_words(std::string_view input, std::size_t width) {
  std::vector<std::string> lines;
  // Needed for termination too: at width 0 the splitting loop below would never shorten its rest.
  if (width == 0) return lines;
  const std::string clean = text::decode_utf8_lossy(input);
  const std::string_view text = clean;
  std::string current;
  std::size_t current_length = 0;
  bool first = true;
  std::size_t at = 0;
  while (at < text.size()) {
    if (const std::size_t space = text::leading_white_space(text.substr(at)); space > 0) {
      at += space;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && text::leading_white_space(text.substr(at)) == 0) {
      // Advances by whole encoded characters, so a word never ends inside a multi-byte sequence.
      at += text::decode_utf8_at(text, at).length;
    }
    const std::string_view word = text.substr(start, at - start);
    const std::size_t length = text::character_count(word);
    if (first) {
      first = false;
      std::string_view rest = word;
      std::size_t rest_length = length;
      // Cuts full-width pieces until the rest fits, then lets that rest start the current line:
      // "abcdefg hi" at width 5 gives "abcde" and "fg hi".
      while (rest_length > width) {
        const std::string_view piece = text::first_characters(rest, width);
        lines.emplace_back(piece);
        rest.remove_prefix(piece.size());
        rest_length -= width;
      }
      current.assign(rest);
      current_length = rest_length;
    } else if (current_length + length + 1 <= width) {
      // The extra 1 in the test and in the new length is this blank; lengths count characters, not
      // bytes.
      current += ' ';
      current += word;
      current_length += length + 1;
    } else {
      if (!current.empty()) lines.push_back(std::move(current));
      current.assign(word);
      current_length = length;
    }
  }
  // The last line is still pending here, since lines are stored only when the next word doesn't
  // fit.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// Draws only inside the part of the rectangle that lies in the buffer, and overwrites whatever was
// there.
void render(const RenderContext& context, const toolkit::Rect& rect, toolkit::Buffer& buffer) {
  const toolkit::Rect area = rect.intersection(buffer.area());
  // Width 4 leaves one content column after the margins. Panel relies on this check for its
  // unsigned arithmetic, so it must come before the constructor.
  if (area.width < 4 || area.height < 3) return;
  for (std::uint16_t row = area.y; row < area.bottom(); ++row) {
    for (std::uint16_t column = area.x; column < area.right(); ++column) {
      toolkit::Cell& cell = buffer.at(column, row);
      // The reset removes what an earlier draw left in the cell; the background is set after it,
      // or the reset would undo it.
      cell.reset();
      cell.bg = palette::panel;
    }
    buffer.set_string(area.x, row, "│", Style{.fg = context.focused ? palette::accent : palette::faint}, 1);
  }
  Panel panel(buffer, area);
  for (const Section& section : sections) {
    // Narrow mode keeps just Context and Session.
    if (context.narrow && section.id > 1) break;
    // A header is never placed on the last row, where no body row could follow it.
    if (!panel.above_last()) break;
    const bool collapsed = context.collapsed.contains(section.id);
    std::vector<Span> header{{collapsed ? "▸" : "▾", fg(palette::dim, toolkit::bold)},
                             {" ", {}},
                             {std::string(section.header), fg(palette::white, toolkit::bold)}};
    // The preview is shown for open and collapsed sections alike.
    if (std::string text = preview(section.id, context.data); !text.empty()) {
      header.push_back({std::move(text), fg(palette::dim)});
    }
    panel.line(Line(std::move(header)));
    if (!collapsed) {
      // These cases must match the ids in the table; an id without a case would get a header but
      // no body.
      switch (section.id) {
        case 0:
          context_body(panel, context);
          break;
        case 1:
          session_body(panel, context);
          break;
        case 2:
          git_body(panel, context.data);
          break;
        case 3:
          summary_body(panel, context);
          break;
        case 4:
          conventions_body(panel, context.data);
          break;
        case 5:
          plan_body(panel, context.data);
          break;
        case 6:
          blueprint_body(panel, context.data);
          break;
        default:
          break;
      }
    }
    // Drawn after collapsed sections too, but not on the last row or beyond it.
    if (panel.above_last()) panel.rule();
  }
}

}  // namespace vantrel::tui::ui::sidebar
