// Misbehaving peers on the line: one that answers every telnet option again
// and again, and one that sends keys and never reads what comes back.
#include <gtest/gtest.h>
#include <cstdlib>

#include <algorithm>
#include <array>
#include <string>

#include "security/wire.h"
#include "server/telnet.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned char iac = 255, sb = 250, se = 240;
constexpr unsigned char will = 251, wont = 252, doIt = 253, dont = 254;

// The telnet commands and the data in what the server sent.
class CommandReader {
 public:
  struct Negotiation {
    unsigned char command;
    unsigned char option;
  };

  void feed(std::string_view bytes) {
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      switch (state_) {
        case State::data:
          if (byte == iac) {
            state_ = State::iac;
          } else {
            data.push_back(c);
          }
          break;
        case State::iac:
          if (byte == iac) {
            data.push_back(c);
            state_ = State::data;
          } else if (byte >= will) {
            command_ = byte;
            state_ = State::option;
          } else if (byte == sb) {
            ++subnegotiations;
            state_ = State::sub;
          } else {
            state_ = State::data;
          }
          break;
        case State::option:
          negotiations.push_back({command_, byte});
          fresh.push_back({command_, byte});
          state_ = State::data;
          break;
        case State::sub:
          if (byte == iac) state_ = State::subIac;
          break;
        case State::subIac:
          state_ = byte == se ? State::data : State::sub;
          break;
      }
    }
  }

  std::vector<Negotiation> negotiations;
  std::vector<Negotiation> fresh;  // not yet answered by the peer
  int subnegotiations = 0;
  std::string data;

 private:
  enum class State { data, iac, option, sub, subIac };
  State state_ = State::data;
  unsigned char command_ = 0;
};

// A peer that speaks raw bytes: it takes in everything and, for every
// negotiation the server sends, first says the contrary and then agrees, so
// that a server that answers each change would never stop.
class ContraryPeer {
 public:
  explicit ContraryPeer(int port) : fd_(security::connectLoopback(port)) {}
  ~ContraryPeer() { close(fd_); }

  void send(std::string_view bytes) { outbox_.append(bytes); }
  void negotiate(unsigned char command, unsigned char option) {
    const char bytes[3] = {static_cast<char>(iac), static_cast<char>(command),
                           static_cast<char>(option)};
    send(std::string_view(bytes, 3));
  }

  void pump() {
    char buffer[16384];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    for (const auto& [command, option] : reader.fresh) {
      const bool aboutYou = command == will || command == wont;
      negotiate(aboutYou ? (command == will ? dont : doIt) : (command == doIt ? wont : will),
                option);
      negotiate(aboutYou ? (command == will ? doIt : dont) : (command == doIt ? will : wont),
                option);
    }
    reader.fresh.clear();
    while (!outbox_.empty()) {
      const ssize_t n = ::send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      outbox_.erase(0, static_cast<std::size_t>(n));
    }
  }

  // True when the server's socket holds everything the peer sent.
  bool delivered() const { return outbox_.empty() && testbed::socketDelivered(fd_); }

  CommandReader reader;

 private:
  int fd_;
  std::string outbox_;
};

TEST(Line, A_peer_that_answers_every_option_again_gets_at_most_two_replies_per_option) {
  security::LoopbackServer loop;
  ContraryPeer peer(loop.server().port());
  // Turn the server and the peer until the condition holds or the wait runs
  // out.
  auto until = [&](const std::function<bool()>& condition) {
    const auto end = security::WallClock::now() + testbed::eventWait;
    for (;;) {
      peer.pump();
      if (condition()) return true;
      if (security::WallClock::now() >= end) return false;
      loop.server().serveOnce(2ms);
    }
  };
  // Turn until the exchange has died down: the server has read all that the
  // peer sent, and its answers brought the peer nothing new.
  auto quiet = [&] {
    std::size_t seen = 0;
    do {
      seen = peer.reader.negotiations.size();
      ASSERT_TRUE(until([&] { return peer.delivered(); }));
      loop.server().serveOnce(0ms);
      peer.pump();
    } while (peer.reader.negotiations.size() != seen);
  };
  ASSERT_TRUE(until([&] { return peer.reader.negotiations.size() >= 4; }));
  quiet();
  // The server's own offers come first: WILL ECHO, WILL SGA, DO NAWS, DO
  // TTYPE. Everything after them is a reply.
  const std::array<CommandReader::Negotiation, 4> offers = {
      {{will, 1}, {will, 3}, {doIt, 31}, {doIt, 24}}};
  for (std::size_t i = 0; i < offers.size(); ++i) {
    EXPECT_EQ(peer.reader.negotiations[i].command, offers[i].command) << i;
    EXPECT_EQ(peer.reader.negotiations[i].option, offers[i].option) << i;
  }
  // Then a storm: every option, every command, again and again.
  for (int round = 0; round < 10; ++round) {
    for (int option = 0; option < 256; ++option) {
      for (const unsigned char command : {will, doIt, wont, dont, will, doIt})
        peer.negotiate(command, static_cast<unsigned char>(option));
    }
    quiet();
  }

  std::array<int, 256> replies{};
  for (std::size_t i = offers.size(); i < peer.reader.negotiations.size(); ++i)
    ++replies[peer.reader.negotiations[i].option];
  for (int option = 0; option < 256; ++option)
    EXPECT_LE(replies[option], server::TelnetSession::maxAnswers) << "option " << option;
  // The terminal type is asked for each time the peer turns it on: once for
  // the offer and once a reply.
  EXPECT_LE(peer.reader.subnegotiations, 1 + server::TelnetSession::maxAnswers);

  // The line still works: the peer logs on as a guest.
  peer.send("guest\r\n");
  std::size_t answered = 0;
  EXPECT_TRUE(until([&] {
    // The ANSI question, then (the peer answers no probe) the one about UTF-8.
    const std::string& data = peer.reader.data;
    std::size_t questions = 0;
    for (std::size_t at = data.find("[Y/n] "); at != std::string::npos;
         at = data.find("[Y/n] ", at + 1))
      ++questions;
    if (questions > answered) {
      peer.send("y");
      ++answered;
    }
    loop.now += 10ms;  // the waits for a terminal type and a probe run out on the loop's clock
    return peer.reader.data.find("Choice: ") != std::string::npos;
  })) << peer.reader.data;
}

