// What rows bring beyond the oracle's walk: colours worked out where the top
// lies far below the sequence that set them, a search that reads the rows
// the screen shows, lines longer than the pager looks back, and steps back
// that read little whatever the file holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/internal.h"
#include "tests/module/pager_fixture.h"

namespace {

using pagertest::expectedText;
using pagertest::Pager;
using Rows = std::vector<std::string>;

// Lines "line N" from first to last.
std::string lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// The cells of a screen row as the oracle has them for the file's row.
void expectCells(testbed::ScriptedCaller& caller, int screenRow, const testbed::Oracle& oracle,
                 int row) {
  for (int column = 0; column < oracle.width(); ++column) {
    ASSERT_EQ(caller.screen().cell(screenRow, column), oracle.cell(row, column))
        << "row " << screenRow << " column " << column;
  }
}

TEST(Colours, A_colour_set_far_above_the_end_is_drawn_once_the_scan_has_read_to_it) {
  // Red from the first byte on, then 60 KiB of plain lines: at the end the
  // pen cannot be told from what lies within reach.
  const std::string content = "\x1b[31m" + lines(1, 6000);
  Pager pager({{"f.txt", content}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt", {.utf8 = true});
  caller.type("1");
  EXPECT_EQ(pager.session(0).topPenKnown, 0);
  pager.testbed().settle();
  EXPECT_EQ(pager.session(0).topPenKnown, 1);
  testbed::Oracle oracle(content, 80);
  const int top = oracle.rowOf(static_cast<std::size_t>(pager.session(0).topOffset));
  expectCells(caller, 1, oracle, top);
  EXPECT_EQ(caller.screen().cell(1, 0).foreground, 0x1000001u);
  // The scan left notes: a page back needs no scan.
  caller.type("9");
  EXPECT_EQ(pager.session(0).topPenKnown, 1);
  expectCells(caller, 1, oracle, top - 22);
}

TEST(Colours, Nothing_of_the_file_colours_the_status_row_the_highlight_or_the_menu) {
  // The file ends in a colour it never resets.
  const std::string content = lines(1, 5) + "\x1b[1;37;41mwhite on red\nstill red key\n";
  Pager pager({{"f.txt", content}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt", {.utf8 = true});
  EXPECT_EQ(caller.screen().cell(6, 0).background, 0x1000001u);
  EXPECT_EQ(caller.screen().cell(0, 1), (testbed::Cell{.text = "1"}));  // "<15 f.txt ...>"
  // The row with the search text shows the highlight, not the file's red.
  caller.type("/");
  caller.line("key");
  pager.testbed().settle();
  EXPECT_EQ(caller.row(1), "still red key");
  EXPECT_TRUE(caller.screen().reverse(1, 0));
  EXPECT_EQ(caller.screen().cell(1, 0).background, 0u);
  EXPECT_EQ(caller.screen().cell(2, 0), (testbed::Cell{.text = "<"}));  // the marker
  caller.type("X");
  const int last = caller.screen().rows() - 1;
  for (int row = 0; row <= last; ++row) {
    for (int column = 0; column < 80; ++column) {
      const testbed::Cell cell = caller.screen().cell(row, column);
      ASSERT_EQ(cell.background, 0u) << row << "," << column;
      ASSERT_FALSE(cell.bold) << row << "," << column;
    }
  }
}

TEST(Search, The_search_reads_the_rows_the_screen_shows) {
  const std::string content = "top\n" + lines(1, 30) +
                              // A sequence inside the word hides nothing.
                              "one ne\x1b[31medle\x1b[0m split by a colour\n" + lines(31, 60) +
                              // The sequence's own bytes are no text.
                              "\x1b[31mred\x1b[0m\n" + lines(61, 90) +
                              // A match in the last column is on the screen.
                              std::string(74, '.') + "needle" + std::string(40, '-') + "\n";
  Pager pager({{"f.txt", content}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  auto searchFor = [&](const std::string& text) {
    caller.type("/");
    caller.line(text);
    pager.testbed().settle();
  };
  searchFor("needle");
  EXPECT_EQ(caller.row(1), "one needle split by a colour");
  caller.take();
  searchFor("31m");
  EXPECT_NE(caller.take().find("<21>"), std::string::npos);
  searchFor("needle");
  EXPECT_EQ(caller.row(1), std::string(74, '.') + "needle");
  EXPECT_TRUE(caller.screen().reverse(1, 79));
  EXPECT_EQ(caller.row(2), std::string(40, '-'));
  EXPECT_FALSE(caller.screen().reverse(2, 0));
}

// A line far longer than the pager looks back: the top is reached from its
// start by reading forward, and from the end of the file by the longest
// rows that end where the next begins.
struct LongLineCase {
  const char* name;
  std::string content;
};

class LongLine : public testing::TestWithParam<LongLineCase> {};

TEST_P(LongLine, Steps_back_land_exactly_and_every_screen_is_a_redraw_of_its_top) {
  const std::string& content = GetParam().content;
  Pager pager({{"f.txt", content}}, {});
  host::Account account{.utf8 = true};
  testbed::ScriptedCaller& moving = pager.view(0, "f.txt", account);
  testbed::ScriptedCaller& redrawn = pager.view(1, "f.txt", account);

  // From the start, the rows are those of the line: forward a page at a time
  // and back again, on the oracle throughout.
  for (const char* key : {"3", "3", "3", "9", "8", "9"}) {
    moving.type(key);
    const auto top = static_cast<std::size_t>(pager.session(0).topOffset);
    ASSERT_EQ(pager.textArea(moving), expectedText(content, top, 23, 80, true)) << key;
  }

  // From the end: a row back then forward comes back to the same top, a page
  // back then forward too, and each screen is what a redraw shows.
  auto both = [&](const char* key) {
    moving.type(key);
    redrawn.type(key);
    redrawn.type("\x0c");
  };
  both("1");
  const int64_t lineStart = content.rfind("start\n", 0) == 0 ? 6 : 0;
  for (int i = 0; i < 400 && !HasFailure(); ++i) {
    const int64_t before = pager.session(0).topOffset;
    const char* back = i % 4 == 3 ? "9" : "8";
    both(back);
    const int64_t after = pager.session(0).topOffset;
    ASSERT_LT(after, before) << back;
    ASSERT_EQ(pager.session(1).topOffset, after);
    pager.testbed().settle();
    ASSERT_EQ(pager.textArea(moving), pager.textArea(redrawn)) << back << " at " << after;
    // At the line's own start its rows begin: the page is drawn from there.
    if (after <= lineStart) break;
    both(i % 4 == 3 ? "3" : "2");
    ASSERT_EQ(pager.session(0).topOffset, before) << back << " and forward again";
    both(back);
    ASSERT_EQ(pager.session(0).topOffset, after);
  }
}

// A line of 40 KiB: plain, with tabs, with colours every few characters.
std::string longLine(const std::string& piece) {
  std::string line;
  while (line.size() < 40 * 1024) line += piece;
  return "start\n" + line + "\nend\n";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LongLine,
    testing::Values(LongLineCase{"plain", longLine("abcdefghijklmnopqrstuvwxyz0123456789")},
                    LongLineCase{"tabs", longLine("ab\tcdefghijk\t\tlmnop")},
                    LongLineCase{"colours", longLine("\x1b[1;3" + std::string("2mabc\x1b[0mdefg"))},
                    LongLineCase{"no_line_end", std::string(50 * 1024, 'z')}),
    [](const testing::TestParamInfo<LongLineCase>& info) { return std::string(info.param.name); });

// Bytes the host's text streams fetched from their files while the keys
// were handled (a stream fetches up to 64 KiB at a time).
uint64_t bytesReadFor(testbed::ScriptedCaller& caller, const std::string& keys) {
  const uint64_t before = host::internal::bytesFetched();
  caller.type(keys);
  return host::internal::bytesFetched() - before;
}

TEST(StepsBack, A_step_back_a_page_back_and_the_end_read_little_whatever_the_file_holds) {
  std::string noLineEnd(8 << 20, 'x');
  std::string nuls;
  for (int i = 0; i < 200000; ++i) nuls += std::string("t\0e\0x\0t\0\n\0", 10);
  Pager pager({{"x.txt", noLineEnd}, {"z.txt", nuls}}, {});
  for (const char* path : {"x.txt", "z.txt"}) {
    SCOPED_TRACE(path);
    testbed::ScriptedCaller& caller = pager.view(path[0] == 'x' ? 0 : 1, path);
    EXPECT_LE(bytesReadFor(caller, "1"), 3u * 64 * 1024);
    EXPECT_LE(bytesReadFor(caller, "8"), 3u * 64 * 1024);
    EXPECT_LE(bytesReadFor(caller, "9"), 3u * 64 * 1024);
    EXPECT_LE(bytesReadFor(caller, "8"), 3u * 64 * 1024);
  }
}

TEST(StepsBack, A_file_of_sequences_alone_holds_up_no_key) {
  // 4 MiB of colour sequences and not a character among them: rows of
  // 16 KiB each, empty, then the text.
  std::string content;
  while (content.size() < (4u << 20)) content += "\x1b[31m\x1b[0m";
  content += "the end\n";
  Pager pager({{"f.txt", content}}, {});
  const uint64_t before = host::internal::bytesFetched();
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  EXPECT_LE(host::internal::bytesFetched() - before, 23u * 16 * 1024 + 2 * 64 * 1024);
  EXPECT_EQ(pager.textArea(caller), Rows(23, ""));
  EXPECT_LE(bytesReadFor(caller, "1"), 3u * 64 * 1024);
  EXPECT_EQ(pager.textArea(caller)[0], "the end");
  EXPECT_LE(bytesReadFor(caller, "8"), 3u * 64 * 1024);
  EXPECT_LE(bytesReadFor(caller, "9"), 23u * 64 * 1024);
}

}  // namespace
