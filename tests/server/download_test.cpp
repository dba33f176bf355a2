// A ZMODEM download over loopback telnet: a guest opens a catalogue entry,
// presses D and Z, and the telnet client's rz receives the file while the
// line is binary; afterwards the caller is back on the same page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/core.h"
#include "host/host.h"
#include "host/zmodem_receiver.h"
#include "server/accounts.h"
#include "server/serve.h"
#include "support/support.h"
#include "support/telnet_caller.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A telnet client with a terminal that runs rz while the server has the
// line binary (the server's WILL BINARY starts it, WONT BINARY ends it) and
// draws everything else on a 24-row screen.
class DownloadingCaller : public testbed::TelnetCaller {
 public:
  DownloadingCaller(int port, const std::string& folder)
      : testbed::TelnetCaller(port, {.terminal = "ansi", .screen = true, .binary = true}),
        receiver_(folder) {}

  // Move bytes between the socket, telnet and rz; true when any moved.
  bool pump() {
    bool moved = receiver_.pump([&](std::string_view answer) { type(answer); });
    const std::uint64_t before = traffic();
    testbed::TelnetCaller::pump();
    return moved || traffic() != before;
  }

  std::vector<std::string> rows() const { return screen().screen(); }
  const zmodemtest::Receiver& receiver() const { return receiver_; }
  // The server's BINARY negotiation as it came: "WILL", "DO", "WONT", "DONT".
  const std::vector<std::string>& binaryNegotiation() const { return negotiation_; }

 protected:
  // While the line is binary the bytes are rz's; otherwise the screen's.
  void onData(std::string_view bytes) override {
    if (binary_) {
      receiver_.give(bytes);
    } else {
      testbed::TelnetCaller::onData(bytes);
    }
  }

  // The terminal starts its download when the server goes binary.
  void onNegotiation(telnet_event_type_t type, unsigned char option) override {
    if (option != TELNET_TELOPT_BINARY) return;
    static const char* const names[] = {"WILL", "WONT", "DO", "DONT"};
    negotiation_.push_back(names[type - TELNET_EV_WILL]);
    if (type == TELNET_EV_WILL) {
      binary_ = true;
      receiver_.start();
    } else if (type == TELNET_EV_WONT) {
      binary_ = false;
    }
  }

 private:
  zmodemtest::Receiver receiver_;
  std::vector<std::string> negotiation_;
  bool binary_ = false;
};

