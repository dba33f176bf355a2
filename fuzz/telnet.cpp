// Fuzz target: the bytes a caller's telnet client sends, read by the server's
// TelnetSession, with the session's window sizes handed to a Host as the
// server hands them.
//
// Input layout: the first byte's low four bits give a count n, the next n
// bytes the lengths of the pieces the stream is cut into (used in turn; with
// n = 0 every byte is a piece of its own); the rest is the stream from the
// wire. One session reads the stream whole, a second one in those pieces,
// and every piece the second reads is also sent back through send().
//
// Invariants: both sessions type, report and answer the same; the typed
// bytes are the stream with the telnet commands and subnegotiations taken
// out, IAC IAC giving one 0xFF; every window-size and terminal-type
// subnegotiation within the bound is reported with its content, and no
// longer one; the terminal type is reported at most once; the answers about
// one option stay within maxAnswers and negotiation carries only telnet
// commands; what is held for a subnegotiation under way stays within the
// bound in its escaped form; send() puts the bytes on the wire with every
// 0xFF doubled; the host keeps the screen length within 7 to 255.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz.h"
#include "host/core.h"
#include "host/host.h"
#include "server/telnet.h"

namespace {

using server::TelnetSession;

constexpr unsigned char iac = 0xFF;
constexpr unsigned char se = 0xF0;
constexpr unsigned char sb = 0xFA;
constexpr unsigned char will = 0xFB;
constexpr unsigned char dont = 0xFE;
constexpr unsigned char optionTtype = 24;
constexpr unsigned char optionNaws = 31;
constexpr unsigned char ttypeIs = 0;

// The most a subnegotiation under way may hold: its content with every IAC
// doubled, behind IAC SB and the option.
constexpr std::size_t heldBound = 3 + 2 * TelnetSession::maxSubnegotiation;

bool isNegotiation(unsigned char byte) {
  return byte >= will && byte <= dont;
}

// What a session reported to its callbacks.
struct Record {
  std::string typed;
  std::string negotiation;  // wire bytes that are not the caller's output
  std::string output;       // wire bytes of send()
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::string> types;
  bool sending = false;
};

// What the stream should give, read as the telnet protocol describes it.
struct Model {
  std::string typed;
  std::vector<std::pair<int, int>> sizes;
  std::optional<std::string> firstType;  // the first TTYPE IS within the bound
  int dropped = 0;
};

// The content of one finished subnegotiation, as the model sees it.
void finishSubnegotiation(Model& model, unsigned char option, const std::string& content) {
  const bool wanted = option == optionNaws || option == optionTtype;
  if (!wanted || content.size() > TelnetSession::maxSubnegotiation) {
    ++model.dropped;
    return;
  }
  if (option == optionNaws && content.size() == 4) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(content[i]); };
    model.sizes.emplace_back(b(0) << 8 | b(1), b(2) << 8 | b(3));
  }
  if (option == optionTtype && !content.empty() && content[0] == static_cast<char>(ttypeIs) &&
      !model.firstType) {
    // The name reaches the owner as C text: it ends at a NUL byte.
    model.firstType = std::string(content.c_str() + 1);
  }
}

// Read the stream byte by byte: data, commands, negotiations and
// subnegotiations. A command inside a subnegotiation ends it and counts.
Model modelOf(std::string_view stream) {
  enum class State { data, iac, option, subOption, subData, subIac };
  Model model;
  State state = State::data;
  unsigned char option = 0;
  std::string content;
  // The byte after an IAC, outside a subnegotiation or ending one.
  auto command = [&](unsigned char byte) {
    if (byte == sb) {
      content.clear();
      return State::subOption;
    }
    return isNegotiation(byte) ? State::option : State::data;
  };
  for (char c : stream) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state) {
      case State::data:
        if (byte == iac) {
          state = State::iac;
        } else {
          model.typed.push_back(c);
        }
        break;
      case State::iac:
        if (byte == iac) {
          model.typed.push_back(c);
          state = State::data;
        } else {
          state = command(byte);
        }
        break;
      case State::option:
        state = State::data;
        break;
      case State::subOption:
        option = byte;
        state = State::subData;
        break;
      case State::subData:
        if (byte == iac) {
          state = State::subIac;
        } else {
          content.push_back(c);
        }
        break;
      case State::subIac:
        if (byte == iac) {
          content.push_back(c);
          state = State::subData;
        } else {
          finishSubnegotiation(model, option, content);
          state = byte == se ? State::data : command(byte);
        }
        break;
    }
  }
  return model;
}

