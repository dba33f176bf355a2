// Moving through a file: one chunk, one page, start and end, and the screen
// that one-row scrolls leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "tests/module/pager_fixture.h"

namespace {

using pagertest::ctrlL;
using pagertest::expectedText;
using pagertest::Layout;
using pagertest::Pager;
using Rows = std::vector<std::string>;

// A file of random lines: short ones, ones around the width, and long ones
// that reach beyond the backward window; CR LF or LF, with or without a line
// end after the last line.
std::string randomFile(std::mt19937& rng) {
  const std::string letters = "abcde %";
  // One draw settles the line end for the whole file, so CR LF and LF never mix in it. About one
  // file in three has no line end after its last line.
  bool crlf = rng() % 2 == 0;
  bool finalEnd = rng() % 3 != 0;
  int lines = 15 + static_cast<int>(rng() % 50);
  std::string content;
  for (int line = 0; line < lines; ++line) {
    int kind = static_cast<int>(rng() % 100);
    // The lengths by kind are 0 to 78, 77 to 82, 83 to 302 and 300 to 699. At 80 columns a line of
    // 699 fills eight rows and leaves 59 characters on a ninth.
    int length = kind < 50   ? static_cast<int>(rng() % 79)
                 : kind < 65 ? 77 + static_cast<int>(rng() % 6)
                 : kind < 88 ? 83 + static_cast<int>(rng() % 220)
                             : 300 + static_cast<int>(rng() % 400);
    for (int i = 0; i < length; ++i) content += letters[rng() % letters.size()];
    if (line + 1 < lines || finalEnd) content += crlf ? "\r\n" : "\n";
  }
  return content;
}

// For each text row from top: whether the row the screen shows contains the
// needle, as the host compares (ASCII case ignored).
std::vector<bool> expectedHighlights(const std::string& content, std::size_t top, int textRows,
                                     const std::string& needle) {
  // Only the text is folded to lower case below, so the needle must already be in lower case, as
  // "ab" is.
  testbed::Oracle oracle(content, 80);
  std::vector<bool> marks;
  const int first = oracle.rowOf(top);
  for (int r = 0; r < textRows; ++r) {
    // Rows from rowCount on, the marker's row among them, count as empty text, so no highlight is
    // expected there.
    std::string text = first >= 0 && first + r < oracle.rowCount() ? oracle.rowText(first + r) : "";
    // The lambda takes an unsigned char because tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // An empty needle is found at position 0 of any string; without the first test, all rows would
    // be expected to be marked when there is no search.
    marks.push_back(!needle.empty() && text.find(needle) != std::string::npos);
  }
  return marks;
}

struct Move {
  const char* name;
  const char* keys;
  int weight;
};

// The weights add up to 100, so each one is a percentage; "8" and "2" alone make up 60 of it. A
// changed weight changes which moves the fixed seeds lead to.
const std::vector<Move> moves = {
    {"8", "8", 30},        {"2", "2", 30},       {"9", "9", 8},       {"3", "3", 8},
    {"7", "7", 3},         {"1", "1", 6},        {"up", "\x1b[A", 5}, {"down", "\x1b[B", 5},
    {"home", "\x1b[H", 2}, {"end", "\x1b[K", 3},
};

// Pick a move by its weight.
const Move& pickMove(std::mt19937& rng) {
  int total = 0;
  for (const Move& move : moves) total += move.weight;
  int pick = static_cast<int>(rng() % static_cast<unsigned>(total));
  // Takes weights off the draw until the rest falls within a move's own weight. A draw of 60
  // leaves 30 after "8" and 0 after "2", which picks "9".
  for (const Move& move : moves) {
    if (pick < move.weight) return move;
    pick -= move.weight;
  }
  // The draw is below the total, so the loop has returned by now; this only gives the function a
  // value on its last path.
  return moves.front();
}

struct PropertyCase {
  const char* name;
  Layout layout;
  int screenLength;
  bool highlight;
};

class ScrollsMatchRedraw : public testing::TestWithParam<PropertyCase> {};

// Caller 0 only moves; caller 1 makes the same moves and redraws after each,
// so the rows caller 0 sees, built up by scrolls, must be caller 1's.
TEST_P(ScrollsMatchRedraw, After_any_moves_the_screen_is_what_a_redraw_draws_for_the_same_top) {
  const PropertyCase& c = GetParam();
  for (unsigned seed = 1; seed <= 4; ++seed) {
    // The file and the moves come from one generator, so the seed and the screen length fix the
    // whole run and a failure can be repeated. An extra draw in randomFile would change all the
    // moves that follow.
    std::mt19937 rng(seed * 7919u + static_cast<unsigned>(c.screenLength));
    std::string content = randomFile(rng);
    Pager pager({{"r.txt", content}}, c.layout);
    host::Account account{.screenLength = c.screenLength};
    testbed::ScriptedCaller& moving = pager.view(0, "r.txt", account);
    testbed::ScriptedCaller& redrawn = pager.view(1, "r.txt", account);
    std::string needle = c.highlight ? "ab" : "";
    // Both callers type the same search, and the main loop runs before the first move, so that
    // they start moving from the same state.
    if (c.highlight) {
      for (testbed::ScriptedCaller* caller : {&moving, &redrawn}) {
        caller->type("/");
        caller->line(needle);
      }
      pager.testbed().settle();
    }

    std::string history;
    for (int step = 0; step < 80; ++step) {
      const Move& move = pickMove(rng);
      history += std::string(" ") + move.name;
      moving.type(move.keys);
      redrawn.type(move.keys);
      // The redraw comes after the move, so caller 1's rows are freshly drawn when they are
      // compared with the scrolled ones.
      redrawn.type(std::string(1, ctrlL));

      SCOPED_TRACE("seed " + std::to_string(seed) + ", moves" + history);
      int textRows = pager.textRows(moving);
      auto top = static_cast<std::size_t>(pager.session(0).topOffset);
      // The tops are compared first, since the rows can be expected to agree only for equal tops.
      // A failed ASSERT leaves the test, so the remaining seeds are not tried.
      ASSERT_EQ(pager.session(1).topOffset, pager.session(0).topOffset);
      ASSERT_EQ(pager.textArea(moving), pager.textArea(redrawn));
      ASSERT_EQ(pager.highlights(moving), pager.highlights(redrawn));
      // Equal screens would also result if both callers drew the same wrong rows; comparing with
      // the oracle, which works from the file's content, catches that.
      ASSERT_EQ(pager.textArea(redrawn), expectedText(content, top, textRows));
      if (c.highlight) {
        std::vector<bool> expected = expectedHighlights(content, top, textRows, needle);
        // Rows without text (empty lines, below the marker) carry no mark.
        Rows area = pager.textArea(redrawn);
        for (std::size_t r = 0; r < area.size(); ++r) {
          if (area[r].empty()) expected[r] = false;
        }
        ASSERT_EQ(pager.highlights(redrawn), expected);
      }
    }
  }
}

// The short screens leave few text rows: 12 rows with 5 for the status give 7, and 10 rows with 1
// give 9. Pages are then small and long lines cover the whole area.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ScrollsMatchRedraw,
    testing::Values(PropertyCase{"top_1", {false, 1}, 24, false},
                    PropertyCase{"top_5_short_screen", {false, 5}, 12, false},
                    PropertyCase{"bottom_1_short_screen", {true, 1}, 10, false},
                    PropertyCase{"bottom_5", {true, 5}, 24, false},
                    PropertyCase{"top_1_highlighted", {false, 1}, 24, true},
                    PropertyCase{"bottom_5_highlighted", {true, 5}, 12, true}),
    [](const testing::TestParamInfo<PropertyCase>& info) { return std::string(info.param.name); });

