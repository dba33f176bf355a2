// The search's comforts: n and N search again without a prompt, \ and N
// search back towards the start, a long search shows how far it has come
// and an empty line stops it, and the search text itself stands out on its
// rows.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tests/module/pager_fixture.h"

namespace {

using pagertest::Pager;
using Rows = std::vector<std::string>;

// Lines "hay N" from first to last, each with its line end.
std::string hay(int first, int last) {
  std::string lines;
  for (int i = first; i <= last; ++i) lines += "hay " + std::to_string(i) + "\n";
  return lines;
}

// A file with the needle scattered over short lines, lines cut at the width,
// tabs, colours and CR LF, and one line of 20,479 characters (256 rows of 80,
// the last one ended by its line end), longer than the pager looks back for
// a line's start.
std::string scattered(unsigned seed) {
  std::mt19937 rng(seed);
  std::string content;
  auto line = [&](std::size_t length) {
    std::string text(length, '.');
    if (length >= 6 && rng() % 10 == 0) text.replace(rng() % (length - 5), 6, "needle");
    if (length > 20 && rng() % 7 == 0) text.insert(rng() % 10, "\x1b[1;33m");
    if (length > 20 && rng() % 9 == 0) text[length - 3] = '\t';
    return text;
  };
  for (int i = 0; i < 300; ++i) {
    content += line(rng() % 7 == 0 ? 100 + rng() % 300 : rng() % 70);
    content += i % 2 == 0 ? "\n" : "\r\n";
    if (i == 150) {
      std::string longLine(20479, '-');
      for (int at : {30, 4000, 9000, 9100, 16000, 20400}) longLine.replace(at, 6, "needle");
      content += longLine + "\n";
    }
  }
  return content;
}

// The rows whose text holds the needle, as a terminal fed the file shows
// them: their starts, in file order.
std::vector<int64_t> needleRows(const std::string& content) {
  testbed::Oracle oracle(content, 80);
  std::vector<int64_t> starts;
  for (int row = 0; row < oracle.rowCount(); ++row) {
    if (oracle.rowText(row).find("needle") != std::string::npos) {
      starts.push_back(static_cast<int64_t>(oracle.rowStarts()[row]));
    }
  }
  return starts;
}

class Budgets : public testing::TestWithParam<int> {};

// From the end of the file, N steps back through every row that holds the
// needle, each page as a terminal fed the file shows it, then reports that
// nothing more is found; n then steps forward through them again.
TEST_P(Budgets, N_steps_back_through_every_occurrence_and_n_forward_again) {
  const std::string content = scattered(static_cast<unsigned>(GetParam()));
  const std::vector<int64_t> expected = needleRows(content);
  ASSERT_GT(expected.size(), 10u);

  Pager pager({{"f.txt", content}}, {}, {{4, std::to_string(GetParam())}});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("/");
  caller.line("needle");
  pager.testbed().settle();
  ASSERT_EQ(pager.session(0).topOffset, expected.front() == 0 ? expected[1] : expected.front());
  caller.type("1");
  // The top row is not searched: the rows above it are.
  const int64_t end = pager.session(0).topOffset;
  std::vector<int64_t> above;
  for (int64_t start : expected) {
    if (start < end) above.push_back(start);
  }

  for (std::size_t i = above.size(); i-- > 0;) {
    SCOPED_TRACE("occurrence " + std::to_string(i));
    caller.type("N");
    pager.testbed().settle();
    ASSERT_EQ(pager.session(0).topOffset, above[i]);
    ASSERT_EQ(pager.textArea(caller),
              pagertest::expectedText(content, static_cast<std::size_t>(above[i]), 23));
    ASSERT_TRUE(caller.screen().reverse(1, 0));
  }
  caller.take();
  caller.type("N");
  pager.testbed().settle();
  EXPECT_NE(caller.take().find("<21>"), std::string::npos);
  EXPECT_EQ(pager.session(0).topOffset, expected.front());

  for (std::size_t i = 1; i < expected.size(); ++i) {
    SCOPED_TRACE("forward to occurrence " + std::to_string(i));
    caller.type("n");
    pager.testbed().settle();
    ASSERT_EQ(pager.session(0).topOffset, expected[i]);
  }
  EXPECT_EQ(substateOf(0), Substate::paging);
}

INSTANTIATE_TEST_SUITE_P(Search, Budgets, testing::Values(512, 597, 4096, 16384));

TEST(SearchKeys, Backslash_asks_for_a_text_to_search_back_for_and_n_without_one_asks_too) {
  const std::string content = hay(1, 30) + "the needle\n" + hay(31, 200);
  Pager pager({{"f.txt", content}});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("n");
  EXPECT_EQ(caller.row(0), "/");
  caller.line("");
  caller.type("1");
  caller.type("\\");
  EXPECT_EQ(caller.row(0), "\\");
  caller.line("NEEDLE");
  pager.testbed().settle();
  EXPECT_EQ(caller.row(1), "the needle");
  EXPECT_EQ(caller.row(0), "<15 f.txt " + std::to_string(content.size()) + ">");
  EXPECT_EQ(substateOf(0), Substate::paging);
}

// The search text itself is drawn in the match's colours (message 50 after
// the highlight), every occurrence on every row that holds it, the rest of
// the row in the highlight alone.
TEST(SearchKeys, Each_occurrence_of_the_text_stands_out_on_its_row) {
  Pager pager({{"f.txt", "top\nthe NEEDLE and a needle\n\x1b[32mgreen needle\n" + hay(1, 40)}});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("/");
  caller.line("needle");
  pager.testbed().settle();
  ASSERT_EQ(caller.row(1), "the NEEDLE and a needle");
  auto marks = [&](int row) {
    std::string shown;
    const std::string text = caller.row(row);
    for (int c = 0; c < static_cast<int>(text.size()); ++c) {
      const testbed::Cell cell = caller.screen().cell(row, c);
      shown += !cell.reverse ? '.' : cell.bold && cell.underline != 0 ? 'M' : 'h';
    }
    return shown;
  };
  EXPECT_EQ(marks(1), "hhhhMMMMMMhhhhhhhMMMMMM");
  EXPECT_EQ(marks(2), "hhhhhhMMMMMM");
  EXPECT_EQ(marks(3), ".....");  // "hay 1": no match, no highlight
}

// A search long enough to take a moment: the loop's clock moved on past it
// shows the progress in the status area, and an empty line stops the search
// with the page and the top as they were.
class Progress : public testing::TestWithParam<bool> {
 protected:
  Progress()
      : pager({{"f.txt", hay(1, 200000) + "needle\n"}}, {},
              {{4, "512"}, {49, "<49 %d>"}, {15, "<15 ${TPPERCNT}>"}}) {
    pager.testbed().host().clock = [this] { return now; };
  }

