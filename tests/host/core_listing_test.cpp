// The plain listing and the transfer service, as a caller sees them and as
// the module's completion and event routines are called.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/core.h"
#include "host/host.h"
#include "support/support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Collects what the host sends one caller. take() also empties the collection, so each expectation
// sees only the bytes sent since the previous one.
struct Line : host::Transport {
  std::string out;
  void send(std::string_view bytes) override { out.append(bytes); }
  void discard() override {}
  void close() override {}
  std::string take() { return std::exchange(out, {}); }
};

// Calls of the completion and event routines: what and on which channel.
std::vector<std::string> calls;

// The "after" line marks the place in the output where the completion ran, and the entry in calls
// tells which channel was current then.
void listingDone() {
  calls.push_back("done " + std::to_string(currentChannel));
  outputFormatted("after\r");
  sendOutput(currentChannel);
}

// The module's side of a download of notes.txt.
int16_t transferEvent(int16_t event) {
  calls.push_back("event " + std::to_string(event) + " " + std::to_string(currentChannel));
  // The text set at event 1 shows up in the prompt as "Download file notes.txt"; the name set at
  // event 5 is the file that gets opened.
  if (event == 1) std::snprintf(transferText, transferTextSize, "file %s", "notes.txt");
  if (event == 5) {
    std::snprintf(transferText, transferTextSize, "%s", "notes.txt");
    std::snprintf(transferFileName, transferNameSize, "%s", "notes.txt");
  }
  return 1;
}

uint8_t ignoreKey(int16_t, int16_t character) {
  calls.push_back("key " + std::to_string(character));
  return 0;
}

// Send text to a channel through the pending output.
void sendTo(int channel, const char* text) {
  outputFormatted(text);
  sendOutput(channel);
}

const std::string morePrompt = "-- more: any key, x stops --";
// The prompt's 28 characters are painted over with 28 blanks between two returns, so the next row
// starts in the first column.
const std::string eraseMore = std::string("\r").append(morePrompt.size(), ' ').append("\r");

// Numbered lines L1 to Ln.
std::string numberedLines(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += fmt::format("L{}\n", i);
  return text;
}

// Rows L<from> to L<to> as the listing sends them.
std::string sentRows(int from, int to) {
  std::string rows;
  for (int i = from; i <= to; ++i) rows += fmt::format("L{}\r\n", i);
  return rows;
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    calls.clear();
    // Seven screen rows make a page of six lines plus the prompt. The second caller lets a test
    // make another channel current and see that the routines still run with channel 0.
    host.logon(0, line, {.ansi = false, .screenLength = 7});
    host.logon(1, other, {});
    line.take();
    setCurrentChannel(0);
  }

  // Prepare and submit a download of notes.txt on channel 0.
  void submitDownload() {
    // transferDescriptor belongs to the current channel, so the channel is set first. The event
    // routine must be in place before the submit, which already raises event 1.
    setCurrentChannel(0);
    ASSERT_EQ(beginTransfer(), 1);
    std::strcpy(transferDescriptor->fileName, "notes.txt");
    transferDescriptor->event = transferEvent;
    submitTransfer("?");
  }

  // Turn the main loop until the host has nothing more to do.
  void settle() {
    // The bound turns a host that never becomes idle into a failure instead of a test that hangs.
    for (int i = 0; i < 1000; ++i) {
      host.turn();
      if (!host.busy()) return;
    }
    FAIL() << "the host kept turning";
  }

  testbed::Scratch dir;
  Line line;
  Line other;
  // Declared last so that it is destroyed first, while the lines and the directory it uses still
  // exist.
  host::Host host{2, dir.path()};
};

// ---------------------------------------------------------------------------
// The listing

TEST_F(ServiceTest, The_listing_pauses_after_each_screenful_and_sends_what_waited_at_the_end) {
  // Twelve lines are exactly two pages of six, so the second page ends with the file and gets no
  // prompt.
  dir.write("list.txt", numberedLines(12));
  listFile("list.txt", listingDone);
  sendTo(0, "waiting\r");
  EXPECT_EQ(line.take(), sentRows(1, 6) + morePrompt);

  // With channel 1 current, "done 0" below proves that the host switches to the listing's own
  // channel for the completion.
  setCurrentChannel(1);
  host.receive(0, " ");
  EXPECT_EQ(line.take(), eraseMore + sentRows(7, 12) + "waiting\r\nafter\r\n")
      << "no pause before the end, and what was sent meanwhile comes after the file";
  EXPECT_THAT(calls, ElementsAre("done 0"));
}

