// A load tool for `txpager serve`: it starts the server on a scratch data
// directory, connects callers over loopback who log on as guests and page
// through a file at a steady rate, and reports the keystroke-to-screen
// latency and the server's CPU. It reports figures and judges none.
//
// Other callers can run beside the measured ones, each on a thread of their
// own so that they never hold up the measuring: callers idle in the pager,
// guests searching a large file for a word that is not in it (the search's
// MB/s is reported), guests flooding the server with page keys, guests who
// pause their output with Ctrl-S and stream keys behind it (the server's
// memory is reported during and after), and a sysop saving a catalogue entry
// once a second.
//
// With --transport ssh the measured callers call by SSH (libssh as the
// client, a guest with a PTY of 80x24 named "ansi"), with telnet,ssh each
// count is run both ways; the company calls by telnet. The bytes a page
// took on the wire are reported for either.
//
// With --floor the same callers call a poll loop that does nothing but
// answer each key with a page of the pager's size: the latency that any
// one-thread poll server has on this machine, to read the server's beside.
//
// The server runs on one of the processors the tool may use and the callers
// on the others, as callers on other machines would: a caller woken by the
// server's answer is otherwise often put on the server's own processor, and
// waits there until a server busy with searches gives it up (milliseconds).
// --share-cpus leaves both to the scheduler.
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The pager draws its status area last and turns line wrap back on at its
// end: the end of a page's output.
constexpr std::string_view pageDrawn = "\x1b[?7h";
// What the shipped message file says when a search found nothing.
constexpr std::string_view notFound = "Search text not found.";
// A word in none of the files searched.
constexpr std::string_view absentWord = "xyzzy";
// The sysop who saves entries, and the entry saved.
constexpr const char* sysopName = "loadsysop";
constexpr const char* sysopPassword = "a long pass phrase for the load tool";
constexpr const char* savedPath = "texts/saved.txt";

// What the data directory holds besides the shipped defaults.
struct Setup {
  int budget = 0;          // the search budget (option 4); 0 keeps the shipped one
  std::string searchFile;  // catalogued as big.txt when set
  int entries = 0;         // catalogue entries added, texts/fileNNNNN.txt
  bool sysop = false;      // an account that may keep the catalogue
  std::vector<std::string> serveOptions;
};

// Run a command of txpager on the data directory; its output.
std::string runTxpager(const std::string& program, const std::string& arguments) {
  const std::string command = "'" + program + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

// The catalogue's entry numbers by path, as the menu numbers them.
std::map<std::string, int> entryNumbers(const std::string& program, const std::string& dir) {
  std::map<std::string, int> numbers;
  std::istringstream lines(runTxpager(program, "catalogue list --dir '" + dir + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int number = 0;
    std::string path;
    if (fields >> number >> path) numbers[path] = number;
  }
  return numbers;
}

// Lay out the shipped defaults in dir and add what the setup asks for.
void prepare(const std::string& program, const testbed::Scratch& dir, const Setup& setup) {
  const std::string d = "--dir '" + dir.path() + "'";
  runTxpager(program, "catalogue list " + d);
  if (setup.budget > 0) {
    std::string messages = dir.read("txpager2.mcv");
    const std::size_t at = messages.find("\n4  {");
    const std::size_t close = messages.find('}', at);
    if (at == std::string::npos || close == std::string::npos)
      throw std::runtime_error("no option 4 in the shipped message file");
    messages.replace(at + 4, close - at - 3, "{" + std::to_string(setup.budget) + "}");
    dir.write("txpager2.mcv", messages);
  }
  if (!setup.searchFile.empty()) {
    fs::create_symlink(fs::absolute(setup.searchFile), fs::path(dir.path()) / "big.txt");
    runTxpager(program, "catalogue add big.txt 'A large file to search' " + d);
  }
  if (setup.entries > 0) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < setup.entries; ++i) {
      char path[40];
      std::snprintf(path, sizeof path, "texts/file%05d.txt", i);
      entries.emplace_back(path, "Text file number " + std::to_string(i) + " of the library");
    }
    testbed::writeCatalogue(dir, entries);
  }
  if (setup.sysop) {
    dir.write(savedPath, "A file the sysop catalogues again and again.\n");
    runTxpager(program, "user add " + std::string(sysopName) + " --privileged " + d + " <<'EOF'\n" +
                            sysopPassword + "\nEOF\n");
  }
}

// Resident memory of a process in KiB (VmRSS), 0 when it cannot be read.
long residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Bytes of a page the floor sends for a key: about what the pager sends for
// a page forward on an 80x24 screen.
constexpr std::size_t floorPageBytes = 1400;

