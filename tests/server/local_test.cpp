// The local session on a terminal: what reaches the terminal, raw mode and
// how the terminal is given back on each way out (x, a signal, end of input,
// exit), and txpager view.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "server/local.h"
#include "server/terminal.h"
#include "support/support.h"

namespace {

using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// A pseudo-terminal: the session gets the terminal side, the test plays the
// person at the keyboard on the other side.
class Pty {
 public:
  explicit Pty(int rows = 24) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal_, 0);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = 80;
    ioctl(master_, TIOCSWINSZ, &size);
  }
  ~Pty() {
    close(terminal_);
    close(master_);
  }

  int terminal() const { return terminal_; }
  termios settings() const {
    termios t{};
    tcgetattr(terminal_, &t);
    return t;
  }
  void type(std::string_view keys) {
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Read what the session wrote until text has appeared after `from`; the
  // tests' wait for an event keeps a broken session from hanging the test.
  bool waitFor(std::string_view text, std::size_t from = 0) {
    const auto giveUp = std::chrono::steady_clock::now() + testbed::eventWait;
    while (output_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything read, and then what is still waiting.
  const std::string& output() {
    char buffer[4096];
    pollfd ready{master_, POLLIN, 0};
    while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return output_;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::string output_;
};

// The settings that raw mode changes, for comparing before and after.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag;
}

// A session on a pty in a thread of its own, in a data directory that is
// laid out from the shipped data unless the test writes one first.
class Session {
 public:
  explicit Session(Pty& pty) : pty_(pty) {}
  ~Session() {
    if (thread_.joinable()) thread_.join();
  }
  void start(std::string viewFile = "") {
    options.dir = dir.path() + "/bbs";
    thread_ = std::thread([this, viewFile] {
      status = server::runSession(options, viewFile, pty_.terminal(), pty_.terminal(), err);
      done_.set_value();
    });
  }
  void signal(int number) { pthread_kill(thread_.native_handle(), number); }
  // Wait for the session to end; one that does not end by itself within the
  // tests' wait for an event is a failure, and is stopped so that the test
  // goes on.
  int finish() {
    if (done_.get_future().wait_for(testbed::eventWait) != std::future_status::ready) {
      ADD_FAILURE() << "the session did not end";
      signal(SIGTERM);
    }
    thread_.join();
    return status;
  }

  testbed::Scratch dir;
  server::Options options;
  std::ostringstream err;
  int status = -1;

 private:
  Pty& pty_;
  std::promise<void> done_;
  std::thread thread_;
};

TEST(LocalSession, runs_raw_and_gives_the_terminal_back_when_the_caller_types_x) {
  Pty pty;
  const termios before = pty.settings();
  Session session(pty);
  session.start();
  ASSERT_TRUE(pty.waitFor("Text file library")) << session.err.str() << pty.output();
  const termios raw = pty.settings();
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  pty.type("x\r");
  EXPECT_EQ(session.finish(), 0) << session.err.str();
  EXPECT_TRUE(sameSettings(pty.settings(), before));
}

TEST(LocalSession, ends_cleanly_on_sigterm_and_gives_the_terminal_back) {
  Pty pty;
  const termios before = pty.settings();
  Session session(pty);
  session.start();
  ASSERT_TRUE(pty.waitFor("Text file library")) << session.err.str() << pty.output();
  session.signal(SIGTERM);
  EXPECT_EQ(session.finish(), 0) << session.err.str();
  EXPECT_TRUE(sameSettings(pty.settings(), before));
  // The pty passes what the session wrote on to this side in its own time.
  EXPECT_TRUE(pty.waitFor("\x1b[r")) << pty.output();
  EXPECT_THAT(session.dir.read("bbs/txpager.log"), HasSubstr("stopped by signal"));
}

TEST(LocalSession, writes_the_host_log_to_the_data_directory_and_not_to_the_terminal) {
  Pty pty;
  Session session(pty);
  session.dir.write("bbs/txpager2.mcv", testbed::markerMessages({{16, "9"}}));
  session.dir.write("bbs/TXPAGER2.mdf", "Menu name: Marker library\n");
  session.start();
  ASSERT_TRUE(pty.waitFor("Marker library")) << session.err.str() << pty.output();
  pty.type("x\r");
  EXPECT_EQ(session.finish(), 0) << session.err.str();
  const std::string log = session.dir.read("bbs/txpager.log");
  EXPECT_THAT(log, ContainsRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} .*message 16"));
  EXPECT_THAT(pty.output(), Not(HasSubstr("message 16")));
  EXPECT_EQ(session.err.str(), "");
}

TEST(LocalSession, lists_a_catalogue_of_50000_entries_to_its_end_and_opens_the_last) {
  Pty pty;
  Session session(pty);
  session.dir.write("bbs/txpager2.mcv", testbed::markerMessages());
  session.dir.write("bbs/TXPAGER2.mdf", "Menu name: Marker library\n");
  testbed::Scratch bbs;
  testbed::writeManyEntries(bbs, 50000);
  std::filesystem::copy_file(bbs.path() + "/TXPAGER.DAT", session.dir.path() + "/bbs/TXPAGER.DAT");
  session.dir.write("bbs/" + testbed::manyEntryPath(50000), "the last file\n");
  session.start();
  ASSERT_TRUE(pty.waitFor("Marker library")) << session.err.str() << pty.output();
  pty.type("1\r");
  ASSERT_TRUE(pty.waitFor("<43>")) << session.err.str();
  pty.type("n");
  ASSERT_TRUE(pty.waitFor("<9 50000 many/050000.txt Entry 50000 of many>"))
      << session.err.str() << pty.output().size();
  ASSERT_TRUE(pty.waitFor("<12>")) << session.err.str();
  pty.type("50000\r");
  ASSERT_TRUE(pty.waitFor("the last file")) << session.err.str();
  // Leaving the pager lists the menu again, up to its more-prompt, where x
  // stops it. The terminal is read all the while, as a terminal is.
  std::size_t from = pty.output().size();
  pty.type("X");
  ASSERT_TRUE(pty.waitFor("<43>", from)) << session.err.str();
  from = pty.output().size();
  pty.type("x");
  ASSERT_TRUE(pty.waitFor("<12>", from)) << session.err.str();
  from = pty.output().size();
  pty.type("x\r");
  ASSERT_TRUE(pty.waitFor("Choice: ", from)) << session.err.str();
  pty.type("x\r");
  EXPECT_EQ(session.finish(), 0) << session.err.str();
}

TEST(LocalSession, ends_when_its_input_ends) {
  testbed::Scratch dir;
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  close(input[1]);
  const std::string outFile = dir.path() + "/out";
  const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  server::Options options;
  options.dir = dir.path() + "/bbs";
  std::ostringstream err;
  EXPECT_EQ(server::runSession(options, "", input[0], out, err), 0) << err.str();
  close(input[0]);
  close(out);
  EXPECT_THAT(dir.read("out"), HasSubstr("Text file library"));
}

TEST(LocalSession, with_a_module_that_cannot_be_loaded_fails_with_one_line) {
  testbed::Scratch dir;
  server::Options options;
  options.dir = dir.path() + "/bbs";
  options.modules = {dir.path() + "/NOSUCH.so"};
  std::ostringstream err;
  EXPECT_EQ(server::runSession(options, "", STDIN_FILENO, STDOUT_FILENO, err), 2);
  EXPECT_THAT(err.str(), HasSubstr("txpager: "));
  EXPECT_THAT(err.str(), HasSubstr("NOSUCH.so"));
}

TEST(ViewSession, shows_the_file_in_the_pager_and_ends_at_once_on_X) {
  Pty pty;
  testbed::Scratch files;
  std::string text;
  for (int i = 1; i <= 60; ++i) text += "line " + std::to_string(i) + "\r\n";
  files.write("long.txt", text);
  Session session(pty);
  session.start(files.path() + "/long.txt");
  ASSERT_TRUE(pty.waitFor("line 20")) << session.err.str() << pty.output();
  testbed::VirtualScreen screen(24);
  screen.feed(pty.output());
  EXPECT_THAT(screen.screen(), Contains("line 1"));
  EXPECT_THAT(pty.output(), Not(HasSubstr("Text file library")));
  pty.type("X");
  EXPECT_EQ(session.finish(), 0) << session.err.str();
}

TEST(ViewSession, without_ansi_shows_the_listing_and_ends_after_it) {
  Pty pty;
  testbed::Scratch files;
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  files.write("long.txt", text);
  Session session(pty);
  session.options.noAnsi = true;
  session.start(files.path() + "/long.txt");
  ASSERT_TRUE(pty.waitFor("-- more")) << session.err.str() << pty.output();
  pty.type(" ");
  EXPECT_EQ(session.finish(), 0) << session.err.str();
  EXPECT_THAT(pty.output(), HasSubstr("line 30"));
  EXPECT_THAT(pty.output(), Not(HasSubstr("Text file library")));
  EXPECT_THAT(pty.output(), Not(HasSubstr("\x1b")));
}

TEST(RawMode, is_given_back_when_the_program_exits_without_unwinding) {
  Pty pty;
  const termios before = pty.settings();
  EXPECT_EXIT(
      {
        server::RawMode raw(pty.terminal());
        if (!raw.active()) std::_Exit(9);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_TRUE(sameSettings(pty.settings(), before));
}

TEST(FdTransport, delivers_every_byte_in_order_through_a_full_pipe) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
  std::string sent;
  for (int i = 0; i < 200000; ++i) sent += static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] {
    fcntl(ends[0], F_SETFL, 0);
    char buffer[1000];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) received.append(buffer, n);
  });
  server::FdTransport transport(ends[1]);
  for (std::size_t at = 0; at < sent.size(); at += 70000)
    transport.send(std::string_view(sent).substr(at, 70000));
  EXPECT_FALSE(transport.failed());
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_EQ(received, sent);
}

TEST(FdTransport, marks_itself_failed_when_the_other_end_is_gone) {
  server::SessionSignals signals;  // SIGPIPE ignored, as in a session
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  server::FdTransport transport(ends[1]);
  transport.send("lost");
  EXPECT_TRUE(transport.failed());
  close(ends[1]);
}

}  // namespace
