// The loopback telnet caller: a non-blocking socket, libtelnet's client end,
// and bounded waits that poll the socket.
#include "support/telnet_caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testbed {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `end`, at least 0 and at most `most`.
int msLeft(Clock::time_point end, int most) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, most));
}

// True for an errno that only means "not now".
bool transient(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

// Open the socket, bind it to its source address when one is asked for,
// connect it and make it non-blocking.
int connectLoopback(int port, int receiveBuffer, const std::string& from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  if (receiveBuffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (!from.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      const int error = errno;
      close(fd);
      throw std::runtime_error("bind " + from + ": " + std::strerror(error));
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Ask the kernel for the connection's state and for the bytes the peer has
// not acknowledged.
bool socketDelivered(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return true;
  if (info.tcpi_state != TCP_ESTABLISHED) return true;
  int unacknowledged = 0;
  return ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0;
}

// Connect to 127.0.0.1:port and get ready to negotiate.
TelnetCaller::TelnetCaller(int port, Options options) : options_(std::move(options)) {
  if (options_.screen) screen_ = std::make_unique<VirtualScreen>(options_.rows, options_.columns);
  try {
    fd_ = connectLoopback(port, options_.receiveBuffer, options_.from);
  } catch (const std::runtime_error&) {
    if (!options_.refusedIsClosed) throw;
    closed_ = true;
  }
  table_.push_back({TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO});
  table_.push_back({TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO});
  table_.push_back({TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT});
  if (!options_.terminal.empty()) table_.push_back({TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT});
  if (options_.binary) table_.push_back({TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO});
  table_.push_back({-1, 0, 0});
  telnet_ = telnet_init(table_.data(), &TelnetCaller::onEvent, 0, this);
}

// Close the connection.
TelnetCaller::~TelnetCaller() {
  telnet_free(telnet_);
  if (fd_ >= 0) close(fd_);
}

// Queue keys for the next pump, or send them at once.
void TelnetCaller::type(std::string_view keys) {
  telnet_send(telnet_, keys.data(), keys.size());
  if (options_.sendAtOnce) flush();
}

// Send a line with a CR LF.
void TelnetCaller::line(std::string_view text) {
  type(text);
  type("\r\n");
}

// Tell the server the new size of the window.
void TelnetCaller::resize(int rows, int columns) {
  options_.rows = rows;
  if (columns > 0) options_.columns = columns;
  if (screen_ && rows >= 7 && rows <= 255 && options_.columns >= 20 && options_.columns <= 255) {
    screen_->resize(rows, options_.columns);
  }
  sendWindowSize();
}

// Close the socket; the caller is gone.
void TelnetCaller::hangUp() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Write what the socket takes of the outgoing bytes; a hard error closes
// the line.
void TelnetCaller::flush() {
  while (fd_ >= 0 && !closed_ && !outbox_.empty()) {
    const ssize_t n = send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && !transient(errno)) closed_ = true;
      break;
    }
    outbox_.erase(0, static_cast<std::size_t>(n));
    traffic_ += static_cast<std::uint64_t>(n);
  }
}

// Send what waits and take in everything that has come.
bool TelnetCaller::pump() {
  if (fd_ < 0) return false;
  flush();
  if (!reading_) return !closed_;
  char buffer[16384];
  while (!closed_) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      traffic_ += static_cast<std::uint64_t>(n);
      telnet_recv(telnet_, buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || !transient(errno)) closed_ = true;
    break;
  }
  flush();
  return !closed_;
}

// Pump until the predicate holds, the line closes or the wait runs out.
bool TelnetCaller::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    pump();
    if (done()) return true;
    if (closed_ || fd_ < 0 || Clock::now() >= end) return false;
    if (onTurn) onTurn();
    pollfd ready{fd_, POLLIN, 0};
    poll(&ready, 1, msLeft(end, 20));
  }
}

// Wait for text after the cursor and move the cursor past it.
bool TelnetCaller::waitFor(std::string_view text, std::chrono::milliseconds limit) {
  std::size_t at = std::string::npos;
  const bool found =
      waitUntil([&] { return (at = received_.find(text, cursor_)) != std::string::npos; }, limit);
  if (found) cursor_ = at + text.size();
  return found;
}

