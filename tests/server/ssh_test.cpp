// SSH callers end to end: the real OpenSSH client on loopback, under a
// pseudo-terminal the test holds (so the client asks for a PTY and sends
// window changes), a password given through SSH_ASKPASS, the server's loop
// turned by the test, and what the client's terminal was sent rendered in a
// virtual terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/zmodem_receiver.h"
#include "server/accounts.h"
#include "server/board.h"
#include "server/command.h"
#include "server/serve.h"
#include "server/ssh.h"
#include "support/support.h"
#include "support/telnet_caller.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The ssh program on PATH, or "" when there is none.
std::string findSsh() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const std::string candidate = (folder.empty() ? "." : folder) + "/ssh";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The OpenSSH client run on a pseudo-terminal whose other side the test
// reads and writes, as a caller's terminal window would.
class SshClient {
 public:
  struct Options {
    std::string user = "guest";
    int rows = 24;
    int columns = 80;
    std::string lang = "C.UTF-8";  // sent to the server (SendEnv)
    int prompts = 3;               // passwords the client asks for at most
  };

  // Start ssh to 127.0.0.1:port; the known hosts and the askpass program
  // live in `folder`, the password the askpass program gives is `password`.
  SshClient(int port, const std::string& folder, const std::string& password, Options options)
      : screen_(options.rows, options.columns) {
    const std::string ssh = findSsh();
    if (ssh.empty()) {
      ADD_FAILURE() << "the OpenSSH client (ssh) is not installed; scripts/install-deps "
                       "installs openssh-client";
      return;
    }
    const std::string askpass = folder + "/askpass";
    const std::string passwordFile = folder + "/password";
    {
      FILE* f = std::fopen(passwordFile.c_str(), "w");
      std::fputs(password.c_str(), f);
      std::fclose(f);
      f = std::fopen(askpass.c_str(), "w");
      std::fprintf(f, "#!/bin/sh\ncat '%s'\necho\n", passwordFile.c_str());
      std::fclose(f);
      chmod(askpass.c_str(), 0700);
    }
    std::vector<std::string> args = {"ssh",
                                     "-F",
                                     "/dev/null",
                                     "-p",
                                     std::to_string(port),
                                     "-o",
                                     "StrictHostKeyChecking=" + strict,
                                     "-o",
                                     "UserKnownHostsFile=" + folder + "/known_hosts",
                                     "-o",
                                     "PubkeyAuthentication=no",
                                     "-o",
                                     "NumberOfPasswordPrompts=" + std::to_string(options.prompts),
                                     "-o",
                                     "SendEnv=LANG",
                                     "-e",
                                     "none",
                                     "-o",
                                     "HostKeyAlias=testboard",
                                     "-o",
                                     "LogLevel=ERROR",
                                     "-o",
                                     "ConnectTimeout=120",
                                     options.user + "@127.0.0.1"};
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",        "HOME=" + folder, "SSH_ASKPASS=" + askpass,
        "SSH_ASKPASS_REQUIRE=force", "TERM=xterm",     "LANG=" + options.lang};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "cannot open a pseudo-terminal";
      return;
    }
    const std::string slave = ptsname(master_);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    ioctl(master_, TIOCSWINSZ, &size);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int fd = open(slave.c_str(), O_RDWR);
      if (fd < 0) _exit(126);
      ioctl(fd, TIOCSCTTY, 0);
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (fd > 2) close(fd);
      execve(ssh.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }

  virtual ~SshClient() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) close(master_);
  }

  virtual bool moveMore() { return false; }
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  // Keys typed at the terminal.
  void type(std::string_view keys) { outbox_.append(keys); }
  // The terminal window changes size: the screen takes it, and the kernel
  // tells ssh (SIGWINCH), which tells the server.
  void resize(int rows, int columns) {
    screen_.resize(rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
  }

  // Move what waits either way; true when any byte moved.
  bool pump() {
    bool moved = false;
    if (master_ < 0) return false;
    while (!outbox_.empty()) {
      const ssize_t n = write(master_, outbox_.data(), outbox_.size());
      if (n <= 0) break;
      outbox_.erase(0, static_cast<std::size_t>(n));
      moved = true;
    }
    char buffer[16384];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      moved = true;
      onData(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (pid_ > 0 && status_ < 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }
    return moveMore() || moved;
  }

  bool exited() const { return status_ >= 0; }
  // ssh's exit code once it exited, else -1.
  int exitCode() const { return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  const std::string& received() const { return received_; }
  bool saw(std::string_view text) const { return received_.find(text) != std::string::npos; }
  // True once `text` came or the client is gone (so that a wait ends).
  bool sawOrExited(std::string_view text) const { return saw(text) || exited(); }
  testbed::VirtualScreen& screen() { return screen_; }
  std::string screenText() const {
    std::string text;
    for (const std::string& row : screen_.screen()) text += row + "\n";
    return text + "--- as received: " +
           received_.substr(received_.size() > 600 ? received_.size() - 600 : 0);
  }
  bool starts(int row, std::string_view text) const { return screen_.row(row).rfind(text, 0) == 0; }

  // How strictly the host key is checked: "no" takes any key and keeps it,
  // "yes" takes only the key kept before.
  static inline std::string strict = "no";

 protected:
  virtual void onData(std::string_view bytes) {
    received_.append(bytes);
    screen_.feed(bytes);
  }

 private:
  testbed::VirtualScreen screen_;
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string outbox_;
  std::string received_;
};

// A terminal that starts rz when a ZMODEM download begins (the sender's
// first header) and hands it everything up to the sender's last word, the
// "OO" after its ZFIN header, as terminal programs do; the rest is drawn on
// the screen. (Headers cannot occur inside the data: ZMODEM escapes the
// byte that begins them.)
class DownloadingClient : public SshClient {
 public:
  DownloadingClient(int port, const std::string& folder, const std::string& into)
      : SshClient(port, folder, "", {}), receiver_(into) {}

  const zmodemtest::Receiver& receiver() const { return receiver_; }

 protected:
  void onData(std::string_view bytes) override {
    if (done_) {
      SshClient::onData(bytes);
      return;
    }
    seen_.append(bytes);
    if (!receiver_.started()) {
      const std::size_t at = seen_.find(
          "**\x18"
          "B00");
      if (at == std::string::npos) {
        SshClient::onData(bytes);
        return;
      }
      receiver_.start();
      seen_.erase(0, at);
      given_ = 0;
    }
    std::size_t end = std::string::npos;
    if (const std::size_t fin = seen_.find("**\x18"
                                           "B08");
        fin != std::string::npos) {
      end = seen_.find("OO", fin);
    }
    const std::size_t upTo = end == std::string::npos ? seen_.size() : end + 2;
    receiver_.give(std::string_view(seen_).substr(given_, upTo - given_));
    given_ = upTo;
    if (end != std::string::npos) {
      done_ = true;
      SshClient::onData(std::string_view(seen_).substr(upTo));
    }
  }
  bool moveMore() override {
    return receiver_.pump([&](std::string_view answer) { type(answer); });
  }

 private:
  zmodemtest::Receiver receiver_;
  std::string seen_;       // what came since the download began
  std::size_t given_ = 0;  // of it, what rz has
  bool done_ = false;
};

// Every byte value, the sequences telnet and ZMODEM treat specially, and a
// pseudo-random tail: 64 KiB.
std::string binaryContent() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  static constexpr char special[] =
      "\xff\xff\xff\xfd\x00\xff\xfa\x18\r\0\r\n\x18\x18\x18\x11\x13~.";
  bytes.append(special, sizeof special - 1);
  uint32_t x = 11;
  while (bytes.size() < 64 * 1024) {
    x = x * 1664525u + 1013904223u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

// A file of numbered lines, one screen row each at 80 columns.
std::string numberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "line %03d %s\n", i, std::string(60, 'a' + i % 26).c_str());
    text += line;
  }
  return text;
}

