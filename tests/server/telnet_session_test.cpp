// The telnet session without sockets: bytes in, and what it sends, types
// and reports, recorded.
#include <gtest/gtest.h>
#include <libtelnet.h>

#include <random>
#include <string>
#include <vector>

#include "server/telnet.h"

namespace {

using server::TelnetSession;

// Takes ints because IAC is 255, which would not fit a signed char in a braced list. A 0 is kept
// as a byte of its own, where a plain string literal would end at it.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

constexpr int IAC = TELNET_IAC;

// The callbacks from events() hold a pointer to this recorder, so it must outlive the session it
// is given to and must not be moved or copied while in use.
struct Recorder {
  std::string wire;
  std::string wireData;
  std::string input;
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::string> types;

  TelnetSession::Events events() {
    // The flag tells the caller's data from the session's own negotiation, so a test can check
    // either without picking the stream apart.
    return {[this](std::string_view b, bool data) { (data ? wireData : wire).append(b); },
            [this](std::string_view b) { input.append(b); },
            [this](int columns, int rows) { sizes.emplace_back(columns, rows); },
            [this](std::string_view name) { types.emplace_back(name); }};
  }
};

// Each test starts after the opening requests have been sent and thrown away, so the wire holds
// only what the test itself provokes.
class Telnet : public ::testing::Test {
 protected:
  Telnet() : session(recorder.events()) {
    session.start();
    recorder.wire.clear();
  }
  // The swap leaves the wire empty, so the next check sees only bytes sent after this one. The
  // data bytes in wireData are not touched.
  std::string takeWire() {
    std::string taken;
    taken.swap(recorder.wire);
    return taken;
  }

