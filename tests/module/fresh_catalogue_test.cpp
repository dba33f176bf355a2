// Another program changes the catalogue file while the module runs (the
// operator's command line, say): what callers are shown and what their
// numbers open is the file as it is now, never the copy read before.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "module/catalogue/catalogue.h"
#include "tests/support/support.h"

namespace {

using Markers = std::vector<std::string>;

// Markers a, then b.
Markers operator+(Markers a, const Markers& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What a caller does after the change, and what the caller is then sent.
struct FreshCase {
  const char* name;
  bool privileged;
  std::vector<std::string> lines;  // after logon, the last one's answer is looked at
  Markers told;                    // the markers of the last line's answer
  Substate substate;
};

// Test names print the case's name, not its bytes.
void PrintTo(const FreshCase& c, std::ostream* out) {
  *out << c.name;
}

class FreshCatalogue : public testing::TestWithParam<FreshCase> {};

// The catalogue is a.txt, b.txt, c.txt when the module starts; then another
// program deletes b.txt and adds d.txt.
TEST_P(FreshCatalogue, Callers_see_the_file_as_another_program_left_it) {
  testbed::Testbed testbed;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) testbed.write(name, name);
  testbed::writeCatalogue(testbed.dir(),
                          {{"a.txt", "Alpha"}, {"b.txt", "Beta"}, {"c.txt", "Gamma"}});
  testbed.start();
  testbed::ScriptedCaller& caller =
      testbed.caller(0, host::Account{.privileged = GetParam().privileged});
  ASSERT_EQ(testbed::OtherConnection(testbed.dir()).deletePath("b.txt"), "");
  testbed::writeCatalogue(testbed.dir(), {{"d.txt", "Delta"}});

  for (std::size_t i = 0; i + 1 < GetParam().lines.size(); ++i) caller.line(GetParam().lines[i]);
  caller.take();
  caller.line(GetParam().lines.back());
  EXPECT_EQ(testbed::markersIn(caller.take()), GetParam().told);
  EXPECT_EQ(substateOf(0), GetParam().substate);
}

const Markers newList{"9 1 a.txt Alpha", "9 2 c.txt Gamma", "9 3 d.txt Delta"};

INSTANTIATE_TEST_SUITE_P(
    Uses, FreshCatalogue,
    testing::Values(
        FreshCase{"the_menu",
                  false,
                  {"1"},
                  Markers{"8"} + newList + Markers{"10", "12"},
                  Substate::catalogueMenu},
        FreshCase{"an_entry_number", false, {"1", "3"}, {"29", "15 d.txt 5"}, Substate::paging},
        FreshCase{"an_entry_number_no_longer_there",
                  false,
                  {"1", "4"},
                  Markers{"7", "8"} + newList + Markers{"10", "12"},
                  Substate::catalogueMenu},
        FreshCase{"a_pending_entry", false, {"1 3"}, {"29", "15 d.txt 5"}, Substate::paging},
        FreshCase{"the_delete_dialogue",
                  true,
                  {"1", "s", "2"},
                  newList + Markers{"25"},
                  Substate::deletingEntry}),
    [](const testing::TestParamInfo<FreshCase>& info) { return std::string(info.param.name); });

}  // namespace