struct Step {
  const char* keys;
  // The byte offset expected after the keys; for a refused move it repeats the offset from before.
  int64_t top;
  bool sends;  // false: the move is refused and nothing goes out
};

struct StepsCase {
  const char* name;
  std::string content;
  std::vector<Step> steps;
};

class Steps : public testing::TestWithParam<StepsCase> {};

TEST_P(Steps, Each_move_puts_the_top_where_it_belongs_or_is_refused) {
  const StepsCase& c = GetParam();
  Pager pager({{"f.txt", c.content}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  // Drops the bytes of the first page, so that the first step sees only what its own move sent.
  caller.take();
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + step.keys);
    caller.type(step.keys);
    EXPECT_EQ(pager.session(0).topOffset, step.top);
    EXPECT_EQ(caller.take().empty(), !step.sends);
    // This is checked after refused moves too, when the screen must still show the rows of the
    // unchanged top. The 23 rows are a screen of 24 less the default layout's one status row.
    EXPECT_EQ(pager.textArea(caller),
              expectedText(c.content, static_cast<std::size_t>(step.top), 23));
  }
}

// Lines "l01\n" to "l30\n": 4 bytes each, 120 in all; a page is 22 rows.
std::string thirtyLines() {
  std::string content;
  // The zero before one-digit numbers keeps all lines at 4 bytes, so line n starts at 4 * (n - 1):
  // l23 at 88 and l30 at 116.
  for (int i = 1; i <= 30; ++i) content += (i < 10 ? "l0" : "l") + std::to_string(i) + "\n";
  return content;
}

