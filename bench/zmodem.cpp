// ZMODEM downloads of a 50 MiB file of pseudo-random bytes, sz on the host's
// side and a real rz on the caller's: over a socket pair straight into the
// host's channel, and over loopback telnet through `txpager serve`. The
// figure is bytes of the file a second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/host.h"
#include "host/zmodem_receiver.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t fileSize = 50LL * 1024 * 1024;

int transfersEnded = 0;

// The module's side of the download of file.bin.
int16_t transferEvent(int16_t event) {
  if (event == 1) std::snprintf(transferText, transferTextSize, "file %s", "file.bin");
  if (event == 5) {
    std::snprintf(transferText, transferTextSize, "%s", "file.bin");
    std::snprintf(transferFileName, transferNameSize, "%s", "file.bin");
  }
  if (event == 8) ++transfersEnded;
  return 1;
}

// Write size bytes of a fixed pseudo-random series.
void writeRandomFile(const std::string& path, int64_t size) {
  std::mt19937_64 random(50);
  std::vector<uint64_t> block(1 << 17);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int64_t written = 0; written < size;) {
    for (uint64_t& word : block) word = random();
    const auto bytes = std::min<int64_t>(size - written, static_cast<int64_t>(block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), bytes);
    written += bytes;
  }
}

// One download over the socket pair each iteration, received into a fresh
// folder.
void BM_ZmodemOverSocketPair(benchmark::State& state) {
  testbed::Scratch dir;
  writeRandomFile(dir.path() + "/file.bin", fileSize);
  host::Host host(1, dir.path());
  host.log = [](std::string_view) {};
  for (auto _ : state) {
    state.PauseTiming();
    testbed::Scratch received;
    zmodemtest::ReceiverLine line(received.path());
    host.logon(0, line, {});
    setCurrentChannel(0);
    beginTransfer();
    std::snprintf(transferDescriptor->fileName, sizeof transferDescriptor->fileName, "file.bin");
    transferDescriptor->event = transferEvent;
    submitTransfer("?");
    const int ended = transfersEnded;
    state.ResumeTiming();

    host.receive(0, "Z");
    const bool done = zmodemtest::runUntil(
        host, line, 0, [&] { return transfersEnded > ended && !line.receiverRunning(); });

    state.PauseTiming();
    if (!done || fs::file_size(received.path() + "/file.bin") != fileSize) {
      state.SkipWithError("the file did not arrive whole");
    }
    host.hangup(0);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * fileSize);
}

// Telnet's bytes.
constexpr unsigned char iac = 255, will = 251, wont = 252, doIt = 253, dont = 254, sb = 250,
                        se = 240;
constexpr unsigned char binaryOption = 0, echoOption = 1, sgaOption = 3, ttypeOption = 24;

// The caller's side of a telnet connection, small as a terminal's: it agrees
// to binary mode, echo and go-ahead suppression, names an ANSI terminal, and
// runs rz while the server has the line binary.
class TelnetTerminal {
 public:
  TelnetTerminal(int port, const std::string& folder) : receiver_(folder) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~TelnetTerminal() { close(fd_); }
  TelnetTerminal(const TelnetTerminal&) = delete;
  TelnetTerminal& operator=(const TelnetTerminal&) = delete;

  // Keys or rz's answers for the server, IAC doubled.
  void type(std::string_view bytes) {
    for (char byte : bytes) {
      out_ += byte;
      if (static_cast<unsigned char>(byte) == iac) out_ += byte;
    }
  }

