// Opening a file for viewing: from the catalogue, by a typed path, named by
// the host on entry, and the plain listing for callers without ANSI.
#include <gtest/gtest.h>
#include <cctype>

#include <cstdio>
#include <string>
#include <vector>

#include "module/catalogue/catalogue.h"
#include "module/pager/pager.h"
#include "tests/module/pager_fixture.h"

namespace {

// True when the bytes hold a sequence only the pager sends: a scrolling
// region, a cursor placement or an erase of the display.
bool hasPagerSequence(const std::string& bytes) {
  // The erase is looked for as a fixed text because its final letter, J, is not among those the
  // loop below accepts.
  if (bytes.find("\x1b[2J") != std::string::npos) return true;
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 1)) {
    // Skips the parameters to reach the final letter: "\x1b[2;24r" ends in r and counts, while a
    // colour such as "\x1b[0m" ends in m and does not. A sequence cut off by the end of the bytes
    // does not count either.
    std::size_t end = at + 2;
    while (end < bytes.size() &&
           (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';'))
      ++end;
    if (end < bytes.size() && (bytes[end] == 'r' || bytes[end] == 'f')) return true;
  }
  return false;
}

using pagertest::File;
using pagertest::Pager;
using pagertest::stateOf;
using testbed::markersIn;

const host::Account privileged{.privileged = true};

// The text variables' values for a channel.
std::string fileNameOn(int channel) {
  // fileNameVariable takes no channel and answers for the current one, so the channel is set
  // first. It stays current after the call.
  setCurrentChannel(channel);
  return fileNameVariable();
}

TEST(Open, A_catalogue_entry_starts_the_pager_at_the_start_of_its_file) {
  Pager pager({{"a.txt", "alpha\n"}, {"b.txt", "beta\nmore\n"}});
  testbed::ScriptedCaller& caller = pager.view(0, "b.txt");
  // The 10 is the file's length, 5 bytes for each of its two lines, as fileLength confirms below.
  EXPECT_EQ(caller.row(0), "<15 b.txt 10>");
  EXPECT_EQ(caller.row(1), "beta");
  ChannelState state = stateOf(0);
  EXPECT_EQ(Substate{state.substate}, Substate::paging);
  EXPECT_EQ(state.flags & 1u, 1u);
  EXPECT_EQ(pager.session(0).topOffset, 0);
  EXPECT_EQ(pager.session(0).fileLength, 10);
  EXPECT_EQ(fileNameOn(0), "b.txt");
}

TEST(Open, A_catalogued_file_that_is_missing_gives_message_13_and_the_menu) {
  Pager pager({{"a.txt", "alpha\n"}}, {});
  // The file is removed only after the testbed has started with it in the catalogue, so the menu
  // entry exists while its file does not.
  std::remove((pager.testbed().dir().path() + "/a.txt").c_str());
  testbed::ScriptedCaller& caller = pager.atMenu(0);
  caller.line("1");
  std::string bytes = caller.take();
  std::size_t failed = bytes.find("<13>");
  EXPECT_NE(failed, std::string::npos) << bytes;
  // The reason has to come before the menu, so that the caller reads it first.
  EXPECT_LT(failed, bytes.find("<8>")) << bytes;
  EXPECT_EQ(pager.session(0).file, nullptr);
  EXPECT_EQ(substateOf(0), Substate::catalogueMenu);
}

// A file of a screen and a half, and the keys its listing's pause prompt
// gets: none for a short file, a key to go on, x to stop.
struct ListingCase {
  const char* name;
  int lines;
  const char* keys;
};

class Listing : public testing::TestWithParam<ListingCase> {};

TEST_P(Listing, A_caller_without_ANSI_gets_the_hosts_listing_and_the_menu_once) {
  std::string content;
  for (int i = 1; i <= GetParam().lines; ++i) content += "text line " + std::to_string(i) + "\n";
  Pager pager({{"a.txt", content}}, {});
  testbed::ScriptedCaller& caller = pager.atMenu(0, {.ansi = false});
  caller.line("1");
  // The listing runs in the main loop, so it is given time to reach its pause prompt before the
  // key is typed, and again afterwards to finish and return to the menu.
  pager.testbed().settle();
  caller.type(GetParam().keys);
  pager.testbed().settle();
  std::string bytes = caller.take();
  std::size_t opened = bytes.find("<14>");
  std::size_t listed = bytes.find("text line 1\r");
  EXPECT_NE(opened, std::string::npos) << bytes;
  EXPECT_LT(opened, listed) << bytes;
  // The whole list is compared, so a second menu or a pager status row (marker 15) would fail the
  // test. The text after "9 1" is the path and the description the fixture gives the entry.
  EXPECT_EQ(markersIn(bytes),
            (std::vector<std::string>{"14", "8", "9 1 a.txt about a.txt", "10", "12"}))
      << bytes;
  EXPECT_LT(listed, bytes.find("<8>")) << bytes;
  EXPECT_FALSE(hasPagerSequence(bytes)) << bytes;
  // The listing must leave nothing of the file in the session, neither the open file nor its name.
  EXPECT_EQ(pager.session(0).file, nullptr);
  EXPECT_STREQ(pager.session(0).fileName, "");
  ChannelState state = stateOf(0);
  EXPECT_EQ(Substate{state.substate}, Substate::catalogueMenu);
  EXPECT_EQ(state.flags & 1u, 1u);
}