// A host with the module and a catalogue of one long file, the accounts
// file, and a server with telnet and SSH on ephemeral loopback ports, on the
// real clock (the client's timers are real too).
class Ssh : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed_ =
        std::make_unique<testbed::Testbed>(testbed::TestbedOptions{4, {}, "Text file library"});
    testbed_->write("samples/long.txt", numberedLines(200));
    testbed::writeCatalogue(testbed_->dir(), {{"samples/long.txt", "A long file"}});
    testbed_->start();
    accounts_ = std::make_unique<server::AccountStore>(testbed_->dir().path() + "/users.db");
    settings_.listen = "127.0.0.1:0";
    settings_.ssh = "127.0.0.1:0";
    settings_.sshHostKey = keyFile();
    settings_.login.banner = server::loginBanner({"The Test Board", {}}, true);
    settings_.login.greeting = server::loginBanner({"The Test Board", {}}, false);
    settings_.login.retryDelay = 200ms;
    settings_.log = [this](std::string_view line) { log_.emplace_back(line); };
  }

  void TearDown() override {
    clients_.clear();
    server_.reset();
  }

  std::string keyFile() const {
    return testbed_->dir().path() + "/" + std::string(server::sshHostKeyName);
  }

  void startServer() {
    server_ = std::make_unique<server::Server>(testbed_->host(), *accounts_, settings_);
  }

  void addAccount(const std::string& name, const std::string& password) {
    server::UserRecord record;
    record.name = name;
    record.hash = server::hashPassword(password);
    ASSERT_TRUE(accounts_->add(record));
  }

  SshClient& call(SshClient::Options options = {}, const std::string& password = "") {
    clients_.push_back(std::make_unique<SshClient>(server_->sshPort(), client_.path(), password,
                                                   std::move(options)));
    return *clients_.back();
  }

  // Turn the server and let every client move its bytes until the condition
  // holds or the wait runs out.
  bool until(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + testbed::eventWait;
    for (;;) {
      bool moved = false;
      for (auto& c : clients_) moved = c->pump() || moved;
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      server_->serveOnce(moved ? 0ms : 2ms);
    }
  }

  bool logged(std::string_view text) const {
    return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }
  std::string logText() const {
    std::string text;
    for (const std::string& line : log_) text += line + "\n";
    return text;
  }

  std::unique_ptr<testbed::Testbed> testbed_;
  std::unique_ptr<server::AccountStore> accounts_;
  server::ServeSettings settings_;
  std::unique_ptr<server::Server> server_;
  testbed::Scratch client_;
  std::vector<std::unique_ptr<SshClient>> clients_;
  std::vector<std::string> log_;
};