// The floor's server: one poll loop over a listening socket. A caller gets
// the login prompt, the host menu after its first line, a page after its
// second, and a page for every key after that. It runs until killed.
[[noreturn]] void serveFloor(int listener) {
  struct Line {
    int fd;
    int lines = 0;
    std::string out;
  };
  std::string page;
  while (page.size() + 82 < floorPageBytes) page += std::string(78, 'x') + "\r\n";
  page += std::string(floorPageBytes - page.size() - pageDrawn.size(), '.');
  page += pageDrawn;
  std::vector<Line> lines;
  std::vector<pollfd> ready;
  for (;;) {
    ready.assign(1, {listener, POLLIN, 0});
    for (const Line& l : lines)
      ready.push_back({l.fd, static_cast<short>(POLLIN | (l.out.empty() ? 0 : POLLOUT)), 0});
    if (poll(ready.data(), ready.size(), -1) < 0) continue;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Line& l = lines[i];
      if (ready[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        const ssize_t n = recv(l.fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          close(l.fd);
          l.fd = -1;
          continue;
        }
        for (ssize_t k = 0; k < n; ++k) {
          const char c = buffer[k];
          if (c == '\r' || c == '\n' || c == '\0') {
            if (c == '\r' && ++l.lines <= 2) l.out += l.lines == 1 ? "\r\nChoice: " : page;
          } else if (l.lines >= 2) {
            l.out += page;
          }
        }
      }
      if (!l.out.empty()) {
        const ssize_t n = send(l.fd, l.out.data(), l.out.size(), MSG_NOSIGNAL);
        if (n > 0) l.out.erase(0, static_cast<std::size_t>(n));
      }
    }
    std::erase_if(lines, [](const Line& l) { return l.fd < 0; });
    if (ready[0].revents & POLLIN) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        lines.push_back({fd, 0, "\r\nlogin: "});
      }
    }
  }
}

// The processors of the server and of the callers, when they are kept apart.
struct CpuSplit {
  bool apart = false;
  cpu_set_t server{};
  cpu_set_t callers{};
};
CpuSplit cpuSplit;

// Give the server the last processor the tool may use and the callers the
// rest; with only one, both stay on it.
void splitCpus() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) last = cpu;
  cpuSplit.callers = allowed;
  CPU_CLR(last, &cpuSplit.callers);
  CPU_ZERO(&cpuSplit.server);
  CPU_SET(last, &cpuSplit.server);
  if (sched_setaffinity(0, sizeof cpuSplit.callers, &cpuSplit.callers) == 0) cpuSplit.apart = true;
}

// In the server's child process, before it becomes the server.
void keepToServerCpu() {
  if (cpuSplit.apart) sched_setaffinity(0, sizeof cpuSplit.server, &cpuSplit.server);
}

