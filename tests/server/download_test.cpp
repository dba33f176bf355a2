// A ZMODEM download over loopback telnet: a guest opens a catalogue entry,
// presses D and Z, and the telnet client's rz receives the file while the
// line is binary; afterwards the caller is back on the same page.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/zmodem_receiver.h"
#include "server/accounts.h"
#include "server/serve.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A telnet client with a terminal that runs rz while the server has the
// line binary (the server's WILL BINARY starts it, WONT BINARY ends it) and
// draws everything else on a 24-row screen.
class DownloadingCaller {
 public:
  DownloadingCaller(int port, const std::string& folder) : receiver_(folder), screen_(24, 80) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    telnet_ = telnet_init(options, &DownloadingCaller::onEvent, 0, this);
  }

  ~DownloadingCaller() {
    telnet_free(telnet_);
    if (fd_ >= 0) close(fd_);
  }

  DownloadingCaller(const DownloadingCaller&) = delete;
  DownloadingCaller& operator=(const DownloadingCaller&) = delete;

  // Keys as the terminal sends them.
  void type(std::string_view keys) { telnet_send(telnet_, keys.data(), keys.size()); }
  void line(std::string_view text) {
    type(text);
    type("\r\n");
  }

  // Move bytes between the socket, telnet and rz; true when any moved.
  bool pump() {
    bool moved = receiver_.pump([&](std::string_view answer) { type(answer); });
    while (!outbox_.empty()) {
      const ssize_t n = send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      outbox_.erase(0, static_cast<std::size_t>(n));
      moved = true;
    }
    char buffer[16384];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      telnet_recv(telnet_, buffer, static_cast<std::size_t>(n));
      moved = true;
    }
    return moved;
  }

  bool saw(std::string_view text) const { return shown_.find(text) != std::string::npos; }
  std::vector<std::string> rows() const { return screen_.screen(); }
  const zmodemtest::Receiver& receiver() const { return receiver_; }
  // The server's BINARY negotiation as it came: "WILL", "DO", "WONT", "DONT".
  const std::vector<std::string>& binaryNegotiation() const { return negotiation_; }

 private:
  static constexpr telnet_telopt_t options[] = {{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
                                                {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
                                                {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                                {-1, 0, 0}};

  static void onEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<DownloadingCaller*>(self)->handle(*event);
  }

  void handle(telnet_event_t& event) {
    switch (event.type) {
      case TELNET_EV_DATA: {
        const std::string_view bytes(event.data.buffer, event.data.size);
        if (binary_) {
          receiver_.give(bytes);
        } else {
          shown_.append(bytes);
          screen_.feed(bytes);
        }
        break;
      }
      case TELNET_EV_SEND:
        outbox_.append(event.data.buffer, event.data.size);
        break;
      case TELNET_EV_WILL:
      case TELNET_EV_WONT:
      case TELNET_EV_DO:
      case TELNET_EV_DONT:
        if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryNegotiated(event.type);
        if (event.type == TELNET_EV_DO && event.neg.telopt == TELNET_TELOPT_NAWS) windowSize();
        break;
      case TELNET_EV_TTYPE:
        if (event.ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, "ansi");
        break;
      default:
        break;
    }
  }

  // The terminal starts its download when the server goes binary.
  void binaryNegotiated(enum telnet_event_type_t type) {
    static const char* const names[] = {"WILL", "WONT", "DO", "DONT"};
    negotiation_.push_back(names[type - TELNET_EV_WILL]);
    if (type == TELNET_EV_WILL) {
      binary_ = true;
      receiver_.start();
    } else if (type == TELNET_EV_WONT) {
      binary_ = false;
    }
  }

  void windowSize() {
    const unsigned char size[4] = {0, 80, 0, 24};
    telnet_begin_sb(telnet_, TELNET_TELOPT_NAWS);
    telnet_send(telnet_, reinterpret_cast<const char*>(size), sizeof size);
    telnet_finish_sb(telnet_);
  }

  zmodemtest::Receiver receiver_;
  bench::VirtualScreen screen_;
  telnet_t* telnet_ = nullptr;
  int fd_ = -1;
  std::string outbox_;
  std::string shown_;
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

TEST(TelnetDownload, A_guest_downloads_the_viewed_file_by_ZMODEM_and_is_back_on_the_page) {
  const std::string content = fileContent();
  bench::Bench bench;
  bench.write("files/data.bin", content);
  bench::writeCatalogue(bench.dir(), {{"files/data.bin", "some data"}});
  bench.start();
  server::AccountStore accounts(bench.dir().path() + "/users.db");
  server::ServeSettings settings;
  settings.listen = "127.0.0.1:0";
  const auto now = server::LoopClock::time_point{} + std::chrono::hours(1);
  settings.clock = [now] { return now; };
  settings.log = [](std::string_view) {};
  server::Server server(bench.host(), accounts, settings);

  bench::Scratch received;
  DownloadingCaller caller(server.port(), received.path());
  // Turn the server and the caller until the condition holds, for at most
  // thirty seconds.
  auto until = [&](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      const bool moved = caller.pump();
      server.serveOnce(moved ? 0ms : 1ms);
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
  ASSERT_TRUE(until([&] {
    return caller.receiver().started() && !caller.receiver().running() && caller.rows() == page;
  })) << testing::PrintToString(caller.rows());

  EXPECT_EQ(caller.receiver().status(), 0);
  EXPECT_TRUE(received.read("data.bin") == content) << "the received file differs";
  EXPECT_THAT(caller.binaryNegotiation(), ElementsAre("WILL", "DO", "WONT", "DONT"));
  EXPECT_THAT(zmodemtest::childProcesses("sz"), testing::IsEmpty());
}

}  // namespace