TEST_F(Ssh, A_guest_pages_a_file_resizes_the_window_and_logs_off) {
  startServer();
  SshClient& caller = call();
  ASSERT_TRUE(until([&] { return caller.sawOrExited("Choice: "); }))
      << caller.screenText() << logText();
  EXPECT_TRUE(logged("logon guest channel 0 from 127.0.0.1:")) << logText();
  EXPECT_TRUE(logged("by SSH")) << logText();
  EXPECT_TRUE(caller.saw("The Test Board")) << caller.screenText();

  caller.type("1 1\r");
  ASSERT_TRUE(until([&] { return caller.starts(23, "line 023"); })) << caller.screenText();
  EXPECT_TRUE(caller.starts(0, "<15 samples/long.txt")) << caller.screenText();
  EXPECT_TRUE(caller.starts(1, "line 001")) << caller.screenText();
  caller.type("3");
  ASSERT_TRUE(until([&] { return caller.starts(1, "line 023"); })) << caller.screenText();

  // The new size reaches the pager, which draws the page again at its top.
  caller.resize(40, 132);
  ASSERT_TRUE(until([&] { return caller.starts(39, "line 061"); })) << caller.screenText();
  EXPECT_TRUE(caller.starts(0, "<15 samples/long.txt")) << caller.screenText();
  EXPECT_TRUE(caller.starts(1, "line 023")) << caller.screenText();
  // At 40 columns each line of 69 characters takes two rows.
  caller.resize(24, 40);
  ASSERT_TRUE(until([&] { return caller.starts(23, "line 034"); })) << caller.screenText();
  EXPECT_EQ(caller.screen().row(1), "line 023 " + std::string(31, 'a' + 23 % 26));
  EXPECT_EQ(caller.screen().row(2), std::string(29, 'a' + 23 % 26));

  const std::size_t before = caller.received().size();
  caller.type("X");
  caller.type("x\r");
  ASSERT_TRUE(until([&] {
    return caller.received().find("Choice: ", before) != std::string::npos;
  })) << caller.screenText();
  caller.type("x\r");
  ASSERT_TRUE(until([&] { return caller.exited(); })) << caller.screenText();
  EXPECT_EQ(caller.exitCode(), 0) << caller.screenText();
  EXPECT_TRUE(logged("logoff guest channel 0")) << logText();
  EXPECT_TRUE(until([&] { return server_->connections() == 0; }));
}

