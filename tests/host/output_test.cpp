// The pending output: printf-style formatting checked against the arguments
// passed, messages with their text variables, and handing the bytes over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/internal.h"
#include "tests/host/message_state_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Output formatted against a message file of a scratch data directory.
class OutputTest : public MessageStateTest {
 protected:
  // Write a message file, open it and make it current.
  void useMessages(std::string_view content) {
    // The fixed name is what the expected warnings of the tests below begin with when a message is
    // missing.
    write("test.mcv", content);
    selectMessages(openMessages("test.mcv"));
  }

  static std::string take() { return host::internal::takePendingOutput(); }
};

// What the C library prints for one conversion of one int.
std::string cFormatted(const std::string& format, int value) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
  // The string is built from the returned length and not up to the first NUL, because %c of 0
  // prints a NUL byte that belongs to the result.
  return std::string(buffer, static_cast<std::size_t>(n));
}

TEST_F(OutputTest, Text_without_conversions_is_appended_byte_for_byte) {
  outputFormatted("\x1b[1mCP437 \xB0\xB1\xDB and UTF-8 \xE2\x94\x80\r");
  outputFormatted("");
  outputFormatted("second\r");
  EXPECT_FALSE(host::internal::pendingOutputEmpty());
  EXPECT_EQ(take(), "\x1b[1mCP437 \xB0\xB1\xDB and UTF-8 \xE2\x94\x80\rsecond\r");
  EXPECT_TRUE(host::internal::pendingOutputEmpty());
  EXPECT_EQ(take(), "");

  outputFormatted("dropped");
  clearPendingOutput();
  EXPECT_TRUE(host::internal::pendingOutputEmpty());
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(OutputTest, Integer_conversions_print_as_the_C_library_prints_them) {
  // The expected text comes from snprintf itself, so pairs such as "+ " and "-0", where one flag
  // overrides the other, need no table of results. The run of zeros checks that a flag may be
  // repeated.
  const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "#0", "- ", "+ ", "000000000000"};
  const char* sizes[] = {"", "1", "6", ".0", ".3", "6.0", "6.3"};
  const int values[] = {0, 1, -1, 42, -42, 255, INT_MAX, INT_MIN};
  for (const char* flag : flags) {
    for (const char* size : sizes) {
      for (char type : std::string("diuxXoc")) {
        for (int value : values) {
          // %c prints a single byte, so only values from 0 to 255 are compared.
          if (type == 'c' && (value < 0 || value > 255)) continue;
          // For example, flag "-0", size "6.3" and type d make "[%-06.3d]", which prints 42 as
          // "[042   ]": three digits, then blanks up to the width of six.
          const std::string format = std::string("[%") + flag + size + type + "]";
          outputFormatted(format.c_str(), value);
          // An ASSERT ends the test at the first mismatch, so that one fault does not repeat over
          // the many combinations.
          ASSERT_EQ(take(), cFormatted(format, value)) << format << " of " << value;
        }
      }
    }
  }
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(OutputTest, Length_modifiers_cut_the_value_as_C_does_and_wide_values_print_whole) {
  // hh keeps the low 8 bits and h the low 16: 300 - 256 = 44, and 70000 - 65536 = 4464, the same
  // signed or unsigned.
  outputFormatted("%hhd %hhx %hd %hu|", 300, -1, 70000, 70000);
  EXPECT_EQ(take(), "44 ff 4464 4464|");
  outputFormatted("%lld %llu %lx %zu|", LLONG_MIN, ULLONG_MAX, -1L, SIZE_MAX);
  EXPECT_EQ(take(),
            "-9223372036854775808 18446744073709551615 ffffffffffffffff "
            "18446744073709551615|");
  // Without a length modifier the argument's own size decides. A 64-bit 5000000000 prints whole
  // under %d, while an int -1 under %x gives eight f digits and not sixteen.
  outputFormatted("%d %u %x %u|", int64_t{5000000000}, uint64_t{5000000000}, -1, -1);
  EXPECT_EQ(take(), "5000000000 5000000000 ffffffff 4294967295|");
  // A character argument counts as a number, so %c takes 'A' and 66 alike, and %d prints 'e' as
  // 101.
  outputFormatted("%c%c%3c|%-3c|%d", 'A', 66, 'c', 'd', 'e');
  EXPECT_EQ(take(), "AB  c|d  |101");
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(OutputTest, Text_conversions_take_width_and_precision_and_a_null_text_is_empty) {
  const char* none = nullptr;
  outputFormatted("[%s][%5s][%-5s][%.2s][%6.2s][%s]%%", "abc", "abc", "abc", "abc", "abc", none);
  EXPECT_EQ(take(), "[abc][  abc][abc  ][ab][    ab][]%");
  // Width and precision count bytes, as C counts them, in UTF-8 text too.
  outputFormatted("[%-8s][%.3s]", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9");
  // The text has three characters but five bytes, as each é takes two. A width of 8 therefore adds
  // three blanks, and a precision of 3 keeps the first é and the t.
  EXPECT_EQ(take(), "[\xC3\xA9t\xC3\xA9   ][\xC3\xA9t]");
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(OutputTest, A_conversion_that_does_not_fit_is_left_out_with_one_warning) {
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    std::string output;
    std::string warning;  // "" when none is expected
  };
  const char* none = nullptr;
  // A conversion of the wrong type still uses up its argument: "%s|%d" with 7 and 8 drops the 7
  // and prints 8. So do %n and %f, after which %d prints 2, whereas %! takes none and leaves the 1
  // for %d. Arguments left over give no warning. All faults of one format share a single warning,
  // which names the first four and counts the rest, so six come out as four "and 2 more".
  const std::vector<Case> cases = {
      {"a%db", {"text"}, "ab", "left out %d (its argument is text)"},
      {"[%s] [%d] end", {}, "[] [] end", "left out %s (no argument), %d (no argument)"},
      {"%s|%d", {7, 8}, "|8", "left out %s (its argument is a number)"},
      {"%d %s", {"x", "y"}, " y", "%d (its argument is text)"},
      {"%c", {none}, "", "%c (its argument is text)"},
      {"<%*d>", {5, 3}, "<>", "%*d (not supported)"},
      {"<%.*s>", {2, "abc"}, "<>", "%.*s (not supported)"},
      {"<%n><%d>", {1, 2}, "<><2>", "%n (not supported)"},
      {"<%f><%d>", {1, 2}, "<><2>", "%f (not supported)"},
      {"<%lc%ls%jd%Lf>", {1, 2, 3, 4}, "<>", "not supported"},
      {"<%!><%d>", {1}, "<><1>", "%! (not supported)"},
      {"<%99999d>", {1}, "<>", "not supported"},
      {"100%", {}, "100", "% (the text ends inside it)"},
      {"%d%d%d%d%d%d", {}, "", "and 2 more"},
      {"%d and no more", {1, 2, 3}, "1 and no more", ""},
      {"%5% %%", {}, " %", "%5% (not supported)"},
  };
  for (const Case& c : cases) {
    warnings.clear();
    hostOutputFormatted(c.format, c.args.data(), c.args.size());
    EXPECT_EQ(take(), c.output) << c.format;
    if (c.warning.empty()) {
      EXPECT_THAT(warnings, IsEmpty()) << c.format;
    } else {
      // This must be an ASSERT, as the next line reads the first warning and there may be none.
      ASSERT_THAT(warnings, SizeIs(1)) << c.format;
      EXPECT_THAT(warnings[0], HasSubstr(c.warning)) << c.format;
    }
  }
  warnings.clear();
  outputFormatted("\x1b[1m%d\r", "x");
  // The warning shows the control bytes of the format as \e and \r, so the log line holds no raw
  // escape.
  EXPECT_THAT(warnings, ElementsAre("format \"\\e[1m%d\\r\": left out %d (its argument is text)"));
}

TEST_F(OutputTest, Messages_are_formatted_and_a_mismatch_names_the_message) {
  useMessages("9 {%3d  %-6s|%s\r}\n24 {Saved: %s - %d\r}\n");
  outputMessage(9, 7, "a.txt", "A file");
  EXPECT_EQ(take(), "  7  a.txt |A file\r");
  // The two arguments are in the wrong order, so both conversions are left out while the text
  // around them is still printed.
  outputMessage(24, 3, "x");
  EXPECT_EQ(take(), "Saved:  - \r");
  EXPECT_THAT(warnings, ElementsAre("message 24: left out %s (its argument is a number), "
                                    "%d (its argument is text)"));
}

TEST_F(OutputTest, A_missing_message_prints_nothing_and_is_logged_once) {
  useMessages("1 {one}\n");
  outputMessage(2, 5);
  outputMessage(2);
  outputMessage(1);
  EXPECT_EQ(take(), "one");
  EXPECT_THAT(warnings, ElementsAre("test.mcv: message 2 is not in the file"));

  // With no file current the output is again empty, and this adds a second warning apart from the
  // one for message 2.
  restoreMessages();
  outputMessage(1);
  EXPECT_EQ(take(), "");
  EXPECT_THAT(warnings, SizeIs(2));
}

// The callback below returns whatever this points to when it is called, so a test can change the
// variable's text between two prints. It is shared by the tests, and each sets it before printing.
const char* fileName = "";
const char* fileNameVariable() {
  return fileName;
}
const char* nullVariable() {
  return nullptr;
}

TEST_F(OutputTest, Text_variables_insert_their_text_as_it_stands_when_printed) {
  registerTextVariable("TPFILNAM", fileNameVariable);
  registerTextVariable("NOTHING", nullVariable);
  useMessages("15 {[${TPFILNAM}] %d%% ${NOTHING}${TPFILNAM}|%s}\n");
  // The percent signs of the inserted text must not be read as conversions. If they were, its %s
  // and %d would take 42 and "end" away from the conversions of the message itself.
  fileName = "50%s off %d.txt";
  outputMessage(15, 42, "end");
  EXPECT_EQ(take(), "[50%s off %d.txt] 42% 50%s off %d.txt|end");
  fileName = "";
  outputMessage(15, 1, "x");
  EXPECT_EQ(take(), "[] 1% |x");
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(OutputTest,
       A_message_formatted_into_a_buffer_reads_as_printed_and_leaves_the_pending_output) {
  registerTextVariable("TPFILNAM", fileNameVariable);
  useMessages("21 {\\r[${TPFILNAM}] %d%%\\r}\n");
  fileName = "50%s off.txt";
  outputFormatted("pending");
  char buffer[64];
  // The length is 19: twelve bytes of file name, two brackets, two \r, a blank, the 7 and the
  // percent sign.
  EXPECT_EQ(formatMessage(buffer, sizeof buffer, 21, 7), 19);
  EXPECT_STREQ(buffer, "\r[50%s off.txt] 7%\r");
  char small[6];
  // A short buffer gets what fits, here five bytes and the closing NUL, but the result is still
  // the full length of 19. A caller can tell a cut text by a result not less than the buffer's
  // size.
  EXPECT_EQ(formatMessage(small, sizeof small, 21, 7), 19);
  EXPECT_STREQ(small, "\r[50%");
  // A missing message empties the buffer, which would otherwise still hold the text of the earlier
  // call.
  EXPECT_EQ(formatMessage(buffer, sizeof buffer, 99), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(take(), "pending");
}

TEST_F(OutputTest, A_conversion_does_not_reach_across_a_text_variable) {
  registerTextVariable("TPFILNAM", fileNameVariable);
  fileName = "d";
  // The % stands right before the variable, whose text is "d". Joined up they would make %d and
  // print 5; instead the % is left out as unfinished, and the d is inserted as plain text.
  useMessages("1 {<%${TPFILNAM}>}\n");
  outputMessage(1, 5);
  EXPECT_EQ(take(), "<d>");
  EXPECT_THAT(warnings, ElementsAre("message 1: left out % (the text ends inside it)"));
}

TEST_F(OutputTest, An_unknown_text_variable_inserts_nothing_and_warns_once) {
  useMessages("15 {<${UNKNOWN}>}\n");
  outputMessage(15);
  outputMessage(15);
  EXPECT_EQ(take(), "<><>");
  EXPECT_THAT(warnings, ElementsAre("text variable ${UNKNOWN} is not registered"));

  // Variables are looked up at each print and not when the file is opened, so a name registered
  // late works in a message that is already open.
  registerTextVariable("UNKNOWN", fileNameVariable);
  fileName = "known now";
  outputMessage(15);
  EXPECT_EQ(take(), "<known now>");
}

TEST_F(OutputTest, Formatted_output_never_expands_text_variables) {
  registerTextVariable("TPFILNAM", fileNameVariable);
  fileName = "name";
  // Variables belong to messages alone: ${TPFILNAM} stays as written both in the format and in the
  // argument, although it is registered.
  outputFormatted("${TPFILNAM} %s", "${TPFILNAM}");
  EXPECT_EQ(take(), "${TPFILNAM} ${TPFILNAM}");
}

}  // namespace
