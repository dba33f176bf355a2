// The sliced search: what is found, where the page then stands, and how
// searches of several callers share the main loop's turns.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/module/pager_fixture.h"

namespace {

using pagertest::Pager;
using pagertest::stateOf;
using Rows = std::vector<std::string>;

// The search budget option set to a number of bytes.
std::map<int, std::string> budget(int bytes) {
  // Options go to the fixture as text under their number. A small value spreads a search over
  // several turns of the loop.
  return {{4, std::to_string(bytes)}};
}

// Type a search line for the text (or "/" to search again).
void search(testbed::ScriptedCaller& caller, const std::string& text) {
  // The key opens the prompt and the line then fills it. The tests turn or settle the host before
  // they look for a match.
  caller.type("/");
  caller.line(text);
}

// Lines "hay N" from first to last, each with its line end.
std::string hay(int first, int last) {
  std::string lines;
  for (int i = first; i <= last; ++i) lines += "hay " + std::to_string(i) + "\n";
  return lines;
}

// The search starts on the row below the top one, so a needle on the top row alone ends in message
// 21 with nothing moved.
TEST(Search, A_match_only_on_the_top_row_is_not_found_and_the_page_stays) {
  Pager pager({{"f.txt", "needle on top\n" + hay(1, 60)}}, {}, budget(512));
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  Rows before = pager.textArea(caller);
  // Drops what drawing the page sent, so that the bytes checked below come from the search.
  caller.take();
  search(caller, "needle");
  pager.testbed().settle();
  std::string bytes = caller.take();
  EXPECT_NE(bytes.find("<21>"), std::string::npos);
  EXPECT_EQ(pager.session(0).topOffset, 0);
  EXPECT_EQ(pager.textArea(caller), before);
  EXPECT_EQ(substateOf(0), Substate::paging);
  EXPECT_EQ(pager.session(0).searching, 0);
  // Back at the page: keys move it again.
  caller.type("2");
  // "needle on top" and its line end take 14 bytes, so this is one row down from offset 0.
  EXPECT_EQ(pager.session(0).topOffset, 14);
}

TEST(Search, A_match_on_the_row_below_the_top_becomes_the_highlighted_top_row) {
  Pager pager({{"f.txt", "hay 0\nthe NEEDLE here\n" + hay(1, 60)}}, {}, budget(512));
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  search(caller, "needle");
  // One turn is enough: the whole file is 433 bytes, less than the 512 of a slice.
  pager.testbed().turn();
  EXPECT_EQ(pager.session(0).searching, 0);
  // "hay 0" and its line end take bytes 0 to 5. The typed "needle" matches "NEEDLE", so case does
  // not count.
  EXPECT_EQ(pager.session(0).topOffset, 6);
  EXPECT_EQ(caller.row(1), "the NEEDLE here");
  EXPECT_TRUE(caller.screen().reverse(1, 0));
  EXPECT_FALSE(caller.screen().reverse(2, 0));
  EXPECT_EQ(caller.row(2), "hay 1");
  EXPECT_EQ(substateOf(0), Substate::paging);
}

// For each budget, a file with the needle scattered over it, in short lines,
// long lines and lines cut at the width: searching again and again visits
// every chunk holding it, in order, whatever the slice boundaries, then
// reports that nothing more is found.
class SliceBoundaries : public testing::TestWithParam<int> {};

TEST_P(SliceBoundaries, Repeated_searches_step_through_every_occurrence) {
  // The budget is also the seed, so each parameter gets its own file and a failure can be repeated
  // with the same one.
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  std::string content;
  for (int line = 0; line < 300; ++line) {
    int length = static_cast<int>(rng() % 7 == 0 ? 100 + rng() % 300 : rng() % 70);
    std::string text(static_cast<std::size_t>(length), '.');
    // The length test must come before the modulo: a length of 5 would divide by zero. For length
    // 6 the place is 0, and in general it is at most length - 6, so the needle never makes the
    // line longer.
    if (rng() % 12 == 0 && length >= 6) text.replace(rng() % (length - 5), 6, "needle");
    content += text + (line % 2 == 0 ? "\n" : "\r\n");
  }
  std::vector<int64_t> expected;
  testbed::Oracle oracle(content, 80);
  // Starts at row 1 because the search passes over the top row. A needle cut in two by the
  // 80-column width is whole on neither row, so it is not expected here and the search must not
  // stop at it.
  for (int row = 1; row < oracle.rowCount(); ++row) {
    if (oracle.rowText(row).find("needle") != std::string::npos) {
      expected.push_back(static_cast<int64_t>(oracle.rowStarts()[row]));
    }
  }
  // Guards against a seed that leaves too few needles for the loop below to prove anything.
  ASSERT_GT(expected.size(), 5u);

  Pager pager({{"f.txt", content}}, {}, budget(GetParam()));
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  search(caller, "needle");
  // The search for occurrence i is already under way when its pass begins: the first was typed
  // above, and each later one at the end of the pass before. The last pass therefore starts one
  // search too many, which must find nothing.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("occurrence " + std::to_string(i));
    pager.testbed().settle();
    ASSERT_EQ(pager.session(0).topOffset, expected[i]);
    ASSERT_TRUE(caller.screen().reverse(1, 0));
    caller.take();
    search(caller, "/");
  }
  pager.testbed().settle();
  EXPECT_NE(caller.take().find("<21>"), std::string::npos);
  // A failed search leaves the page at the last match instead of going back to the start.
  EXPECT_EQ(pager.session(0).topOffset, expected.back());
}

