// Text comparison: ASCII letters without case, every other byte exactly.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "host/host.h"

namespace {

// Shared by both tables: for sameText the two sides are interchangeable, for containsText a is the
// needle and b the text searched.
struct TextCase {
  const char* a;
  const char* b;
  bool expected;
};

TEST(Text, SameText_ignores_the_case_of_ASCII_letters_only) {
  // The pairs @ and `, [ and {, ^ and ~, C4 and E4 differ by 0x20 just as the two cases of a
  // letter do. They catch a comparison that folds that bit without checking for a letter.
  const TextCase cases[] = {
      {"x", "X", true},     {"Help", "hELP", true},  {"", "", true},         {"abc", "abd", false},
      {"abc", "ab", false}, {"ab", "abc", false},    {"@", "`", false},      {"[", "{", false},
      {"^", "~", false},    {"\xC4", "\xE4", false}, {"\xE4", "\xE4", true}, {"a1-", "A1-", true},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(sameText(c.a, c.b) != 0, c.expected);
    // The swapped order makes each side the shorter one once.
    EXPECT_EQ(sameText(c.b, c.a) != 0, c.expected);
  }
}

TEST(Text, ContainsText_finds_the_needle_anywhere_without_case) {
  // In "abaabab" the needle "abab" fails at index 3 after three matches and is found starting at
  // that same index, so a search must not skip the characters it has already compared. An empty
  // needle is not found, even in an empty text.
  const TextCase cases[] = {
      {"needle", "a NeEdLe here", true},
      {"needle", "needle", true},
      {"end", "the END", true},
      {"aab", "aaab", true},
      {"abab", "abaabab", true},
      {"line\n", "a line\n", true},
      {"", "anything", false},
      {"", "", false},
      {"abc", "", false},
      {"ab", "a", false},
      {"needle", "needl", false},
      {"nee dle", "needle", false},
      {"@", "`", false},
      {"\xC4", "\xE4", false},
      {"\xE4t", "x\xE4T", true},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " in " + c.b);
    EXPECT_EQ(containsText(c.a, c.b) != 0, c.expected);
  }
}

TEST(Text, ContainsText_finds_a_needle_at_every_place_of_a_row_and_no_near_miss) {
  // No needle contains an "a", so in a row filled with "a" it can match only where it was placed.
  for (const std::string needle : {"q", "Qz", "qZ@", "qzx-Long"}) {
    for (std::size_t length = needle.size(); length <= 81; length += 5) {
      for (std::size_t at = 0; at + needle.size() <= length; ++at) {
        SCOPED_TRACE(needle + " at " + std::to_string(at) + " of " + std::to_string(length));
        std::string row(length, 'a');
        row.replace(at, needle.size(), needle);
        // Even positions raise the whole row to capitals and odd ones leave it, so both spellings
        // are searched.
        for (char& c : row) c = at % 2 == 0 ? static_cast<char>(std::toupper(c)) : c;
        EXPECT_NE(containsText(needle.c_str(), row.c_str()), 0);
        // The same row with the needle's last byte changed.
        row[at + needle.size() - 1] = '#';
        // No needle contains "#", so a match here would mean the last byte was not compared.
        EXPECT_EQ(containsText(needle.c_str(), row.c_str()), 0);
      }
    }
  }
}

}  // namespace