// The charset comes from the client's locale, the terminal's ANSI bit from
// the PTY's type; a CP437 locale leaves it to the probe, which the test's
// terminal answers as a CP437 terminal does.
TEST_F(Ssh, The_locale_or_the_probe_decides_the_character_set) {
  startServer();
  SshClient& utf8 = call({.lang = "C.UTF-8"});
  ASSERT_TRUE(until([&] { return utf8.sawOrExited("Choice: "); })) << utf8.screenText();
  EXPECT_FALSE(utf8.saw("\x1b[6n")) << "the terminal was probed although its locale says UTF-8";
  setCurrentChannel(0);
  EXPECT_TRUE(userAccount->utf8);

  SshClient& cp437 = call({.lang = "C"});
  ASSERT_TRUE(until([&] { return cp437.sawOrExited("\x1b[6n"); })) << cp437.screenText();
  cp437.type("\x1b[24;3R");  // the e acute took two columns
  ASSERT_TRUE(until([&] { return cp437.sawOrExited("Choice: "); })) << cp437.screenText();
  setCurrentChannel(1);
  EXPECT_FALSE(userAccount->utf8);
  EXPECT_TRUE(userAccount->ansi);
}

TEST_F(Ssh, An_account_logs_on_with_its_password_and_a_wrong_one_is_refused_and_counted) {
  settings_.throttle.freeFailures = 1;
  settings_.throttle.firstDelay = 100ms;
  settings_.throttle.blockAfter = 3;
  startServer();
  addAccount("sam", "right pass");

  SshClient& wrong = call({.user = "sam"}, "wrong pass");
  ASSERT_TRUE(until([&] { return wrong.exited(); })) << wrong.screenText() << logText();
  EXPECT_EQ(wrong.exitCode(), 255);
  EXPECT_TRUE(wrong.saw("Permission denied")) << wrong.screenText();
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                          [](const std::string& line) {
                            return line.find("wrong password for sam from 127.0.0.1:") == 0;
                          }),
            3)
      << logText();
  // Three failures turned the address away: the next caller from it is
  // refused at once, even with the right password.
  EXPECT_TRUE(logged("refusing logins from 127.0.0.1")) << logText();
  SshClient& refused = call({.user = "sam"}, "right pass");
  ASSERT_TRUE(until([&] { return refused.exited(); })) << refused.screenText() << logText();
  EXPECT_NE(refused.exitCode(), 0);
  EXPECT_TRUE(logged("are refused after failed logins")) << logText();
  EXPECT_FALSE(logged("logon sam")) << logText();
}

TEST_F(Ssh, The_right_password_logs_the_account_on_and_guests_may_be_turned_off) {
  settings_.login.guests = false;
  startServer();
  addAccount("sam", "right pass");
  SshClient& sam = call({.user = "sam"}, "right pass");
  ASSERT_TRUE(until([&] { return sam.sawOrExited("Choice: "); })) << sam.screenText() << logText();
  EXPECT_TRUE(logged("logon sam channel 0")) << logText();

  SshClient& guest = call({.user = "guest", .prompts = 1}, "anything");
  ASSERT_TRUE(until([&] { return guest.exited(); })) << guest.screenText() << logText();
  EXPECT_EQ(guest.exitCode(), 255);
  EXPECT_FALSE(logged("logon guest")) << logText();
}