INSTANTIATE_TEST_SUITE_P(Budgets, SliceBoundaries, testing::Values(512, 597, 1000, 4096, 16384));

TEST(Search, A_match_beyond_the_first_slice_is_found_on_a_later_turn) {
  // The 400 lines take 54 + 630 + 2408 = 3092 bytes, so the needle lies about six slices of 512 in
  // and the first turn cannot reach it.
  Pager pager({{"f.txt", hay(1, 400) + "needle\n" + hay(401, 420)}}, {}, budget(512));
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  search(caller, "needle");
  pager.testbed().turn();
  EXPECT_EQ(pager.session(0).searching, 1);
  // The substate stays at the prompt while the search runs and goes back to paging when it ends.
  EXPECT_EQ(substateOf(0), Substate::searchPrompt);
  EXPECT_GT(pager.testbed().settle(), 3);
  EXPECT_EQ(caller.row(1), "needle");
}

TEST(Search, A_match_deep_in_a_long_line_brings_its_own_chunk_to_the_top) {
  std::string line(600, '-');
  line.replace(410, 6, "needle");
  Pager pager({{"f.txt", "first\n" + line + "\nlast\n"}}, {}, budget(512));
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  search(caller, "needle");
  pager.testbed().settle();
  // The line starts at byte 6 and is shown in rows of 80. The needle at 410 falls in the row that
  // starts at 400 (410 / 80 = 5, 5 * 80 = 400), so the top is that row and not the start of the
  // line.
  EXPECT_EQ(pager.session(0).topOffset, 6 + 400);
  EXPECT_NE(caller.row(1).find("needle"), std::string::npos);
  EXPECT_TRUE(caller.screen().reverse(1, 0));
}

TEST(Search, A_match_in_the_last_line_shows_it_with_the_marker_below) {
  // Both endings must give the same page: a last line without a line end is still searched, and a
  // final line end adds no empty row before the marker.
  for (const char* end : {"\n", ""}) {
    SCOPED_TRACE(end[0] == '\0' ? "no line end" : "line end");
    Pager pager({{"f.txt", hay(1, 50) + "the needle" + end}}, {}, budget(512));
    testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
    search(caller, "needle");
    pager.testbed().settle();
    EXPECT_EQ(caller.row(1), "the needle");
    EXPECT_EQ(caller.row(2), "<29>");
  }
}

TEST(Search, Two_callers_search_at_once_and_each_gets_its_own_page) {
  // The words lie at bytes 2292 and 1492, both beyond one slice of 512, so after a single turn
  // neither search can have finished.
  Pager pager({{"a.txt", hay(1, 300) + "apple\n" + hay(301, 330)},
               {"b.txt", hay(1, 200) + "berry\n" + hay(201, 230)}},
              {}, budget(512));
  testbed::ScriptedCaller& first = pager.view(0, "a.txt");
  testbed::ScriptedCaller& second = pager.view(2, "b.txt");
  search(first, "apple");
  search(second, "berry");
  first.take();
  second.take();
  pager.testbed().turn();
  EXPECT_EQ(pager.session(0).searching, 1);
  EXPECT_EQ(pager.session(2).searching, 1);
  pager.testbed().settle();
  EXPECT_EQ(first.row(1), "apple");
  EXPECT_EQ(second.row(1), "berry");
  // Neither caller may be sent text from the other's file, which would show if the two searches
  // shared a buffer or a position.
  EXPECT_EQ(first.take().find("berry"), std::string::npos);
  EXPECT_EQ(second.take().find("apple"), std::string::npos);
  EXPECT_EQ(substateOf(0), Substate::paging);
  EXPECT_EQ(substateOf(2), Substate::paging);
}

TEST(Search, A_caller_who_hangs_up_mid_search_stops_it_and_others_go_on) {
  Pager pager({{"a.txt", hay(1, 500) + "apple\n"}, {"b.txt", hay(1, 500) + "berry\n"}}, {},
              budget(512));
  testbed::ScriptedCaller& leaving = pager.view(0, "a.txt");
  testbed::ScriptedCaller& staying = pager.view(1, "b.txt");
  search(leaving, "apple");
  search(staying, "berry");
  pager.testbed().turn();
  leaving.hangup();
  // Checked before another turn runs: the hang-up itself must stop the search and let go of the
  // file, so that no later slice reads for a caller who has left.
  EXPECT_EQ(pager.session(0).searching, 0);
  EXPECT_EQ(pager.session(0).file, nullptr);
  pager.testbed().settle();
  EXPECT_EQ(staying.row(1), "berry");
}

}  // namespace

