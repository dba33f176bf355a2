// The pager's screen: the two layouts, how rows of a file are shown, and the
// bytes of a redraw and of one-row scrolls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/module/pager_fixture.h"

namespace {

using pagertest::File;
using pagertest::Layout;
using pagertest::Pager;
using Rows = std::vector<std::string>;

// One layout and the screen it must give. The layout's flag puts the status area at the bottom
// when true and at the top when false, and its number is how many rows that area takes from the
// text.
struct LayoutCase {
  Layout layout;
  std::vector<std::pair<int, std::string>> rows;  // the rows that are not empty
};

class Layouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, A_short_file_shows_its_rows_then_the_marker_and_the_status_in_its_area) {
  Pager pager({{"a.txt", "alpha\nbeta 50%\n"}}, GetParam().layout);
  testbed::ScriptedCaller& caller = pager.view(0, "a.txt");
  // All 24 rows start as empty strings, so a row the case leaves out must be blank on the screen;
  // stray output anywhere fails the comparison.
  Rows expected(24);
  for (const auto& [row, text] : GetParam().rows) expected[row] = text;
  EXPECT_EQ(caller.rows(), expected);
}

// Rows count from 0. With five status rows at the top the text starts at row 5; at the bottom the
// status stands at row 24 - 5 = 19 and the text starts at row 0. The 15 after the name is the
// file's size: 6 bytes for "alpha" and 9 for "beta 50%", line ends included.
INSTANTIATE_TEST_SUITE_P(
    TopAndBottom, Layouts,
    testing::Values(
        LayoutCase{{false, 1}, {{0, "<15 a.txt 15>"}, {1, "alpha"}, {2, "beta 50%"}, {3, "<29>"}}},
        LayoutCase{{false, 5}, {{0, "<15 a.txt 15>"}, {5, "alpha"}, {6, "beta 50%"}, {7, "<29>"}}},
        LayoutCase{{true, 1}, {{0, "alpha"}, {1, "beta 50%"}, {2, "<29>"}, {23, "<15 a.txt 15>"}}},
        LayoutCase{{true, 5},
                   {{0, "alpha"}, {1, "beta 50%"}, {2, "<29>"}, {19, "<15 a.txt 15>"}}}));

struct RowsCase {
  const char* name;
  std::string content;
  Rows rows;  // the first rows of the text area
};

class FileRows : public testing::TestWithParam<RowsCase> {};