// Text lines, then every byte value and the sequences telnet and ZMODEM
// treat specially, then a pseudo-random tail: about 200 KiB.
std::string fileContent() {
  std::string bytes;
  for (int i = 1; i <= 80; ++i) bytes += "line " + std::to_string(i) + " of the file\r\n";
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  static constexpr char special[] = "\xff\xff\xff\xfd\x00\xff\xfa\x18\r\0\r\n\x18\x18\x18\x11\x13";
  bytes.append(special, sizeof special - 1);
  uint32_t x = 7;
  while (bytes.size() < 200 * 1024) {
    x = x * 1664525u + 1013904223u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

// A server on a loopback port for a catalogue of files, with the loop's
// clock and the host's clock in the test's hands, and a descriptor that ends
// the server's wait.
class TelnetDownload : public ::testing::Test {
 protected:
  void start(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [path, content] : files) {
      testbed_.write(path, content);
      entries.emplace_back(path, "a file");
    }
    testbed::writeCatalogue(testbed_.dir(), entries);
    testbed_.start();
    testbed_.host().clock = [this] { return hostNow_; };
    ASSERT_EQ(pipe2(wake_, O_NONBLOCK | O_CLOEXEC), 0);
    accounts_ = std::make_unique<server::AccountStore>(testbed_.dir().path() + "/users.db");
    server::ServeSettings settings;
    settings.listen = "127.0.0.1:0";
    const auto now = server::LoopClock::time_point{} + std::chrono::hours(1);
    settings.clock = [now] { return now; };
    settings.log = [](std::string_view) {};
    settings.wakeFd = wake_[0];
    server_ = std::make_unique<server::Server>(testbed_.host(), *accounts_, settings);
  }

  ~TelnetDownload() override {
    server_.reset();
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  // Turn the server and the caller until the condition holds or the wait
  // runs out.
  bool until(testbed::TelnetCaller& caller, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + testbed::eventWait;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      caller.pump();
      server_->serveOnce(1ms);
    }
    return true;
  }

  // Log a guest on and open catalogue entry n in the pager.
  void guestViews(testbed::TelnetCaller& caller, int n, const std::string& path) {
    ASSERT_TRUE(until(caller, [&] { return caller.saw("login: "); }));
    caller.line("guest");
    ASSERT_TRUE(until(caller, [&] { return caller.saw("Choice: "); }));
    caller.line("1 " + std::to_string(n));
    ASSERT_TRUE(until(caller, [&] { return caller.saw("<15 " + path); })) << caller.screenText();
  }

  testbed::Testbed testbed_;
  std::unique_ptr<server::AccountStore> accounts_;
  std::unique_ptr<server::Server> server_;
  host::Clock::time_point hostNow_ = host::Clock::now();
  int wake_[2] = {-1, -1};
};

TEST_F(TelnetDownload, A_guest_downloads_the_viewed_file_by_ZMODEM_and_is_back_on_the_page) {
  const std::string content = fileContent();
  start({{"files/data.bin", content}});
  testbed::Scratch received;
  DownloadingCaller caller(server_->port(), received.path());
  auto until = [&](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + testbed::eventWait;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      const bool moved = caller.pump();
      server_->serveOnce(moved ? 0ms : 1ms);
    }
    return true;
  };

  ASSERT_TRUE(until([&] { return caller.saw("login: "); }));
  caller.line("guest");
  ASSERT_TRUE(until([&] { return caller.saw("Choice: "); }));
  caller.line("1 1");
  ASSERT_TRUE(until([&] { return caller.saw("<15 files/data.bin"); }));
  caller.type("3");
  ASSERT_TRUE(until([&] { return caller.rows()[1] == "line 23 of the file"; }))
      << testing::PrintToString(caller.rows());
  const std::vector<std::string> page = caller.rows();

  caller.type("D");
  ASSERT_TRUE(until([&] { return caller.saw("Protocol: "); }));
  caller.type("Z");

  // From here the server's loop sleeps as the program's does, for as long as
  // nothing it watches happens, while the terminal and its rz run on a
  // thread of their own: the page has to come back because the server
  // watches sz, not because something else woke it. After a minute and a
  // half the terminal gives up and wakes the server.
  std::atomic<bool> back = false;
  std::atomic<bool> gaveUp = false;
  std::thread terminal([&] {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (;;) {
      const bool moved = caller.pump();
      if (caller.receiver().started() && !caller.receiver().running() && caller.rows() == page) {
        back = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        gaveUp = true;
        break;
      }
      if (!moved) poll(nullptr, 0, 1);
    }
    [[maybe_unused]] const ssize_t n = write(wake_[1], "!", 1);
  });
  while (!back && !gaveUp) server_->serveOnce(std::chrono::minutes(10));
  terminal.join();
  ASSERT_FALSE(gaveUp) << "the page did not come back by itself: "
                       << testing::PrintToString(caller.rows());

  EXPECT_EQ(caller.receiver().status(), 0);
  EXPECT_TRUE(received.read("data.bin") == content) << "the received file differs";
  EXPECT_THAT(caller.binaryNegotiation(), ElementsAre("WILL", "DO", "WONT", "DONT"));
  EXPECT_THAT(zmodemtest::childProcesses("sz"), testing::IsEmpty());
}