// The server under load: a child process on a scratch data directory, or
// the floor's poll loop.
class ServerProcess {
 public:
  // The floor in a child process, on a free loopback port.
  ServerProcess() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1024) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error(std::string("cannot listen for the floor: ") + std::strerror(errno));
    port_ = ntohs(address.sin_port);
    int out[2];
    if (pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      keepToServerCpu();
      serveFloor(listener);
    }
    close(listener);
    close(out[1]);
    log_ = out[0];
  }

  ServerProcess(const std::string& program, int channels, const Setup& setup) {
    dir_ = dir.path();
    prepare(program, dir, setup);
    entries_ = entryNumbers(program, dir_);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      keepToServerCpu();
      dup2(out[1], STDERR_FILENO);
      const std::string count = std::to_string(channels);
      // Every caller calls from 127.0.0.1 and they log on at once.
      std::vector<std::string> words = {"txpager",    "serve",       "--dir",         dir_,
                                        "--listen",   "127.0.0.1:0", "--ssh",         "127.0.0.1:0",
                                        "--channels", count,         "--per-address", count};
      words.insert(words.end(), setup.serveOptions.begin(), setup.serveOptions.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    log_ = out[0];
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    std::string text;
    while (port_ == 0 && Clock::now() < give_up) {
      pollfd ready{log_, POLLIN, 0};
      if (poll(&ready, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(log_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      const std::size_t at = text.find("(port ");
      const std::size_t ssh = text.find("SSH on ");
      const std::size_t sshAt = ssh == std::string::npos ? ssh : text.find("(port ", ssh);
      if (at != std::string::npos && sshAt != std::string::npos) {
        port_ = std::atoi(text.c_str() + at + 6);
        sshPort_ = std::atoi(text.c_str() + sshAt + 6);
      }
    }
    fcntl(log_, F_SETFL, O_NONBLOCK);
    if (port_ == 0) throw std::runtime_error("the server did not start: " + text);
  }

  ~ServerProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(log_);
  }

  int port() const { return port_; }
  // The SSH port; 0 for the floor, which speaks telnet only.
  int sshPort() const { return sshPort_; }
  pid_t pid() const { return pid_; }
  // The number the catalogue menu gives a path, 0 when it has none.
  int entryOf(const std::string& path) const {
    const auto found = entries_.find(path);
    return found == entries_.end() ? 0 : found->second;
  }
  int logFd() const { return log_; }

  // Read the server's log so that it never blocks on a full pipe.
  void drainLog() {
    char buffer[4096];
    while (read(log_, buffer, sizeof buffer) > 0) {
    }
  }

  // CPU seconds the server used so far (user and system).
  double cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::stoull(field);
      if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  testbed::Scratch dir;
  std::string dir_;
  std::map<std::string, int> entries_;
  pid_t pid_ = -1;
  int log_ = -1;
  int port_ = 0;
  int sshPort_ = 0;
};

// What a caller does once it is on.
enum class Role {
  pager,     // pages forward and back, one key at a time; measured
  idle,      // sits in the pager
  searcher,  // searches the large file for a word it lacks, again and again
  flooder,   // streams page keys as fast as the server takes them
  pauser,    // pauses its output with Ctrl-S, then streams line keys
  saver,     // a sysop who saves a catalogue entry once a second
};

// One caller: a telnet client that logs on, opens a file and does what its
// role says.
class Caller {
 public:
  enum class Phase { login, password, menu, opening, ready, gone };

  // A guest by SSH: connected, logged on and given a shell on a PTY here (the
  // server runs in its own process), then read and written without waiting.
  // The host key is not checked: the server is the run's own, on loopback.
  Caller(int sshPort, int entry) : role_(Role::pager), entry_(entry) {
    session_ = ssh_new();
    const unsigned int port = static_cast<unsigned int>(sshPort);
    bool no = false;
    ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session_, SSH_OPTIONS_USER, "guest");
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    if (ssh_connect(session_) != SSH_OK || ssh_userauth_none(session_, nullptr) != SSH_AUTH_SUCCESS)
      throw std::runtime_error(std::string("ssh: ") + ssh_get_error(session_));
    channel_ = ssh_channel_new(session_);
    if (!channel_ || ssh_channel_open_session(channel_) != SSH_OK ||
        ssh_channel_request_pty_size(channel_, "ansi", 80, 24) != SSH_OK ||
        ssh_channel_request_shell(channel_) != SSH_OK)
      throw std::runtime_error(std::string("ssh: ") + ssh_get_error(session_));
    ssh_set_counters(session_, &wire_, nullptr);
    ssh_set_blocking(session_, 0);
    fd_ = ssh_get_fd(session_);
    phase_ = Phase::menu;
  }

  Caller(int port, Role role, int entry) : role_(role), entry_(entry) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    const int yes = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    telnet_ = telnet_init(options, &Caller::onEvent, 0, this);
  }
  ~Caller() {
    if (session_) {
      ssh_disconnect(session_);
      ssh_free(session_);
      return;
    }
    telnet_free(telnet_);
    close(fd_);
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  int fd() const { return fd_; }
  Role role() const { return role_; }
  // Bytes that came on the wire (for SSH with the encryption), and pages.
  std::uint64_t wireBytes() const { return session_ ? wire_.in_bytes : received_; }
  std::size_t pages() const { return pages_; }
  Phase phase() const { return phase_; }
  bool waiting() const { return waiting_; }
  // Searches done and their times in seconds; saves done.
  const std::vector<double>& searches() const { return searches_; }
  int saves() const { return saves_; }
  // True while the caller has keys to push at the server.
  bool pushing() const {
    return phase_ == Phase::ready &&
           (role_ == Role::flooder || (role_ == Role::pauser && pushed_ < pushLimit_));
  }
  void setPushLimit(std::size_t bytes) { pushLimit_ = bytes; }

  // Send the next paging key; the time it went is kept.
  void pressKey(Clock::time_point now) {
    const char key = forward_ ? '3' : '9';
    forward_ = !forward_;
    sentAt_ = now;
    waiting_ = true;
    tail_.clear();
    sendKeys(&key, 1);
  }

  // What the role does now: a new search, a save that is due, keys pushed
  // while the socket takes them.
  void act(Clock::time_point now) {
    if (phase_ != Phase::ready) return;
    if (role_ == Role::searcher && !waiting_) {
      const std::string line = "/" + std::string(absentWord) + "\r";
      sentAt_ = now;
      waiting_ = true;
      tail_.clear();
      sendKeys(line.data(), line.size());
    } else if (role_ == Role::saver && !waiting_ && atPrompt_ && now >= nextSave_) {
      const std::string lines = "1\r" + std::string(savedPath) + "\rSaved by the load tool, " +
                                std::to_string(saves_ + 1) + "\r";
      sentAt_ = now;
      waiting_ = true;
      atPrompt_ = false;
      nextSave_ = now + std::chrono::seconds(1);
      tail_.clear();
      sendKeys(lines.data(), lines.size());
    } else if (pushing()) {
      push();
    }
  }

  // Read what came; returns the latency when a page finished arriving.
  std::optional<double> readSome(Clock::time_point now) {
    char buffer[65536];
    std::optional<double> latency;
    for (;;) {
      ssize_t n = 0;
      if (session_) {
        n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
        if (n > 0) seen(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) ssh_blocking_flush(session_, 0);
        if (n == SSH_EOF || n == SSH_ERROR) phase_ = Phase::gone;
        if (n <= 0) return latency;
      } else {
        n = recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
          received_ += static_cast<std::size_t>(n);
          telnet_recv(telnet_, buffer, static_cast<std::size_t>(n));
        }
      }
      if (n > 0) {
        if (pageFinished_) {
          pageFinished_ = false;
          if (role_ == Role::pager && waiting_) {
            waiting_ = false;
            ++pages_;
            latency = std::chrono::duration<double, std::milli>(now - sentAt_).count();
          }
        }
        if (searchEnded_) {
          searchEnded_ = false;
          waiting_ = false;
          searches_.push_back(std::chrono::duration<double>(now - sentAt_).count());
        }
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) phase_ = Phase::gone;
      return latency;
    }
  }

 private:
  static constexpr telnet_telopt_t options[] = {{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
                                                {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
                                                {-1, 0, 0}};

  // Keys for the server, by telnet or SSH (a few bytes: the connection
  // takes them at once).
  void sendKeys(const char* keys, std::size_t size) {
    if (session_) {
      ssh_channel_write(channel_, keys, static_cast<uint32_t>(size));
    } else {
      telnet_send(telnet_, keys, size);
    }
  }

  static void onEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<Caller*>(self)->handle(*event);
  }

  void handle(telnet_event_t& event) {
    switch (event.type) {
      case TELNET_EV_SEND: {
        // Keys and answers are a few bytes: the socket takes them at once.
        // A flood's keys go out in push(), which keeps what does not fit.
        if (!out_.empty() || pushingNow_) {
          out_.append(event.data.buffer, event.data.size);
          break;
        }
        [[maybe_unused]] ssize_t n = send(fd_, event.data.buffer, event.data.size, MSG_NOSIGNAL);
        break;
      }
      case TELNET_EV_DO:
        if (event.neg.telopt == TELNET_TELOPT_NAWS) {
          const char size[4] = {0, 80, 0, 24};
          telnet_begin_sb(telnet_, TELNET_TELOPT_NAWS);
          telnet_send(telnet_, size, sizeof size);
          telnet_finish_sb(telnet_);
        }
        break;
      case TELNET_EV_TTYPE:
        if (event.ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, "ansi");
        break;
      case TELNET_EV_DATA:
        seen(std::string_view(event.data.buffer, event.data.size));
        break;
      default:
        break;
    }
  }

  // Keys for a flood, as many as the socket takes now.
  void push() {
    if (out_.empty()) {
      const bool first = role_ == Role::pauser && pushed_ == 0;
      std::string keys = first ? "\x13" : "";
      const char* pair = role_ == Role::pauser ? "28" : "39";
      while (keys.size() < 16384) keys += pair;
      pushingNow_ = true;
      telnet_send(telnet_, keys.data(), keys.size());
      pushingNow_ = false;
    }
    while (!out_.empty()) {
      const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return;
      pushed_ += static_cast<std::size_t>(n);
      out_.erase(0, static_cast<std::size_t>(n));
    }
  }

  // Follow the way to the pager by what the screen shows.
  void seen(std::string_view data) {
    tail_.append(data);
    auto found = [&](std::string_view text) { return tail_.find(text) != std::string::npos; };
    // Asked where the cursor is after the character-set probe: a CP437
    // terminal, which shows its two bytes as two characters.
    if (const std::size_t at = tail_.find("\x1b[6n"); at != std::string::npos) {
      tail_.erase(0, at + 4);
      sendKeys("\x1b[1;3R", 7);
    }
    // Asked after all (an SSH caller read too late for the probe): CP437.
    if (const std::size_t at = tail_.find("[Y/n] "); at != std::string::npos) {
      tail_.erase(0, at + 6);
      sendKeys("n", 1);
    }
    switch (phase_) {
      case Phase::login:
        if (found("login: ")) {
          tail_.clear();
          if (role_ == Role::saver) {
            phase_ = Phase::password;
            const std::string name = std::string(sysopName) + "\r\n";
            sendKeys(name.data(), name.size());
          } else {
            phase_ = Phase::menu;
            sendKeys("guest\r\n", 7);
          }
        }
        break;
      case Phase::password:
        if (found("password: ")) {
          tail_.clear();
          phase_ = Phase::menu;
          const std::string line = std::string(sysopPassword) + "\r\n";
          sendKeys(line.data(), line.size());
        }
        break;
      case Phase::menu:
        if (found("Choice: ")) {
          tail_.clear();
          if (role_ == Role::saver) {
            phase_ = Phase::ready;
            sendKeys("1 s\r\n", 5);
          } else {
            phase_ = Phase::opening;
            const std::string line = "1 " + std::to_string(entry_) + "\r\n";
            sendKeys(line.data(), line.size());
          }
        }
        break;
      case Phase::opening:
        if (found(pageDrawn)) {
          tail_.clear();
          phase_ = Phase::ready;
        }
        break;
      case Phase::ready:
        if (role_ == Role::pager && found(pageDrawn)) {
          pageFinished_ = true;
          tail_.clear();
        } else if (role_ == Role::searcher && waiting_ && found(notFound)) {
          searchEnded_ = true;
          tail_.clear();
        } else if (role_ == Role::saver && found("Your choice: ")) {
          if (waiting_ && found("Saved: ")) {
            waiting_ = false;
            ++saves_;
          }
          atPrompt_ = !waiting_;
          tail_.clear();
        }
        break;
      case Phase::gone:
        break;
    }
    if (tail_.size() > 256) tail_.erase(0, tail_.size() - 64);
  }

  Role role_;
  int entry_;
  int fd_ = -1;
  telnet_t* telnet_ = nullptr;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  ssh_counter_struct wire_{};
  std::uint64_t received_ = 0;
  std::size_t pages_ = 0;
  Phase phase_ = Phase::login;
  std::string tail_;
  std::string out_;  // a flood's bytes the socket has not taken yet
  bool pushingNow_ = false;
  std::size_t pushed_ = 0;
  std::size_t pushLimit_ = 0;
  bool forward_ = true;
  bool waiting_ = false;
  bool pageFinished_ = false;
  bool searchEnded_ = false;
  bool atPrompt_ = false;
  int saves_ = 0;
  std::vector<double> searches_;
  Clock::time_point sentAt_{};
  Clock::time_point nextSave_{};
};

using Callers = std::vector<std::unique_ptr<Caller>>;

struct Figures {
  std::string label;
  int callers = 0;
  int paging = 0;
  std::size_t keys = 0;
  std::size_t late = 0;
  double seconds = 0;
  double p50 = 0, p99 = 0, worst = 0;
  double cpuPaging = 0;  // percent of one core
  double cpuIdle = 0;
  int searches = 0;
  double searchMBs = 0;  // median of the searches done
  double firstSearch = 0;
  int saves = 0;
  long rssPeakKib = 0;
  long rssAfterKib = 0;
  std::string transport = "telnet";
  double bytesPerPage = 0;  // on the wire, for the measured callers
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

// Serve the callers' sockets until `until` or until `stop` is set; keys go
// out every `period` per pager while `paging` is set, and every other role
// acts. Latencies are added to `latencies`.
void runFor(Callers& callers, ServerProcess* server, Clock::time_point until, bool paging,
            Clock::duration period, std::vector<Clock::time_point>& due,
            std::vector<double>* latencies, Figures& figures,
            const std::atomic<bool>* stop = nullptr) {
  std::vector<pollfd> ready(callers.size() + 1);
  due.resize(callers.size(), Clock::now());
  for (;;) {
    const auto now = Clock::now();
    if (now >= until || (stop && stop->load())) return;
    auto next = std::min(until, now + std::chrono::milliseconds(stop ? 5 : 1000));
    bool pushing = false;
    for (std::size_t i = 0; i < callers.size(); ++i) {
      Caller& c = *callers[i];
      if (c.phase() != Caller::Phase::ready) continue;
      if (c.role() != Role::pager) {
        // The company acts on its own thread only, once the measuring starts.
        if (stop) c.act(now);
        pushing = pushing || c.pushing();
        continue;
      }
      if (!paging) continue;
      if (due[i] <= now) {
        if (c.waiting()) {
          // The last page has not arrived: this key is late.
          ++figures.late;
          due[i] += period;
          continue;
        }
        c.pressKey(now);
        ++figures.keys;
        due[i] += period;
      }
      next = std::min(next, due[i]);
    }
    for (std::size_t i = 0; i < callers.size(); ++i) {
      const short events = callers[i]->pushing() ? POLLIN | POLLOUT : POLLIN;
      ready[i] = {callers[i]->fd(), events, 0};
    }
    ready[callers.size()] = {server ? server->logFd() : -1, POLLIN, 0};
    // To the microsecond: a wait rounded up to the millisecond sends the keys
    // of every caller due within it at once.
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now());
    if (pushing) wait = std::min<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(1));
    wait = std::max(wait, std::chrono::nanoseconds(0));
    const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                           static_cast<long>(wait.count() % 1'000'000'000)};
    ppoll(ready.data(), ready.size(), &timeout, nullptr);
    const auto got = Clock::now();
    for (std::size_t i = 0; i < callers.size(); ++i) {
      if ((ready[i].revents & ~POLLOUT) == 0) continue;
      const auto latency = callers[i]->readSome(got);
      if (latency && latencies) latencies->push_back(*latency);
    }
    if (server && ready[callers.size()].revents) server->drainLog();
  }
}

// Bring callers to their place: the pager, or the maintenance menu.
void setUp(Callers& callers, ServerProcess& server, Figures& figures) {
  std::vector<Clock::time_point> due;
  const auto setUpBy = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < setUpBy) {
    runFor(callers, &server, Clock::now() + std::chrono::milliseconds(50), false,
           Clock::duration(0), due, nullptr, figures);
    const auto on = std::count_if(callers.begin(), callers.end(),
                                  [](const auto& c) { return c->phase() == Caller::Phase::ready; });
    if (on == static_cast<long>(callers.size())) return;
  }
  int phases[6] = {};
  for (const auto& c : callers) ++phases[static_cast<int>(c->phase())];
  std::fprintf(stderr,
               "txpager_load: not in place: %d at login, %d at the password, %d at the menu, %d "
               "opening, %d gone\n",
               phases[0], phases[1], phases[2], phases[3], phases[5]);
}