TEST_P(FileRows, Rows_of_the_file_are_shown_one_screen_row_each) {
  const RowsCase& c = GetParam();
  Pager pager({{"f.txt", c.content}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  Rows area = pager.textArea(caller);
  Rows expected = c.rows;
  // Padding with empty rows makes the test demand that nothing is drawn below the marker. A case
  // must not list more rows than the text area has, since the resize would silently cut them off.
  expected.resize(area.size());
  EXPECT_EQ(area, expected);
  // The model the navigation tests compare with agrees.
  EXPECT_EQ(area, pagertest::expectedText(c.content, 0, static_cast<int>(area.size())));
}

const std::string x80(80, 'x');
// Capitals stand at bytes 80 and 160, the last column of each full row, so a wrap one column early
// or late changes the expected rows.
const std::string x200 =
    std::string(79, 'a') + 'A' + std::string(79, 'b') + 'B' + std::string(40, 'c');

// The percent cases catch file text being used as a format string. A line of exactly 80 characters
// must not leave a blank row before the next one. The names become part of the test names, so they
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, FileRows,
    testing::Values(
        RowsCase{"empty", "", {"<29>"}},
        RowsCase{"percent", "100% sure %d %s %%\n", {"100% sure %d %s %%", "<29>"}},
        RowsCase{
            "eighty_percent_signs", std::string(80, '%') + "\n", {std::string(80, '%'), "<29>"}},
        RowsCase{"exactly_80", x80 + "\nnext\n", {x80, "next", "<29>"}},
        RowsCase{"exactly_79",
                 std::string(79, 'y') + "\nnext\n",
                 {std::string(79, 'y'), "next", "<29>"}},
        RowsCase{
            "two_hundred",
            x200 + "\n",
            {std::string(79, 'a') + 'A', std::string(79, 'b') + 'B', std::string(40, 'c'), "<29>"}},
        RowsCase{"crlf", "one\r\ntwo\r\n\r\nfour\r\n", {"one", "two", "", "four", "<29>"}},
        RowsCase{"no_final_line_end", "first\nlast", {"first", "last", "<29>"}},
        RowsCase{"only_a_line_end", "\n", {"", "<29>"}}),
    [](const testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });

TEST(Render, A_file_longer_than_the_screen_fills_every_text_row_and_shows_no_marker) {
  std::string content;
  // 40 lines against 23 text rows (24 less one for the status) leave no room for the marker.
  for (int i = 1; i <= 40; ++i) content += "line " + std::to_string(i) + "\n";
  Pager pager({{"long.txt", content}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "long.txt");
  Rows area = pager.textArea(caller);
  ASSERT_EQ(area.size(), 23u);
  EXPECT_EQ(area.front(), "line 1");
  EXPECT_EQ(area.back(), "line 23");
}

struct BytesCase {
  const char* name;
  Layout layout;
  std::string keys;
  std::string bytes;
};

class Bytes : public testing::TestWithParam<BytesCase> {};

// A 7-row screen with S = 1: T = 6 text rows, L = 7.
TEST_P(Bytes, A_screen_update_sends_exactly_these_bytes) {
  const BytesCase& c = GetParam();
  std::string content;
  // With six text rows the first page shows l1 to l6, so one step forward must bring in l7 and
  // nothing else.
  for (int i = 1; i <= 8; ++i) content += fmt::format("l{}\n", i);
  Pager pager({{"a.txt", "alpha\n"}, {"l.txt", content}}, c.layout);
  // Only the redraw cases use the short file, so their bytes include the marker; the scroll cases
  // need a file longer than the page.
  testbed::ScriptedCaller& caller =
      pager.view(0, c.keys == "\x0c" ? "a.txt" : "l.txt", {.screenLength = 7});
  // A step back needs a row above the top: this moves the top to l2, so the key under test brings
  // l1 back.
  if (c.keys == "8") caller.type("2");
  // Drops what opening the file and the setup key sent, leaving only the bytes of the key under
  // test.
  caller.take();
  caller.type(c.keys);
  EXPECT_EQ(caller.take(), c.bytes);
}

// A scroll sets the region to the text rows, so the status row stays put and is not sent again.
// Forward, a line feed on the region's last row moves the text up; back, ESC M on its first row
// moves it down. Only the freed row is then drawn, and the region is set back to all seven rows.
INSTANTIATE_TEST_SUITE_P(
    Updates, Bytes,
    testing::Values(
        BytesCase{"redraw_top",
                  {false, 1},
                  "\x0c",
                  "\x1b[0m\x1b[2;7r\x1b[2J\x1b[2;1f"
                  "\x1b[0malpha\x1b[K\r\n\x1b[0m<29>\x1b[K\r\n"
                  "\x1b[1;7r\x1b[1;1f"
                  "\x1b[1;1r\x1b[1;1f<15 a.txt 6>\x1b[1;6r"
                  "\x1b[1;6r"},
        BytesCase{"redraw_bottom",
                  {true, 1},
                  "\x0c",
                  "\x1b[1;6r\x1b[2J\x1b[1;1f"
                  "\x1b[0malpha\x1b[K\r\n\x1b[0m<29>\x1b[K\r\n"
                  "\x1b[1;7r\x1b[1;1f"
                  "\x1b[6;7r\x1b[7;1f<15 a.txt 6>\x1b[1;6r"
                  "\x1b[1;6r"},
        BytesCase{"forward_top", {false, 1}, "2", "\x1b[2;7r\x1b[7;1f\r\n\x1b[0ml7\x1b[K\x1b[1;7r"},
        BytesCase{
            "forward_bottom", {true, 1}, "2", "\x1b[1;6r\x1b[6;1f\r\n\x1b[0ml7\x1b[K\x1b[1;7r"},
        BytesCase{"back_top",
                  {false, 1},
                  "8",
                  "\x1b[2;7r\x1b[2;1f\x1bM\x1b[2;1f\x1b[0ml1\x1b[K\r\n\x1b[1;7r"},
        BytesCase{"back_bottom",
                  {true, 1},
                  "8",
                  "\x1b[1;6r\x1b[1;1f\x1bM\x1b[1;1f\x1b[0ml1\x1b[K\r\n\x1b[1;7r"}),
    [](const testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

TEST(Render, The_marker_and_the_row_prefixes_are_the_operators_messages) {
  // Each message gets a text of its own, so its place in the bytes can be told apart.
  Pager pager({{"a.txt", "plain\nwith key\n"}}, {},
              {{18, "<18>"}, {19, "<19>"}, {27, "<27>"}, {29, "[end]"}, {50, "<50>"}});
  testbed::ScriptedCaller& caller = pager.atMenu(0);
  caller.line("1");
  caller.type("/");
  caller.line("key");
  pager.testbed().settle();
  caller.take();
  // A full redraw after the search, so the bytes hold the whole page with the match still
  // highlighted.
  caller.type("\x0c");
  std::string bytes = caller.take();
  // The row in the highlight, the match in its own colours, then the
  // highlight again up to the row's end.
  EXPECT_NE(bytes.find("<19>with <50>key\x1b[0m<19>\x1b[K"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<18>[end]\x1b[K"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\x1b[1;1f<27>"), std::string::npos) << bytes;
}

}  // namespace
