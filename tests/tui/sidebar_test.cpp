// The sidebar drawn into an in-memory buffer: the panel's frame, the seven sections with their
// previews and bodies, the gauge and its shimmer, the summary's line budget, and the word wrap.

#include "tui/ui/sidebar.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "text/utf8.hpp"
#include "tui/ui/palette.hpp"

namespace vantrel::tui::ui::sidebar {
namespace {

using namespace std::chrono_literals;
using toolkit::Buffer;
using toolkit::Rect;

// A fixed point instead of the real clock makes the shimmer and the waiting dots repeatable. Being
// 1,000 hours after zero, it leaves room for the cases that place `now` before the start.
const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::time_point{} + 1000h;

// Overwrites the session's start, so `since_start` is exactly the time the panel sees as passed.
// The time in the Session header is not derived from it: that comes from the `elapsed` string of
// the snapshot.
RenderContext context_with(SidebarSnapshot data, std::chrono::milliseconds since_start = 0ms) {
  data.session_started_at = start;
  return RenderContext{
      .data = std::move(data), .collapsed = {}, .focused = false, .narrow = false, .now = start + since_start};
}

// The buffer is exactly as large as the panel, so column 0 is its left edge and the last column
// its right margin.
Buffer rendered(const RenderContext& context, std::uint16_t width, std::uint16_t height) {
  Buffer buffer(Rect{0, 0, width, height});
  render(context, Rect{0, 0, width, height}, buffer);
  return buffer;
}

// The content of a row (from the third column), trailing spaces removed.
std::string content(const Buffer& buffer, std::uint16_t row) {
  // Column 0 is the edge, column 1 a margin, and the last column is left out too: a panel 24 wide
  // has 24 - 3 = 21 content columns. On a blank row find_last_not_of gives npos, and npos + 1 is
  // 0, so the result is the empty string.
  std::string text;
  for (std::uint16_t column = 2; column < buffer.area().right() - 1; ++column) text += buffer.at(column, row).symbol;
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::vector<std::string> rows(const Buffer& buffer) {
  std::vector<std::string> all;
  for (std::uint16_t row = 0; row < buffer.area().height; ++row) all.push_back(content(buffer, row));
  return all;
}

// The rows after a section's header up to its rule (or the end).
std::vector<std::string> section_body(const Buffer& buffer, std::string_view header) {
  // The order of the three checks matters. The rule is looked for before a row is kept, so it is
  // not part of the body, and the header is looked for last, so it is not either. Only an open
  // section ("▾") is found; a folded or absent one gives an empty body.
  const std::vector<std::string> all = rows(buffer);
  std::vector<std::string> body;
  bool inside = false;
  for (const std::string& row : all) {
    if (inside && row.rfind("─", 0) == 0) break;
    if (inside) body.push_back(row);
    if (row.rfind(std::string("▾ ") + std::string(header), 0) == 0) inside = true;
  }
  return body;
}

// Gives the first row that starts with `prefix`. Without one the test is marked as failed but goes
// on with row 0, so later checks in the same case may fail as a consequence.
std::uint16_t row_of(const Buffer& buffer, std::string_view prefix) {
  const std::vector<std::string> all = rows(buffer);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind(prefix, 0) == 0) return static_cast<std::uint16_t>(i);
  }
  ADD_FAILURE() << "no row starting with " << prefix;
  return 0;
}

std::string rule_of(std::size_t columns) {
  // "─" takes several bytes in UTF-8, so it is appended as a string; the std::string constructor
  // that repeats a char cannot build it.
  std::string text;
  for (std::size_t i = 0; i < columns; ++i) text += "─";
  return text;
}

// Pins the layout row by row. The gauge has 21 columns, and 0.85 × 21 = 17.85 rounds to 18 filled
// ones. At 1,500 ms one whole second has passed, hence the two dots after "waiting".
TEST(Sidebar, WholePanelOfTwentyFourByTwenty) {
  SidebarSnapshot data;
  data.context_used = 170'000;
  data.context_size = 200'000;
  data.elapsed = "03:07";
  data.model = "vendor/claude-opus-4";
  data.total_tokens = 1'500'000;
  data.git.branch = "main";
  data.git.dirty = true;
  data.git.commit = "abc1234";
  const Buffer b = rendered(context_with(data, 1500ms), 24, 20);
  const std::vector<std::string> expected = {
      "",
      "▾ Context 85%",
      "██████████████████░░░",
      "170K / 200K (85%)",
      rule_of(21),
      "▾ Session 03:07",
      "● opus",
      "tkns  1.5M",
      rule_of(21),
      "▾ Git main*",
      "\xee\x82\xa0 main*",
      "sha   abc1234",
      rule_of(21),
      "▾ Summary",
      "waiting..",
      rule_of(21),
      "▾ Conventions",
      "no challenges",
      rule_of(21),
      "",  // no section starts on the last row
  };
  // Row numbers in the checks below are indexes into this list: row 1 is the Context header, row 4
  // the first rule and row 10 the branch.
  EXPECT_EQ(rows(b), expected);
  for (std::uint16_t row = 0; row < 20; ++row) {
    EXPECT_EQ(b.at(0, row).symbol, "│");
    EXPECT_EQ(b.at(0, row).fg, palette::faint);
    // The background covers the full width, including the margins and the blank first and last
    // rows.
    for (std::uint16_t column = 0; column < 24; ++column) EXPECT_EQ(b.at(column, row).bg, palette::panel);
  }
  EXPECT_EQ(b.at(2, 1).fg, palette::dim);  // "▾"
  EXPECT_EQ(b.at(2, 1).modifiers, toolkit::bold);
  EXPECT_EQ(b.at(4, 1).fg, palette::white);    // "Context"
  EXPECT_EQ(b.at(12, 1).fg, palette::dim);     // the preview
  EXPECT_EQ(b.at(2, 4).fg, palette::faint);    // the rule
  EXPECT_EQ(b.at(4, 10).fg, palette::accent);  // the branch
  EXPECT_EQ(b.at(8, 10).fg, palette::amber);   // "*"
  EXPECT_EQ(b.at(8, 10).modifiers, toolkit::bold);
  // The focus colours the left edge.
  RenderContext focused = context_with(data, 1500ms);
  // Same data and time as before, so the edge's change from faint to accent comes from the focus
  // alone.
  focused.focused = true;
  EXPECT_EQ(rendered(focused, 24, 20).at(0, 7).fg, palette::accent);
}

TEST(Sidebar, GaugeColoursAndShimmer) {
  // Each case gives the counts, the time since the start and what must be drawn. The filled
  // columns are the share of 21, rounded: 0.950005 × 21 = 19.95 gives 20, and 0.25 × 21 = 5.25
  // gives 5. The shimmer crosses the gauge in 3,000 ms, so 1,500 ms is 10.5 columns along, which
  // is column 10, lit with a neighbour on each side.
  const struct {
    std::uint64_t used, size;
    std::chrono::milliseconds since;
    std::string numbers;
    std::string preview;
    std::size_t filled;
    toolkit::Color colour;
    std::vector<std::uint16_t> lit;  // content columns in White
  } cases[] = {
      // 0.950005: Red, no shimmer.
      {190'001, 200'000, 1500ms, "190K / 200K (95%)", "▾ Context 95%", 20, palette::red, {}},
      // 0.85: Amber; t = 1,500 ms puts the shimmer at column 10 (columns 9 to 11).
      {170'000, 200'000, 1500ms, "170K / 200K (85%)", "▾ Context 85%", 18, palette::amber, {9, 10, 11}},
      // t mod 3000 = 0: column 0 (columns 0 and 1).
      {50'000, 200'000, 3000ms, "50K / 200K (25%)", "▾ Context 25%", 5, palette::accent, {0, 1}},
      // A clock before the start counts as 0.
      {50'000, 200'000, -5000ms, "50K / 200K (25%)", "▾ Context 25%", 5, palette::accent, {0, 1}},
      // No window known: an empty gauge and the count alone, no percentage.
      {5'000, 0, 0ms, "5K", "▾ Context", 0, palette::accent, {}},
      // 0.4995 % rounds to 0: no preview; 0.5 % rounds away from zero to 1.
      {999, 200'000, 0ms, "999 / 200K (0%)", "▾ Context", 0, palette::accent, {}},
      {1'000, 200'000, 0ms, "1K / 200K (0%)", "▾ Context 1%", 0, palette::accent, {}},
      // A huge count fills the gauge and does not overflow.
      {std::numeric_limits<std::uint64_t>::max(), 200'000, 0ms, "18446744073709.6M", "▾ Context", 21, palette::red, {}},
  };
  for (const auto& c : cases) {
    SidebarSnapshot data;
    data.context_used = c.used;
    data.context_size = c.size;
    const Buffer b = rendered(context_with(data, c.since), 24, 20);
    // The largest count needs its own checks, because its texts are wider than the panel and get
    // cut.
    if (c.used != std::numeric_limits<std::uint64_t>::max()) {
      EXPECT_EQ(content(b, 1), c.preview) << c.used;
      EXPECT_EQ(content(b, 3), c.numbers) << c.used;
    } else {
      // "18446744073709.6M" has 17 characters, so only four of " / 200K" fit into the 21 columns.
      EXPECT_EQ(content(b, 3), c.numbers + " / 2") << content(b, 3);
      // Only the start is compared, since the percentage that follows is too long to be shown
      // whole.
      EXPECT_EQ(content(b, 1).rfind("▾ Context ", 0), 0u);
    }
    // `column` counts content columns; the cell lies two further right, after the edge and the
    // margin, and the gauge is on row 2, below the header.
    for (std::uint16_t column = 0; column < 21; ++column) {
      const toolkit::Cell& cell = b.at(static_cast<std::uint16_t>(2 + column), 2);
      const bool filled = column < c.filled;
      const bool lit = std::find(c.lit.begin(), c.lit.end(), column) != c.lit.end();
      EXPECT_EQ(cell.symbol, filled ? "█" : "░") << c.used << " column " << column;
      // An empty column stays faint even where the shimmer passes: white replaces the colour of
      // filled columns only.
      EXPECT_EQ(cell.fg, !filled ? palette::faint : lit ? palette::white : c.colour) << c.used << " column " << column;
    }
  }
}

TEST(Sidebar, SessionLines) {
  // A line appears only when its value is there, so the empty snapshot shows just "● waiting". An
  // elapsed time of "00:00" adds nothing to the header. Compactions share the line of the turns
  // when there are turns and otherwise have their own. A model name that is not recognised is
  // shown as it is, without the part before the slash. The longer lsp lines are cut at 21 columns.
  const struct {
    std::string name;
    SidebarSnapshot data;
    std::string header;
    std::vector<std::string> body;
  } cases[] = {
      {"waiting, clock at zero", {.elapsed = "00:00"}, "▾ Session", {"● waiting"}},
      {"one second in", {.elapsed = "00:01"}, "▾ Session 00:01", {"● waiting"}},
      {"compactions without turns",
       {.elapsed = "00:00", .model = "claude-sonnet-4-5", .context_size = 1'000'000, .compactions = 2},
       "▾ Session",
       {"● sonnet (1M)", "2x compact"}},
      {"every line",
       {.elapsed = "01:00:00",
        .model = "x/Unknown-Model",
        .synced_resources = 4,
        .lsp = {LspState::RunningWithFiles, 120},
        .chain = {2, 3},
        .turns = 7,
        .compactions = 1,
        .total_tokens = 12'345},
       "▾ Session 01:00:00",
       {"● Unknown-Model", "chain 2/3", "turns 7  1x compact", "tkns  12.3K", "syncd 4 resources",
        "lsp   active · 120 fi"}},
      {"lsp active", {.lsp = {LspState::Running, 9}}, "▾ Session", {"● waiting", "lsp   active"}},
      {"lsp plug-in off", {.lsp = {LspState::PluginOff, 0}}, "▾ Session", {"● waiting", "lsp   plugin off"}},
      {"lsp failed", {.lsp = {LspState::Failed, 0}}, "▾ Session", {"● waiting", "lsp   failed · try: v"}},
  };
  for (const auto& c : cases) {
    const Buffer b = rendered(context_with(c.data), 24, 30);
    // row_of looks for the prefix only; comparing the full row shows whether a time follows the
    // title.
    EXPECT_EQ(content(b, row_of(b, "▾ Session")), c.header) << c.name;
    EXPECT_EQ(section_body(b, "Session"), c.body) << c.name;
  }
  SidebarSnapshot compact{.compactions = 2};
  const Buffer b = rendered(context_with(compact), 24, 30);
  // The header, then "● waiting", then the compactions: two rows below the header.
  const std::uint16_t row = static_cast<std::uint16_t>(row_of(b, "▾ Session") + 2);
  EXPECT_EQ(b.at(2, row).fg, palette::amber);  // "2x"
  EXPECT_EQ(b.at(4, row).fg, palette::dim);    // " compact"
}

TEST(Sidebar, GitLines) {
  // A snapshot without any git data stands for a directory that is no repository.
  SidebarSnapshot none;
  EXPECT_EQ(section_body(rendered(context_with(none), 24, 30), "Git"), std::vector<std::string>{"no git repo"});
  // Here each git field shown has a value. `dirty` is false, so the branch has no "*" although
  // files are staged and modified: the star follows the flag, not the counts.
  SidebarSnapshot full;
  full.git = {
      .branch = "feature/x", .commit = "0123abc", .ahead = 2, .behind = 3, .staged = 1, .modified = 4, .dirty = false};
  EXPECT_EQ(section_body(rendered(context_with(full), 36, 40), "Git"),
            (std::vector<std::string>{"\xee\x82\xa0 feature/x", "sha   0123abc", "↑2 ↓3", "+1 staged ~4 modified"}));
  SidebarSnapshot behind;
  // Zero counts and the empty commit leave out their parts: no "sha" line, no "↑0" beside "↓5" and
  // no "+0 staged" before "~1 modified".
  behind.git = {.branch = "main", .behind = 5, .modified = 1};
  EXPECT_EQ(section_body(rendered(context_with(behind), 36, 40), "Git"),
            (std::vector<std::string>{"\xee\x82\xa0 main", "↓5", "~1 modified"}));
}

TEST(Sidebar, SummaryBudgetsMarkersAndTodos) {
  // Ten words of 20 letters. Two of them with a space need 41 columns and the panel has 21, so
  // each word fills a line of its own and the summary wraps to ten lines.
  std::string long_summary;
  for (char letter = 'a'; letter < 'a' + 10; ++letter) long_summary += std::string(20, letter) + " ";
  const auto words = [](char letter) { return std::string(20, letter); };
  // L is the number of lines the section may use: 3 at height 20, and at heights 30, 31 and 34 the
  // height less 24. The reserve is one line for the status if there is one, one for each to-do up
  // to three, and one for the empty row. The "..." comes out of that reserve too, so a cut summary
  // costs one to-do: with L = 6 and two to-dos, the six lines are the status, two of summary,
  // "...", the empty row and one to-do.
  const struct {
    std::string name;
    std::uint16_t height;
    std::string summary;
    std::optional<std::string> status;
    std::vector<std::string> todos;
    std::vector<std::string> body;
  } cases[] = {
      // L = 3, no to-dos: the status line and two summary lines, no "..." (the budget is used up).
      {"budget 3", 20, long_summary, "Debugging", {}, {"?? Debugging", words('a'), words('b')}},
      // L = 6, two to-dos: reserved 1 + 2 + 1 = 4: two lines, "...", an empty row, one to-do.
      {"budget 6",
       30,
       long_summary,
       "productive",
       {"first", "second"},
       {">> productive", words('a'), words('b'), "...", "", "- first"}},
      // L = 7, four to-dos: reserved 1 + 3 + 1 = 5: two lines, "...", empty, two to-dos, no room for more.
      {"budget 7",
       31,
       long_summary,
       "stuck",
       {"t1", "t2", "t3", "t4"},
       {"!! stuck", words('a'), words('b'), "...", "", "- t1", "- t2"}},
      // L = 10 without a status: reserved 4, six lines.
      {"budget 10",
       34,
       long_summary,
       std::nullopt,
       {"t1", "t2", "t3", "t4", "t5"},
       {words('a'), words('b'), words('c'), words('d'), words('e'), words('f'), "...", "", "- t1", "- t2"}},
      // A short summary leaves room: three to-dos and the rest counted.
      {"room for more",
       36,
       "all good",
       "whatever",
       {"t1", "t2", "t3", "t4", "t5"},
       {"-- whatever", "all good", "", "- t1", "- t2", "- t3", "  +2 more"}},
      // Everything fits: no "...".
      {"fits", 36, "one two three", std::nullopt, {}, {"one two three"}},
  };
  for (const auto& c : cases) {
    SidebarSnapshot data;
    data.summary = c.summary;
    data.status = c.status;
    data.todos = c.todos;
    const Buffer b = rendered(context_with(data), 24, c.height);
    // In the cut cases the body has exactly L rows, so a line too many shows up here as well.
    EXPECT_EQ(section_body(b, "Summary"), c.body) << c.name;
  }
  // Markers: the status compared in lower case, marker and text in one colour.
  const struct {
    std::string status;
    std::string marker;
    toolkit::Color colour;
  } markers[] = {
      {"Debugging", "??", palette::amber},    {"fixing", "??", palette::amber},    {"COMPLETING", ">>", palette::green},
      {"Researching", "~~", palette::accent}, {"planning", "::", palette::bright}, {"blocked", "!!", palette::amber},
      {"Idle", "..", palette::dim},           {"dancing", "--", palette::dim},     {"", "--", palette::dim},
  };
  for (const auto& m : markers) {
    // The summary must not be empty: without one the section shows its waiting line and no status.
    SidebarSnapshot data{.summary = "short", .status = m.status};
    const Buffer b = rendered(context_with(data), 24, 20);
    // The status is the first line of the body, directly below the header.
    const std::uint16_t row = static_cast<std::uint16_t>(row_of(b, "▾ Summary") + 1);
    // An empty status still draws the marker, with nothing after it.
    EXPECT_EQ(content(b, row), m.status.empty() ? m.marker : m.marker + " " + m.status) << m.status;
    EXPECT_EQ(b.at(2, row).fg, m.colour) << m.status;
    // The marker takes two columns and a space follows, so the status text starts at column 2 + 3
    // = 5.
    if (!m.status.empty()) EXPECT_EQ(b.at(5, row).fg, m.colour) << m.status;
  }
}

TEST(Sidebar, SummaryWaitingAndTodoCutting) {
  // The number of dots is 1 + (whole seconds mod 3): 1,999 ms is second 1 and gives two, 9,999 ms
  // is second 9 and gives one. From 10 s on the word changes to "analyzing" while the count goes
  // on, so 10 s gives two dots and 11 s three. A time before the start counts as 0.
  const struct {
    std::chrono::milliseconds since;
    std::string line;
  } waiting[] = {{0ms, "waiting."},    {1999ms, "waiting.."}, {9999ms, "waiting."},
                 {10s, "analyzing.."}, {11s, "analyzing..."}, {-3s, "waiting."}};
  for (const auto& w : waiting) {
    // To-dos and status are given, yet only the waiting line may appear: they are shown only
    // together with a summary.
    SidebarSnapshot data{.todos = {"ignored"}, .status = "productive"};
    EXPECT_EQ(section_body(rendered(context_with(data, w.since), 24, 20), "Summary"), std::vector<std::string>{w.line})
        << w.since.count();
  }
  // A to-do takes one line: "- " and 19 columns. If it wraps to more, the first wrapped line is
  // kept, at most 16 characters of it, and "..." is added. "Refactor the parser" fills all 19 and
  // becomes "Refactor the par...", while "abc" is short enough to stay whole. A blank to-do leaves
  // only the dash, as content() drops the space after it.
  const struct {
    std::string todo;
    std::string shown;
  } todos[] = {
      {"Refactor the parser module and its tests", "- Refactor the par..."},  // 40 characters, wrap width 19
      {"fits in one line", "- fits in one line"},
      {"abc defghijklmnopqrstuvwxyz", "- abc..."},  // a first line of three characters
      {"ab defghijklmnopqrstuvwxyz", "- ab..."},
      {std::string(40, 'x'), "- " + std::string(16, 'x') + "..."},
      {"   ", "-"},
  };
  for (const auto& t : todos) {
    SidebarSnapshot data{.summary = "s", .todos = {t.todo}};
    // The empty row separates the to-dos from the summary.
    EXPECT_EQ(section_body(rendered(context_with(data), 24, 20), "Summary"),
              (std::vector<std::string>{"s", "", t.shown}))
        << t.todo;
  }
}

TEST(Sidebar, ConventionsPlanAndBlueprint) {
  SidebarSnapshot seven;
  for (int i = 1; i <= 7; ++i) {
    // The ages are 20, 40, 60, 80, 100, 120 and 140 s. Below 60 they are shown in seconds and from
    // 60 on in whole minutes, so 60, 80 and 100 s all read "1m".
    seven.challenges.push_back({"conv" + std::to_string(i), std::nullopt, static_cast<std::uint64_t>(i * 20)});
  }
  // The three decisions cover the markers: "x" for overridden, "+" for accepted, and "?" for
  // pending, which looks the same as no decision at all.
  seven.challenges[1].decision = "overridden";
  seven.challenges[2].decision = "accepted";
  seven.challenges[3].decision = "pending";
  // A long name is cut so that the age still fits: 2 columns for the marker, 15 of the name, a
  // space and "20s" make 21.
  seven.challenges[0].name = "a-very-long-convention-name-that-never-ends";
  const Buffer b = rendered(context_with(seven), 24, 40);
  EXPECT_EQ(content(b, row_of(b, "▾ Conventions")), "▾ Conventions 7");
  // Five rows are shown and the other two are counted in the last line. `challenge_count` is not
  // set here, so the total is the number of entries.
  EXPECT_EQ(section_body(b, "Conventions"),
            (std::vector<std::string>{"? a-very-long-con 20s", "x conv2 40s", "+ conv3 1m", "? conv4 1m", "? conv5 1m",
                                      "  +2 more"}));
  const std::uint16_t first = static_cast<std::uint16_t>(row_of(b, "▾ Conventions") + 1);
  // The colour belongs to the marker: accent while undecided, amber when overridden, green when
  // accepted. The name is bright.
  EXPECT_EQ(b.at(2, first).fg, palette::accent);
  EXPECT_EQ(b.at(2, first + 1).fg, palette::amber);
  EXPECT_EQ(b.at(2, first + 2).fg, palette::green);
  EXPECT_EQ(b.at(4, first).fg, palette::bright);

  // The App carries only the rows shown and the whole count: a tracker of thousands.
  SidebarSnapshot thousands;
  for (int i = 1; i <= 5; ++i) thousands.challenges.push_back({"c" + std::to_string(i), std::nullopt, 3});
  // The count exceeds the five entries given, so the remainder is 4,000,000,000 - 5 =
  // 3,999,999,995.
  thousands.challenge_count = 4'000'000'000ull;
  // A width of 36 leaves 33 content columns; the header with its ten digits needs 24 and would be
  // cut in the narrower panel.
  const Buffer many = rendered(context_with(thousands), 36, 40);
  EXPECT_EQ(content(many, row_of(many, "▾ Conventions")), "▾ Conventions 4000000000");
  EXPECT_EQ(section_body(many, "Conventions"),
            (std::vector<std::string>{"? c1 3s", "? c2 3s", "? c3 3s", "? c4 3s", "? c5 3s", "  +3999999995 more"}));
  // A count below the rows given (never written so) still counts the rows.
  SidebarSnapshot two;
  two.challenges = {{"c1", std::nullopt, 0}, {"c2", std::nullopt, 0}};
  // The larger of the two numbers wins: two entries against a count of 1 give 2, and no "more"
  // line.
  two.challenge_count = 1;
  const Buffer few = rendered(context_with(two), 24, 40);
  EXPECT_EQ(content(few, row_of(few, "▾ Conventions")), "▾ Conventions 2");
  EXPECT_EQ(section_body(few, "Conventions"), (std::vector<std::string>{"? c1 0s", "? c2 0s"}));

  // The last two numbers are the checked boxes and all boxes. The slug is longer than the panel is
  // wide, so each plan case also shows where the line is cut.
  const auto plan = [](session::PlanSource source, std::uint32_t steps, std::uint32_t done, std::uint32_t total) {
    session::CapturedPlan captured;
    captured.slug = "migrate-the-storage-layer";
    captured.source = source;
    captured.step_count = steps;
    captured.checked_count = done;
    captured.checkbox_count = total;
    return captured;
  };
  // A work plan with boxes shows done/total: dim at none, amber in between, green when complete.
  // Without boxes it shows the step count and stays dim, so 0 of 0 does not count as complete. A
  // plan of the other source ignores its boxes: 3 of 3 are checked, yet the header gives the
  // steps, the body says "active" and the colour is dim.
  const struct {
    std::optional<session::CapturedPlan> plan;
    std::string header;
    std::vector<std::string> body;
    toolkit::Color colour;
  } plans[] = {
      {std::nullopt, "▾ Plan", {"no plan detected"}, palette::dim},
      {plan(session::PlanSource::WorkPlan, 5, 2, 4),
       "▾ Plan 2/4",
       {"work: migrate-the-sto", "2/4 done"},
       palette::amber},
      {plan(session::PlanSource::WorkPlan, 5, 4, 4),
       "▾ Plan 4/4",
       {"work: migrate-the-sto", "4/4 done"},
       palette::green},
      {plan(session::PlanSource::WorkPlan, 5, 0, 4), "▾ Plan 0/4", {"work: migrate-the-sto", "0/4 done"}, palette::dim},
      {plan(session::PlanSource::WorkPlan, 5, 0, 0),
       "▾ Plan 5 steps",
       {"work: migrate-the-sto", "5 steps"},
       palette::dim},
      {plan(session::PlanSource::ClaudeCode, 0, 3, 3),
       "▾ Plan 0 steps",
       {"plan: migrate-the-sto", "active"},
       palette::dim},
  };
  for (const auto& p : plans) {
    const Buffer drawn = rendered(context_with(SidebarSnapshot{.plan = p.plan}), 24, 40);
    const std::uint16_t header = row_of(drawn, "▾ Plan");
    EXPECT_EQ(content(drawn, header), p.header);
    EXPECT_EQ(section_body(drawn, "Plan"), p.body) << p.header;
    // The state is on the last body line, so its row is the header's plus the number of body
    // lines. Without a plan that is the only line.
    EXPECT_EQ(drawn.at(2, static_cast<std::uint16_t>(header + p.body.size())).fg, p.colour) << p.header;
  }

  // The two numbers of a blueprint are the total and then the done tasks, so {5, 2} reads "2/5".
  // The ">>" line appears only with a current task. As with plans, 0/0 is dim and not green.
  const struct {
    BlueprintDisplay blueprint;
    std::string header;
    std::vector<std::string> body;
    toolkit::Color colour;
  } blueprints[] = {
      {{"Checkout", "active", std::nullopt, 0, 0}, "▾ Blueprint 0/0", {"Checkout", "0/0 tasks"}, palette::dim},
      {{"Checkout", "active", "Wire the payment provider", 5, 2},
       "▾ Blueprint 2/5",
       {"Checkout", "2/5 tasks", ">> Wire the payment p"},
       palette::amber},
      {{"A blueprint with a very long name", "active", std::nullopt, 3, 3},
       "▾ Blueprint 3/3",
       {"A blueprint with a ve", "3/3 tasks"},
       palette::green},
  };
  for (const auto& bp : blueprints) {
    const Buffer drawn = rendered(context_with(SidebarSnapshot{.blueprint = bp.blueprint}), 24, 40);
    const std::uint16_t header = row_of(drawn, "▾ Blueprint");
    EXPECT_EQ(content(drawn, header), bp.header);
    EXPECT_EQ(section_body(drawn, "Blueprint"), bp.body) << bp.header;
    // Always the second body line: the name takes exactly one row however long it is, and the task
    // count follows it.
    EXPECT_EQ(drawn.at(2, static_cast<std::uint16_t>(header + 2)).fg, bp.colour) << bp.header;
  }
  EXPECT_EQ(section_body(rendered(context_with({}), 24, 40), "Blueprint"), std::vector<std::string>{"no blueprint"});
}

TEST(Sidebar, NarrowCollapsedTinyAndHostile) {
  SidebarSnapshot data;
  data.context_used = 100'000;
  data.context_size = 200'000;
  data.elapsed = "00:05";
  data.git.branch = "main";
  RenderContext narrow = context_with(data);
  // Narrow mode draws only the Context and Session sections; the rows after the second rule stay
  // blank although a branch is set.
  narrow.narrow = true;
  std::string half;
  for (int i = 0; i < 21; ++i) half += i < 11 ? "█" : "░";  // 10.5 rounds away from zero
  std::vector<std::string> narrow_rows(20);
  narrow_rows[1] = "▾ Context 50%";
  narrow_rows[2] = half;
  narrow_rows[3] = "100K / 200K (50%)";
  narrow_rows[4] = rule_of(21);
  narrow_rows[5] = "▾ Session 00:05";
  narrow_rows[6] = "● waiting";
  narrow_rows[7] = rule_of(21);
  EXPECT_EQ(rows(rendered(narrow, 24, 20)), narrow_rows);

  // Collapsed sections keep their header (with "▸") and lose their body.
  RenderContext collapsed = context_with(data);
  // The numbers are the sections' positions from the top, starting at 0: Context is 0 and Git is
  // 2, while Session, number 1, stays open between them.
  collapsed.collapsed = {0, 2};
  const std::vector<std::string> folded = rows(rendered(collapsed, 24, 20));
  EXPECT_EQ(folded[1], "▸ Context 50%");
  // The rule follows the header directly, so folding Context saves its two body rows and Session
  // moves up from row 5 to row 3.
  EXPECT_EQ(folded[2], rule_of(21));
  EXPECT_EQ(folded[3], "▾ Session 00:05");
  EXPECT_EQ(folded[6], "▸ Git main");
  EXPECT_EQ(folded[7], rule_of(21));

  // Too small: nothing drawn. Three rows: one header, no rule on the last row.
  for (const auto& [w, h] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{{3, 20}, {24, 2}, {0, 0}}) {
    // The buffer is larger than the rectangles, so drawing outside them would be seen too.
    // Comparing with a default cell also shows that no background was painted.
    Buffer buffer(Rect{0, 0, 30, 30});
    render(context_with(data), Rect{0, 0, w, h}, buffer);
    for (const toolkit::Cell& cell : buffer.cells()) ASSERT_EQ(cell, toolkit::Cell{}) << w << "x" << h;
  }
  // Three rows: a header, its first body line on the last row, no rule.
  EXPECT_EQ(rows(rendered(context_with(data), 24, 3)), (std::vector<std::string>{"", "▾ Context 50%", half}));
  // Four columns are the smallest width tried that is still drawn: the edge and the two margins
  // leave one for the content.
  Buffer four(Rect{0, 0, 4, 10});
  render(context_with(data), Rect{0, 0, 4, 10}, four);
  EXPECT_EQ(four.at(2, 1).symbol, "▾");  // cw = 1
  // A rectangle partly outside the buffer is clipped, not overrun.
  Buffer small(Rect{0, 0, 30, 10});
  // The rectangle would reach column 45 and row 44, but the buffer ends at column 29 and row 9.
  // Positions are those of the buffer, so the panel's edge is at column 10.
  render(context_with(data), Rect{10, 5, 36, 40}, small);
  EXPECT_EQ(small.at(10, 5).symbol, "│");

  // Invalid UTF-8, control characters and very long texts stay inside the panel.
  SidebarSnapshot hostile;
  hostile.model = "vendor/\xff\xfe-model\x1b[2J";
  hostile.summary = std::string("bad \xc3\x28 bytes \x1b]52;c;AAAA\x07 and ") + std::string(5000, 'w');
  hostile.status = "\xe2\x28\xa1";
  // The second to-do is 100,000 characters without a space, so it has to be split inside a word.
  hostile.todos = {"\xf0\x28\x8c\xbc todo", std::string(100'000, 'y')};
  hostile.git.branch = std::string(300, 'b') + "\xff";
  hostile.challenges = {{"\xc0\xaf", "accepted", 1'000'000}};
  hostile.blueprint =
      BlueprintDisplay{std::string(1000, 'n') + "\xff", "active", "\xed\xa0\x80", 4'000'000'000u, 4'000'000'000u};
  const Buffer b = rendered(context_with(hostile, 20s), 24, 60);
  for (std::uint16_t row = 0; row < 60; ++row) {
    for (std::uint16_t column = 0; column < 24; ++column) {
      const std::string& symbol = b.at(column, row).symbol;
      EXPECT_EQ(symbol.find('\x1b'), std::string::npos);
      EXPECT_EQ(symbol.find('\x07'), std::string::npos);
      // A cell must hold whole characters: cutting a long text in the middle of a UTF-8 sequence
      // would fail here.
      EXPECT_TRUE(text::is_valid_utf8(symbol)) << row << "," << column;
    }
  }
  // The two invalid bytes become one replacement character each. The escape character is dropped,
  // but the printable "[2J" after it remains as plain text.
  EXPECT_EQ(content(b, static_cast<std::uint16_t>(row_of(b, "▾ Session") + 1)), "● \xef\xbf\xbd\xef\xbf\xbd-model[2J");
  // 1,000,000 s are 16,666 whole minutes; ages are not turned into hours or days.
  EXPECT_EQ(section_body(b, "Conventions"), std::vector<std::string>{"+ \xef\xbf\xbd\xef\xbf\xbd 16666m"});
}

TEST(SidebarWrap, Words) {
  // The text is split at white space, including the no-break and the em space, and words are
  // joined again by single spaces. A word longer than the width is split when the text begins with
  // it, and its rest can share a line with the next word ("fg hi"). After another word it gets its
  // own line uncut, so "cdefghijk" is longer than the width of 5. An invalid byte counts as one
  // character, and a width of 0 gives no lines.
  const struct {
    std::string text;
    std::size_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"abcdefghij xyz", 5, {"abcde", "fghij", "xyz"}},
      {"ab cdefghijk", 5, {"ab", "cdefghijk"}},
      {"ab cd ef", 5, {"ab cd", "ef"}},
      {"abcdefg hi", 5, {"abcde", "fg hi"}},
      {"", 5, {}},
      {" \t\n\u00a0", 5, {}},
      {"  lead   and\u2003trail  ", 20, {"lead and trail"}},
      {"héllo wörld", 5, {"héllo", "wörld"}},  // characters, not bytes
      {"日本語の文章 です", 3, {"日本語", "の文章", "です"}},
      {"a\xff b", 3, {"a\xef\xbf\xbd", "b"}},
      {"anything", 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_words(c.text, c.width), c.lines) << c.text << " / " << c.width;
}

}  // namespace
}  // namespace vantrel::tui::ui::sidebar