// What runs beside the measured callers.
struct Company {
  int idle = 0;
  int searchers = 0;
  int flooders = 0;
  int pausers = 0;
  std::size_t pauseBytes = 10 << 20;
  bool saver = false;
  std::string label() const {
    std::string text;
    auto add = [&](int n, const char* what) {
      if (n == 0) return;
      if (!text.empty()) text += ", ";
      text += std::to_string(n) + " " + what;
    };
    add(idle, "idle");
    add(searchers, "searching");
    add(flooders, "flooding");
    add(pausers, "paused and typing");
    if (saver) add(1, "sysop saving once a second");
    return text.empty() ? "alone" : text;
  }
};

// One run: start a server, bring every caller to its place, let them sit
// idle for a moment, then page at the rate for the given time while the
// company does its part on a thread of its own.
Figures measure(const std::string& program, bool floor, const Setup& setup, const Company& company,
                int count, double rate, double seconds, const std::string& pagedPath,
                bool ssh = false) {
  const int others = company.idle + company.searchers + company.flooders + company.pausers +
                     (company.saver ? 1 : 0);
  std::unique_ptr<ServerProcess> started =
      floor ? std::make_unique<ServerProcess>()
            : std::make_unique<ServerProcess>(program, std::max(64, count + others + 8), setup);
  ServerProcess& server = *started;
  // The floor answers any entry.
  const int paged = floor ? 1 : server.entryOf(pagedPath);
  const int searched = server.entryOf("big.txt");
  if (paged == 0) throw std::runtime_error(pagedPath + " is not in the catalogue");
  if (company.searchers > 0 && searched == 0)
    throw std::runtime_error("searchers need --search-mib");
  Figures figures;
  figures.label = floor ? "the poll echo floor" : company.label();
  figures.callers = count;
  Callers callers, company_;
  if (ssh && server.sshPort() == 0) throw std::runtime_error("the floor speaks no SSH");
  figures.transport = ssh ? "ssh" : "telnet";
  for (int i = 0; i < count; ++i) {
    callers.push_back(ssh ? std::make_unique<Caller>(server.sshPort(), paged)
                          : std::make_unique<Caller>(server.port(), Role::pager, paged));
  }
  auto join = [&](int n, Role role, int entry) {
    for (int i = 0; i < n; ++i)
      company_.push_back(std::make_unique<Caller>(server.port(), role, entry));
  };
  join(company.idle, Role::idle, paged);
  join(company.flooders, Role::flooder, paged);
  join(company.pausers, Role::pauser, paged);
  join(company.searchers, Role::searcher, searched);
  join(company.saver ? 1 : 0, Role::saver, 0);
  for (auto& c : company_) c->setPushLimit(company.pauseBytes);
  setUp(company_, server, figures);
  setUp(callers, server, figures);
  figures.paging =
      static_cast<int>(std::count_if(callers.begin(), callers.end(), [](const auto& c) {
        return c->phase() == Caller::Phase::ready;
      }));

  // Everyone in place and nobody typing: the server should sleep.
  std::vector<Clock::time_point> due(callers.size());
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const double idleStart = server.cpuSeconds();
  const auto idleFrom = Clock::now();
  runFor(callers, &server, idleFrom + std::chrono::seconds(2), false, period, due, nullptr,
         figures);
  figures.cpuIdle = 100.0 * (server.cpuSeconds() - idleStart) /
                    std::chrono::duration<double>(Clock::now() - idleFrom).count();

  // The company starts; a steady rate of keys, each caller starting at its
  // own moment of the period.
  std::atomic<bool> stop{false};
  Figures ignored;
  std::thread beside([&] {
    std::vector<Clock::time_point> none;
    runFor(company_, nullptr, Clock::time_point::max(), false, period, none, nullptr, ignored,
           &stop);
  });
  std::mt19937 random(7);
  std::uniform_real_distribution<double> phase(0, 1);
  const auto start = Clock::now();
  for (auto& d : due)
    d = start + std::chrono::duration_cast<Clock::duration>(period * phase(random));
  std::vector<double> latencies;
  std::uint64_t bytesBefore = 0;
  std::size_t pagesBefore = 0;
  for (const auto& c : callers) {
    bytesBefore += c->wireBytes();
    pagesBefore += c->pages();
  }
  const double cpuStart = server.cpuSeconds();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    runFor(callers, &server, std::min(end, Clock::now() + std::chrono::milliseconds(250)), true,
           period, due, &latencies, figures);
    figures.rssPeakKib = std::max(figures.rssPeakKib, residentKib(server.pid()));
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.cpuPaging = 100.0 * (server.cpuSeconds() - cpuStart) / figures.seconds;
  std::uint64_t bytesAfter = 0;
  std::size_t pagesAfter = 0;
  for (const auto& c : callers) {
    bytesAfter += c->wireBytes();
    pagesAfter += c->pages();
  }
  if (pagesAfter > pagesBefore)
    figures.bytesPerPage = static_cast<double>(bytesAfter - bytesBefore) /
                           static_cast<double>(pagesAfter - pagesBefore);
  stop = true;
  beside.join();
  figures.p50 = percentile(latencies, 0.50);
  figures.p99 = percentile(latencies, 0.99);
  figures.worst = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  std::vector<double> rates;
  const double searchedBytes =
      setup.searchFile.empty() ? 0 : static_cast<double>(fs::file_size(setup.searchFile));
  for (const auto& c : company_) {
    figures.saves += c->saves();
    for (double t : c->searches()) {
      if (figures.searches++ == 0) figures.firstSearch = t;
      rates.push_back(searchedBytes / t / 1e6);
    }
  }
  figures.searchMBs = percentile(rates, 0.5);

  // Everyone hangs up: what the server keeps afterwards.
  company_.clear();
  callers.clear();
  const auto settled = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < settled) {
    server.drainLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  figures.rssAfterKib = residentKib(server.pid());
  return figures;
}