// The bytes with every 0xFF doubled, as they must go on the wire.
std::string escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == iac) out.push_back(c);
  }
  return out;
}

// Check the negotiation the session sent: only telnet commands and
// subnegotiations, and per option at most the server's own offer and
// maxAnswers answers.
void checkNegotiation(const std::string& wire, std::string_view stream) {
  std::array<int, 256> said{};
  for (std::size_t i = 0; i < wire.size();) {
    fuzz::require(static_cast<unsigned char>(wire[i]) == iac && i + 1 < wire.size(), [&] {
      return fmt::format("{}: negotiation {} has a byte that is no command at {}",
                         fuzz::shown(stream), fuzz::shown(wire), i);
    });
    const auto what = static_cast<unsigned char>(wire[i + 1]);
    if (isNegotiation(what)) {
      fuzz::require(i + 2 < wire.size(), "a negotiation went out without its option");
      ++said[static_cast<unsigned char>(wire[i + 2])];
      i += 3;
    } else if (what == sb) {
      const std::size_t end = wire.find("\xff\xf0", i + 2);
      fuzz::require(end != std::string::npos, "a subnegotiation went out without IAC SE");
      i = end + 2;
    } else {
      i += 2;
    }
  }
  // start() offers ECHO and SGA and asks for NAWS and TTYPE, one command each.
  constexpr std::array<unsigned char, 4> offered = {1, 3, optionNaws, optionTtype};
  for (unsigned char option : offered) --said[option];
  for (int option = 0; option < 256; ++option) {
    fuzz::require(said[option] <= TelnetSession::maxAnswers, [&] {
      return fmt::format("{}: {} answers about option {} (negotiation {})", fuzz::shown(stream),
                         said[option], option, fuzz::shown(wire));
    });
  }
}

// A caller's line that drops what it is sent.
class NullLine : public host::Transport {
 public:
  void send(std::string_view) override {}
  void discard() override {}
  void close() override {}
};

// One Host for the run with a caller on channel 0, whose screen length the
// window sizes set.
struct Testbed {
  NullLine line;
  fuzz::Folder dir;
  host::Host host{1, dir.path()};

  Testbed() {
    host.log = [](std::string_view) {};
    host.logon(0, line, host::Account{});
  }

  // What the server does with a window size: the known sides go to the host.
  void windowSize(int columns, int rows) {
    setCurrentChannel(0);
    const int rowsBefore = userAccount->screenLength;
    const int columnsBefore = userAccount->screenWidth;
    host.setScreenSize(0, rows, columns);
    setCurrentChannel(0);
    const int keptRows = userAccount->screenLength;
    const int keptColumns = userAccount->screenWidth;
    fuzz::require(keptRows == (rows > 0 ? std::clamp(rows, 7, 255) : rowsBefore) &&
                      keptColumns == (columns > 0 ? std::clamp(columns, 20, 255) : columnsBefore),
                  [&] {
                    return fmt::format("the host keeps {}x{} for a window of {}x{}", keptRows,
                                       keptColumns, rows, columns);
                  });
  }
};

Testbed& testbed() {
  static Testbed made;
  return made;
}

// A session whose callbacks write into a record.
TelnetSession::Events recording(Record& record) {
  TelnetSession::Events events;
  events.wire = [&record](std::string_view bytes, bool data) {
    fuzz::require(data == record.sending, [&] {
      return fmt::format("wire bytes {} marked data={} {} send()", fuzz::shown(bytes), data,
                         record.sending ? "inside" : "outside");
    });
    (data ? record.output : record.negotiation).append(bytes);
  };
  events.input = [&record](std::string_view bytes) { record.typed.append(bytes); };
  events.windowSize = [&record](int columns, int rows) {
    record.sizes.emplace_back(columns, rows);
    testbed().windowSize(columns, rows);
  };
  events.terminalType = [&record](std::string_view name) { record.types.emplace_back(name); };
  return events;
}