TEST_F(TelnetDownload,
       With_no_receiver_X_or_Escape_cancel_and_30_silent_seconds_give_up_each_with_a_line) {
  start({{"files/notes.txt", fileContent().substr(0, 2000)}});
  testbed::TelnetCaller caller(server_->port(),
                               {.terminal = "ansi", .screen = true, .binary = true});
  guestViews(caller, 1, "files/notes.txt");
  const std::vector<std::string> page = caller.screen().screen();
  struct Case {
    const char* what;
    std::string key;  // empty: the host's clock moves on 30 seconds
    std::string line;
  };
  const Case cases[] = {
      {"X", "X", "Download cancelled; nothing was sent."},
      {"Escape", "\x1b", "Download cancelled; nothing was sent."},
      {"no receiver", "", "No ZMODEM download started within 30 seconds; nothing was sent."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t from = caller.received().size();
    caller.type("D");
    ASSERT_TRUE(until(caller, [&] { return caller.saw("Protocol: ", from); }));
    caller.type("Z");
    ASSERT_TRUE(
        until(caller, [&] { return caller.saw("after 30 seconds it gives up.\r\n", from); }));
    if (c.key.empty()) {
      hostNow_ += 30s;
    } else {
      caller.type(c.key);
    }
    ASSERT_TRUE(until(caller, [&] { return caller.saw(c.line, from); }))
        << caller.received().substr(from);
    EXPECT_THAT(caller.screen().screen(), testing::Contains(c.line));
    EXPECT_THAT(caller.screen().screen(), testing::Contains("Press any key to go back."));
    caller.type(" ");
    ASSERT_TRUE(until(caller, [&] { return caller.screen().screen() == page; }))
        << caller.screenText();
  }
  EXPECT_THAT(zmodemtest::childProcesses("sz"), testing::IsEmpty());
}

struct PlainCase {
  const char* what;
  std::string content;
  std::string sent;  // what the caller gets
};

// Every byte value in order, each line end as the caller saves it.
PlainCase everyByte() {
  PlainCase c{"every_byte_value", "", ""};
  for (int i = 0; i < 256; ++i) c.content += static_cast<char>(i);
  c.content += "\r\n\xff\xff\r\r\n\n";
  for (int i = 0; i < 256; ++i) {
    if (i == '\n' || i == '\r') {
      c.sent += "\r\n";
    } else {
      c.sent += static_cast<char>(i);
    }
  }
  c.sent += "\r\n\xff\xff\r\n\r\n\r\n";
  return c;
}

TEST_F(TelnetDownload, The_plain_send_sends_every_byte_with_CR_LF_line_ends_and_counts_them) {
  const PlainCase cases[] = {
      {"nul_in_a_line", std::string("abc\0def\nghi\n", 12), std::string("abc\0def\r\nghi\r\n", 14)},
      {"cr_lf_file", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"no_last_line_end", "one\ntwo", "one\r\ntwo"},
      {"long_lines", std::string(40000, 'a') + "\n" + std::string(30000, '\0'),
       std::string(40000, 'a') + "\r\n" + std::string(30000, '\0')},
      everyByte(),
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const PlainCase& c : cases) files.emplace_back(std::string("p/") + c.what, c.content);
  start(files);
  // A terminal that shows the CP437 bytes as they come.
  testbed::TelnetCaller caller(server_->port(), {.terminal = "ansi"});
  ASSERT_TRUE(until(caller, [&] { return caller.saw("login: "); }));
  caller.line("guest");
  ASSERT_TRUE(until(caller, [&] { return caller.saw("Choice: "); }));
  caller.line("1");
  // The catalogue numbers the files in the order of their paths.
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.first);
  std::sort(paths.begin(), paths.end());
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = std::string("p/") + c.what;
    const auto n = std::find(paths.begin(), paths.end(), path) - paths.begin() + 1;
    const std::size_t from = caller.received().size();
    caller.line(std::to_string(n));
    ASSERT_TRUE(until(caller, [&] { return caller.saw("<15 " + path, from); }));
    caller.type("D");
    ASSERT_TRUE(until(caller, [&] { return caller.saw("Protocol: ", from); }));
    caller.type("A");
    const std::string start = "as plain text; X stops.\r\n";
    ASSERT_TRUE(until(caller, [&] { return caller.saw("Press any key to go back.", from); }));
    const std::string& got = caller.received();
    const std::size_t begin = got.find(start, from) + start.size();
    const std::string end = (c.sent.ends_with("\r\n") ? "" : "\r\n") +
                            std::string("Transfer complete: ") + std::to_string(c.sent.size()) +
                            " bytes.";
    const std::size_t stop = got.find(end, begin);
    ASSERT_NE(stop, std::string::npos) << testing::PrintToString(got.substr(begin, 200));
    EXPECT_TRUE(got.substr(begin, stop - begin) == c.sent)
        << testing::PrintToString(got.substr(begin, std::min<std::size_t>(stop - begin, 300)));
    caller.type(" ");
    ASSERT_TRUE(until(caller, [&] { return caller.saw("<15 " + path, stop); }));
    caller.type("X");
    ASSERT_TRUE(until(caller, [&] { return caller.saw("<12>", stop); }));
  }
}

