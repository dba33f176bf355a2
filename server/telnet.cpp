// Telnet for a caller's connection, on libtelnet in proxy mode: libtelnet
// parses commands and escapes IAC, this file decides what to agree to, keeps
// subnegotiations bounded, and reads the window size and terminal type.
#include "server/telnet.h"

#include <libtelnet.h>

#include <array>
#include <cctype>
#include <stdexcept>

namespace server {
namespace {

constexpr unsigned char iac = TELNET_IAC;

// Options the peer may turn on for its side (WILL) and ask of ours (DO).
bool acceptedTheirs(unsigned char option) {
  return option == TELNET_TELOPT_NAWS || option == TELNET_TELOPT_TTYPE ||
         option == TELNET_TELOPT_SGA || option == TELNET_TELOPT_BINARY;
}

bool acceptedOurs(unsigned char option) {
  return option == TELNET_TELOPT_ECHO || option == TELNET_TELOPT_SGA ||
         option == TELNET_TELOPT_BINARY;
}

// The subnegotiations read here; every other one is dropped unread.
bool wantedSubnegotiation(unsigned char option) {
  return option == TELNET_TELOPT_NAWS || option == TELNET_TELOPT_TTYPE;
}

bool isNegotiation(unsigned char byte) {
  return byte == TELNET_WILL || byte == TELNET_WONT || byte == TELNET_DO || byte == TELNET_DONT;
}

// In proxy mode libtelnet negotiates nothing on its own; the table is empty.
constexpr telnet_telopt_t noOptions[] = {{-1, 0, 0}};

}  // namespace

// Terminal types that speak ANSI, matched at the start of the name without
// regard to case.
bool isAnsiTerminalType(std::string_view name) {
  static constexpr std::array<std::string_view, 14> prefixes = {
      "ansi",  "vt100",  "vt102", "vt220", "vt320",    "vt420", "vt520",
      "xterm", "screen", "tmux",  "linux", "syncterm", "rxvt",  "putty"};
  std::string lower;
  for (char c : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::string_view prefix : prefixes) {
    if (lower.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// Set up libtelnet for one connection.
TelnetSession::TelnetSession(Events events) : events_(std::move(events)) {
  telnet_ = telnet_init(noOptions, &TelnetSession::onEvent, TELNET_FLAG_PROXY, this);
  if (!telnet_) throw std::runtime_error("out of memory for a telnet session");
}

TelnetSession::~TelnetSession() {
  telnet_free(telnet_);
}

// The server's offers: it echoes, it does not wait for go-ahead, and it
// wants the window size and the terminal type.
void TelnetSession::start() {
  request(TELNET_WILL, TELNET_TELOPT_ECHO);
  request(TELNET_WILL, TELNET_TELOPT_SGA);
  request(TELNET_DO, TELNET_TELOPT_NAWS);
  request(TELNET_DO, TELNET_TELOPT_TTYPE);
}

// Walk the bytes far enough to see where subnegotiations start and end:
// those of wanted options within the bound go to libtelnet whole, the rest
// never reach it. Everything else goes to libtelnet as it came. An IAC is
// held back until the byte after it shows whether a subnegotiation starts.
void TelnetSession::receive(std::string_view bytes) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    switch (scan_) {
      case Scan::data:
        if (byte == iac) {
          pass(bytes.substr(run, i - run));
          run = i + 1;
          scan_ = Scan::iac;
        }
        break;
      case Scan::iac:
        if (byte == TELNET_SB) {
          sub_.assign({static_cast<char>(iac), static_cast<char>(TELNET_SB)});
          subContent_ = 0;
          subTooLong_ = false;
          run = i + 1;
          scan_ = Scan::subOption;
        } else {
          pass(std::string_view("\xff", 1));
          run = i;
          scan_ = isNegotiation(byte) ? Scan::option : Scan::data;
        }
        break;
      case Scan::option:
        scan_ = Scan::data;
        break;
      case Scan::subOption:
        subWanted_ = wantedSubnegotiation(byte);
        sub_.push_back(static_cast<char>(byte));
        run = i + 1;
        scan_ = Scan::subData;
        break;
      case Scan::subData:
        run = i + 1;
        if (byte == iac) {
          scan_ = Scan::subIac;
        } else {
          keep(byte);
        }
        break;
      case Scan::subIac:
        run = i + 1;
        if (byte == iac) {
          keep(iac);
          scan_ = Scan::subData;
        } else if (byte == TELNET_SE) {
          endSubnegotiation();
          scan_ = Scan::data;
        } else {
          // A command inside a subnegotiation ends it; the command counts.
          endSubnegotiation();
          if (byte == TELNET_SB) {
            sub_.assign({static_cast<char>(iac), static_cast<char>(TELNET_SB)});
            subContent_ = 0;
            subTooLong_ = false;
            scan_ = Scan::subOption;
          } else {
            pass(std::string_view("\xff", 1));
            run = i;
            scan_ = isNegotiation(byte) ? Scan::option : Scan::data;
          }
        }
        break;
    }
  }
  if (scan_ == Scan::data || scan_ == Scan::option) pass(bytes.substr(run));
}

// The caller's output, IAC doubled by libtelnet.
void TelnetSession::send(std::string_view bytes) {
  if (bytes.empty()) return;
  sendingData_ = true;
  telnet_send(telnet_, bytes.data(), bytes.size());
  sendingData_ = false;
}

// Binary both ways for a transfer, or back to the network virtual terminal.
void TelnetSession::setBinary(bool on) {
  Side& mine = us_[TELNET_TELOPT_BINARY];
  Side& peer = him_[TELNET_TELOPT_BINARY];
  if (on) {
    if (!mine.on && !mine.asked) request(TELNET_WILL, TELNET_TELOPT_BINARY);
    if (!peer.on && !peer.asked) request(TELNET_DO, TELNET_TELOPT_BINARY);
  } else {
    if (mine.on) request(TELNET_WONT, TELNET_TELOPT_BINARY);
    if (peer.on) request(TELNET_DONT, TELNET_TELOPT_BINARY);
  }
}

void TelnetSession::onEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetSession*>(self)->handle(*event);
}

// What libtelnet found in the stream, or wants sent.
void TelnetSession::handle(telnet_event_t& event) {
  switch (event.type) {
    case TELNET_EV_DATA:
      if (events_.input && event.data.size > 0)
        events_.input(std::string_view(event.data.buffer, event.data.size));
      break;
    case TELNET_EV_SEND:
      if (events_.wire)
        events_.wire(std::string_view(event.data.buffer, event.data.size), sendingData_);
      break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
      peerNegotiates_ = true;
      peerWill(event.neg.telopt, event.type == TELNET_EV_WILL);
      break;
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
      peerNegotiates_ = true;
      peerDo(event.neg.telopt, event.type == TELNET_EV_DO);
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size == 4 && events_.windowSize) {
        const auto* b = reinterpret_cast<const unsigned char*>(event.sub.buffer);
        events_.windowSize(b[0] << 8 | b[1], b[2] << 8 | b[3]);
      }
      break;
    case TELNET_EV_TTYPE:
      if (event.ttype.cmd == TELNET_TTYPE_IS) settleType(event.ttype.name ? event.ttype.name : "");
      break;
    case TELNET_EV_ERROR:
      failed_ = true;
      break;
    default:
      break;
  }
}

