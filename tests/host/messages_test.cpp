// Message files as an operator writes them: the format, its errors, the option
// messages, the stack of current files, and the descriptor file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/host.h"
#include "host/internal.h"
#include "tests/host/message_state_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Message files opened from a scratch data directory.
class MessageFileTest : public MessageStateTest {
 protected:
  // Write a message file and open it.
  MessageFile* open(std::string_view content, const std::string& name = "test.mcv") {
    // The name stays relative because the Host works in the scratch directory, where the file was
    // just written; the error texts and warnings expected below therefore begin with the bare
    // name.
    write(name, content);
    return openMessages(name.c_str());
  }

  // The error line an opening gives, or "" when it opens.
  std::string openError(std::string_view content) {
    try {
      // An opening that succeeds is closed at once, so a case that gives no error leaves no file
      // open for the next one.
      closeMessages(open(content));
    } catch (const host::StartupError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(MessageFileTest, Texts_resolve_escapes_and_line_breaks_with_either_line_end) {
  const std::string source =
      "# The operator's notes.\n"
      "4  {4096}   # an option\n"
      "8  {\\e[1mTitle\\e[0m\n"
      "}\n"
      "9\t{%3d  %-39s %s\\r}\n"
      "10 {one\n"
      "two # not a comment\n"
      "three}\n"
      "11 {\\\\ \\{ \\} \\x41\\x7e\\xB0\\xfF}  12 {}\n";
  // Both passes expect the same texts, so "\r\n" inside braces must become a single \r, just as
  // "\n" does. The source is written once with "\n", and each of those is swapped for the line end
  // under test.
  for (const std::string lineEnd : {"\n", "\r\n"}) {
    std::string file;
    for (char c : source) file += c == '\n' ? lineEnd : std::string(1, c);
    MessageFile* messages = open(file);
    selectMessages(messages);
    EXPECT_STREQ(messageText(4), "4096");
    // The line break before the closing brace belongs to the text, which is why this one ends in
    // \r while message 4, closed on its own line, does not.
    EXPECT_STREQ(messageText(8), "\x1b[1mTitle\x1b[0m\r");
    EXPECT_STREQ(messageText(9), "%3d  %-39s %s\r");
    // A # starts a comment only outside braces; inside them it is ordinary text.
    EXPECT_STREQ(messageText(10), "one\rtwo # not a comment\rthree");
    EXPECT_STREQ(messageText(11), "\\ { } A~\xB0\xFF");
    // An entry with empty braces counts as present: it reads as "" without the warning a missing
    // number would give, as the check after the loop confirms.
    EXPECT_STREQ(messageText(12), "");
    restoreMessages();
    closeMessages(messages);
  }
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(MessageFileTest, Text_variables_stay_as_written_in_the_message_text) {
  // The braces of a text variable nest, so the } after TPFILNAM does not end the entry. Escaped
  // braces lose their backslashes, and $\{X\} reads as ${X} here.
  selectMessages(open("15 {${TPFILNAM} (${TPFILLEN} bytes) $5 $\\{X\\}}\n"));
  EXPECT_STREQ(messageText(15), "${TPFILNAM} (${TPFILLEN} bytes) $5 ${X}");
}

TEST_F(MessageFileTest, Each_error_names_the_line_where_it_is) {
  struct Case {
    std::string source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"4 {4096}\n\n8 {no end\nof this\n", "test.mcv:3: unterminated brace"},
      {"8 {forgot the end\n9 {next}\n",
       "test.mcv:1: unterminated brace (it runs into the { on line 2"},
      {"8 {ends in a backslash\\", "test.mcv:1: unterminated brace"},
      {"6 {line one\nline \\q two}\n", "test.mcv:2: bad escape \\q"},
      {"6 {\\x4g}\n", "test.mcv:1: bad escape: \\x takes two hex digits"},
      {"6 {at the end \\\n}\n", "test.mcv:1: bad escape: a backslash at the end of a line"},
      {"6 {${}}\n", "test.mcv:1: bad text variable"},
      {"6 {${A B}}\n", "test.mcv:1: bad text variable"},
      {"4 {1}\n# again:\n4 {2}\n", "test.mcv:3: message 4 is repeated (first on line 1)"},
      {"4 {1}\nhello\n", "test.mcv:2: text outside an entry"},
      {"4 {1}}\n", "test.mcv:1: text outside an entry"},
      {"-4 {1}\n", "test.mcv:1: text outside an entry"},
      {"4 {1}\r\n\r\n\rstray", "test.mcv:4: text outside an entry"},
      {"7\n{x}\n", "test.mcv:1: message 7 has no text"},
      {"7 x {x}\n", "test.mcv:1: message 7 has no text"},
      {"7", "test.mcv:1: message 7 has no text"},
      {"99999999999 {x}\n", "test.mcv:1: message number is too large"},
  };
  for (const Case& c : cases) {
    // Only the start is compared, as some errors go on with a hint that the expected text cuts
    // short, such as the one about running into a later brace.
    EXPECT_THAT(openError(c.source), StartsWith(c.error)) << c.source;
  }
}

TEST_F(MessageFileTest, A_file_that_cannot_be_read_is_an_error_naming_it) {
  // The inner catch checks the wording and throws again, so that EXPECT_THROW still sees the
  // exception and its type; without the rethrow it would fail.
  EXPECT_THROW(
      {
        try {
          openMessages("absent.mcv");
        } catch (const host::StartupError& e) {
          EXPECT_STREQ(e.what(), "absent.mcv: cannot open: No such file or directory");
          throw;
        }
      },
      host::StartupError);
  std::filesystem::create_directory(std::filesystem::path(dir_.path()) / "folder.mcv");
  try {
    openMessages("folder.mcv");
    // Without this line an opening that did not throw would skip the catch, and the test would
    // pass with nothing checked.
    ADD_FAILURE() << "a directory opened as a message file";
  } catch (const host::StartupError& e) {
    EXPECT_THAT(e.what(), StartsWith("folder.mcv: cannot open: "));
  }
}

TEST_F(MessageFileTest, A_failed_open_leaves_the_current_file_as_it_was) {
  selectMessages(open("1 {kept}\n"));
  // The broken file has a name of its own, so writing it does not overwrite the one that is
  // current.
  EXPECT_THROW(open("2 {broken\n", "bad.mcv"), host::StartupError);
  EXPECT_STREQ(messageText(1), "kept");
}

TEST_F(MessageFileTest, Numeric_options_are_kept_within_their_bounds) {
  struct Case {
    std::string text;
    int low, high, value;
    bool warned;
  };
  // A number outside the bounds is moved to the nearer one with a warning, and is not an error:
  // 99999 with a top of 16384 gives 16384, and -7 with a bottom of 1 gives 1. The 30-digit number
  // fits no integer type but still ends at the high bound. Blanks and line breaks around the
  // number are ignored.
  const std::vector<Case> cases = {
      {"4096", 512, 16384, 4096, false},
      {"\n  12\n", 1, 20, 12, false},
      {" +3 ", 1, 5, 3, false},
      {"99999", 512, 16384, 16384, true},
      {"0", 1, 5, 1, true},
      {"-7", 1, 5, 1, true},
      {"123456789012345678901234567890", 1, 5, 5, true},
  };
  for (const Case& c : cases) {
    MessageFile* file = open("16 {" + c.text + "}\n");
    selectMessages(file);
    // Warnings pile up for the whole test, so they are cleared before each reading to count only
    // its own.
    warnings.clear();
    EXPECT_EQ(numericOption(16, c.low, c.high), c.value) << c.text;
    EXPECT_THAT(warnings, SizeIs(c.warned ? 1 : 0)) << c.text;
    restoreMessages();
    closeMessages(file);
  }
}

TEST_F(MessageFileTest, Options_out_of_their_form_are_errors_naming_the_line) {
  selectMessages(open("# options\n4 {}\n16 {\n 1 2\n}\n17 {MIDDLE}\n18 {4k}\n"));
  auto error = [](auto read) -> std::string {
    try {
      read();
    } catch (const host::StartupError& e) {
      return e.what();
    }
    return "no error";
  };
  // Empty braces are not taken as a request for a default: an option that is present must hold a
  // number.
  EXPECT_EQ(error([] { numericOption(4, 512, 16384); }), "test.mcv:2: message 4 must be a number");
  EXPECT_EQ(error([] { numericOption(16, 1, 5); }), "test.mcv:3: message 16 must be a number");
  EXPECT_EQ(error([] { numericOption(18, 1, 5); }), "test.mcv:7: message 18 must be a number");
  EXPECT_EQ(error([] {
              tokenOption(17, {"TOP", "BOTTOM"});
            }),
            "test.mcv:6: message 17 must be TOP or BOTTOM");
  EXPECT_EQ(error([] {
              tokenOption(18, {"A", "B", "C"});
            }),
            "test.mcv:7: message 18 must be A, B or C");
  // A missing option is an error, unlike a missing text, which reads as "" with a warning. There
  // is no entry to point at, so the error names the file without a line.
  EXPECT_EQ(error([] { numericOption(5, 1, 5); }), "test.mcv: option message 5 is missing");
  EXPECT_EQ(error([] { tokenOption(5, {"TOP"}); }), "test.mcv: option message 5 is missing");
}

TEST_F(MessageFileTest, Token_options_match_without_regard_to_case) {
  selectMessages(open("1 {TOP}\n2 {bottom}\n3 {\n  Bottom\n}\n"));
  // The result is the place of the matching token in the list, counted from 1, so reordering a
  // list changes what its callers get.
  EXPECT_EQ(tokenOption(1, {"TOP", "BOTTOM"}), 1);
  EXPECT_EQ(tokenOption(2, {"TOP", "BOTTOM"}), 2);
  EXPECT_EQ(tokenOption(3, {"TOP", "BOTTOM"}), 2);
}

TEST_F(MessageFileTest, Selections_stack_and_restoring_goes_back_one_at_a_time) {
  MessageFile* a = open("1 {from a}\n", "a.mcv");
  MessageFile* b = open("1 {from b}\n", "b.mcv");
  selectMessages(a);
  selectMessages(b);
  // Selecting the file that is already current still adds to the stack, which now holds a, b, b;
  // each selection needs a restore of its own.
  selectMessages(b);
  EXPECT_STREQ(messageText(1), "from b");
  restoreMessages();
  EXPECT_STREQ(messageText(1), "from b");
  restoreMessages();
  EXPECT_STREQ(messageText(1), "from a");
  restoreMessages();
  EXPECT_THAT(warnings, IsEmpty());
  // With the stack empty there is no current file. Taking off the last selection gave no warning;
  // reading a text afterwards gives "" and one warning.
  EXPECT_STREQ(messageText(1), "");
  EXPECT_THAT(warnings, SizeIs(1));

  selectMessages(a);
  restoreMessages();
  // One restore too many is warned about and changes nothing else: the next selection works as
  // usual.
  restoreMessages();
  EXPECT_THAT(warnings.back(), HasSubstr("restoreMessages"));
  selectMessages(b);
  EXPECT_STREQ(messageText(1), "from b");
}

TEST_F(MessageFileTest, Closing_a_selected_file_leaves_no_file_current_and_the_stack_whole) {
  MessageFile* a = open("1 {from a}\n", "a.mcv");
  MessageFile* b = open("1 {from b}\n", "b.mcv");
  selectMessages(a);
  selectMessages(b);
  // Closing b leaves its place on the stack, now without a file. The restore below takes off that
  // place and reaches a; had the closing removed it, the same restore would have dropped a
  // instead.
  closeMessages(b);
  EXPECT_STREQ(messageText(1), "");
  restoreMessages();
  EXPECT_STREQ(messageText(1), "from a");
  closeMessages(b);
  EXPECT_THAT(warnings.back(), HasSubstr("not open"));
}

TEST_F(MessageFileTest, A_missing_message_is_empty_text_logged_once_per_file) {
  MessageFile* a = open("1 {one}\n", "a.mcv");
  MessageFile* b = open("1 {one}\n", "b.mcv");
  selectMessages(a);
  EXPECT_STREQ(messageText(2), "");
  EXPECT_STREQ(messageText(2), "");
  EXPECT_THAT(warnings, ElementsAre("a.mcv: message 2 is not in the file"));
  // The record of what was logged belongs to the file: message 2 was logged for a, yet its first
  // reading from b adds a second warning.
  selectMessages(b);
  EXPECT_STREQ(messageText(2), "");
  EXPECT_THAT(warnings, SizeIs(2));
}

TEST_F(MessageFileTest, The_menu_name_comes_from_its_line_of_the_descriptor_file) {
  // The key is matched without regard to case, and blanks around key and value are dropped, as is
  // the \r of the line end.
  write("a.mdf", "# the module\r\nAuthor: the sysop\r\n  menu NAME :  Text file library  \r\n");
  EXPECT_STREQ(menuName("a.mdf"), "Text file library");
  write("b.mdf", "# no name here\n\nAuthor: x # y\n");
  EXPECT_STREQ(menuName("b.mdf"), "");
  // Only the first colon divides key from value, and a # after it is part of the value; it marks a
  // comment at the start of a line.
  write("c.mdf", "Menu name: # Files & more: all\n");
  EXPECT_STREQ(menuName("c.mdf"), "# Files & more: all");

  auto error = [](const char* name) -> std::string {
    try {
      menuName(name);
    } catch (const host::StartupError& e) {
      return e.what();
    }
    return "no error";
  };
  write("d.mdf", "# module\nMenu name: A\nthis line has no key\n");
  EXPECT_EQ(error("d.mdf"), "d.mdf:3: expected \"Key: value\"");
  write("e.mdf", "Menu name: A\nMenu name: B\n");
  EXPECT_EQ(error("e.mdf"), "e.mdf:2: Menu name is repeated (first on line 1)");
  EXPECT_EQ(error("absent.mdf"), "absent.mdf: cannot open: No such file or directory");
}

TEST_F(MessageFileTest, Default_messages_fill_only_what_the_file_lacks) {
  MessageFile* file = open("1 {own}\n3 {TOP}\n");
  // Messages 1 and 3 keep the file's own texts, so token option 3 gives 1 for TOP and not 2 for
  // the default BOTTOM. Only 2 and 4 are filled in, and the repeated numbers are no error here.
  defaultMessages(file, "1 {default one}\n2 {default %s\n}\n3 {BOTTOM}\n4 {7}\n");
  selectMessages(file);
  EXPECT_STREQ(messageText(1), "own");
  EXPECT_STREQ(messageText(2), "default %s\r");
  EXPECT_EQ(tokenOption(3, {"TOP", "BOTTOM"}), 1);
  EXPECT_EQ(numericOption(4, 1, 9), 7);
  restoreMessages();
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(MessageFileTest, The_shipped_message_and_descriptor_files_read_cleanly) {
  // This replaces the fixture's Host with one working in the shipped data directory, so the names
  // below are read from there and not from the scratch directory.
  workIn(TXPAGER_SOURCE_DATA);
  MessageFile* shipped = openMessages("txpager2.mcv");
  selectMessages(shipped);
  EXPECT_EQ(tokenOption(17, {"TOP", "BOTTOM"}), 1);
  EXPECT_EQ(numericOption(16, 1, 5), 1);
  EXPECT_EQ(numericOption(4, 512, 16384), 4096);
  EXPECT_EQ(tokenOption(42, {"PLAIN", "ANSI"}), 1);
  // Each number from 6 to 41 must have a text that is not empty, except 16 and 17, which were read
  // as options above.
  for (int n = 6; n <= 41; ++n) {
    if (n != 16 && n != 17) {
      EXPECT_STRNE(messageText(n), "") << n;
    }
  }
  restoreMessages();
  EXPECT_STREQ(menuName("TXPAGER2.mdf"), "Text file library");
  EXPECT_THAT(warnings, IsEmpty());
}

}  // namespace