TEST_F(TelnetDownload,
       A_viewed_file_replaced_by_a_pipe_or_a_link_is_sent_as_viewed_and_holds_up_nobody) {
  const std::string viewed = "line one of the file as it was viewed\r\nline two\r\n";
  start({{"files/notes.txt", viewed}, {"files/other.txt", fileContent().substr(0, 3000)}});
  testbed_.write("secret/passwords", "not for callers\r\n");
  const std::string path = testbed_.dir().path() + "/files/notes.txt";

  testbed::TelnetCaller other(server_->port(), {.terminal = "ansi", .screen = true});
  std::unique_ptr<DownloadingCaller> viewer;
  // Turn the server and the callers until the condition holds, for at most
  // a minute.
  auto until = [&](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + testbed::eventWait;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      const bool moved = viewer && viewer->pump();
      other.pump();
      server_->serveOnce(moved ? 0ms : 1ms);
    }
    return true;
  };
  ASSERT_TRUE(until([&] { return other.saw("login: "); }));
  other.line("guest");
  ASSERT_TRUE(until([&] { return other.saw("Choice: "); }));
  other.line("1 2");
  ASSERT_TRUE(until([&] { return other.saw("<15 files/other.txt"); }));

  struct Case {
    const char* what;
    bool pipe;  // a named pipe in the file's place, else a link to another file
    char protocol;
  };
  const Case cases[] = {
      {"pipe, ZMODEM", true, 'Z'},
      {"pipe, plain", true, 'A'},
      {"link, ZMODEM", false, 'Z'},
      {"link, plain", false, 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testbed_.write("files/notes.txt", viewed);
    // A caller whose terminal has a receiver of its own views the file.
    testbed::Scratch received;
    viewer = std::make_unique<DownloadingCaller>(server_->port(), received.path());
    DownloadingCaller& caller = *viewer;
    ASSERT_TRUE(until([&] { return caller.saw("login: "); }));
    caller.line("guest");
    ASSERT_TRUE(until([&] { return caller.saw("Choice: "); }));
    const std::size_t from = caller.received().size();
    caller.line("1 1");
    ASSERT_TRUE(until([&] { return caller.saw("<15 files/notes.txt", from); }));

    // Someone who may write the data directory puts another file in place.
    const std::string replacement = path + ".new";
    if (c.pipe) {
      ASSERT_EQ(mkfifo(replacement.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(symlink((testbed_.dir().path() + "/secret/passwords").c_str(), replacement.c_str()),
                0);
    }
    ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
    // Were the server to open the pipe for reading, it would wait for a
    // writer: after a minute this one comes, and the test fails.
    std::atomic<bool> done = false;
    std::atomic<bool> heldUp = false;
    std::thread writer;
    if (c.pipe) {
      writer = std::thread([&] {
        const auto deadline = std::chrono::steady_clock::now() + testbed::eventWait;
        while (!done && std::chrono::steady_clock::now() < deadline) poll(nullptr, 0, 10);
        if (done) return;
        heldUp = true;
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      });
    }

    caller.type("D");
    ASSERT_TRUE(until([&] { return caller.saw("Protocol: ", from); }));
    caller.type(std::string(1, c.protocol));
    // Another caller's key is answered meanwhile.
    const std::size_t seen = other.received().size();
    other.type("\x0c");
    const bool answered = until([&] { return other.saw("<15 files/other.txt", seen); });
    done = true;
    if (writer.joinable()) writer.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(heldUp) << "the server waited for the pipe";

    if (c.protocol == 'Z') {
      ASSERT_TRUE(until([&] {
        return caller.receiver().started() && !caller.receiver().running() &&
               caller.saw("<15 files/notes.txt", caller.received().find("Protocol: ", from));
      }));
      EXPECT_TRUE(received.read("notes.txt") == viewed) << received.read("notes.txt");
    } else {
      ASSERT_TRUE(until([&] { return caller.saw("Press any key to go back.", from); }));
      const std::string& got = caller.received();
      const std::size_t begin = got.find("as plain text; X stops.\r\n", from);
      ASSERT_NE(begin, std::string::npos);
      EXPECT_EQ(got.substr(begin + 25, viewed.size() + 19), viewed + "Transfer complete: ");
      caller.type(" ");
      ASSERT_TRUE(until([&] { return caller.saw("<15 files/notes.txt", begin); }));
    }
    EXPECT_FALSE(caller.saw("not for callers"));
    viewer.reset();
    std::filesystem::remove(path);
  }
}

}  // namespace