// Hand bytes to libtelnet.
void TelnetSession::pass(std::string_view bytes) {
  if (!bytes.empty()) telnet_recv(telnet_, bytes.data(), bytes.size());
}

// One byte of a subnegotiation's content, kept while within the bound.
void TelnetSession::keep(unsigned char byte) {
  if (!subWanted_ || subTooLong_) return;
  if (subContent_ >= maxSubnegotiation) {
    subTooLong_ = true;
    sub_.resize(3);
    return;
  }
  ++subContent_;
  sub_.push_back(static_cast<char>(byte));
  if (byte == iac) sub_.push_back(static_cast<char>(iac));
}

// The subnegotiation is over: to libtelnet when wanted and within the bound.
void TelnetSession::endSubnegotiation() {
  if (subWanted_ && !subTooLong_) {
    sub_.push_back(static_cast<char>(iac));
    sub_.push_back(static_cast<char>(TELNET_SE));
    std::string whole;
    whole.swap(sub_);
    pass(whole);
  } else {
    ++dropped_;
  }
  sub_.clear();
  sub_.shrink_to_fit();
}

// Ask for an option (or withdraw one) on our own account.
void TelnetSession::request(unsigned char command, unsigned char option) {
  Side& side = command == TELNET_WILL || command == TELNET_WONT ? us_[option] : him_[option];
  side.asked = command == TELNET_WILL || command == TELNET_DO;
  if (!side.asked) side.on = false;
  telnet_negotiate(telnet_, command, option);
}

// Answer the peer about an option, unless it has had its answers already.
bool TelnetSession::answer(unsigned char command, unsigned char option) {
  if (answers_[option] >= maxAnswers) return false;
  ++answers_[option];
  telnet_negotiate(telnet_, command, option);
  return true;
}

// The peer will (or will not) do an option on its side.
void TelnetSession::peerWill(unsigned char option, bool will) {
  Side& side = him_[option];
  if (side.asked) {
    side.asked = false;
    side.on = will;
    if (will) {
      enabledTheirs(option);
    } else if (option == TELNET_TELOPT_TTYPE) {
      settleType("");
    }
    return;
  }
  if (will == side.on) return;
  if (!will) {
    if (answer(TELNET_DONT, option)) side.on = false;
    return;
  }
  if (!acceptedTheirs(option)) {
    answer(TELNET_DONT, option);
    return;
  }
  if (answer(TELNET_DO, option)) {
    side.on = true;
    enabledTheirs(option);
  }
}

// The peer asks us to do (or stop doing) an option on our side.
void TelnetSession::peerDo(unsigned char option, bool doIt) {
  Side& side = us_[option];
  if (side.asked) {
    side.asked = false;
    side.on = doIt;
    return;
  }
  if (doIt == side.on) return;
  if (!doIt) {
    if (answer(TELNET_WONT, option)) side.on = false;
    return;
  }
  if (!acceptedOurs(option)) {
    answer(TELNET_WONT, option);
    return;
  }
  if (answer(TELNET_WILL, option)) side.on = true;
}

// The peer turned an option on: ask for the terminal type once it agrees
// to tell it.
void TelnetSession::enabledTheirs(unsigned char option) {
  if (option == TELNET_TELOPT_TTYPE && !typeSettled_) telnet_ttype_send(telnet_);
}

// The terminal type is known (or refused): tell the owner once.
void TelnetSession::settleType(std::string_view name) {
  if (typeSettled_) return;
  typeSettled_ = true;
  if (events_.terminalType) events_.terminalType(name);
}

}  // namespace server