namespace {

TEST(Search, An_empty_line_mid_search_ends_it_and_the_keys_move_from_the_top) {
  Pager pager({{"f.txt", hay(1, 400) + "needle\n"}}, {}, budget(512));
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  search(caller, "needle");
  pager.testbed().turn();
  ASSERT_EQ(pager.session(0).searching, 1);
  caller.line("");
  pager.testbed().settle();
  EXPECT_EQ(pager.session(0).searching, 0);
  EXPECT_EQ(substateOf(0), Substate::paging);
  // A forward search moves the read position of the session's own file. Stopping must put it back
  // at the top, or the next key would move from where the search had got to.
  EXPECT_EQ(textTell(pager.session(0).file), pager.session(0).topOffset);
  caller.type("2");
  EXPECT_EQ(pager.session(0).topOffset, 6) << "one row below the top, not below the search";
  EXPECT_EQ(caller.row(1), "hay 2");
}

// The screen with one row replaced.
Rows withRow(Rows rows, int row, const std::string& text) {
  // The rows come in by value, so the caller's copy stays whole and can be compared again.
  rows[row] = text;
  return rows;
}

// The search prompt, its echo, an empty line and message 21 live in the
// status area, in both layouts and with 1 to 5 status rows: the other rows
// stay as a redraw draws them. Message 21 begins with a line end, as the
// shipped one does.
class SearchPrompt : public testing::TestWithParam<pagertest::Layout> {
 protected:
  // The doubled backslashes put a backslash and a letter into the message text, not the control
  // character itself.
  SearchPrompt()
      : pager({{"f.txt", hay(1, 200)}}, GetParam(),
              {{4, "512"}, {21, "\\r\\e[7m<21 not found>\\e[K\\e[0m"}}) {}

  // The caller a page into the file, and the screen a redraw gives there.
  testbed::ScriptedCaller& paged() {
    testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
    caller.type("3");
    caller.type(std::string(1, pagertest::ctrlL));
    // Taken after Ctrl-L, so the tests compare with a full redraw and not with what paging
    // happened to leave on the screen.
    redrawn = caller.rows();
    return caller;
  }

  Pager pager;
  // Empty until paged() has run, so a test calls that first.
  Rows redrawn;
};

TEST_P(SearchPrompt, The_prompt_and_its_echo_take_the_status_row_and_an_empty_line_gives_it_back) {
  testbed::ScriptedCaller& caller = paged();
  int status = pager.statusRow(caller);
  caller.type("/");
  EXPECT_EQ(caller.rows(), withRow(redrawn, status, "/"));
  caller.type("hay 1");
  EXPECT_EQ(caller.rows(), withRow(redrawn, status, "/hay 1"));
  // Two backspaces take the "1" and the space before it, and the three below take "hay", so the
  // line sent is empty.
  caller.type("\b\b");
  EXPECT_EQ(caller.rows(), withRow(redrawn, status, "/hay"));
  caller.type("\b\b\b");
  caller.line("");
  EXPECT_EQ(caller.rows(), redrawn);
  EXPECT_EQ(substateOf(0), Substate::paging);
}

TEST_P(SearchPrompt, A_line_longer_than_the_row_stays_on_it_and_not_found_is_reported_there) {
  testbed::ScriptedCaller& caller = paged();
  int status = pager.statusRow(caller);
  caller.type(std::string("/").append(100, 'x'));
  // The slash and 79 of the 100 letters fill the 80 columns. The rest must not wrap, as that would
  // overwrite a neighbouring row.
  EXPECT_EQ(caller.rows(), withRow(redrawn, status, std::string("/").append(79, 'x')));
  // The text is already typed, so this sends just its end and starts the search.
  caller.line("");
  // The status row is back while the search runs.
  EXPECT_EQ(caller.rows(), redrawn);
  pager.testbed().settle();
  EXPECT_EQ(pager.session(0).searching, 0);
  EXPECT_EQ(caller.rows(), withRow(redrawn, status, "<21 not found>"));
  EXPECT_TRUE(caller.screen().reverse(status, 0));
  caller.type(std::string(1, pagertest::ctrlL));
  EXPECT_EQ(caller.rows(), redrawn);
}

TEST_P(SearchPrompt, A_match_leaves_the_screen_a_redraw_of_the_new_top) {
  testbed::ScriptedCaller& caller = paged();
  caller.type("/");
  caller.line("hay 150");
  pager.testbed().settle();
  // Kept before Ctrl-L, so that anything the prompt or the old page left behind shows up as a
  // difference.
  Rows found = caller.rows();
  EXPECT_EQ(found[pager.firstTextRow()], "hay 150");
  caller.type(std::string(1, pagertest::ctrlL));
  EXPECT_EQ(caller.rows(), found);
}

// The place and number of the status rows vary, so the tests ask the fixture for row numbers
// instead of fixing them.
INSTANTIATE_TEST_SUITE_P(Layouts, SearchPrompt,
                         testing::Values(pagertest::Layout{false, 1}, pagertest::Layout{false, 2},
                                         pagertest::Layout{false, 5}, pagertest::Layout{true, 1},
                                         pagertest::Layout{true, 3}, pagertest::Layout{true, 5}));

}  // namespace