TEST_F(ServiceTest, X_stops_the_listing_and_keys_go_to_it_before_a_keystroke_routine) {
  dir.write("list.txt", numberedLines(20));
  setCharInterceptor(0, ignoreKey);
  listFile("list.txt", listingDone);
  host.receive(0, "\r\n");
  EXPECT_THAT(line.take(), HasSubstr(sentRows(7, 12) + morePrompt)) << "CR LF is one key";
  // Stopping skips L13 to L20 but still runs the completion, so the module gets its caller back
  // either way.
  host.receive(0, "x");
  EXPECT_EQ(line.take(), eraseMore + "after\r\n");
  EXPECT_THAT(calls, ElementsAre("done 0"));
  host.receive(0, "k");
  EXPECT_THAT(calls, ElementsAre("done 0", "key 107"));
}

TEST_F(ServiceTest, Long_lines_take_one_row_for_each_80_characters) {
  // The 200 characters fill rows of 80, 80 and 40, and the 80 fill one row with no blank one after
  // it. With "a" and "b" that makes six rows, so "c" waits behind the prompt.
  dir.write("wide.txt", std::string(200, 'w') + "\n" + std::string(80, 'e') + "\na\nb\nc\n");
  listFile("wide.txt", listingDone);
  testbed::VirtualScreen screen(7);
  screen.feed(line.take());
  EXPECT_EQ(screen.screen(), (std::vector<std::string>{std::string(80, 'w'), std::string(80, 'w'),
                                                       std::string(40, 'w'), std::string(80, 'e'),
                                                       "a", "b", morePrompt}));
}

TEST_F(ServiceTest, A_file_that_cannot_be_opened_gets_one_line_and_the_completion) {
  listFile("missing.txt", listingDone);
  EXPECT_EQ(line.take(), "Cannot open missing.txt.\r\nafter\r\n");
  EXPECT_THAT(calls, ElementsAre("done 0"));
}

TEST_F(ServiceTest, A_hang_up_ends_the_listing_without_its_completion) {
  dir.write("list.txt", numberedLines(20));
  listFile("list.txt", listingDone);
  // Only the first page has gone out here, so the listing is waiting at its prompt when the caller
  // goes.
  host.hangup(0);
  EXPECT_THAT(calls, ElementsAre());
}

// ---------------------------------------------------------------------------
// Transfers

TEST_F(ServiceTest, A_plain_download_raises_events_1_5_and_8_with_its_channel_current) {
  dir.write("notes.txt", "one\ntwo\r\nthree");
  submitDownload();
  const std::string prompt = line.take();
  EXPECT_THAT(prompt, HasSubstr("Download file notes.txt\r\n"));
  EXPECT_THAT(prompt, HasSubstr("  A  plain text\r\n"));
  EXPECT_THAT(prompt, HasSubstr("  X  cancel\r\n"));

  setCurrentChannel(1);
  host.receive(0, "a");
  settle();
  // Event 8 waits for the key asked for after the last line, so the module cannot draw over the
  // result before it is read.
  EXPECT_THAT(calls, ElementsAre("event 1 0", "event 5 0")) << "the caller reads the end first";
  const std::string sent = line.take();
  // The count is 5 + 5 + 5 = 15: "one" and "two" with CR LF, and "three" alone. The line end after
  // "three" is not in the file and is not counted.
  EXPECT_THAT(sent, HasSubstr("one\r\ntwo\r\nthree\r\n"));
  EXPECT_THAT(sent, HasSubstr("Transfer complete: 15 bytes. Press any key"))
      << "the bytes sent, CR LF line ends counted";
  host.receive(0, " ");
  settle();
  EXPECT_THAT(calls, ElementsAre("event 1 0", "event 5 0", "event 8 0"));
  EXPECT_EQ(transferDescriptor, nullptr);
  // The check before this one looked at channel 1, which never had a transfer; this one looks at
  // the channel whose transfer ended.
  setCurrentChannel(0);
  EXPECT_EQ(transferDescriptor, nullptr) << "the descriptor lives until the transfer ends";
}

