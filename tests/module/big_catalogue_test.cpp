// Catalogues of tens of thousands of entries: every entry is listed and
// numbered, the last one opens, and the menu goes out a slice at a time over
// the turns of the host's loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/catalogue/catalogue.h"
#include "tests/support/support.h"

namespace {

using Markers = std::vector<std::string>;

// A started testbed whose catalogue holds `entries` generated entries, the
// last of them readable.
struct BigCatalogue {
  explicit BigCatalogue(int entries) : entries(entries) {
    testbed::writeManyEntries(testbed.dir(), entries);
    testbed.write(testbed::manyEntryPath(entries), "the last file\n");
    testbed.start();
  }

  // The line entry n of the menu gives as a marker.
  static std::string entryMarker(int n) {
    return "9 " + std::to_string(n) + " " + testbed::manyEntryPath(n) + " Entry " +
           std::to_string(n) + " of many";
  }

  int entries;
  testbed::Testbed testbed;
};

class BigCatalogues : public testing::TestWithParam<int> {};

TEST_P(BigCatalogues, List_every_entry_to_the_end_and_open_the_last) {
  BigCatalogue big(GetParam());
  EXPECT_EQ(txpager.catalogueCount, big.entries);
  testbed::ScriptedCaller& caller = big.testbed.caller(0);
  caller.line("1");
  // The first screenful, then the rest without pauses.
  caller.type("n");
  big.testbed.settle();
  Markers got = testbed::markersIn(caller.take());
  EXPECT_EQ(std::erase(got, "43"), 1u);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(big.entries) + 3);
  EXPECT_EQ(got.front(), "8");
  EXPECT_EQ(got[1], BigCatalogue::entryMarker(1));
  EXPECT_EQ(got[32767], BigCatalogue::entryMarker(32767));
  EXPECT_EQ(got[big.entries], BigCatalogue::entryMarker(big.entries));
  EXPECT_EQ(got[big.entries + 1], "10");
  EXPECT_EQ(got[big.entries + 2], "12");

  caller.line(std::to_string(big.entries));
  EXPECT_EQ(substateOf(0), Substate::paging);
  EXPECT_EQ(caller.row(1), "the last file");
}

// 32,767 entries fill a 16-bit count; one more and 50,000 go past it.
INSTANTIATE_TEST_SUITE_P(Sizes, BigCatalogues, testing::Values(32767, 32768, 50000));

TEST(BigCatalogue, Goes_out_a_slice_a_turn_and_a_line_typed_meanwhile_is_answered) {
  BigCatalogue big(50000);
  testbed::ScriptedCaller& caller = big.testbed.caller(0);
  testbed::ScriptedCaller& other = big.testbed.caller(1);
  caller.line("1");
  caller.type("n");
  const Markers first = testbed::markersIn(caller.take());
  ASSERT_GT(first.size(), 1u);
  EXPECT_LT(first.size(), 5000u) << "the whole menu was built at once";

  // Another caller is answered between the slices.
  other.line("1");
  big.testbed.turn();
  EXPECT_EQ(testbed::markersIn(other.take()).front(), "8");

  // A number typed while the menu is still going out stops it and opens
  // the entry.
  caller.line("50000");
  EXPECT_EQ(substateOf(0), Substate::paging);
  caller.take();
  big.testbed.settle();
  for (const std::string& marker : testbed::markersIn(caller.take())) {
    EXPECT_NE(marker.substr(0, 2), "9 ") << "the menu went on over the pager";
  }
}

}  // namespace