// The held bytes of a session stay within the bound.
void checkHeld(const TelnetSession& session, std::string_view stream) {
  fuzz::require(session.heldBytes() <= heldBound, [&] {
    return fmt::format("{}: {} bytes held for a subnegotiation", fuzz::shown(stream),
                       session.heldBytes());
  });
}

}  // namespace

// Read one stream whole and in pieces, and compare both with the model.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  testbed();
  fuzz::Input input(data, size);
  const std::size_t count = input.byte() & 15u;
  const std::string_view lengths = input.take(count);
  const std::string_view stream = input.rest();

  Record whole;
  TelnetSession first(recording(whole));
  first.start();
  first.receive(stream);
  checkHeld(first, stream);

  Record pieces;
  TelnetSession second(recording(pieces));
  second.start();
  std::size_t at = 0;
  for (std::size_t turn = 0; at < stream.size(); ++turn) {
    std::size_t length =
        lengths.empty() ? 1 : static_cast<unsigned char>(lengths[turn % lengths.size()]);
    if (length == 0) {
      // A length of 0 is an empty read, then one byte.
      second.receive({});
      length = 1;
    }
    const std::string_view piece = stream.substr(at, length);
    at += piece.size();
    second.receive(piece);
    checkHeld(second, stream);
    pieces.output.clear();
    pieces.sending = true;
    second.send(piece);
    pieces.sending = false;
    fuzz::require(pieces.output == escaped(piece), [&] {
      return fmt::format("send({}) put {} on the wire", fuzz::shown(piece),
                         fuzz::shown(pieces.output));
    });
  }

  fuzz::require(pieces.typed == whole.typed && pieces.negotiation == whole.negotiation &&
                    pieces.sizes == whole.sizes && pieces.types == whole.types &&
                    first.droppedSubnegotiations() == second.droppedSubnegotiations() &&
                    first.heldBytes() == second.heldBytes() && first.failed() == second.failed() &&
                    first.terminalTypeSettled() == second.terminalTypeSettled(),
                [&] {
                  return fmt::format(
                      "{} read in pieces of {} differs from it read whole: typed {} vs {}",
                      fuzz::shown(stream), fuzz::shown(lengths), fuzz::shown(pieces.typed),
                      fuzz::shown(whole.typed));
                });

  checkNegotiation(whole.negotiation, stream);
  fuzz::require(whole.types.size() <= 1, [&] {
    return fmt::format("{}: the terminal type was reported {} times", fuzz::shown(stream),
                       whole.types.size());
  });
  fuzz::require(first.terminalTypeSettled() == !whole.types.empty(),
                "the terminal type is settled without being reported, or the other way round");
  if (first.failed()) return 0;

  const Model model = modelOf(stream);
  fuzz::require(whole.typed == model.typed, [&] {
    return fmt::format("{} typed {}, not {}", fuzz::shown(stream), fuzz::shown(whole.typed),
                       fuzz::shown(model.typed));
  });
  fuzz::require(whole.sizes == model.sizes, [&] {
    return fmt::format("{}: {} window sizes reported, {} sent", fuzz::shown(stream),
                       whole.sizes.size(), model.sizes.size());
  });
  fuzz::require(first.droppedSubnegotiations() == model.dropped, [&] {
    return fmt::format("{}: {} subnegotiations dropped, not {}", fuzz::shown(stream),
                       first.droppedSubnegotiations(), model.dropped);
  });
  if (model.firstType) {
    // A refusal (WONT TTYPE) may come first and settle the type as "".
    fuzz::require(
        whole.types.size() == 1 && (whole.types[0] == *model.firstType || whole.types[0].empty()),
        [&] {
          return fmt::format("{}: terminal type {} sent, {} reported", fuzz::shown(stream),
                             fuzz::shown(*model.firstType),
                             whole.types.empty() ? "none" : fuzz::shown(whole.types[0]));
        });
  } else {
    fuzz::require(whole.types.empty() || whole.types[0].empty(), [&] {
      return fmt::format("{}: terminal type {} reported though none was sent", fuzz::shown(stream),
                         fuzz::shown(whole.types[0]));
    });
  }
  return 0;
}