TEST_F(Ssh, The_host_key_is_made_once_with_mode_600_and_kept_across_restarts) {
  startServer();
  struct stat status {};
  ASSERT_EQ(stat(keyFile().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::string fingerprint = server_->sshFingerprint();
  ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << fingerprint;
  EXPECT_TRUE(logged("made the SSH host key " + keyFile() + ": ED25519 " + fingerprint))
      << logText();
  {
    SshClient& first = call();
    ASSERT_TRUE(until([&] { return first.sawOrExited("Choice: "); })) << first.screenText();
  }
  clients_.clear();
  server_.reset();
  log_.clear();

  startServer();
  EXPECT_EQ(server_->sshFingerprint(), fingerprint);
  EXPECT_TRUE(logged("SSH host key " + keyFile() + ": ED25519 " + fingerprint)) << logText();
  EXPECT_FALSE(logged("made the SSH host key")) << logText();
  // The client that kept the key the first time takes only that key now.
  SshClient::strict = "yes";
  SshClient& second = call();
  ASSERT_TRUE(until([&] { return second.sawOrExited("Choice: "); })) << second.screenText();
  SshClient::strict = "no";
}

TEST_F(Ssh, A_key_file_open_to_others_or_not_a_key_stops_the_start_with_a_clear_error) {
  startServer();
  server_.reset();
  const std::string key = keyFile();
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  try {
    startServer();
    ADD_FAILURE() << "a key file of mode 644 was taken";
  } catch (const server::CommandError& error) {
    EXPECT_NE(std::string(error.what()).find("has mode 644"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("chmod 600"), std::string::npos) << error.what();
  }
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  testbed_->write(std::string(server::sshHostKeyName), "not a key\n");
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  try {
    startServer();
    ADD_FAILURE() << "a key file that is no key was taken";
  } catch (const server::CommandError& error) {
    EXPECT_NE(std::string(error.what()).find("is no private key"), std::string::npos)
        << error.what();
  }
}

// Sockets that connect and never log on: at most the per-address number
// wait at once, in the handshake or before it, and each is closed at the
// login time.
TEST_F(Ssh, Connections_that_never_log_on_are_bounded_per_address_and_closed_in_time) {
  settings_.waitingPerAddress = 3;
  settings_.loginLimit = 1s;
  startServer();
  std::vector<int> sockets;
  for (int i = 0; i < 4; ++i) {
    sockets.push_back(testbed::connectLoopback(server_->sshPort()));
    // One begins the handshake as a client does, and goes no further.
    if (i == 0) {
      ASSERT_EQ(::send(sockets[0], "SSH-2.0-Test\r\n", 14, MSG_NOSIGNAL), 14);
    }
  }
  ASSERT_TRUE(until([&] {
    return logged("too many connections waiting to log on from 127.0.0.1");
  })) << logText();
  EXPECT_EQ(server_->connections(), 3);
  ASSERT_TRUE(until([&] { return server_->connections() == 0; })) << logText();
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                          [](const std::string& line) {
                            return line.find(": no logon in time") != std::string::npos;
                          }),
            3)
      << logText();
  for (int fd : sockets) close(fd);
}

TEST_F(Ssh, A_ZMODEM_download_carries_every_byte_unchanged_and_the_page_comes_back) {
  const std::string content = binaryContent();
  testbed_.reset();
  testbed_ =
      std::make_unique<testbed::Testbed>(testbed::TestbedOptions{4, {}, "Text file library"});
  testbed_->write("files/data.bin", content);
  testbed::writeCatalogue(testbed_->dir(), {{"files/data.bin", "a file"}});
  testbed_->start();
  accounts_ = std::make_unique<server::AccountStore>(testbed_->dir().path() + "/users.db");
  settings_.sshHostKey = keyFile();
  startServer();
  testbed::Scratch received;
  clients_.push_back(
      std::make_unique<DownloadingClient>(server_->sshPort(), client_.path(), received.path()));
  auto& caller = static_cast<DownloadingClient&>(*clients_.back());
  ASSERT_TRUE(until([&] { return caller.sawOrExited("Choice: "); })) << caller.screenText();
  caller.type("1 1\r");
  ASSERT_TRUE(until([&] { return caller.starts(0, "<15 files/data.bin"); })) << caller.screenText();
  const std::vector<std::string> page = caller.screen().screen();
  caller.type("D");
  ASSERT_TRUE(until([&] { return caller.sawOrExited("Protocol: "); })) << caller.screenText();
  caller.type("Z");
  ASSERT_TRUE(until([&] {
    return caller.receiver().started() && !caller.receiver().running() &&
           caller.screen().screen() == page;
  })) << caller.screenText()
      << "\nrz was given " << caller.receiver().given() << " bytes\n"
      << logText();
  EXPECT_EQ(caller.receiver().status(), 0);
  EXPECT_TRUE(received.read("data.bin") == content) << "the received file differs";
  EXPECT_THAT(zmodemtest::childProcesses("sz"), testing::IsEmpty());
}

}  // namespace