// The top can reach the file's end only after a final line end: "a\nb\n" goes on to 4, "a\nb"
// stops at 2. In "pages", 22 rows of 4 bytes give 88, the next page stops at 120, and "9" goes
// back 88 to 32. A line of exactly 80 adds no empty row, so the next top is 81; one of 161 has
// rows at 0, 80 and 160. Moves by chunk or page are refused where the top can't change, while "7"
// and "1" send bytes even then.
INSTANTIATE_TEST_SUITE_P(
    Moves, Steps,
    testing::Values(
        StepsCase{"last_line_with_line_end",
                  "a\nb\n",
                  {{"2", 2, true}, {"2", 4, true}, {"2", 4, false}, {"8", 2, true}}},
        StepsCase{"last_line_without_line_end",
                  "a\nb",
                  {{"2", 2, true}, {"2", 2, false}, {"8", 0, true}}},
        StepsCase{"empty_file",
                  "",
                  {{"2", 0, false},
                   {"8", 0, false},
                   {"3", 0, false},
                   {"9", 0, false},
                   {"7", 0, true},
                   {"1", 0, true}}},
        StepsCase{"pages",
                  thirtyLines(),
                  {{"3", 88, true},
                   {"3", 120, true},
                   {"3", 120, false},
                   {"9", 32, true},
                   {"9", 0, true},
                   {"9", 0, false},
                   {"1", 116, true},
                   {"2", 120, true}}},
        StepsCase{"page_back_near_the_start",
                  thirtyLines(),
                  {{"2", 4, true}, {"2", 8, true}, {"9", 0, true}}},
        StepsCase{"line_of_exactly_80",
                  std::string(80, 'w') + "\nnext\n",
                  {{"2", 81, true}, {"2", 86, true}, {"2", 86, false}, {"8", 81, true}}},
        StepsCase{"line_of_161",
                  std::string(161, 'w') + "\nnext\n",
                  {{"2", 80, true}, {"2", 160, true}, {"2", 162, true}, {"9", 0, true}}},
        StepsCase{
            "crlf_lines",
            "one\r\ntwo\r\nthree\r\n",
            {{"2", 5, true}, {"2", 10, true}, {"1", 10, true}, {"8", 5, true}, {"7", 0, true}}}),
    [](const testing::TestParamInfo<StepsCase>& info) { return std::string(info.param.name); });

TEST(Navigate, Chunk_back_over_short_lines_lands_on_each_previous_line_start) {
  std::string content;
  for (int i = 0; i < 100; ++i) content += "line " + std::to_string(100 + i) + "\n";
  Pager pager({{"f.txt", content}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("1");
  EXPECT_EQ(pager.session(0).topOffset, 891);
  // The 100 lines make 900 bytes, so the last starts at 891 and 99 steps lead back to 0. The
  // counter must be signed: it ends the loop at -9, where an unsigned one would wrap.
  for (int64_t expected = 882; expected >= 0; expected -= 9) {
    caller.type("8");
    ASSERT_EQ(pager.session(0).topOffset, expected);
  }
}

TEST(Navigate, To_the_end_sends_the_normal_row_prefix_first_every_time) {
  Pager pager({{"f.txt", "a\nb\n"}}, {}, {{18, "<18>"}});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  // The second "1" is pressed with the top already at the end and must still send the prefix.
  for (const char* keys : {"1", "1", "\x1b[K"}) {
    caller.take();
    caller.type(keys);
    // Searching backwards from position 0 tests only whether the bytes begin with this text. The
    // scrolling region of rows 2 to 24 leaves out the status row above it.
    EXPECT_EQ(caller.take().rfind("<18>\x1b[0m\x1b[2;24r", 0), 0u) << keys;
  }
}

struct ShrinkCase {
  const char* name;
  std::string after;
};

class Shrinking : public testing::TestWithParam<ShrinkCase> {};

TEST_P(Shrinking, A_file_that_shrinks_while_viewed_keeps_the_top_inside_it) {
  std::string before;
  for (int i = 0; i < 200; ++i) before += "row " + std::to_string(i) + "\n";
  Pager pager({{"f.txt", before}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  // Puts the top on the last row, at 1482 of 1490 bytes, which is beyond the end of all the
  // replacements (14, 501 and 0 bytes).
  caller.type("1");
  pager.testbed().write("f.txt", GetParam().after);
  caller.type("8");
  auto top = static_cast<std::size_t>(pager.session(0).topOffset);
  EXPECT_LE(top, GetParam().after.size());
  // After the redraw the screen should hold rows of the new content only. The comparison also
  // fails if the top is within the file but starts no row.
  caller.type(std::string(1, ctrlL));
  EXPECT_EQ(pager.textArea(caller), expectedText(GetParam().after, top, 23));
}

INSTANTIATE_TEST_SUITE_P(Files, Shrinking,
                         testing::Values(ShrinkCase{"to_three_lines", "one\ntwo\nthree\n"},
                                         ShrinkCase{"to_a_long_line", std::string(500, 's') + "\n"},
                                         ShrinkCase{"to_nothing", ""}),
                         [](const testing::TestParamInfo<ShrinkCase>& info) {
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace

TEST(Navigate, Moves_that_redraw_the_page_keep_the_status_row_in_both_layouts) {
  std::string content;
  // Ten lines of 7 bytes and ninety of 8 make the 790 in the status text.
  for (int i = 0; i < 100; ++i) content += "line " + std::to_string(i) + "\n";
  for (Layout layout : {Layout{}, Layout{.bottom = true, .statusRows = 1}}) {
    Pager pager({{"f.txt", content}}, layout);
    testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
    for (const char* key : {"3", "9", "1", "7"}) {
      caller.type(key);
      // The status row is 0 at the top and the row after the text area at the bottom, so a page
      // drawn over it would show here.
      EXPECT_EQ(caller.row(pager.statusRow(caller)), "<15 f.txt 790>")
          << key << (layout.bottom ? " bottom" : " top");
    }
  }
}
