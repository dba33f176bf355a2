// Handing the viewed file to the host's transfer: the descriptor, the answers
// to the host's events, and the way back to the page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/interaction/interaction.h"
#include "tests/module/pager_fixture.h"

namespace {

using pagertest::hundredLines;
using pagertest::Pager;
using pagertest::stateOf;
using Rows = std::vector<std::string>;

// One way of splitting a path. The test copies fileName into the session after f.txt has been
// opened, so the files named in these cases need not exist: just the name handling is under test.
struct NameCase {
  const char* name;
  std::string fileName;
  // Shorter than the name sent for a long file: the thirty-character case keeps
  // "a_rather_long_na", its first 16 characters.
  std::string descriptorName;
  std::string directory;
  std::string sentName;  // what the host is told to send the file as
};

class Names : public testing::TestWithParam<NameCase> {};

TEST_P(Names, The_descriptor_and_the_answers_name_the_viewed_file) {
  const NameCase& c = GetParam();
  Pager pager({{"f.txt", "text\n"}}, {});
  pager.view(0, "f.txt");
  setCurrentChannel(0);
  // Overwrites the path of the open file in place. The longest case has 36 characters, and the
  // session's field takes up to 99.
  std::strcpy(pager.session(0).fileName, c.fileName.c_str());
  startDownload();

  ASSERT_NE(transferDescriptor, nullptr);
  EXPECT_EQ(std::string(transferDescriptor->fileName), c.descriptorName);
  // The host calls back through this pointer, so the direct calls of transferEvent() below take
  // the host's part.
  EXPECT_EQ(transferDescriptor->event, &transferEvent);
  // The directory keeps its last separator, so directory and sent name put together give the
  // viewed path again: "texts/" and "news.txt". A backslash at the very start does not count as a
  // folder and stays in the name.
  EXPECT_EQ(std::string(pager.session(0).downloadDirectory), c.directory);
  EXPECT_EQ(std::string(pager.session(0).fileName), c.fileName);

  EXPECT_EQ(transferEvent(1), 1);
  EXPECT_EQ(std::string(transferText), "file " + c.descriptorName);
  // Event 5 has two results: the whole path goes to transferText, for opening the file, and the
  // uncut name without its folder goes to transferFileName.
  EXPECT_EQ(transferEvent(5), 1);
  EXPECT_EQ(std::string(transferText), c.fileName);
  EXPECT_EQ(std::string(transferFileName), c.sentName);
}

const std::string longName = "a_rather_long_name_of_30ch.txt";

INSTANTIATE_TEST_SUITE_P(
    Paths, Names,
    testing::Values(
        NameCase{"drive_and_folder", "C:\\TEXT\\NEWS.TXT", "NEWS.TXT", "C:\\TEXT\\", "NEWS.TXT"},
        NameCase{"bare_name", "NEWS.TXT", "NEWS.TXT", "", "NEWS.TXT"},
        NameCase{"leading_backslash_only", "\\NEWS.TXT", "\\NEWS.TXT", "", "\\NEWS.TXT"},
        NameCase{"slash_folder", "texts/news.txt", "news.txt", "texts/", "news.txt"},
        NameCase{"thirty_character_name", "texts/" + longName, longName.substr(0, 16), "texts/",
                 longName}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(Download, Events_the_module_does_not_use_answer_1_and_change_nothing) {
  Pager pager({{"f.txt", hundredLines()}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("3");
  setCurrentChannel(0);
  startDownload();
  caller.take();
  // Events 1 and 5 are left out because they fill in texts, as the test above shows. 0, 9 and -1
  // stand for numbers outside the range 1 to 7.
  for (int16_t event : {2, 3, 4, 6, 7, 0, 9, -1}) {
    SCOPED_TRACE(event);
    // Set anew in each round, so that a text written by one event is not blamed on the next.
    std::strcpy(transferText, "unchanged");
    EXPECT_EQ(transferEvent(event), 1);
    EXPECT_STREQ(transferText, "unchanged");
    EXPECT_EQ(pager.session(0).topOffset, 22 * 9);
    EXPECT_EQ(caller.take(), "");
  }
}

TEST(Download, When_the_transfer_is_over_the_page_is_back_at_the_same_top) {
  Pager pager({{"f.txt", hundredLines()}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  // A page and a line down: 22 lines and 1 line of 9 bytes each put the top at 23 * 9.
  caller.type("32");
  Rows page = pager.textArea(caller);
  caller.type("d");
  // The prompt must really have replaced the page, or the comparison after the transfer would
  // prove nothing.
  EXPECT_NE(pager.textArea(caller), page);

  // Cancelling at the host's download prompt ends the transfer.
  caller.type("X");
  pager.testbed().settle();
  EXPECT_EQ(pager.textArea(caller), page);
  EXPECT_EQ(caller.row(0), "<15 f.txt 900>");
  ChannelState state = stateOf(0);
  EXPECT_EQ(state.module, 1);
  EXPECT_EQ(Substate{state.substate}, Substate::paging);
  // One more line down gives 24 * 9, so paging goes on from the old top and not from the start of
  // the file.
  caller.type("2");
  EXPECT_EQ(pager.session(0).topOffset, 24 * 9);
}

TEST(Download, A_plain_send_of_a_file_with_a_long_name_opens_that_file_and_returns) {
  std::string path = "texts/" + longName;
  Pager pager({{path, "first\nsecond\n"}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, path);
  Rows page = pager.textArea(caller);
  caller.type("D");
  // The carriage return right after the sixteenth character shows that the prompt's name ends
  // there. The uncut name would fail this search.
  EXPECT_NE(caller.take().find("Download file " + longName.substr(0, 16) + "\r"),
            std::string::npos);
  caller.type("A");
  // The host opens the path of event 5 at once and names the file it sends.
  std::string bytes = caller.take();
  EXPECT_NE(bytes.find("Sending " + longName + " as plain text"), std::string::npos) << bytes;
  pager.testbed().settle();
  // The whole text reaches the caller before the page comes back on a key.
  bytes = caller.take();
  // The file has 13 bytes, 6 and 7 for its two lines. Each line feed goes out as carriage return
  // and line feed, which makes the 15 bytes reported.
  EXPECT_NE(bytes.find("first\r\nsecond\r\nTransfer complete: 15 bytes."), std::string::npos)
      << bytes;
  caller.type(" ");
  pager.testbed().settle();
  EXPECT_EQ(pager.textArea(caller), page);
  EXPECT_EQ(substateOf(0), Substate::paging);
}

TEST(Download, A_path_longer_than_the_session_holds_is_not_downloaded) {
  // 5 + 120 + 4 = 129 characters, 30 more than the session keeps.
  std::string path = "deep/" + std::string(120, 'n') + ".txt";
  Pager pager({{"short.txt", "x\n"}}, {});
  pager.testbed().write(path, hundredLines());
  testbed::ScriptedCaller& caller = pager.testbed().caller(0);
  pager.testbed().host().enterModule(0, 1, path);
  // The file is open, but the session holds a cut path that no longer leads to it. A download
  // starts from that path, so it has to be refused.
  ASSERT_EQ(std::strlen(pager.session(0).fileName), 99u);
  caller.take();

  Rows page = pager.textArea(caller);
  caller.type("D");
  EXPECT_EQ(caller.row(0), "The path of this file is too long to download it.");
  EXPECT_EQ(pager.textArea(caller), page);
  EXPECT_STREQ(pager.session(0).downloadDirectory, "");
  EXPECT_EQ(substateOf(0), Substate::paging);
  caller.type("2");
  EXPECT_EQ(pager.session(0).topOffset, 9);
}

}  // namespace

namespace {

TEST(Download, A_refused_transfer_leaves_the_pager_keys_live_and_Ctrl_L_redraws) {
  Pager pager({{"f.txt", hundredLines()}}, {});
  testbed::ScriptedCaller& caller = pager.view(0, "f.txt");
  caller.type("3");
  Rows page = pager.textArea(caller);
  // A transfer already prepared on the channel makes the host refuse the next.
  setCurrentChannel(0);
  // Left pending on purpose until submitTransfer() at the end of the test.
  ASSERT_NE(beginTransfer(), 0);
  caller.type("D");
  EXPECT_EQ(substateOf(0), Substate::paging);
  // Rows of this size are all empty. The page went before the host refused, and nothing draws it
  // again until Ctrl-L.
  EXPECT_EQ(pager.textArea(caller), Rows(page.size())) << "the screen stays cleared";
  caller.type(std::string(1, pagertest::ctrlL));
  EXPECT_EQ(pager.textArea(caller), page);
  caller.type("2");
  // One line below the page's old top: neither the refusal nor the redraw moved it.
  EXPECT_EQ(pager.session(0).topOffset, 22 * 9 + 9);
  submitTransfer("");
}

}  // namespace
