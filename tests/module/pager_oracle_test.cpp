// The pager against the oracle: for every top it reaches, on generated files
// and the shipped samples, at 80 and 132 columns, the text rows equal the
// rows of a terminal fed the whole file, cell for cell and colours included,
// on a terminal that waits to wrap (libvterm) and on one that wraps at once
// (text). Every move is checked, through the whole file one row at a time
// and a page at a time, and in random sequences with redraws between.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/immediate_wrap.h"
#include "tests/module/pager_fixture.h"

namespace {

using pagertest::Pager;

std::string sgr(const std::string& parameters) {
  return "\x1b[" + parameters + "m";
}

// Letters that show where in a line a character came from.
std::string letters(std::size_t count, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + (from + i) % 26);
  return text;
}

// Long lines, and lines of exactly, one short of and one past the widths.
std::string longLines() {
  std::string content;
  for (int length :
       {0, 1, 79, 80, 81, 131, 132, 133, 159, 160, 161, 263, 264, 265, 500, 1500, 3000, 40}) {
    content += letters(static_cast<std::size_t>(length), static_cast<std::size_t>(length)) + "\n";
  }
  return content;
}

// Tabs at every column near the stops and the widths.
std::string tabs() {
  std::string content = "\tx\na\tb\tc\n" + std::string(20, '\t') + "end\n\t\n1234567\t8\n";
  for (int column : {70, 71, 72, 73, 78, 79, 80, 124, 125, 130, 131, 132}) {
    content += letters(static_cast<std::size_t>(column)) + "\tafter\n";
    content += letters(static_cast<std::size_t>(column)) + "\t\n";
  }
  content += letters(150) + "\t\t\tx" + "\n";
  return content;
}

// Every control byte as a character: alone, in runs, lone CRs, CR before a
// line end, and every byte there is.
std::string controlBytes() {
  std::string content;
  for (int b = 0; b < 0x20; ++b) {
    if (b == '\n' || b == 0x1b) continue;
    content += "byte ";
    content += static_cast<char>(b);
    content += " here\n";
  }
  content +=
      "a\rb\r\r\nc\x0c"
      "d\x08"
      "e\x07"
      "f\x7f"
      "g\xff\xfe\n";
  std::string every;
  for (int b = 0; b < 256; ++b) {
    if (b != '\n' && b != 0x1b) every += static_cast<char>(b);
  }
  content += every + "\n" + every.substr(0, 79) + "\r\n" + every.substr(0, 80) + "\r\n";
  content += "ends in a lone CR\r";
  return content;
}

// CR LF lines, empty ones, and a lone CR.
std::string crlf() {
  return "one\r\ntwo\r\n\r\nlone\rcr\r\n" + letters(80) + "\r\n" + letters(81) + "\r\n\r\nend";
}

// Text in UTF-16: a NUL after every character.
std::string utf16() {
  std::string content = "\xff\xfe";
  for (int line = 0; line < 40; ++line) {
    for (char c : "line " + std::to_string(line) + " of a text in UTF-16\r\n") {
      content += c;
      content += '\0';
    }
  }
  return content;
}

// A colour set once for many lines, changes inside long lines and at their
// ends, every attribute and the ways colours are written.
std::string colours() {
  std::string content = sgr("1;33;44") + "bold yellow on blue from here\n";
  for (int i = 0; i < 30; ++i) content += "still yellow, line " + std::to_string(i) + "\n";
  content += sgr("0") + "plain again\n";
  std::string wide;
  for (int i = 0; i < 12; ++i) wide += sgr(std::to_string(31 + i % 7)) + letters(37, i);
  content += wide + "\n";
  content += "red at the end" + sgr("31") + "\ncarried to here\n" + sgr("");
  content += sgr("1") + "b" + sgr("3") + "i" + sgr("4") + "u" + sgr("5") + "l" + sgr("7") + "r" +
             sgr("9") + "s" + sgr("21") + "d" + sgr("22;23;24;25;27;29") + "off\n";
  content += sgr("38;5;196") + "256 red " + sgr("48;5;21") + "on blue " + sgr("38;2;10;200;30") +
             "rgb " + sgr("38:5:100") + "colon " + sgr("48:2:1:2:3") + "rgb colon" + sgr("0") +
             "\n";
  content += sgr("92;103") + "bright" + sgr("39;49") + " default" + sgr("41") + letters(200) + "\n";
  for (int i = 0; i < 30; ++i) content += letters(60, i) + sgr(i % 2 ? "7" : "27") + "\n";
  content += sgr("0") + "end\n";
  return content;
}