  // Bring the caller a page into the file (forward) or a page above its end
  // (backward): a search from there has far to go, and the rows next to the
  // top are 7 and 11 bytes long.
  testbed::ScriptedCaller& paged() {
    testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
    caller.type(GetParam() ? "19" : "3");
    return caller;
  }
  int64_t rowBytes() const { return GetParam() ? 11 : 7; }

  // Turn the host until the status row shows the progress, at most `turns`.
  bool progressShown(testbed::ScriptedCaller& caller, int turns) {
    for (int i = 0; i < turns; ++i) {
      pager.testbed().turn();
      if (caller.row(0).rfind("<49 ", 0) == 0) return true;
    }
    return false;
  }

  host::Clock::time_point now = host::Clock::now();
  Pager pager;
};

TEST_P(Progress, A_long_search_shows_its_progress_and_an_empty_line_stops_it_where_it_was) {
  const bool backward = GetParam();
  testbed::ScriptedCaller& caller = paged();
  const int64_t top = pager.session(0).topOffset;
  const Rows page = caller.rows();
  caller.type(backward ? "\\" : "/");
  caller.line("not in the file");
  // Within the moment, nothing shows.
  for (int i = 0; i < 300; ++i) pager.testbed().turn();
  ASSERT_EQ(pager.session(0).searching, 1);
  EXPECT_EQ(caller.rows(), page);

  now += std::chrono::milliseconds(600);
  ASSERT_TRUE(progressShown(caller, 1000));
  const int percent = std::stoi(caller.row(0).substr(4));
  EXPECT_GE(percent, 0);
  EXPECT_LT(percent, 100);
  Rows text = caller.rows();
  text[0] = page[0];
  EXPECT_EQ(text, page) << "only the status row changes";

  // The figure moves on as the search does, no more often than the clock
  // allows.
  for (int i = 0; i < 2000; ++i) pager.testbed().turn();
  EXPECT_EQ(std::stoi(caller.row(0).substr(4)), percent);
  now += std::chrono::milliseconds(300);
  for (int i = 0; i < 2000 && std::stoi(caller.row(0).substr(4)) == percent; ++i) {
    pager.testbed().turn();
  }
  EXPECT_GT(std::stoi(caller.row(0).substr(4)), percent);

  // Enter alone stops it: the page stays, the status row comes back.
  caller.line("");
  EXPECT_EQ(pager.session(0).searching, 0);
  EXPECT_EQ(substateOf(0), Substate::paging);
  EXPECT_EQ(caller.rows(), page);
  EXPECT_EQ(pager.session(0).topOffset, top);
  pager.testbed().settle();
  EXPECT_EQ(caller.rows(), page);
  caller.type("8");
  EXPECT_EQ(pager.session(0).topOffset, top - rowBytes());
}

// What the caller types while a search runs is a new search line: the
// search goes on with the new text from where it has got to, not from the
// top again.
TEST_P(Progress, A_new_text_typed_while_a_search_runs_is_looked_for_from_where_it_stands) {
  const bool backward = GetParam();
  testbed::ScriptedCaller& caller = paged();
  const int64_t top = pager.session(0).topOffset;
  auto reached = [&] {
    const SessionRecord& session = pager.session(0);
    return backward ? session.searchAt : textTell(session.file);
  };
  caller.type(backward ? "\\" : "/");
  caller.line("not in the file");
  for (int i = 0; i < 50; ++i) pager.testbed().turn();
  ASSERT_EQ(pager.session(0).searching, 1);
  const int64_t before = reached();
  ASSERT_NE(before, top);
  caller.line(backward ? "hay 7" : "needle");
  EXPECT_EQ(pager.session(0).searching, 1);
  EXPECT_STREQ(pager.session(0).searchText, backward ? "hay 7" : "needle");
  EXPECT_EQ(reached(), before) << "the search goes on from where it stands";
  pager.testbed().settle();
  EXPECT_EQ(pager.session(0).searching, 0);
  EXPECT_EQ(substateOf(0), Substate::paging);
  EXPECT_EQ(caller.row(1), backward ? "hay 79999" : "needle");
}

TEST_P(Progress, A_new_screen_size_draws_the_page_again_and_the_search_goes_on) {
  testbed::ScriptedCaller& caller = paged();
  caller.type(GetParam() ? "\\" : "/");
  caller.line(GetParam() ? "hay 199900" : "hay 1000");
  pager.testbed().turn();
  ASSERT_EQ(pager.session(0).searching, 1);
  const std::string top = caller.row(1);
  caller.resize(30, 100);
  EXPECT_EQ(caller.row(1), top);
  EXPECT_EQ(caller.row(0).rfind("<15 ", 0), 0u) << "the status row of the new page";
  pager.testbed().settle();
  EXPECT_EQ(caller.row(1), GetParam() ? "hay 199900" : "hay 1000");
  EXPECT_EQ(caller.row(29), GetParam() ? "hay 199928" : "hay 1028");
}

INSTANTIATE_TEST_SUITE_P(Directions, Progress, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "backward" : "forward";
                         });

}  // namespace