TEST_F(ServiceTest, A_large_download_goes_out_in_slices_on_the_following_turns) {
  std::string text;
  while (text.size() < 100 * 1024) text += std::string(99, 'x') + "\n";
  // The loop stops at 1024 lines of 100 bytes, 102400 in all. One added CR a line makes the 103424
  // bytes expected at the end.
  dir.write("notes.txt", text);
  submitDownload();
  host.receive(0, "A");
  line.take();
  host.turn();
  // Staying busy between slices keeps the main loop turning although no key arrives.
  EXPECT_TRUE(host.busy());
  const std::string first = line.take();
  EXPECT_GT(first.size(), 0u);
  EXPECT_LT(first.size(), text.size() / 2);
  settle();
  // Each line goes out with CR LF.
  const std::size_t sent = text.size() + text.size() / 100;
  EXPECT_THAT(line.take(), HasSubstr("Transfer complete: " + std::to_string(sent) + " bytes"));
  host.receive(0, "\r");
  settle();
  EXPECT_THAT(calls, ElementsAre("event 1 0", "event 5 0", "event 8 0"));
}

TEST_F(ServiceTest,
       A_plain_send_to_a_caller_without_ANSI_takes_out_sequences_on_slice_edges_whole) {
  // The colour sequence stands across the first 16 KiB of the file.
  const std::string bees(16370, 'b');
  // The 11 bytes of the first line and 16370 b's put the escape at offset 16381, so three bytes of
  // the sequence lie before offset 16384 and four after it.
  dir.write("notes.txt", "first line\n" + bees + "\x1b[1;31mred\x1b[0m\n");
  submitDownload();
  host.receive(0, "A");
  line.take();
  settle();
  EXPECT_THAT(line.take(), HasSubstr("first line\r\n" + bees + "red\r\nTransfer complete:"));
  host.receive(0, "\r");
}

TEST_F(ServiceTest, Cancelling_or_a_missing_file_ends_the_transfer_with_event_8) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"X", {"event 1 0", "event 8 0"}},
      {"\x1b", {"event 1 0", "event 8 0"}},
      {"qA", {"event 1 0", "event 5 0", "event 8 0"}},
  };
  // Both cancel keys end the transfer before event 5 asks for a name. In the last case "q" matches
  // no choice and is passed over, then "A" gets as far as opening a file that was not written.
  // Each round also needs the channel free again, or beginTransfer would return 0.
  for (const auto& [keys, expected] : cases) {
    calls.clear();
    submitDownload();
    host.receive(0, keys);
    settle();
    EXPECT_EQ(calls, expected) << testing::PrintToString(keys);
  }
  EXPECT_THAT(line.take(), HasSubstr("Cannot open notes.txt."));
}

TEST_F(ServiceTest, A_hang_up_during_a_transfer_raises_no_further_event) {
  dir.write("notes.txt", "one\n");
  submitDownload();
  host.hangup(0);
  // These turns give a late event 8 the chance to appear; the module must not be called for a
  // caller who has gone.
  settle();
  EXPECT_THAT(calls, ElementsAre("event 1 0"));
}

TEST_F(ServiceTest, One_transfer_a_channel_and_an_empty_submit_drops_the_prepared_one) {
  EXPECT_EQ(beginTransfer(), 1);
  EXPECT_NE(transferText, nullptr);
  EXPECT_EQ(beginTransfer(), 0);
  // An empty submit frees the channel's slot without raising an event, so the next beginTransfer
  // succeeds.
  submitTransfer("");
  EXPECT_EQ(transferDescriptor, nullptr);
  EXPECT_EQ(beginTransfer(), 1);
  EXPECT_EQ(transferDescriptor->event, nullptr) << "a fresh descriptor is zeroed";
  submitTransfer("");
  host.receive(0, "A");
  EXPECT_THAT(calls, ElementsAre());
}

}  // namespace