// Art drawn with cursor-forward and blocks, in colours, as art editors save
// it: rows of exactly 80 columns, forward moves at the start, past the width
// and at the cut.
std::string cursorForwardArt() {
  std::string content;
  for (int row = 0; row < 30; ++row) {
    std::string line = sgr("0;" + std::to_string(30 + row % 8) + ";4" + std::to_string(row % 8));
    int column = 0;
    for (int piece = 0; column < 80; ++piece) {
      const int gap = (row * 7 + piece * 3) % 9;
      const int blocks = std::min(80 - column, 1 + (row + piece) % 6);
      if (gap > 0 && column + gap < 80) {
        line += "\x1b[" + std::to_string(gap) + "C";
        column += gap;
      }
      line += sgr(std::to_string(90 + piece % 8)) +
              std::string(static_cast<std::size_t>(blocks), '\xdb');
      column += blocks;
    }
    content += line + (row % 3 == 0 ? "" : "\r\n");
  }
  content += "\x1b[200Cfar\r\n\x1b[C" + letters(79) + "\x1b[5C" + letters(10) + "\r\n" + sgr("0") +
             "\x1b[0C" + "x\n";
  return content;
}

// The same line with a sequence at every cut position of both widths.
std::string sequencesAtCuts(const std::string& sequence) {
  std::string content;
  for (int at : {0, 1, 78, 79, 80, 81, 82, 130, 131, 132, 133, 159, 160, 161, 263, 264}) {
    std::string line = letters(270);
    line.insert(static_cast<std::size_t>(at), sequence);
    content += line + "\n";
    content += letters(static_cast<std::size_t>(at)) + sequence + "\n";
  }
  return content;
}

// Sequences that are no sequence, cut short, too long or of other kinds.
std::string oddSequences() {
  return "\x1b\x1b[31mred after a lone ESC\n"
         "a lone ESC at the end\x1b\n"
         "\x1b[3\n1m a control byte inside\n" +
         std::string("\x1b[") + std::string(70, '1') + "m too long\n" +
         "\x1b]0;a title\a after a title\n"
         "\x1b]unterminated title\n"
         "\x1b(B\x1b"
         "c\x1b[?25l\x1b[>4;2m\x1b#8 left out\n"
         "\x1b[2J\x1b[H\x1b[5;10Hmoved\x1b[Kerased\x1b[1A\x1b[2Dleft\x1b[3;20r\x1b"
         "D\x1b"
         "M\n" +
         sgr("32") + letters(100) + "\x1b]0;title\x1b\\" + letters(100) + "\n" +
         "ends in ESC\x1b\n" +
         // Colour sequences of more than 16 parameters, an extended colour
         // last: every parameter counts.
         sgr(std::string(20, ';')) + "reset by 21 empty parameters\n" +
         sgr("1;4;;;;;;;;;;;;;;;;1;38;5;196") + "bold, not underlined, red\n" +
         sgr("0;1;2;3;4;5;7;9;21;22;23;24;25;27;29;30;31;32;33;34;35;36;37;38;2;10;200;30") +
         "many changes, a true colour last\n" + sgr("1;2;3;4;5;7;9") + sgr("38;2;1;2;3") +
         sgr("48;2;4;5;6") + "every attribute and two true colours at once\n";
}

struct FileCase {
  const char* name;
  std::string content;
  bool walkEveryRow;
};

std::vector<FileCase> generatedFiles() {
  return {
      {"long_lines", longLines(), true},
      {"tabs", tabs(), true},
      {"control_bytes", controlBytes(), true},
      {"crlf", crlf(), true},
      {"utf16", utf16(), true},
      {"colours", colours(), true},
      {"cursor_forward_art", cursorForwardArt(), true},
      {"colour_at_cuts", sequencesAtCuts(sgr("1;35")), true},
      {"forward_at_cuts", sequencesAtCuts("\x1b[3C"), true},
      {"erase_at_cuts", sequencesAtCuts("\x1b[2J"), true},
      {"title_at_cuts", sequencesAtCuts("\x1b]0;t\a"), true},
      {"odd_sequences", oddSequences(), true},
  };
}

struct OracleCase {
  std::string name;
  std::string content;
  bool walkEveryRow;
  int width;
  bool utf8;
};

// A caller in the pager on a file, the same bytes on a terminal that wraps
// at once, and the oracle of the file.
class OracleWalk {
 public:
  OracleWalk(const OracleCase& c)
      : case_(c),
        pager_({{"f.txt", c.content}}, {}),
        caller_(
            pager_.view(0, "f.txt", {.utf8 = c.utf8, .screenLength = 24, .screenWidth = c.width})),
        eager_(24, c.width),
        oracle_(c.content, c.width, c.utf8) {
    eager_.feed(caller_.take());
  }

  // Type keys, let the main loop run, and show the bytes to the other kind.
  void press(const std::string& keys) {
    caller_.type(keys);
    pager_.testbed().settle();
    eager_.feed(caller_.take());
  }

  int64_t top() { return pager_.session(0).topOffset; }

