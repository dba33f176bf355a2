// A ZMODEM download over loopback telnet: a guest opens a catalogue entry,
// presses D and Z, and the telnet client's rz receives the file while the
// line is binary; afterwards the caller is back on the same page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

TEST(TelnetDownload, A_guest_downloads_the_viewed_file_by_ZMODEM_and_is_back_on_the_page) {
  const std::string content = fileContent();
  testbed::Testbed testbed;
  testbed.write("files/data.bin", content);
  testbed::writeCatalogue(testbed.dir(), {{"files/data.bin", "some data"}});
  testbed.start();
  server::AccountStore accounts(testbed.dir().path() + "/users.db");
  server::ServeSettings settings;
  settings.listen = "127.0.0.1:0";
  const auto now = server::LoopClock::time_point{} + std::chrono::hours(1);
  settings.clock = [now] { return now; };
  settings.log = [](std::string_view) {};
  server::Server server(testbed.host(), accounts, settings);

  testbed::Scratch received;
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
