// A new size of the caller's screen: the page drawn again at the same top
// with the new rows and width, a top inside a row moved to the row that
// holds it, and nothing drawn where the caller is not looking at the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/module/pager_fixture.h"

namespace {

using pagertest::expectedText;
using pagertest::Layout;
using pagertest::Pager;
using Rows = std::vector<std::string>;

// Lines of 0 to 300 characters, numbered.
std::string longLines() {
  std::string content;
  for (int i = 0; i < 60; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line += std::string(static_cast<std::size_t>(i * 37 % 300), static_cast<char>('a' + i % 26));
    content += line + "\n";
  }
  return content;
}

struct SizeCase {
  const char* name;
  Layout layout;
  int rows;
  int columns;
};

class NewSize : public testing::TestWithParam<SizeCase> {};

TEST_P(NewSize, The_page_is_drawn_again_at_the_same_top_and_scrolls_at_the_new_size) {
  const SizeCase& c = GetParam();
  const std::string content = longLines();
  Pager pager({{"f.txt", content}}, c.layout);
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("3");
  const int64_t top = pager.session(0).topOffset;

  caller.resize(c.rows, c.columns);
  const int textRows = c.rows - c.layout.statusRows;
  // The top is the row of the new width that holds the old top.
  const std::vector<std::size_t> starts = pagertest::rowStarts(content, c.columns);
  const std::size_t holding =
      *std::prev(std::upper_bound(starts.begin(), starts.end(), static_cast<std::size_t>(top)));
  EXPECT_EQ(pager.session(0).topOffset, static_cast<int64_t>(holding));
  EXPECT_EQ(pager.textArea(caller), expectedText(content, holding, textRows, c.columns));
  EXPECT_EQ(caller.row(pager.statusRow(caller)),
            "<15 f.txt " + std::to_string(content.size()) + ">");

  // The scrolling regions are the new screen's: one-row scrolls land where a
  // redraw puts the rows.
  for (const char* key : {"2", "2", "8", "2"}) {
    caller.type(key);
    SCOPED_TRACE(key);
    const auto now = static_cast<std::size_t>(pager.session(0).topOffset);
    ASSERT_EQ(pager.textArea(caller), expectedText(content, now, textRows, c.columns));
    ASSERT_EQ(caller.row(pager.statusRow(caller)),
              "<15 f.txt " + std::to_string(content.size()) + ">");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, NewSize,
                         testing::Values(SizeCase{"wider_and_longer", {}, 50, 132},
                                         SizeCase{"narrower_and_shorter", {}, 12, 40},
                                         SizeCase{"bottom_wider", {true, 2}, 30, 100}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Resize, A_top_inside_a_row_of_the_new_width_moves_to_the_row_that_holds_it) {
  const std::string content = std::string(300, 'x') + "\nnext\n";
  Pager pager({{"f.txt", content}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("22");
  ASSERT_EQ(pager.session(0).topOffset, 160);
  caller.resize(24, 132);
  EXPECT_EQ(pager.session(0).topOffset, 132);
  EXPECT_EQ(pager.textArea(caller), expectedText(content, 132, 23, 132));
  caller.resize(24, 100);
  EXPECT_EQ(pager.session(0).topOffset, 100);
  EXPECT_EQ(pager.textArea(caller), expectedText(content, 100, 23, 100));
}

TEST(Resize, Away_from_the_page_nothing_is_drawn_and_the_next_page_has_the_new_size) {
  const std::string content = longLines();
  Pager pager({{"f.txt", content}}, {});
  testbed::ScriptedCaller& caller = pager.atMenu(0);
  caller.resize(30, 100);
  EXPECT_EQ(caller.take(), "");
  caller.line("1");
  EXPECT_EQ(pager.textArea(caller), expectedText(content, 0, 29, 100));

  // The help screen stays as it is; leaving it draws the page at the size.
  caller.type("?");
  caller.take();
  caller.resize(20, 60);
  EXPECT_EQ(caller.take(), "");
  caller.type(" ");
  EXPECT_EQ(pager.textArea(caller), expectedText(content, 0, 19, 60));

  // So does the search line while the caller types it.
  caller.type("/");
  caller.take();
  caller.resize(24, 80);
  EXPECT_EQ(caller.take(), "");
  caller.line("line 7");
  pager.testbed().settle();
  const auto top = static_cast<std::size_t>(pager.session(0).topOffset);
  EXPECT_EQ(pager.textArea(caller), expectedText(content, top, 23, 80));
  EXPECT_EQ(caller.row(1).rfind("line 7 ", 0), 0u);
}

}  // namespace