// Keys that each move the pager one line, so that output piles up for a
// caller who does not read it.
std::string lineMoves(int pairs) {
  std::string keys;
  for (int i = 0; i < pairs; ++i) keys += "28";
  return keys;
}

TEST(Line, A_caller_who_stops_reading_is_dropped_and_the_server_memory_stays_bounded) {
  testbed::Scratch dir;
  // In a sanitizer build the server's allocator would hold freed memory back
  // (its quarantine) and its size would be measured, not the queue's: keep
  // that small for the server this test starts.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string sanitizer = std::string(inherited ? inherited : "") +
                                ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
  setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
  security::ServerProcess server(dir.path() + "/bbs", 4);
  if (inherited) {
    setenv("ASAN_OPTIONS", inherited, 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  // The shipped catalogue: entry 3 is the handbook, a long sample.
  security::TelnetCaller stuck(server.port(), 4096);
  ASSERT_TRUE(stuck.wait([&] { return stuck.saw("login: "); }));
  stuck.line("guest");
  ASSERT_TRUE(stuck.wait([&] { return stuck.saw("Choice: "); })) << stuck.received();
  stuck.line("1 3");
  ASSERT_TRUE(stuck.wait([&] { return stuck.saw("samples/handbook.txt"); })) << stuck.received();
  // Warm up: the pages the server draws, then the memory it holds for them.
  // The help screen after the moves, and the page again after it, show that
  // the server has done them all.
  stuck.type(lineMoves(200) + "?");
  ASSERT_TRUE(stuck.waitFor("Reading a file")) << stuck.received();
  stuck.type(" ");
  ASSERT_TRUE(stuck.waitFor("samples/handbook.txt")) << stuck.received();
  const long before = server.residentKiB();
  ASSERT_GT(before, 0);

  stuck.stopReading();
  long most = before;
  bool dropped = false;
  // The caller keeps typing one-line moves while its output piles up: the
  // server takes no more of its keys once the bound is reached, and drops
  // the line after a minute without a byte read. An unbounded queue would
  // take in far more than the bound below meanwhile: 1000 moves a round,
  // until a megabyte of them waits in the caller's own socket.
  const auto end = security::WallClock::now() + 150s;
  while (!dropped && security::WallClock::now() < end) {
    if (stuck.unsent() < 1024 * 1024) stuck.type(lineMoves(500));
    stuck.wait([] { return false; }, 5ms);
    most = std::max(most, server.residentKiB());
    dropped = server.log().find("hang-up guest channel 0: output not read") != std::string::npos;
  }
  ASSERT_TRUE(dropped) << server.log();
  RecordProperty("resident_kib_before", static_cast<int>(before));
  RecordProperty("resident_kib_most", static_cast<int>(most));
  EXPECT_LT(most - before, 32 * 1024) << "KiB grew from " << before << " to " << most;

  // The loop is not held up: the next caller gets in and pages.
  security::TelnetCaller next(server.port());
  ASSERT_TRUE(next.wait([&] { return next.saw("login: "); }));
  next.line("guest");
  ASSERT_TRUE(next.wait([&] { return next.saw("Choice: "); })) << next.received();
  next.line("1 3");
  ASSERT_TRUE(next.wait([&] { return next.saw("samples/handbook.txt"); })) << next.received();
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
