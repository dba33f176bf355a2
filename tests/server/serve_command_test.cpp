// `txpager serve` and `txpager user` from the command line, and the real
// program: started, called, and stopped by a signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "server/command.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;

// What a maintainer needs from one in-process command: its exit status and what it put on the
// error stream. Normal output is collected in run() and dropped.
struct Result {
  int status;
  std::string err;
};

Result run(const std::vector<std::string>& words) {
  // The pointers borrow from words, which must stay unchanged until runCommandLine returns. The
  // first entry stands in for the program name, as in a real argv.
  std::vector<const char*> argv = {"txpager"};
  for (const auto& word : words) argv.push_back(word.c_str());
  std::ostringstream out, err;
  const int status = server::runCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, err.str()};
}

TEST(ServeCommand, Bad_serve_and_user_usage_is_one_line_and_status_2) {
  testbed::Scratch dir;
  // A port that is taken.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so bind picks a free one. The socket then listens, which keeps the port
  // occupied, and getsockname reads the number back for the busy case.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string busy = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // Laid out once here, so that only the refusals speak below.
  ASSERT_EQ(run({"user", "list", "--dir", dir.path()}).status, 0);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"serve", "--dir", dir.path(), "--listen", "nowhere"}, "ADDR:PORT"},
      {{"serve", "--dir", dir.path(), "--listen", "127.0.0.1:70000"}, "0 to 65535"},
      {{"serve", "--dir", dir.path(), "--listen", busy}, "cannot listen on " + busy},
      {{"serve", "--dir", dir.path(), "--channels", "0"}, "--channels"},
      {{"serve", "--channels", "many"}, "many"},
      {{"serve", "--dir", dir.path(), "--login-time", "0"}, "--login-time takes 1 to 3600"},
      {{"serve", "--dir", dir.path(), "--per-address", "0"}, "--per-address takes 1 to"},
      {{"user"}, ""},
      {{"user", "add"}, "NAME"},
      {{"user", "delete", "--dir", dir.path(), "nobody"}, "no account nobody"},
  };
  for (const auto& [words, says] : cases) {
    const Result result = run(words);
    EXPECT_EQ(result.status, 2) << words.back();
    // rfind with position 0 can match only at the very start, so this checks the prefix rather
    // than searching the whole message.
    EXPECT_EQ(result.err.rfind("txpager: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
  }
  // Held open until every case has run, since the busy case depends on the port still being taken.
  close(taken);
}

// Read from fd into text until it holds `wanted` or the wait runs out.
bool readUntil(int fd, std::string& text, std::string_view wanted,
               std::chrono::milliseconds limit = testbed::eventWait) {
  // The deadline is fixed once, so output that trickles in cannot stretch the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  // The search covers everything gathered so far, including earlier calls with the same text. If
  // wanted has already arrived, the call returns true without reading.
  while (text.find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop, where the deadline decides.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // End of stream or a read error ends the wait here; poll would go on reporting such a
    // descriptor as ready and the loop would spin until the deadline.
    if (n <= 0) return text.find(wanted) != std::string::npos;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// `txpager serve` with the words after it, its stderr in a pipe; killed and
// reaped if a test leaves it running.
struct ServeProgram {
  explicit ServeProgram(const std::vector<std::string>& words) {
    int ends[2];
    // Both ends close on exec, so the program keeps only the copy that dup2 makes as its stderr.
    // If the pipe fails, pid and log stay -1, which the tests catch by asserting that pid is
    // positive.
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    const std::string program = std::string(TXPAGER_BIN_DIR) + "/txpager";
    std::vector<char*> argv = {const_cast<char*>("txpager"), const_cast<char*>("serve")};
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      dup2(ends[1], STDERR_FILENO);
      execv(program.c_str(), argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and buffered output that the
      // child inherited from the test process.
      _exit(127);
    }
    // With the parent's write end closed, reading the log can reach end of file once the program
    // is gone.
    close(ends[1]);
    log = ends[0];
  }
  ~ServeProgram() {
    // The check matters beyond tidiness: kill with -1 would signal every process the user may
    // signal.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (log >= 0) close(log);
  }
  // Wait for the end; the wait status.
  int reap() {
    int status = -1;
    // Clearing pid after a successful wait keeps the destructor from killing a number the system
    // may have given to another process. The wait itself has no time limit.
    if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
    return status;
  }

  pid_t pid = -1;
  int log = -1;
};

TEST(ServeCommand, The_program_serves_a_guest_and_stops_cleanly_on_sigterm) {
  testbed::Scratch dir;
  ServeProgram serve({"--dir", dir.path(), "--listen", "127.0.0.1:0", "--channels", "2"});
  ASSERT_GT(serve.pid, 0);
  std::string said;
  ASSERT_TRUE(readUntil(serve.log, said, ", log in as guest\n")) << said;
  // The 6 skips the characters of "(port ", and atoi stops at the first non-digit, so "(port
  // 4021)" would give 4021.
  const int port = std::atoi(said.c_str() + said.find("(port ") + 6);
  // The sysop is told where callers can reach the board, and how.
  EXPECT_NE(said.find(" ready: telnet 127.0.0.1 " + std::to_string(port) + ", log in as guest\n"),
            std::string::npos)
      << said;

  const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string screen;
  ASSERT_TRUE(readUntil(caller, screen, "login: ")) << screen;
  // Agree to name the terminal and name it at once, then log on.
  const std::string hello =
      std::string("\xff\xfb\x18\xff\xfa\x18\x00", 7) + "ansi\xff\xf0guest\r\n";
  // The explicit length 7 used for hello keeps its zero byte, which would otherwise end the
  // string. With "ansi", the two closing bytes and the login line, 20 bytes go out in one write.
  ASSERT_EQ(write(caller, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  // Answer the character-set probe as a CP437 terminal: the cursor moved
  // two columns.
  ASSERT_TRUE(readUntil(caller, screen, "\x1b[6n")) << screen;
  ASSERT_EQ(write(caller, "\x1b[1;3R", 7), 7);
  ASSERT_TRUE(readUntil(caller, screen, "Choice: ")) << screen;

  kill(serve.pid, SIGTERM);
  EXPECT_TRUE(readUntil(caller, screen, "shutting down")) << screen;
  const int status = serve.reap();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The pipe keeps what was written before the exit, so the log can still be read after reaping.
  // The result is ignored because the checks below report a missing line.
  readUntil(serve.log, said, "shut down");
  EXPECT_NE(said.find("logon guest channel 0"), std::string::npos) << said;
  EXPECT_NE(said.find("shut down"), std::string::npos) << said;
  close(caller);
}

TEST(ServeCommand, Without_guests_the_ready_line_does_not_offer_the_guest_login) {
  testbed::Scratch dir;
  ServeProgram serve({"--dir", dir.path(), "--listen", "127.0.0.1:0", "--no-guests"});
  ASSERT_GT(serve.pid, 0);
  std::string said;
  ASSERT_TRUE(readUntil(serve.log, said, "ready: ")) << said;
  kill(serve.pid, SIGTERM);
  // The first wait may stop partway through the ready line. Reading on to the shutdown message
  // brings in the rest before the port is parsed and the log is searched for "guest".
  readUntil(serve.log, said, "shut down");
  const int port = std::atoi(said.c_str() + said.find("(port ") + 6);
  // The newline straight after the port proves that nothing follows it on the line.
  EXPECT_NE(said.find(" ready: telnet 127.0.0.1 " + std::to_string(port) + "\n"), std::string::npos)
      << said;
  EXPECT_EQ(said.find("guest"), std::string::npos) << said;
}

}  // namespace