// A text file of `mib` MiB of lines of common words, without absentWord.
std::string writeSearchFile(const testbed::Scratch& scratch, int mib) {
  static const char* const words[] = {"the",   "board", "of",    "text",  "files", "caller",
                                      "reads", "and",   "pages", "down",  "next",  "line",
                                      "menu",  "sysop", "modem", "night", "door",  "game",
                                      "area",  "queue", "node",  "LINE",  "Text",  "Every"};
  const std::string path = scratch.path() + "/big.txt";
  std::mt19937 random(1987);
  std::string block;
  while (block.size() < (1 << 20)) {
    std::string line;
    const std::size_t width = 40 + random() % 40;
    while (line.size() < width) {
      if (!line.empty()) line += ' ';
      line += words[random() % std::size(words)];
    }
    line.resize(width);
    block += line + "\n";
  }
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < mib; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // On the disk before anyone searches it: the kernel's write-back of a
  // fresh gigabyte would otherwise run beside the measured callers.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return path;
}

// grep -F -i -c for the absent word through the same file: MB/s.
double grepMBs(const std::string& path) {
  const auto start = Clock::now();
  const std::string command = "grep -F -i -c " + std::string(absentWord) + " '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  char buffer[256];
  while (fread(buffer, 1, sizeof buffer, pipe) > 0) {
  }
  pclose(pipe);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(fs::file_size(path)) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "txpager").string();
  std::vector<int> counts = {1, 50, 200};
  double rate = 2;
  double seconds = 10;
  std::string pagedPath = "samples/handbook.txt";
  Setup setup;
  Company company;
  int searchMib = 0;
  bool grep = false;
  double pauseMib = 10;
  double slice = 0;
  bool floor = false;
  bool markdown = false;
  bool shareCpus = false;
  std::vector<std::string> transports = {"telnet"};
  CLI::App app(
      "Callers over loopback paging through a file on txpager serve; reports latency and CPU.",
      "txpager_load");
  app.add_option("--txpager", program, "the txpager program")->capture_default_str();
  app.add_option("--callers", counts, "caller counts, one run each")
      ->delimiter(',')
      ->capture_default_str();
  app.add_option("--rate", rate, "keys a second per caller")
      ->check(CLI::Range(0.1, 100.0))
      ->capture_default_str();
  app.add_option("--seconds", seconds, "how long each run pages")
      ->check(CLI::Range(1.0, 600.0))
      ->capture_default_str();
  app.add_option("--file", pagedPath, "catalogued file the callers page through")
      ->capture_default_str();
  app.add_option("--idle", company.idle, "callers idle in the pager beside them");
  app.add_option("--searchers", company.searchers, "guests searching the large file beside them");
  app.add_option("--search-mib", searchMib, "size of the large file searched, MiB");
  app.add_option("--budget", setup.budget, "the search budget (option 4)")
      ->check(CLI::Range(512, 16384));
  app.add_flag("--grep", grep, "also time grep -F -i -c through the large file");
  app.add_option("--flooders", company.flooders, "guests streaming page keys beside them");
  app.add_option("--pausers", company.pausers,
                 "guests who press Ctrl-S and then stream line keys beside them");
  app.add_option("--pause-mib", pauseMib, "MiB of keys each of them streams")
      ->capture_default_str();
  app.add_flag("--saver", company.saver, "a sysop saving a catalogue entry once a second");
  app.add_option("--entries", setup.entries, "catalogue entries added to the shipped ones");
  app.add_option("--cycle-slice", slice, "serve --cycle-slice MS");
  app.add_flag("--floor", floor,
               "call a bare poll loop that answers each key with a page, not txpager");
  app.add_flag("--share-cpus", shareCpus,
               "let the server and the callers run on any processor, not apart");
  app.add_flag("--markdown", markdown, "print the figures as a Markdown table");
  app.add_option("--transport", transports,
                 "how the measured callers call: telnet, ssh, or telnet,ssh for a run of each")
      ->delimiter(',')
      ->check(CLI::IsMember({"telnet", "ssh"}))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  signal(SIGPIPE, SIG_IGN);
  if (!shareCpus) splitCpus();
  company.pauseBytes = static_cast<std::size_t>(pauseMib * (1 << 20));
  setup.sysop = company.saver;
  if (slice > 0) setup.serveOptions = {"--cycle-slice", std::to_string(slice)};

  testbed::Scratch scratch;
  if (searchMib > 0) setup.searchFile = writeSearchFile(scratch, searchMib);
  if (grep && !setup.searchFile.empty())
    std::printf("grep -F -i -c through %d MiB: %.0f MB/s\n", searchMib, grepMBs(setup.searchFile));

  if (markdown) {
    std::printf(
        "| by | callers | paging | keys | keys/s | late | p50 ms | p99 ms | max ms | cpu %% | idle "
        "cpu%% | bytes/page | searches | search MB/s | saves | RSS KiB | after | beside |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  } else {
    std::printf("%6s %7s %6s %7s %7s %5s %7s %7s %7s %6s %6s %10s %6s %8s %5s %8s %8s  %s\n", "by",
                "callers", "paging", "keys", "keys/s", "late", "p50 ms", "p99 ms", "max ms",
                "cpu %", "idle%", "bytes/page", "search", "MB/s", "saves", "RSS KiB", "after",
                "beside");
  }
  for (int count : counts) {
    for (const std::string& transport : transports) {
      try {
        const Figures f = measure(program, floor, setup, company, count, rate, seconds, pagedPath,
                                  transport == "ssh");
        std::printf(markdown ? "| %s | %d | %d | %zu | %.1f | %zu | %.2f | %.2f | %.2f | %.1f | "
                               "%.2f | %.0f | %d | %.0f | %d | %ld | %ld | %s |\n"
                             : "%6s %7d %6d %7zu %7.1f %5zu %7.2f %7.2f %7.2f %6.1f %6.2f %10.0f "
                               "%6d %8.0f %5d %8ld %8ld  %s\n",
                    f.transport.c_str(), f.callers, f.paging, f.keys,
                    f.seconds > 0 ? static_cast<double>(f.keys) / f.seconds : 0.0, f.late, f.p50,
                    f.p99, f.worst, f.cpuPaging, f.cpuIdle, f.bytesPerPage, f.searches, f.searchMBs,
                    f.saves, f.rssPeakKib, f.rssAfterKib, f.label.c_str());
        std::fflush(stdout);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "txpager_load: %d callers by %s: %s\n", count, transport.c_str(),
                     error.what());
        return 1;
      }
    }
  }
  return 0;
}
