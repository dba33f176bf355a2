// ZMODEM downloads through sz, received by a real rz: what arrives, the
// events the module sees, the page the caller comes back to, a board without
// sz, and what is left of sz when the line drops or the receiver cancels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/host.h"
#include "host/zmodem_receiver.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using zmodemtest::childProcesses;
using zmodemtest::ReceiverLine;
using zmodemtest::runUntil;

// Calls of the event routine, and the path its event 5 answers.
std::vector<std::string> calls;
std::string downloadPath;

// The module's side of a download of downloadPath.
int16_t transferEvent(int16_t event) {
  calls.push_back("event " + std::to_string(event) + " " + std::to_string(currentChannel));
  const std::string name = fs::path(downloadPath).filename().string();
  if (event == 1) std::snprintf(transferText, transferTextSize, "file %s", name.c_str());
  if (event == 5) {
    std::snprintf(transferText, transferTextSize, "%s", downloadPath.c_str());
    std::snprintf(transferFileName, transferNameSize, "%s", name.c_str());
  }
  return 1;
}

// PATH set to a value for the life of the object.
class PathOverride {
 public:
  explicit PathOverride(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~PathOverride() {
    if (old_) {
      setenv("PATH", old_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Every byte value, the sequences a line or a protocol could take for its
// own (CR LF, CR NUL, telnet's IAC, ZMODEM's frame start and cancel, XON and
// XOFF), then bytes of a fixed pseudo-random series up to 300 KiB.
std::string binaryContent() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  static constexpr char special[] =
      "\r\n\r\n\r\0\xff\xff\xff\xfb\x01**\x18"
      "B00\x18\x18\x18\x18\x18\x18\x11\x13\x91\x93\x8d\r@\r~.\r\n";
  bytes.append(special, sizeof special - 1);
  uint32_t x = 12345;
  while (bytes.size() < 300 * 1024) {
    x = x * 1664525u + 1013904223u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

// The names of the files in a folder.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class ZmodemTest : public ::testing::Test {
 protected:
  ZmodemTest() {
    calls.clear();
    host.log = [](std::string_view) {};
    // A UTF-8 caller: text would be translated, the transfer must not be.
    host.logon(0, line, {.utf8 = true});
  }

  // Prepare and submit a download of a file of the data directory.
  void submitDownload(const std::string& path, int channel = 0) {
    downloadPath = path;
    setCurrentChannel(channel);
    ASSERT_EQ(beginTransfer(), 1);
    std::snprintf(transferDescriptor->fileName, sizeof transferDescriptor->fileName, "%s",
                  path.c_str());
    transferDescriptor->event = transferEvent;
    submitTransfer("?");
  }

  testbed::Scratch dir;
  testbed::Scratch received;
  ReceiverLine line{received.path()};
  host::Host host{2, dir.path()};
};

TEST_F(ZmodemTest, A_binary_file_arrives_byte_for_byte_and_events_1_5_8_come_in_order) {
  // A name a shell would take apart: sz gets it as one word.
  const std::string name = "-odd name; $(touch pwned) 'q'.bin";
  const std::string content = binaryContent();
  dir.write(name, content);
  submitDownload(name);
  EXPECT_THAT(line.plain, HasSubstr("  Z  ZMODEM\r\n"));

  host.receive(0, "z");
  ASSERT_TRUE(runUntil(host, line, 0, [&] {
    return calls.size() == 3 && line.receiverStarted() && !line.receiverRunning();
  })) << "the transfer did not end";

  EXPECT_THAT(calls, ElementsAre("event 1 0", "event 5 0", "event 8 0"));
  EXPECT_THAT(line.binaryCalls, ElementsAre(true, false));
  EXPECT_EQ(line.receiverStatus(), 0);
  ASSERT_THAT(filesIn(received.path()), ElementsAre(name));
  EXPECT_TRUE(received.read(name) == content) << "the received file differs";
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "pwned"));
  EXPECT_THAT(childProcesses("sz"), IsEmpty());
}

TEST(ZmodemDownload, The_caller_is_back_on_the_same_page_after_the_download) {
  testbed::Testbed testbed;
  std::string text;
  for (int i = 1; i <= 100; ++i) text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  testbed.write("texts/long.txt", text);
  testbed::writeCatalogue(testbed.dir(), {{"texts/long.txt", "a long text"}});
  testbed.start();
  testbed::Scratch received;
  ReceiverLine line(received.path());
  host::Host& host = testbed.host();
  host.logon(0, line, {});
  // The testbed shuts the host down without hanging callers up: this one goes
  // first, its file closed.
  struct HangUp {
    host::Host& host;
    ~HangUp() {
      if (host.inUse(0)) host.hangup(0);
    }
  } hangUp{host};
  host.receive(0, "1\r1\r33");
  const std::vector<std::string> page = line.screen.screen();
  ASSERT_THAT(page, Contains(HasSubstr("line 4")));

  host.receive(0, "dZ");
  ASSERT_TRUE(runUntil(host, line, 0, [&] {
    setCurrentChannel(0);
    return line.binaryCalls.size() == 2 && !line.receiverRunning() && transferDescriptor == nullptr;
  })) << "the transfer did not end";
  testbed.settle();

  EXPECT_EQ(line.screen.screen(), page);
  EXPECT_TRUE(received.read("long.txt") == text) << "the received file differs";
  setCurrentChannel(0);
  EXPECT_EQ(Substate{channelState->substate}, Substate::paging);
}

TEST_F(ZmodemTest, Without_sz_on_PATH_the_prompt_offers_the_others_and_Z_starts_nothing) {
  PathOverride path("");
  dir.write("notes.txt", "one\n");
  submitDownload("notes.txt");
  EXPECT_THAT(line.plain, HasSubstr("ZMODEM is not available on this board"));
  EXPECT_THAT(line.plain, HasSubstr("  A  plain text\r\n"));
  EXPECT_THAT(line.plain, Not(HasSubstr("  Z  ")));

  host.receive(0, "Z");
  host.turn();
  EXPECT_THAT(calls, ElementsAre("event 1 0"));
  EXPECT_THAT(line.binaryCalls, IsEmpty());
  host.receive(0, "X");
  EXPECT_THAT(calls, ElementsAre("event 1 0", "event 8 0"));
}

// Turn the host, sleeping as the program's loop does, until done() holds;
// false after a minute.
bool turnUntil(host::Host& host, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    host.turn();
    if (!done()) testbed::waitForHost(host, {}, left);
  }
  return true;
}

TEST_F(ZmodemTest, Before_a_receiver_answers_X_or_Escape_cancel_and_30_seconds_of_silence_give_up) {
  struct Case {
    const char* what;
    std::string key;  // typed after Z; empty: the clock moves on instead
    const char* line;
  };
  const Case cases[] = {
      {"X", "X", "Download cancelled; nothing was sent."},
      {"x", "x", "Download cancelled; nothing was sent."},
      {"Escape", "\x1b", "Download cancelled; nothing was sent."},
      {"no receiver", "", "No ZMODEM download started within 30 seconds; nothing was sent."},
  };
  dir.write("notes.txt", "one\n");
  auto t = std::chrono::steady_clock::now();
  host.clock = [&t] { return t; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    // A terminal with no ZMODEM receiver at all.
    testbed::ScriptedCaller caller(host, 1);
    caller.logon();
    submitDownload("notes.txt", 1);
    host.receive(1, "Z");
    ASSERT_THAT(caller.take(), HasSubstr("by ZMODEM: start your download now.\r\nX or Escape "
                                         "cancels until it starts; after 30 seconds it gives up."));
    ASSERT_THAT(childProcesses("sz"), Not(IsEmpty()));
    host.turn();
    EXPECT_FALSE(host.busy());
    const host::Wants waiting = host.wants();
    ASSERT_TRUE(waiting.wakeAt.has_value()) << "the host wakes when the 30 seconds are over";
    EXPECT_EQ(*waiting.wakeAt, t + std::chrono::seconds(30));

    if (c.key.empty()) {
      t += std::chrono::seconds(29);
      host.turn();
      EXPECT_THAT(caller.take(), Not(HasSubstr("nothing was sent")));
      t += std::chrono::seconds(1);
      host.turn();
    } else {
      host.receive(1, c.key);
    }
    const std::string said = caller.take();
    EXPECT_THAT(said, HasSubstr(std::string("\r\n") + c.line + "\r\nPress any key to go back."));
    EXPECT_THAT(calls, ElementsAre("event 1 1", "event 5 1")) << "the caller reads the line first";
    ASSERT_TRUE(turnUntil(host, [] { return childProcesses("sz").empty(); }));

    caller.type(" ");
    EXPECT_THAT(calls, ElementsAre("event 1 1", "event 5 1", "event 8 1"));
    caller.hangup();
  }
}

TEST_F(ZmodemTest, The_callers_bytes_reach_sz_as_they_came) {
  // A stand-in for sz that keeps the first twelve bytes it is given.
  testbed::Scratch tools;
  tools.write("sz", "#!/bin/sh\nPATH=/usr/bin:/bin\nexec head -c 12 > \"$0.keys\"\n");
  fs::permissions(fs::path(tools.path()) / "sz", fs::perms::owner_all);
  PathOverride path(tools.path());
  dir.write("notes.txt", "one\n");
  submitDownload("notes.txt");
  host.receive(0, "Z");

  // After the receiver's first frame has begun ('*'): line ends, NUL after
  // CR, XOFF and XON, the keys that cancel before it, IAC.
  const std::string keys("*\r\n\r\0\x13\x11xX\x1b\xff\n", 12);
  host.receive(0, keys);
  ASSERT_TRUE(runUntil(host, line, 0, [&] { return calls.size() == 3; }))
      << "the transfer did not end";
  EXPECT_TRUE(tools.read("sz.keys") == keys) << testing::PrintToString(tools.read("sz.keys"));
  EXPECT_THAT(calls, ElementsAre("event 1 0", "event 5 0", "event 8 0"));
  EXPECT_THAT(line.binaryCalls, ElementsAre(true, false));
}

TEST_F(ZmodemTest, A_hang_up_or_the_receivers_cancel_mid_transfer_leaves_no_sz_behind) {
  struct Case {
    const char* what;
    bool hangUp;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"hang-up", true, {"event 1 0", "event 5 0"}},
      {"cancel", false, {"event 1 0", "event 5 0", "event 8 0"}},
  };
  dir.write("big.bin", std::string(16 * 1024 * 1024, '\x5a'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    testbed::Scratch folder;
    ReceiverLine caller(folder.path());
    if (host.inUse(0)) host.hangup(0);
    host.logon(0, caller, {});
    submitDownload("big.bin");
    host.receive(0, "Z");
    ASSERT_TRUE(runUntil(host, caller, 0, [&] { return caller.bytesForReceiver() > 256 * 1024; }));
    ASSERT_THAT(childProcesses("sz"), Not(IsEmpty()));

    if (c.hangUp) {
      host.hangup(0);
    } else {
      host.receive(0, std::string(10, '\x18'));
    }
    ASSERT_TRUE(
        runUntil(host, caller, 0,
                 [&] { return childProcesses("sz").empty() && calls.size() == c.events.size(); }))
        << childProcesses("sz").size() << " sz left";
    for (int i = 0; i < 10; ++i) host.turn();
    EXPECT_EQ(calls, c.events);
    if (host.inUse(0)) host.hangup(0);
  }
}

}  // namespace