INSTANTIATE_TEST_SUITE_P(Keys, Listing,
                         testing::Values(ListingCase{"short", 2, ""},
                                         ListingCase{"read_through", 35, " "},
                                         ListingCase{"stopped_at_the_prompt", 35, "x"}),
                         [](const testing::TestParamInfo<ListingCase>& info) {
                           return std::string(info.param.name);
                         });

struct TypedCase {
  const char* name;
  const char* line;
  const char* marker;  // the message the line leads to
  Substate substate;
};

class TypedPaths : public testing::TestWithParam<TypedCase> {};

TEST_P(TypedPaths, A_typed_path_opens_or_is_asked_for_again_with_the_reason) {
  Pager pager({{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}, {"sub/c.txt", "charlie\n"}});
  testbed::ScriptedCaller& caller = pager.atMenu(0, privileged);
  caller.line("s");
  caller.take();
  caller.line("3");
  // Taking the bytes here uses up the first prompt, so a "<28>" found after the typed line must be
  // a new one.
  EXPECT_NE(caller.take().find("<28>"), std::string::npos);
  EXPECT_EQ(substateOf(0), Substate::viewingByPath);

  caller.line(GetParam().line);
  std::string bytes = caller.take();
  EXPECT_NE(bytes.find(GetParam().marker), std::string::npos) << bytes;
  // Message 13 belongs to catalogue entries whose file is missing; a typed path that fails gets
  // its own reason, 36 or 37.
  EXPECT_EQ(bytes.find("<13>"), std::string::npos) << bytes;
  EXPECT_EQ(substateOf(0), GetParam().substate);
}

// For "missing" and "folder" the marker spans two messages, so the prompt must follow the reason
// directly. In "first_word_only" both files are 6 bytes long, so it is the name in the status row
// that shows which one was opened.
INSTANTIATE_TEST_SUITE_P(
    Lines, TypedPaths,
    testing::Values(TypedCase{"nothing", "", "<28>", Substate::viewingByPath},
                    TypedCase{"x", "x", "<20>", Substate::maintenanceMenu},
                    TypedCase{"missing", "missing.txt", "<36 missing.txt>\r\n<28>",
                              Substate::viewingByPath},
                    TypedCase{"folder", "sub", "<37 sub>\r\n<28>", Substate::viewingByPath},
                    TypedCase{"first_word_only", "b.txt a.txt", "<15 b.txt 6>", Substate::paging}),
    [](const testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

TEST(Open, A_file_named_on_entry_is_shown_and_a_long_path_is_kept_to_99_characters) {
  // 5 + 141 + 4 characters make 150, well over the 99 that the session keeps.
  std::string path = "deep/" + std::string(141, 'n') + ".txt";
  ASSERT_EQ(path.size(), 150u);
  Pager pager({{"a.txt", "alpha\n"}}, {});
  pager.testbed().write(path, "named\n");
  testbed::ScriptedCaller& caller = pager.testbed().caller(0);
  pager.testbed().host().enterModule(0, 1, path);
  EXPECT_EQ(pager.session(0).directView, 1);
  // Only the stored name is cut, to "deep/" and 94 times n. The length and the text row below show
  // that the file was opened by its whole path, as no file was written under the shortened one.
  EXPECT_EQ(std::string(pager.session(0).fileName), path.substr(0, 99));
  EXPECT_EQ(pager.session(0).fileLength, 6);
  EXPECT_EQ(caller.row(1), "named");
  EXPECT_EQ(substateOf(0), Substate::paging);
}

TEST(Open, Opening_another_file_closes_the_one_shown) {
  Pager pager({{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}});
  testbed::ScriptedCaller& caller = pager.view(0, "a.txt");
  // The calls below go straight to the module and take no channel, so they work on the current
  // one.
  setCurrentChannel(0);
  // Set by hand, as if a search were running, to see that opening another file ends it. Entry 2 is
  // b.txt, since entries follow the order of the paths.
  pager.session(0).searching = 1;
  EXPECT_EQ(openCatalogueEntry(2), LineResult::tookOver);
  EXPECT_EQ(pager.session(0).searching, 0);
  EXPECT_EQ(fileNameOn(0), "b.txt");
  EXPECT_EQ(caller.row(1), "bravo");
  // The second call finds no file open and must leave the session as the first one did, with no
  // file and an empty name.
  closeViewedFile();
  closeViewedFile();
  EXPECT_EQ(pager.session(0).file, nullptr);
  EXPECT_EQ(fileNameOn(0), "");
}

}  // namespace