// Look for the text and the prompt after the cursor; whichever comes first
// moves the cursor past it, and a prompt is answered.
bool TelnetCaller::waitForPast(std::string_view text, std::string_view prompt, std::string_view key,
                               std::chrono::milliseconds limit) {
  for (;;) {
    std::size_t at = std::string::npos;
    std::size_t asked = std::string::npos;
    const bool came = waitUntil(
        [&] {
          at = received_.find(text, cursor_);
          asked = received_.find(prompt, cursor_);
          return at != std::string::npos || asked != std::string::npos;
        },
        limit);
    if (!came) return false;
    if (at != std::string::npos && (asked == std::string::npos || at < asked)) {
      cursor_ = at + text.size();
      return true;
    }
    cursor_ = asked + prompt.size();
    type(key);
  }
}

// Take in everything until the server closes the line.
void TelnetCaller::drain(std::chrono::milliseconds limit) {
  waitUntil([] { return false; }, limit);
}

bool TelnetCaller::delivered() const {
  return closed_ || fd_ < 0 || (outbox_.empty() && socketDelivered(fd_));
}

// How many times `text` came.
std::size_t TelnetCaller::count(std::string_view text) const {
  std::size_t n = 0;
  for (std::size_t at = received_.find(text); at != std::string::npos;
       at = received_.find(text, at + 1))
    ++n;
  return n;
}

// The rendered rows, one line each.
std::string TelnetCaller::screenText() const {
  std::string text;
  if (!screen_) return text;
  for (const std::string& row : screen_->screen()) text += row + "\n";
  return text;
}

// Keep the data and render it; answer a request for the cursor's position.
void TelnetCaller::onData(std::string_view bytes) {
  received_.append(bytes);
  if (screen_) screen_->feed(bytes);
  answerPositionRequests();
}

// Answer each request for the cursor's position that has come, as a
// terminal of the caller's character set: the column counts what came since
// the last line end, a byte or a UTF-8 character a column.
void TelnetCaller::answerPositionRequests() {
  constexpr std::string_view request = "\x1b[6n";
  for (;;) {
    const std::size_t at = received_.find(request, positionScan_);
    if (at == std::string::npos) {
      positionScan_ = received_.size() > 3 ? received_.size() - 3 : 0;
      return;
    }
    positionScan_ = at + request.size();
    if (options_.charset.empty()) continue;
    const std::size_t lineEnd = received_.find_last_of("\r\n", at);
    const std::size_t from = lineEnd == std::string::npos ? 0 : lineEnd + 1;
    int column = 1;
    for (std::size_t i = from; i < at; ++i) {
      const auto byte = static_cast<unsigned char>(received_[i]);
      if (options_.charset == "cp437" || byte < 0x80 || byte > 0xbf) ++column;
    }
    const int row = screen_ ? screen_->cursorRow() + 1 : 1;
    type("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R");
  }
}

// libtelnet's callback: hand the event to its caller.
void TelnetCaller::onEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetCaller*>(self)->handle(*event);
}

// Take data, send negotiation, answer NAWS and TTYPE like a terminal.
void TelnetCaller::handle(telnet_event_t& event) {
  switch (event.type) {
    case TELNET_EV_DATA:
      onData(std::string_view(event.data.buffer, event.data.size));
      break;
    case TELNET_EV_SEND:
      outbox_.append(event.data.buffer, event.data.size);
      break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
      if (event.type == TELNET_EV_DO && event.neg.telopt == TELNET_TELOPT_NAWS) sendWindowSize();
      onNegotiation(event.type, event.neg.telopt);
      break;
    case TELNET_EV_TTYPE:
      if (event.ttype.cmd == TELNET_TTYPE_SEND) {
        telnet_ttype_is(telnet_, options_.terminal.c_str());
        namedTerminal_ = true;
      }
      break;
    default:
      break;
  }
}

// Tell the server the window size.
void TelnetCaller::sendWindowSize() {
  const unsigned char size[4] = {static_cast<unsigned char>(options_.columns >> 8),
                                 static_cast<unsigned char>(options_.columns & 0xff),
                                 static_cast<unsigned char>(options_.rows >> 8),
                                 static_cast<unsigned char>(options_.rows & 0xff)};
  telnet_begin_sb(telnet_, TELNET_TELOPT_NAWS);
  telnet_send(telnet_, reinterpret_cast<const char*>(size), sizeof size);
  telnet_finish_sb(telnet_);
}

}  // namespace testbed
