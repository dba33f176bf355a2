// A load tool for `txpager serve`: it starts the server on a scratch data
// directory, connects callers over loopback who log on as guests and page
// through a file at a steady rate, and reports the keystroke-to-screen
// latency and the server's CPU. It reports figures and judges none.
//
// With --floor the same callers call a poll loop that does nothing but
// answer each key with a page of the pager's size: the latency that any
// one-thread poll server has on this machine, to read the server's beside.
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The pager draws its status area last and turns line wrap back on at its
// end: the end of a page's output.
constexpr std::string_view pageDrawn = "\x1b[?7h";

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
    if (pid_ == 0) serveFloor(listener);
    close(listener);
    close(out[1]);
    log_ = out[0];
  }

  ServerProcess(const std::string& program, int channels) {
    char folder[] = "/tmp/txpager-load-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("cannot make a scratch directory");
    dir_ = folder;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDERR_FILENO);
      const std::string count = std::to_string(channels);
      // Every caller calls from 127.0.0.1 and they log on at once.
      execl(program.c_str(), "txpager", "serve", "--dir", dir_.c_str(), "--listen", "127.0.0.1:0",
            "--channels", count.c_str(), "--per-address", count.c_str(),
            static_cast<char*>(nullptr));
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
      if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + 6);
    }
    fcntl(log_, F_SETFL, O_NONBLOCK);
    if (port_ == 0) throw std::runtime_error("the server did not start: " + text);
  }

  ~ServerProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(log_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  int port() const { return port_; }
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
  std::string dir_;
  pid_t pid_ = -1;
  int log_ = -1;
  int port_ = 0;
};

// One caller: a telnet client that logs on as a guest, opens a file and
// pages forward and back, one key at a time.
class Caller {
 public:
  enum class Phase { login, menu, opening, paging, gone };