  // Must stay declared before the session: members are built in this order, and the session's
  // constructor argument calls recorder.events().
  Recorder recorder;
  TelnetSession session;
};

// Built without the fixture, which discards these opening bytes. The comparison is exact, so the
// order of the four requests is fixed too.
TEST(TelnetStart, The_server_offers_echo_and_go_ahead_and_asks_for_size_and_type) {
  Recorder recorder;
  TelnetSession session(recorder.events());
  session.start();
  EXPECT_EQ(recorder.wire,
            bytes({IAC, TELNET_WILL, TELNET_TELOPT_ECHO, IAC, TELNET_WILL, TELNET_TELOPT_SGA, IAC,
                   TELNET_DO, TELNET_TELOPT_NAWS, IAC, TELNET_DO, TELNET_TELOPT_TTYPE}));
}

TEST_F(Telnet, Data_passes_with_iac_undoubled_coming_in_and_doubled_going_out) {
  session.receive(std::string("a").append(bytes({IAC, IAC})) + "b\r" + bytes({0}) + "c\r\nd\n");
  // Eleven bytes went in and ten come out: only the IAC pair shrinks, while CR NUL, CR LF and a
  // bare LF pass as they are. The literal is split because the b would otherwise be read as
  // another hex digit of \xff.
  EXPECT_EQ(recorder.input,
            "a\xff"
            "b\r" +
                bytes({0}) + "c\r\nd\n");
  session.send("x\xffy");
  EXPECT_EQ(recorder.wireData, "x\xff\xffy");
  EXPECT_EQ(recorder.wire, "");
}

TEST_F(Telnet, A_command_split_across_reads_is_still_one_command) {
  const std::string stream =
      "ab" + bytes({IAC, IAC}) + bytes({IAC, TELNET_WILL, TELNET_TELOPT_NAWS}) +
      bytes({IAC, TELNET_SB, TELNET_TELOPT_NAWS, 0, 100, 0, 40, IAC, TELNET_SE}) + "cd";
  // One byte a call puts a break at every place inside the commands, so the parser's state has to
  // last from one receive to the next.
  for (char c : stream) session.receive(std::string(1, c));
  EXPECT_EQ(recorder.input,
            "ab\xff"
            "cd");
  ASSERT_EQ(recorder.sizes.size(), 1u);
  EXPECT_EQ(recorder.sizes[0], std::make_pair(100, 40));
}

TEST_F(Telnet, The_window_size_is_read_with_escaped_bytes) {
  session.receive(bytes({IAC, TELNET_WILL, TELNET_TELOPT_NAWS}));
  EXPECT_EQ(takeWire(), "") << "an answer to our own request needs no answer";
  EXPECT_TRUE(session.theirs(TELNET_TELOPT_NAWS));
  // The columns are 0, 80. The next four IACs are two escaped 255 bytes, giving 255 * 256 + 255 =
  // 65535 rows, and the fifth IAC belongs to the closing SE.
  session.receive(
      bytes({IAC, TELNET_SB, TELNET_TELOPT_NAWS, 0, 80, IAC, IAC, IAC, IAC, IAC, TELNET_SE}));
  // A size of zero rows is reported as it came; the session does not filter it.
  session.receive(bytes({IAC, TELNET_SB, TELNET_TELOPT_NAWS, 0, 132, 0, 0, IAC, TELNET_SE}));
  ASSERT_EQ(recorder.sizes.size(), 2u);
  EXPECT_EQ(recorder.sizes[0], std::make_pair(80, 0xffff));
  EXPECT_EQ(recorder.sizes[1], std::make_pair(132, 0));
}

TEST_F(Telnet, The_terminal_type_is_asked_for_once_the_client_agrees) {
  session.receive(bytes({IAC, TELNET_WILL, TELNET_TELOPT_TTYPE}));
  EXPECT_EQ(takeWire(),
            bytes({IAC, TELNET_SB, TELNET_TELOPT_TTYPE, TELNET_TTYPE_SEND, IAC, TELNET_SE}));
  session.receive(bytes({IAC, TELNET_SB, TELNET_TELOPT_TTYPE, TELNET_TTYPE_IS}) + "SyncTERM" +
                  bytes({IAC, TELNET_SE}));
  // A second name is ignored: the type is reported once, with the first answer.
  session.receive(bytes({IAC, TELNET_SB, TELNET_TELOPT_TTYPE, TELNET_TTYPE_IS}) + "dumb" +
                  bytes({IAC, TELNET_SE}));
  EXPECT_EQ(recorder.types, std::vector<std::string>{"SyncTERM"});
  EXPECT_TRUE(session.terminalTypeSettled());
}

// A refusal still raises the type event, once, so whoever waits for the type hears of it.
TEST_F(Telnet, A_client_that_refuses_the_terminal_type_names_none) {
  session.receive(bytes({IAC, TELNET_WONT, TELNET_TELOPT_TTYPE}));
  EXPECT_EQ(takeWire(), "");
  EXPECT_EQ(recorder.types, std::vector<std::string>{""});
}

TEST_F(Telnet, Subnegotiations_too_long_or_of_other_options_are_dropped_whole) {
  // Left open, without IAC SE, and 100 bytes over the limit, so the bound on held bytes is checked
  // while the session is still waiting for the end.
  std::string endless = bytes({IAC, TELNET_SB, TELNET_TELOPT_NAWS});
  endless += std::string(TelnetSession::maxSubnegotiation, '\x01');
  endless += std::string(100, '\x02');
  for (std::size_t at = 0; at < endless.size(); at += 1000) {
    session.receive(endless.substr(at, 1000));
    EXPECT_LE(session.heldBytes(), TelnetSession::maxSubnegotiation + 3);
  }
  session.receive(bytes({IAC, TELNET_SE}));
  // A compression start from the client would change how its input reads.
  session.receive(bytes({IAC, TELNET_SB, TELNET_TELOPT_COMPRESS2, IAC, TELNET_SE}));
  session.receive("ok" + bytes({IAC, TELNET_SB, TELNET_TELOPT_NAWS, 0, 80, 0, 25, IAC, TELNET_SE}));
  // The two are the overlong size report and the compression start. The 80 by 25 report after them
  // is still read, so a drop does not spoil what follows.
  EXPECT_EQ(session.droppedSubnegotiations(), 2);
  EXPECT_EQ(recorder.input, "ok");
  ASSERT_EQ(recorder.sizes.size(), 1u);
  EXPECT_EQ(recorder.sizes[0], std::make_pair(80, 25));
  EXPECT_EQ(session.heldBytes(), 0u);
}

TEST_F(Telnet, A_command_inside_a_subnegotiation_ends_it_and_counts) {
  // Only two of the four size bytes have come when the DO cuts in, so no size is reported, and the
  // x after the command is ordinary input again.
  session.receive(
      bytes({IAC, TELNET_SB, TELNET_TELOPT_NAWS, 0, 80, IAC, TELNET_DO, TELNET_TELOPT_SGA}) + "x");
  EXPECT_TRUE(recorder.sizes.empty());
  EXPECT_EQ(recorder.input, "x");
  // DO SGA was our own request's answer: agreed, nothing more sent.
  EXPECT_TRUE(session.ours(TELNET_TELOPT_SGA));
}

// An option the peer keeps turning on and off: the server answers twice and
// then lets it talk to itself.
TEST_F(Telnet, An_option_renegotiated_without_end_is_answered_at_most_twice) {
  struct Case {
    int on, off, option;
  };
  for (const Case& c : {Case{TELNET_DO, TELNET_DONT, TELNET_TELOPT_ECHO},
                        Case{TELNET_WILL, TELNET_WONT, TELNET_TELOPT_LINEMODE},
                        Case{TELNET_WILL, TELNET_WONT, TELNET_TELOPT_SGA},
                        Case{TELNET_DO, TELNET_DONT, TELNET_TELOPT_STATUS}}) {
    // Clears the previous option's answers, so that each case is measured alone.
    takeWire();
    for (int i = 0; i < 50; ++i)
      session.receive(bytes({IAC, c.on, c.option, IAC, c.off, c.option}));
    const std::string sent = takeWire();
    // An answer is three bytes: IAC, the verb and the option. Fifty rounds make 100 requests, yet
    // the bytes sent stay within maxAnswers answers, and the next check wants at least one.
    EXPECT_LE(sent.size(), 3u * TelnetSession::maxAnswers) << "option " << c.option;
    EXPECT_GE(sent.size(), 3u) << "option " << c.option;
  }
}

TEST_F(Telnet, Binary_is_asked_for_both_ways_and_given_up_again) {
  // Binary is a separate option in each direction, hence a WILL for our side and a DO for the
  // client's.
  session.setBinary(true);
  EXPECT_EQ(takeWire(),
            bytes({IAC, TELNET_WILL, TELNET_TELOPT_BINARY, IAC, TELNET_DO, TELNET_TELOPT_BINARY}));
  session.receive(
      bytes({IAC, TELNET_DO, TELNET_TELOPT_BINARY, IAC, TELNET_WILL, TELNET_TELOPT_BINARY}));
  EXPECT_EQ(takeWire(), "");
  EXPECT_TRUE(session.ours(TELNET_TELOPT_BINARY));
  EXPECT_TRUE(session.theirs(TELNET_TELOPT_BINARY));
  session.setBinary(false);
  EXPECT_EQ(takeWire(), bytes({IAC, TELNET_WONT, TELNET_TELOPT_BINARY, IAC, TELNET_DONT,
                               TELNET_TELOPT_BINARY}));
  // Our side counts as off as soon as the WONT is sent, before the client has replied.
  EXPECT_FALSE(session.ours(TELNET_TELOPT_BINARY));
}

TEST_F(Telnet, Random_bytes_neither_crash_nor_grow_the_session) {
  // The fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(1, 700);
  std::size_t fed = 0;
  while (fed < (1u << 20)) {
    std::string piece(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : piece) {
      // Plenty of IACs and option bytes, so commands of every kind occur.
      const int b = byte(random);
      c = static_cast<char>(b < 40 ? IAC : b < 60 ? TELNET_SB : b < 70 ? TELNET_SE : b);
    }
    session.receive(piece);
    fed += piece.size();
    ASSERT_LE(session.heldBytes(), 2 * TelnetSession::maxSubnegotiation + 8);
  }
  // Decoding can only shorten the stream: an IAC pair becomes one byte and a command none.
  EXPECT_LE(recorder.input.size(), fed);
  EXPECT_FALSE(session.failed());
}

TEST(TerminalTypes, The_ansi_terminals_are_known_by_the_start_of_their_names) {
  // The mixed spellings check that case does not matter, and suffixes such as -256color that only
  // the start of the name counts.
  for (const char* name :
       {"ANSI", "ansi-bbs", "VT100", "vt220", "xterm", "XTERM-256COLOR", "screen.xterm",
        "tmux-256color", "linux", "SyncTERM", "rxvt-unicode", "PuTTY"})
    EXPECT_TRUE(server::isAnsiTerminalType(name)) << name;
  // With vt100 and vt220 accepted above, vt52 shows that a leading vt is not enough.
  for (const char* name : {"", "dumb", "vt52", "unknown", "tty33", "network"})
    EXPECT_FALSE(server::isAnsiTerminalType(name)) << name;
}

}  // namespace