  // Move bytes between the socket and rz; true when any moved.
  bool pump() {
    bool moved = receiver_.pump([&](std::string_view answer) { type(answer); });
    while (!out_.empty()) {
      const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      out_.erase(0, static_cast<std::size_t>(n));
      moved = true;
    }
    char buffer[64 * 1024];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) take(static_cast<unsigned char>(buffer[i]));
      moved = true;
    }
    if (!data_.empty()) {
      if (binary_) {
        receiver_.give(data_);
      } else {
        shown_ += data_;
      }
      data_.clear();
    }
    return moved;
  }

  bool saw(std::string_view text) const { return shown_.find(text) != std::string::npos; }
  const zmodemtest::Receiver& receiver() const { return receiver_; }
  bool binary() const { return binary_; }
  // Wait a moment for rz or the server to say something.
  void wait() const {
    std::vector<pollfd> set = receiver_.watch();
    set.push_back({fd_, POLLIN, 0});
    poll(set.data(), set.size(), 1);
  }

 private:
  enum class Scan { data, command, option, sub, subIac };

  // One byte from the wire.
  void take(unsigned char byte) {
    switch (scan_) {
      case Scan::data:
        if (byte == iac) {
          scan_ = Scan::command;
        } else {
          data_ += static_cast<char>(byte);
        }
        break;
      case Scan::command:
        if (byte == iac) {
          data_ += static_cast<char>(byte);
          scan_ = Scan::data;
        } else if (byte >= will && byte <= dont) {
          command_ = byte;
          scan_ = Scan::option;
        } else {
          scan_ = byte == sb ? Scan::sub : Scan::data;
          sub_.clear();
        }
        break;
      case Scan::option:
        negotiate(command_, byte);
        scan_ = Scan::data;
        break;
      case Scan::sub:
        if (byte == iac) {
          scan_ = Scan::subIac;
        } else {
          sub_ += static_cast<char>(byte);
        }
        break;
      case Scan::subIac:
        if (byte == se) {
          // TTYPE SEND: name the terminal.
          if (sub_ == std::string({static_cast<char>(ttypeOption), 1})) {
            out_ += std::string({static_cast<char>(iac), static_cast<char>(sb),
                                 static_cast<char>(ttypeOption), 0}) +
                    "ansi" + std::string({static_cast<char>(iac), static_cast<char>(se)});
          }
          scan_ = Scan::data;
        } else {
          sub_ += static_cast<char>(byte);
          scan_ = Scan::sub;
        }
        break;
    }
  }

  // Answer a request once for each change; binary mode from the server
  // switches the data to rz and back. Data already taken in goes where it
  // belongs first.
  void negotiate(unsigned char command, unsigned char option) {
    const bool on = command == will || command == doIt;
    const bool theirSide = command == will || command == wont;
    bool& state = theirSide ? theirs_[option] : ours_[option];
    const bool agreeable =
        theirSide ? option == binaryOption || option == echoOption || option == sgaOption
                  : option == binaryOption || option == sgaOption || option == ttypeOption;
    const bool next = on && agreeable;
    if (next != state || (on && !agreeable)) {
      state = next;
      const unsigned char answer = theirSide ? (next ? doIt : dont) : (next ? will : wont);
      out_ += std::string(
          {static_cast<char>(iac), static_cast<char>(answer), static_cast<char>(option)});
    }
    if (theirSide && option == binaryOption && next != binary_) {
      if (binary_) {
        receiver_.give(data_);
      } else {
        shown_ += data_;
      }
      data_.clear();
      binary_ = next;
      if (binary_) receiver_.start();
    }
  }

  zmodemtest::Receiver receiver_;
  int fd_ = -1;
  std::string out_;
  std::string data_;
  std::string shown_;
  std::string sub_;
  Scan scan_ = Scan::data;
  unsigned char command_ = 0;
  std::array<bool, 256> theirs_{};
  std::array<bool, 256> ours_{};
  bool binary_ = false;
};

// `txpager serve` from beside this program on a loopback port it picks,
// serving a data directory.
class ServeProcess {
 public:
  explicit ServeProcess(const std::string& dir) {
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "txpager";
    int output[2];
    if (pipe(output) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<std::string> words = {program.string(), "serve",      "--dir", dir,
                                      "--listen",       "127.0.0.1:0"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), nullptr) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    // A log line names the port.
    std::string log;
    char buffer[512];
    while (pid_ > 0 && log.find("(port ") == std::string::npos) {
      const ssize_t n = read(output[0], buffer, sizeof buffer);
      if (n <= 0) break;
      log.append(buffer, static_cast<std::size_t>(n));
    }
    log_ = output[0];
    const std::size_t at = log.find("(port ");
    if (at != std::string::npos) port_ = std::atoi(log.c_str() + at + 6);
  }
  ~ServeProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (log_ >= 0) close(log_);
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int log_ = -1;
};

// Pump a terminal until the condition holds, for at most a minute.
bool until(TelnetTerminal& terminal, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!terminal.pump()) terminal.wait();
  }
  return true;
}

// One download over loopback telnet each iteration, from pressing Z until
// rz has the file and the line is plain again.
void BM_ZmodemOverTelnet(benchmark::State& state) {
  testbed::Scratch dir;
  for (const char* name : {"txpager2.mcv", "TXPAGER2.mdf"}) {
    fs::copy_file(fs::path(TXPAGER_SOURCE_DATA) / name, fs::path(dir.path()) / name);
  }
  writeRandomFile(dir.path() + "/file.bin", fileSize);
  testbed::writeCatalogue(dir, {{"file.bin", "fifty MiB of noise"}});
  ServeProcess serve(dir.path());
  if (serve.port() == 0) {
    state.SkipWithError("txpager serve did not start");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    testbed::Scratch received;
    TelnetTerminal terminal(serve.port(), received.path());
    bool ready = until(terminal, [&] { return terminal.saw("login: "); });
    terminal.type("guest\r\n");
    // The character-set probe, answered as a CP437 terminal would.
    ready = ready && until(terminal, [&] { return terminal.saw("\x1b[6n"); });
    terminal.type("\x1b[1;3R");
    ready = ready && until(terminal, [&] { return terminal.saw("Choice: "); });
    terminal.type("1 1\r\n");
    ready = ready && until(terminal, [&] { return terminal.saw("file.bin"); });
    terminal.type("D");
    ready = ready && until(terminal, [&] { return terminal.saw("Protocol: "); });
    if (!ready) {
      state.SkipWithError("the caller did not reach the download prompt");
      break;
    }
    state.ResumeTiming();

    terminal.type("Z");
    const bool done = until(terminal, [&] {
      return terminal.receiver().started() && !terminal.receiver().running() && !terminal.binary();
    });

    state.PauseTiming();
    if (!done || fs::file_size(received.path() + "/file.bin") != fileSize) {
      state.SkipWithError("the file did not arrive whole");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * fileSize);
}

}  // namespace

BENCHMARK(BM_ZmodemOverSocketPair)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZmodemOverTelnet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