  Caller(int port, int entry) : entry_(entry) {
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
    telnet_free(telnet_);
    close(fd_);
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  int fd() const { return fd_; }
  Phase phase() const { return phase_; }
  bool waiting() const { return waiting_; }

  // Send the next paging key; the time it went is kept.
  void pressKey(Clock::time_point now) {
    const char key = forward_ ? '3' : '9';
    forward_ = !forward_;
    sentAt_ = now;
    waiting_ = true;
    tail_.clear();
    telnet_send(telnet_, &key, 1);
  }

  // Read what came; returns the latency when a page finished arriving.
  std::optional<double> readSome(Clock::time_point now) {
    char buffer[65536];
    std::optional<double> latency;
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        telnet_recv(telnet_, buffer, static_cast<std::size_t>(n));
        if (pageFinished_) {
          pageFinished_ = false;
          if (phase_ == Phase::paging && waiting_) {
            waiting_ = false;
            latency = std::chrono::duration<double, std::milli>(now - sentAt_).count();
          }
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

  static void onEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<Caller*>(self)->handle(*event);
  }

  void handle(telnet_event_t& event) {
    switch (event.type) {
      case TELNET_EV_SEND: {
        // Keys and answers are a few bytes: the socket takes them at once.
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

  // Follow the way to the pager by what the screen shows.
  void seen(std::string_view data) {
    tail_.append(data);
    auto found = [&](std::string_view text) { return tail_.find(text) != std::string::npos; };
    // Asked where the cursor is after the character-set probe: a CP437
    // terminal, which shows its two bytes as two characters.
    if (const std::size_t at = tail_.find("\x1b[6n"); at != std::string::npos) {
      tail_.erase(0, at + 4);
      telnet_send(telnet_, "\x1b[1;3R", 7);
    }
    switch (phase_) {
      case Phase::login:
        if (found("login: ")) {
          tail_.clear();
          phase_ = Phase::menu;
          telnet_send(telnet_, "guest\r\n", 7);
        }
        break;
      case Phase::menu:
        if (found("Choice: ")) {
          tail_.clear();
          phase_ = Phase::opening;
          const std::string line = "1 " + std::to_string(entry_) + "\r\n";
          telnet_send(telnet_, line.data(), line.size());
        }
        break;
      case Phase::opening:
        if (found(pageDrawn)) {
          tail_.clear();
          phase_ = Phase::paging;
        }
        break;
      case Phase::paging:
        if (found(pageDrawn)) {
          pageFinished_ = true;
          tail_.clear();
        }
        break;
      case Phase::gone:
        break;
    }
    if (tail_.size() > 64) tail_.erase(0, tail_.size() - 16);
  }

  int entry_;
  int fd_ = -1;
  telnet_t* telnet_ = nullptr;
  Phase phase_ = Phase::login;
  std::string tail_;
  bool forward_ = true;
  bool waiting_ = false;
  bool pageFinished_ = false;
  Clock::time_point sentAt_{};
};

struct Figures {
  int callers = 0;
  int paging = 0;
  std::size_t keys = 0;
  std::size_t late = 0;
  double seconds = 0;
  double p50 = 0, p99 = 0, worst = 0;
  double cpuPaging = 0;  // percent of one core
  double cpuIdle = 0;
};

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

// Serve the callers' sockets until `until`; keys go out every `period` per
// caller while `paging` is set. Latencies are added to `latencies`.
void runFor(std::vector<std::unique_ptr<Caller>>& callers, ServerProcess& server,
            Clock::time_point until, bool paging, Clock::duration period,
            std::vector<Clock::time_point>& due, std::vector<double>* latencies, Figures& figures) {
  std::vector<pollfd> ready(callers.size() + 1);
  for (;;) {
    const auto now = Clock::now();
    if (now >= until) return;
    auto next = until;
    if (paging) {
      for (std::size_t i = 0; i < callers.size(); ++i) {
        Caller& c = *callers[i];
        if (c.phase() != Caller::Phase::paging) continue;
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
    }
    for (std::size_t i = 0; i < callers.size(); ++i) ready[i] = {callers[i]->fd(), POLLIN, 0};
    ready[callers.size()] = {server.logFd(), POLLIN, 0};
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    poll(ready.data(), ready.size(), static_cast<int>(std::max<long long>(0, wait.count())));
    const auto got = Clock::now();
    for (std::size_t i = 0; i < callers.size(); ++i) {
      if (ready[i].revents == 0) continue;
      const auto latency = callers[i]->readSome(got);
      if (latency && latencies) latencies->push_back(*latency);
    }
    if (ready[callers.size()].revents) server.drainLog();
  }
}

// One run: start a server, bring the callers to the pager, let them sit idle
// for a moment, then page at the rate for the given time.
Figures measure(const std::string& program, bool floor, int count, double rate, double seconds,
                int entry) {
  std::unique_ptr<ServerProcess> started =
      floor ? std::make_unique<ServerProcess>()
            : std::make_unique<ServerProcess>(program, std::max(64, count + 8));
  ServerProcess& server = *started;
  Figures figures;
  figures.callers = count;
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < count; ++i) callers.push_back(std::make_unique<Caller>(server.port(), entry));

  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  std::vector<Clock::time_point> due(callers.size());
  const auto setUpBy = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < setUpBy) {
    runFor(callers, server, Clock::now() + std::chrono::milliseconds(50), false, period, due,
           nullptr, figures);
    const auto on = std::count_if(callers.begin(), callers.end(), [](const auto& c) {
      return c->phase() == Caller::Phase::paging;
    });
    if (on == count) break;
  }
  figures.paging =
      static_cast<int>(std::count_if(callers.begin(), callers.end(), [](const auto& c) {
        return c->phase() == Caller::Phase::paging;
      }));
  if (figures.paging < count) {
    int phases[5] = {};
    for (const auto& c : callers) ++phases[static_cast<int>(c->phase())];
    std::fprintf(
        stderr,
        "txpager_load: not in the pager: %d at login, %d at the menu, %d opening, %d gone\n",
        phases[0], phases[1], phases[2], phases[4]);
  }

  // Everyone in the pager and nobody typing: the server should sleep.
  const double idleStart = server.cpuSeconds();
  const auto idleFrom = Clock::now();
  runFor(callers, server, idleFrom + std::chrono::seconds(2), false, period, due, nullptr, figures);
  figures.cpuIdle = 100.0 * (server.cpuSeconds() - idleStart) /
                    std::chrono::duration<double>(Clock::now() - idleFrom).count();

  // A steady rate, each caller starting at its own moment of the period.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> phase(0, 1);
  const auto start = Clock::now();
  for (auto& d : due)
    d = start + std::chrono::duration_cast<Clock::duration>(period * phase(random));
  std::vector<double> latencies;
  const double cpuStart = server.cpuSeconds();
  runFor(
      callers, server,
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
      true, period, due, &latencies, figures);
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.cpuPaging = 100.0 * (server.cpuSeconds() - cpuStart) / figures.seconds;
  figures.p50 = percentile(latencies, 0.50);
  figures.p99 = percentile(latencies, 0.99);
  figures.worst = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "txpager").string();
  std::vector<int> counts = {1, 50, 200};
  double rate = 2;
  double seconds = 10;
  int entry = 2;
  bool floor = false;
  bool markdown = false;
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
  app.add_option("--entry", entry, "catalogue entry to page through")->capture_default_str();
  app.add_flag("--floor", floor,
               "call a bare poll loop that answers each key with a page, not txpager");
  app.add_flag("--markdown", markdown, "print the figures as a Markdown table");
  CLI11_PARSE(app, argc, argv);
  signal(SIGPIPE, SIG_IGN);

  if (markdown) {
    std::printf(
        "| callers | paging | keys | keys/s | late | p50 ms | p99 ms | max ms | cpu %% | idle "
        "cpu%% |\n|---|---|---|---|---|---|---|---|---|---|\n");
  } else {
    std::printf("%8s %8s %8s %8s %8s %9s %9s %9s %10s %9s\n", "callers", "paging", "keys", "keys/s",
                "late", "p50 ms", "p99 ms", "max ms", "cpu %", "idle cpu%");
  }
  for (int count : counts) {
    try {
      const Figures f = measure(program, floor, count, rate, seconds, entry);
      std::printf(markdown ? "| %d | %d | %zu | %.1f | %zu | %.2f | %.2f | %.2f | %.1f | %.2f |\n"
                           : "%8d %8d %8zu %8.1f %8zu %9.2f %9.2f %9.2f %10.1f %9.2f\n",
                  f.callers, f.paging, f.keys, static_cast<double>(f.keys) / f.seconds, f.late,
                  f.p50, f.p99, f.worst, f.cpuPaging, f.cpuIdle);
      std::fflush(stdout);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "txpager_load: %d callers: %s\n", count, error.what());
      return 1;
    }
  }
  return 0;
}