  // The text rows of both terminals are the oracle's from the top's row.
  void check(const std::string& where) {
    SCOPED_TRACE(where + ", top " + std::to_string(top()));
    const int first = oracle_.rowOf(static_cast<std::size_t>(top()));
    ASSERT_GE(first, 0) << "the top starts no row";
    const int textRows = pager_.textRows(caller_);
    for (int r = 0; r < textRows; ++r) {
      const int row = pager_.firstTextRow() + r;
      const int expected = first + r;
      const std::string text = expected < oracle_.rowCount()    ? oracle_.rowText(expected)
                               : expected == oracle_.rowCount() ? "<29>"
                                                                : "";
      ASSERT_EQ(caller_.row(row), text) << "text row " << r;
      ASSERT_EQ(eager_.row(row), text) << "text row " << r << ", wrapping at once";
      if (expected >= oracle_.rowCount()) continue;
      for (int column = 0; column < case_.width; ++column) {
        const testbed::Cell seen = caller_.screen().cell(row, column);
        const testbed::Cell wanted = oracle_.cell(expected, column);
        ASSERT_EQ(seen, wanted) << "text row " << r << " column " << column << ": "
                                << testbed::describe(seen) << " where the file has "
                                << testbed::describe(wanted);
      }
    }
  }

  // Press a move and check, unless nothing changed.
  bool step(const std::string& keys, const std::string& name) {
    const int64_t before = top();
    press(keys);
    check(name);
    return top() != before;
  }

  const OracleCase& file() const { return case_; }
  const testbed::Oracle& oracle() const { return oracle_; }
  Pager& pager() { return pager_; }

 private:
  OracleCase case_;
  Pager pager_;
  testbed::ScriptedCaller& caller_;
  testbed::ImmediateWrapScreen eager_;
  testbed::Oracle oracle_;
};

class Oracle : public testing::TestWithParam<OracleCase> {};

TEST_P(Oracle, Every_top_shows_the_rows_of_a_terminal_fed_the_whole_file) {
  OracleWalk walk(GetParam());
  walk.check("the first page");
  if (HasFailure()) return;

  if (GetParam().walkEveryRow) {
    // Down through every row and back up through every one.
    while (!HasFailure() && walk.step("2", "down")) {
    }
    while (!HasFailure() && walk.step("8", "up")) {
    }
    ASSERT_EQ(walk.top(), 0);
  }
  // Page by page to the end and back.
  while (!HasFailure() && walk.step("3", "page down")) {
  }
  while (!HasFailure() && walk.step("9", "page up")) {
  }
  walk.step("1", "end");
  for (int i = 0; i < 30 && !HasFailure(); ++i) walk.step("8", "up from the end");
  walk.step("7", "start");
  if (HasFailure()) return;

  // Random moves, with a redraw now and then.
  static const char* const keys[] = {"2", "2", "2", "8",      "8",      "8",   "3",
                                     "9", "1", "7", "\x1b[A", "\x1b[B", "\x0c"};
  std::mt19937 random(static_cast<unsigned>(GetParam().content.size() + GetParam().width));
  std::string history;
  for (int move = 0; move < 150 && !HasFailure(); ++move) {
    const char* key = keys[random() % std::size(keys)];
    history += std::string(" ") + (key[0] == 0x1b ? "cursor" : key[0] == 0x0c ? "^L" : key);
    walk.step(key, "moves" + history);
  }
}

// Each file at both widths, to a UTF-8 caller, whose terminal shows each
// byte of text as one glyph.
std::vector<OracleCase> oracleCases() {
  std::vector<OracleCase> cases;
  for (const FileCase& file : generatedFiles()) {
    for (int width : {80, 132}) cases.push_back({file.name, file.content, true, width, true});
  }
  for (const auto& entry : std::filesystem::directory_iterator(TXPAGER_SOURCE_DATA "/samples")) {
    const std::string name = entry.path().stem().string();
    if (name == "CATALOGUE") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Every row of the small ones; the long log a page at a time.
    const bool everyRow = text.str().size() < 100 * 1024;
    for (int width : {80, 132}) {
      cases.push_back({"sample_" + name, text.str(), everyRow, width, true});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, Oracle, testing::ValuesIn(oracleCases()),
                         [](const testing::TestParamInfo<OracleCase>& info) {
                           std::string name =
                               info.param.name + "_" + std::to_string(info.param.width);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A CP437 caller's terminal acts on control bytes (BS, CR, LF, FF, ESC...):
// none reaches it but the pager's own line ends and sequences.
TEST(OracleCp437, A_cp437_caller_gets_no_control_byte_of_the_file) {
  const std::string content = controlBytes() + oddSequences();
  Pager pager({{"f.txt", content}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  for (const char* key : {"3", "3", "3", "1", "9"}) caller.type(key);
  const std::string& sent = caller.sent();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto b = static_cast<unsigned char>(sent[i]);
    if (b == '\r' && i + 1 < sent.size() && sent[i + 1] == '\n') {
      ++i;
    } else if (b == 0x1b) {
      // The pager's sequences: CSI ... final, or ESC M.
      ASSERT_LT(i + 1, sent.size());
      if (sent[i + 1] == 'M') {
        ++i;
        continue;
      }
      ASSERT_EQ(sent[i + 1], '[') << "at " << i;
      std::size_t end = i + 2;
      while (end < sent.size() && !(sent[end] >= 0x40 && sent[end] <= 0x7e)) ++end;
      ASSERT_LT(end, sent.size());
      i = end;
    } else {
      ASSERT_TRUE(b >= 0x20 && b != 0x7f) << "control byte " << int(b) << " at " << i;
    }
  }
}

}  // namespace
