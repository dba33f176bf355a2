// The telnet server's loop: listening, the callers' connections, their logins
// and time-outs, their output queues, and hanging up.
#include "server/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "host/host.h"
#include "server/address.h"
#include "server/command.h"
#include "server/serve_queue.h"
#include "server/ssh.h"
#include "server/telnet.h"

namespace server {
namespace {

constexpr int acceptsPerTurn = 32;
// Events taken from the interest list at once.
constexpr int eventsPerWait = 256;
// What an event of the interest list that is no connection stands for.
enum Tag : uint64_t { listenerTag = 1, checkerTag = 2, wakeTag = 3, sshListenerTag = 4 };
constexpr int readsPerTurn = 4;
constexpr std::size_t readSize = 16 * 1024;
// How often a search's slice looks whether a line has something to read: a
// key waits at most this long beside a search, beyond the turn under way.
constexpr std::chrono::microseconds lookEvery{50};
// Password checks given to the worker at once.
constexpr std::size_t checksAtOnce = 1;
// What a caller from an address refused after failed logins is told.
constexpr std::string_view turnedAway =
    "Too many failed logins from your address; please call again later.\r\n";

}  // namespace

// "ADDR:PORT" split into its address and port; brackets around an IPv6
// address are taken off.
std::pair<std::string, std::string> splitAddress(const std::string& text,
                                                 const std::string& option) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size())
    throw CommandError(option + " takes ADDR:PORT, not \"" + text + "\"");
  std::string address = text.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  const std::string port = text.substr(colon + 1);
  const bool numeric =
      port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (address.empty() || !numeric || std::stoi(port) > 65535)
    throw CommandError(option + " takes ADDR:PORT with a port of 0 to 65535, not \"" + text + "\"");
  return {address, port};
}

namespace {

// A socket address as text: 127.0.0.1:4000 or [::1]:4000.
std::string describe(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
    return std::string(text) + ":" + std::to_string(port);
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  return std::string("[").append(text).append("]:").append(std::to_string(port));
}

// The numeric address of a socket address, without its port.
std::string hostOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
              sizeof text);
  }
  return text;
}

bool tryAgain() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

// A connection as the host sees it: output goes through telnet into the
// queue, a discard empties the queue, a close ends the line.
class Server::Line : public host::Transport {
 public:
  Line(Server& server, Connection& connection) : server_(server), connection_(connection) {}
  void send(std::string_view bytes) override;
  void discard() override;
  void close() override;
  void setBinary(bool binary) override;
  std::size_t queuedBytes() const override;

 private:
  Server& server_;
  Connection& connection_;
};

struct Server::Connection {
  explicit Connection(Server& server) : line(server, *this) {}
  ~Connection() { wipe(heldPassword); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  uint64_t serial = 0;
  int fd = -1;
  std::string peer;
  std::string address;  // the key of the per-address limits
  int channel = -1;
  Line line;
  std::unique_ptr<TelnetSession> telnet;  // a telnet caller's, or
  std::unique_ptr<SshSession> ssh;        // an SSH caller's; libssh owns fd then
  std::unique_ptr<Login> login;           // until the caller is logged on
  OutputQueue queue;
  LoopClock::time_point connectedAt{};
  LoopClock::time_point lastInput{};
  LoopClock::time_point closeBy{};
  // When the queued output began to wait, or last went out in part.
  LoopClock::time_point waitingSince{};
  uint32_t watched = 0;               // the events it waits for in the interest list
  bool touched = false;               // in touched_
  std::string name;                   // the account, once logged on
  std::optional<UserRecord> account;  // the account whose password is checked
  uint64_t ticket = 0;                // of the check under way
  // A password waiting for its address's turn at the worker.
  bool checkQueued = false;
  uint64_t queuedOrder = 0;
  std::string checkName;
  std::string heldPassword;
  bool loggedOn = false;     // the host has the caller
  bool keepsPlaces = false;  // an account's: its places are kept in the accounts file
  bool closing = false;      // the last output goes, then the line closes
  bool dead = false;         // the line closes at the end of the turn
  bool skipLineFeed = false;
  bool skipLineEnd = false;  // the Enter after the login's one-key answer
};

void Server::Line::send(std::string_view bytes) {
  server_.send(connection_, bytes);
}

void Server::Line::discard() {
  connection_.queue.discard();
  server_.touch(connection_);
}

// SSH carries every byte unchanged anyway.
void Server::Line::setBinary(bool binary) {
  if (!connection_.dead && connection_.telnet) connection_.telnet->setBinary(binary);
}

std::size_t Server::Line::queuedBytes() const {
  return connection_.queue.size();
}

// The caller logged off at the host menu: the host has hung up already.
void Server::Line::close() {
  Connection& c = connection_;
  if (!c.loggedOn) return;
  c.loggedOn = false;
  c.closing = true;
  c.closeBy = server_.now() + server_.settings_.closeLimit;
  server_.dueChanged_ = true;
  server_.touch(c);
  server_.say(c.name == "guest" ? "guest" : "",
              "logoff " + c.name + " channel " + std::to_string(c.channel));
}

Server::Server(host::Host& host, AccountStore& accounts, ServeSettings settings)
    : host_(host),
      accounts_(accounts),
      settings_(std::move(settings)),
      writer_(accounts.path()),
      throttle_(settings_.throttle),
      limiter_(settings_.logInterval) {
  taken_.assign(static_cast<std::size_t>(std::max<int>(channelCount, 0)), false);
  listener_ = listen(settings_.listen, "--listen", port_, address_);
  if (!settings_.ssh.empty()) {
    try {
      sshEndpoint_ = std::make_unique<SshEndpoint>(settings_.sshHostKey);
      sshListener_ = listen(settings_.ssh, "--ssh", sshPort_, sshAddress_);
    } catch (...) {
      ::close(listener_);
      throw;
    }
    say(std::string(sshEndpoint_->made() ? "made the SSH host key " : "SSH host key ") +
        sshEndpoint_->keyFile() + ": ED25519 " + sshEndpoint_->fingerprint());
  }
  spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // One bound for everything held for a caller, paused output included.
  host_.outputLimit = settings_.queueLimit;
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0)
    throw CommandError(std::string("cannot make an epoll set: ") + std::strerror(errno));
  auto add = [this](int fd, Tag tag) {
    if (fd < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  };
  add(checker_.wakeFd(), checkerTag);
  add(settings_.wakeFd, wakeTag);
  epoll_event event{};
  event.data.u64 = listenerTag;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
  if (sshListener_ >= 0) {
    event.data.u64 = sshListenerTag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, sshListener_, &event);
  }
  watchListener();
  host_.onPlaceKept = [this](int channel, const host::Place& place) { placeKept(channel, place); };
}

Server::~Server() {
  for (auto& c : connections_) {
    if (c->loggedOn) {
      c->loggedOn = false;
      host_.hangup(c->channel);
    }
    if (c->fd >= 0 && !c->ssh) ::close(c->fd);
  }
  connections_.clear();
  host_.onPlaceKept = nullptr;
  if (listener_ >= 0) ::close(listener_);
  if (sshListener_ >= 0) ::close(sshListener_);
  if (spare_ >= 0) ::close(spare_);
  if (epoll_ >= 0) ::close(epoll_);
}

// Bind and listen on the address; port 0 picks a free one. Returns the
// listening socket and gives its port and numeric address.
int Server::listen(const std::string& text, const std::string& option, int& boundPort,
                   std::string& boundAddress) {
  const auto [address, port] = splitAddress(text, option);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int failed = getaddrinfo(address.c_str(), port.c_str(), &hints, &found); failed != 0)
    throw CommandError("cannot listen on " + text + ": " + gai_strerror(failed));
  std::string why = "no address";
  int listener = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
      why = std::strerror(errno);
      ::close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    boundAddress = hostOf(bound);
    listener = fd;
    break;
  }
  freeaddrinfo(found);
  if (listener < 0) throw CommandError("cannot listen on " + text + ": " + why);
  return listener;
}

std::string Server::sshFingerprint() const {
  return sshEndpoint_ ? sshEndpoint_->fingerprint() : std::string();
}

LoopClock::time_point Server::now() const {
  return settings_.clock ? settings_.clock() : LoopClock::now();
}

// One line of the log.
void Server::say(std::string_view line) const {
  if (settings_.log) {
    settings_.log(line);
  } else {
    std::fprintf(stderr, "txpager: %.*s\n", static_cast<int>(line.size()), line.data());
  }
}

// One line of a kind that a flood repeats, within the kind's limit; an
// empty kind has none.
void Server::say(const std::string& kind, std::string_view line, int burst) {
  sayOverdue();
  if (kind.empty() || limiter_.admit(kind, burst ? burst : settings_.logBurst, now())) say(line);
}

// The counts of the lines held back in intervals now over.
void Server::sayOverdue() {
  for (const std::string& line : limiter_.overdue(now())) say(line);
}

int Server::loggedOn() const {
  return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                        [](const auto& c) { return c->loggedOn; }));
}

int Server::checksHeld() const {
  return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                        [](const auto& c) { return c->checkQueued; }));
}

// Wait, take in, turn the host, write out. The wait is on the interest list;
// what the host's services watch (a transfer program's descriptors, seldom
// any) is polled beside it. Only the connections that something happened to
// are flushed and looked at again, and the time-outs of all are reckoned
// only when one is due or may have moved sooner.
void Server::serveOnce(std::chrono::milliseconds maxWait) {
  if (shutDown_) return;
  const host::Wants wants = host_.wants();
  watchListener();
  int timeout = pollTimeout(maxWait, wants);
  if (!wants.descriptors.empty()) {
    std::vector<pollfd> ready = {{epoll_, POLLIN, 0}};
    wants.addTo(ready);
    poll(ready.data(), ready.size(), timeout);
    timeout = 0;
  }
  epoll_event events[eventsPerWait];
  const int n = epoll_wait(epoll_, events, eventsPerWait, timeout);
  // The lines were last looked at here, before the host's turn.
  auto lastLook = std::chrono::steady_clock::now();
  bool results = false;
  bool callers = false;
  bool sshCallers = false;
  for (int i = 0; i < n; ++i) {
    const uint64_t tag = events[i].data.u64;
    if (tag == checkerTag) {
      results = true;
      continue;
    }
    if (tag == listenerTag) {
      callers = true;
      continue;
    }
    if (tag == sshListenerTag) {
      sshCallers = true;
      continue;
    }
    if (tag == wakeTag) continue;
    Connection& c = *static_cast<Connection*>(events[i].data.ptr);
    const uint32_t got = events[i].events;
    if (c.dead) continue;
    touch(c);
    if (c.ssh) {
      serviceSsh(c, got);
      continue;
    }
    if (c.closing) {
      if (got & (EPOLLHUP | EPOLLERR)) {
        c.dead = true;
        sweepDue_ = true;
      }
    } else if (got & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      readFrom(c);
      // The answer to a key handled as it was read goes out now, not after
      // the keys of every other line that has some.
      if (!c.dead) wroteOut_ = flush(c) || wroteOut_;
    }
    if ((got & EPOLLOUT) && !c.dead) flush(c);
  }
  // The keys of callers who had none waiting were handled as they were read:
  // their answers go out before the turn gives the others their share.
  flushTouched();
  if (results) takeResults();
  if (callers) acceptCallers(listener_, false);
  if (sshCallers) acceptCallers(sshListener_, true);
  for (const std::string& failure : writer_.takeFailures())
    say("cannot write the accounts", "cannot write the accounts: " + failure, 1);
  const LoopClock::time_point t = now();
  const auto logDue = limiter_.deadline();
  if (dueChanged_ || t >= nextDue_ || (logDue && t >= *logDue)) timeOuts();
  const auto sliceEnds = std::chrono::steady_clock::now() + settings_.cycleSlice;
  host_.turn();
  wroteOut_ = false;
  // The host's turn made room for keys that waited: their lines are looked
  // at again, and an SSH line's keys that libssh holds are read now, as no
  // socket event will come for them.
  std::vector<Connection*> roomless;
  roomless.swap(roomless_);
  for (Connection* c : roomless) {
    touch(*c);
    if (c->ssh && !c->dead && c->ssh->holding()) readSsh(*c);
  }
  // The answers to the keys just read go out before a search under way
  // takes the rest of its slice.
  flushTouched();
  // The slice ends early when a line has something to be read. The lines
  // are looked at every lookEvery, not after every turn: a search's turn of
  // a few hundred bytes takes about a microsecond, and the look itself as
  // long again.
  host_.cycleUntil(sliceEnds, [this, &lastLook](std::chrono::steady_clock::time_point t) {
    return somethingCame(lastLook, t);
  });
  // What the searches wrote (fifty progress lines at once, say) gives way to
  // a key that comes meanwhile: the rest goes out after its answer.
  flushTouched(true);
  if (sweepDue_) sweep();
}

// Whether a line has something for the loop at `t`, asked without waiting
// and no sooner than lookEvery after the last look (at `lastLook`).
bool Server::somethingCame(std::chrono::steady_clock::time_point& lastLook,
                           std::chrono::steady_clock::time_point t) {
  if (t - lastLook < lookEvery) return false;
  lastLook = t;
  epoll_event event;
  return epoll_wait(epoll_, &event, 1, 0) > 0;
}

// Write out what waits for the connections touched this turn and look at
// what each waits for again. Flushing may touch more connections (a line
// that broke); those are looked at in the same pass. One that gives way
// looks at the lines every lookEvery and stops when something came: the
// connections not yet flushed stay touched, and the next wait does not wait.
void Server::flushTouched(bool giveWay) {
  auto lastLook = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < touched_.size(); ++i) {
    if (giveWay && i > 0 && somethingCame(lastLook, std::chrono::steady_clock::now())) {
      touched_.erase(touched_.begin(), touched_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
    Connection& c = *touched_[i];
    wroteOut_ = flush(c) || wroteOut_;
    // Keys an SSH line held back while its output was full are read once
    // there is room again.
    if (c.ssh && !c.dead && c.ssh->holding() && !c.closing && !full(c) &&
        (!c.loggedOn || host_.inputRoom(c.channel) > 0)) {
      readSsh(c);
      wroteOut_ = flush(c) || wroteOut_;
    }
    if (c.closing && drained(c)) c.dead = true;
    if (c.dead) sweepDue_ = true;
    watch(c);
    c.touched = false;
  }
  touched_.clear();
}

// Note that something happened to a connection this turn.
void Server::touch(Connection& c) {
  if (c.touched) return;
  c.touched = true;
  touched_.push_back(&c);
}

// Wait for what the connection can take now: its keys unless it is closing
// or its output is full, and room for its output while some is queued. The
// interest list is told only of a change.
void Server::watch(Connection& c) {
  if (c.dead) return;
  const bool roomless = c.loggedOn && host_.inputRoom(c.channel) == 0;
  // The host makes room on its turns: the line is looked at after each. So
  // is an SSH line whose keys wait in its session, as no socket event will
  // come for them.
  if (roomless || (c.ssh && c.ssh->holding())) roomless_.push_back(&c);
  uint32_t events = 0;
  if (c.ssh) {
    // The session is read unless a password's answer or a few KiB of the
    // caller's keys wait (libssh reads the connection to write out too);
    // libssh says when it has bytes for the socket.
    if (c.ssh->wantsInput()) {
      events |= uint32_t{EPOLLIN};
      if (c.ssh->writePending()) events |= uint32_t{EPOLLOUT};
    }
  } else {
    if (!c.closing && !full(c) && !roomless) events |= uint32_t{EPOLLIN};
    if (!c.queue.empty()) events |= uint32_t{EPOLLOUT};
  }
  if (events == c.watched) return;
  epoll_event event{};
  event.events = events;
  event.data.ptr = &c;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
  c.watched = events;
}

// The listeners are left out of the interest list while accepting pauses.
void Server::watchListener() {
  const bool wanted = now() >= acceptPausedUntil_;
  if (wanted == listenerWatched_) return;
  epoll_event event{};
  event.events = wanted ? uint32_t{EPOLLIN} : 0u;
  event.data.u64 = listenerTag;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event);
  if (sshListener_ >= 0) {
    event.data.u64 = sshListenerTag;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, sshListener_, &event);
  }
  listenerWatched_ = wanted;
}

// How long the wait may be: not at all while a service of the host wants its
// turn or a line is to be closed, else until the nearest time-out of a line,
// of the log or of the host, at most maxWait.
int Server::pollTimeout(std::chrono::milliseconds maxWait, const host::Wants& wants) const {
  const LoopClock::time_point t = now();
  if (wroteOut_ || sweepDue_ || dueChanged_ || !touched_.empty()) return 0;
  auto wait = wants.sleep(host_.now(), maxWait);
  auto sooner = [&](LoopClock::time_point due) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - t);
    wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
  };
  if (t < acceptPausedUntil_) sooner(acceptPausedUntil_);
  if (const auto due = limiter_.deadline()) sooner(*due);
  sooner(nextDue_);
  return static_cast<int>(std::min<long long>(wait.count(), 24 * 3600 * 1000LL));
}

// The nearest time-out of a line: its close, its output stalling, its login
// time, its idle time, its dialogue's next step, its held password's turn.
LoopClock::time_point Server::dueOf(const Connection& c) const {
  const LoopClock::time_point t = now();
  LoopClock::time_point due = LoopClock::time_point::max();
  auto sooner = [&](LoopClock::time_point when) { due = std::min(due, when); };
  if (c.dead) return t;
  if (c.closing) return c.closeBy;
  if (!c.queue.empty()) sooner(c.waitingSince + settings_.stallLimit);
  if (!c.loggedOn) {
    sooner(c.connectedAt + settings_.loginLimit);
  } else if (c.queue.empty()) {
    sooner(c.lastInput + settings_.idleLimit);
  }
  if (c.login) {
    if (const auto when = c.login->deadline()) sooner(*when);
  }
  if (c.ssh) {
    if (const auto when = c.ssh->deadline()) sooner(*when);
  }
  if (c.checkQueued) {
    // A wait that is over already ends with the check under way.
    if (const auto when = throttle_.nextTry(c.address); when > t) sooner(when);
  }
  return due;
}

// Take the callers waiting at a listener: each gets a free channel, or is
// told that every line is busy.
void Server::acceptCallers(int listener, bool ssh) {
  for (int i = 0; i < acceptsPerTurn; ++i) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == ECONNABORTED || errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        outOfDescriptors(errno, listener);
      } else if (!tryAgain()) {
        say("cannot accept a caller",
            std::string("cannot accept a caller: ") + std::strerror(errno), 1);
      }
      return;
    }
    const std::string peer = describe(address);
    const std::string key = addressKey(address);
    if (throttle_.blocked(key, now())) {
      refuse(fd, peer, turnedAway, "logins from " + key + " are refused after failed logins");
      continue;
    }
    if (waitingFrom(key) >= settings_.waitingPerAddress) {
      refuse(fd, peer,
             "Too many connections from your address are waiting to log on; please call "
             "again later.\r\n",
             "too many connections waiting to log on from " + key);
      continue;
    }
    int channel = -1;
    for (int ch = 0; ch < static_cast<int>(taken_.size()) && channel < 0; ++ch) {
      if (!taken_[ch] && !host_.inUse(ch)) channel = ch;
    }
    if (channel < 0) {
      refuse(fd, peer, "All lines are busy; please call again later.\r\n", "all lines are busy");
      continue;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (settings_.socketBuffer > 0)
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &settings_.socketBuffer, sizeof settings_.socketBuffer);

    auto made = std::make_unique<Connection>(*this);
    Connection& c = *made;
    c.serial = ++serials_;
    c.fd = fd;
    c.peer = peer;
    c.address = key;
    c.channel = channel;
    c.connectedAt = now();
    c.lastInput = c.connectedAt;
    taken_[channel] = true;
    connections_.push_back(std::move(made));
    say("connect",
        "connect " + peer + " channel " + std::to_string(channel) + (ssh ? " by SSH" : ""));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &c;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event);
    c.watched = EPOLLIN;
    touch(c);
    dueChanged_ = true;
    if (ssh) {
      startSsh(c);
    } else {
      startTelnet(c);
    }
  }
}

// The login dialogue's ties to a connection.
Login::Events Server::dialogue(Connection& c) {
  Login::Events events;
  events.write = [this, &c](std::string_view text) { send(c, text); };
  events.check = [this, &c](const std::string& name, std::string& password) {
    check(c, name, password);
  };
  events.logon = [this, &c](const host::Account& account) { logon(c, account); };
  events.refuse = [this, &c](std::string_view reason) {
    c.closing = true;
    c.closeBy = now() + settings_.closeLimit;
    dueChanged_ = true;
    touch(c);
    say("refused", "refused " + c.peer + ": " + std::string(reason));
  };
  return events;
}

// A telnet caller: the negotiation and the login prompt.
void Server::startTelnet(Connection& c) {
  TelnetSession::Events wire;
  wire.wire = [this, &c](std::string_view bytes, bool data) {
    if (c.dead) return;
    if (c.queue.empty()) {
      c.waitingSince = now();
      nextDue_ = std::min(nextDue_, c.waitingSince + settings_.stallLimit);
    }
    c.queue.push(bytes, data);
    touch(c);
  };
  wire.input = [this, &c](std::string_view bytes) { input(c, bytes); };
  wire.windowSize = [this, &c](int columns, int rows) { windowSize(c, columns, rows); };
  wire.terminalType = [this, &c](std::string_view name) { terminalType(c, name); };
  c.telnet = std::make_unique<TelnetSession>(std::move(wire));
  c.login = std::make_unique<Login>(settings_.login, dialogue(c));
  c.telnet->start();
  c.login->start(c.lastInput);
}

// An SSH caller: libssh takes the socket and the handshake begins (the
// server speaks first). The dialogue waits for the shell.
void Server::startSsh(Connection& c) {
  SshSession::Settings ssh;
  ssh.guests = settings_.login.guests;
  ssh.attempts = settings_.login.attempts;
  SshSession::Events events;
  events.check = [this, &c](const std::string& name, std::string& password) {
    check(c, name, password);
  };
  events.shell = [this, &c] { sshShell(c); };
  events.windowSize = [this, &c](int columns, int rows) { windowSize(c, columns, rows); };
  c.ssh = std::make_unique<SshSession>(*sshEndpoint_, c.fd, ssh, std::move(events));
  readSsh(c);
}

// An SSH caller asked for a shell: logged on by SSH already, the caller
// goes through the rest of the dialogue, which settles the terminal from
// the PTY's type and the client's locale, or asks.
void Server::sshShell(Connection& c) {
  c.login = std::make_unique<Login>(settings_.login, dialogue(c));
  c.login->windowSize(c.ssh->columns(), c.ssh->rows());
  c.login->terminalType(c.ssh->terminal(), now());
  if (c.ssh->localeSaysUtf8()) c.login->localeSaysUtf8();
  c.login->startIdentified(c.ssh->account(), now());
  afterLogin(c);
}

// Text for the caller: through telnet, or onto an SSH line's queue once its
// channel is open (before that there is nowhere to show it).
void Server::send(Connection& c, std::string_view text) {
  if (c.dead) return;
  if (c.telnet) {
    c.telnet->send(text);
    return;
  }
  if (!c.ssh->inShell()) return;
  if (c.queue.empty()) {
    c.waitingSince = now();
    nextDue_ = std::min(nextDue_, c.waitingSince + settings_.stallLimit);
  }
  c.queue.push(text, true);
  touch(c);
}

// A caller turned away at the door: one line for them, then the socket
// closes.
void Server::refuse(int fd, const std::string& peer, std::string_view message,
                    std::string_view why) {
  [[maybe_unused]] ssize_t n =
      ::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
  say("refused", "refused " + peer + ": " + std::string(why));
}

// No descriptor is left for a caller. The spare one is given up for a
// moment to take the callers waiting at the listener and tell them so, and
// accepting pauses, so that the loop neither spins on a listener it cannot
// serve nor leaves callers waiting in silence. Logged once an interval with
// a count.
void Server::outOfDescriptors(int error, int listener) {
  say("cannot accept callers", std::string("cannot accept callers: ") + std::strerror(error), 1);
  if (spare_ >= 0) {
    ::close(spare_);
    spare_ = -1;
    for (int i = 0; i < acceptsPerTurn; ++i) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      static constexpr char busy[] = "All lines are busy; please call again later.\r\n";
      [[maybe_unused]] ssize_t n = ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
    }
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  acceptPausedUntil_ = now() + settings_.acceptPause;
}

// Connections from an address that are still at the login.
int Server::waitingFrom(const std::string& address) const {
  return static_cast<int>(
      std::count_if(connections_.begin(), connections_.end(),
                    [&](const auto& c) { return atLogin(*c) && c->address == address; }));
}

// True while a connection has not logged on and may still: at the telnet
// dialogue, or in the SSH handshake, login or dialogue.
bool Server::atLogin(const Connection& c) const {
  return !c.closing && !c.dead && (c.login || (c.ssh && !c.loggedOn));
}

// True while more of the caller's output waits than the queue's limit: the
// caller's input waits in the socket meanwhile.
bool Server::full(const Connection& c) const {
  return c.queue.size() > settings_.queueLimit;
}

// Read what the caller sent, a few buffers a turn so that nobody floods the
// loop, none while the caller's output is full, and once the caller is on no
// more than the host's buffer for the caller's keys has room for: the rest
// waits in the socket, and TCP holds back the caller, nobody else.
void Server::readFrom(Connection& c) {
  char buffer[readSize];
  for (int i = 0; i < readsPerTurn && !c.dead && !c.closing && !full(c); ++i) {
    const std::size_t room =
        c.loggedOn ? std::min(sizeof buffer, host_.inputRoom(c.channel)) : sizeof buffer;
    if (room == 0) return;
    const ssize_t n = recv(c.fd, buffer, room, 0);
    if (n > 0) {
      c.lastInput = now();
      if (c.login) dueChanged_ = true;
      c.telnet->receive(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (c.login && c.telnet->peerNegotiates()) c.login->clientNegotiates(c.lastInput);
      if (c.telnet->failed()) drop(c, "telnet protocol error", false);
      if (static_cast<std::size_t>(n) < room) return;
      continue;
    }
    if (n == 0) {
      drop(c, "the caller hung up", false);
    } else if (!tryAgain()) {
      drop(c, std::string("the line broke: ") + std::strerror(errno), false);
    }
    return;
  }
}

// What the caller typed: to the login dialogue, or to the host.
void Server::input(Connection& c, std::string_view bytes) {
  if (c.closing || c.dead) return;
  if (c.login) {
    // Negotiation that came before these bytes has been read by now.
    if (c.telnet && c.telnet->peerNegotiates()) c.login->clientNegotiates(now());
    c.login->receive(bytes, now());
    afterLogin(c);
    return;
  }
  if (c.skipLineEnd && !bytes.empty()) {
    c.skipLineEnd = false;
    if (bytes.front() == '\r') c.skipLineFeed = true;
    if (bytes.front() == '\r' || bytes.front() == '\n') bytes.remove_prefix(1);
  }
  if (c.skipLineFeed && !bytes.empty()) {
    c.skipLineFeed = false;
    if (bytes.front() == '\n' || bytes.front() == '\0') bytes.remove_prefix(1);
  }
  if (c.loggedOn && !bytes.empty()) host_.type(c.channel, bytes);
}

// NAWS: the screen's width and length, 0 for a side the client does not
// know. Once the caller is logged on, a new size reaches the modules at once.
void Server::windowSize(Connection& c, int columns, int rows) {
  if (c.login) c.login->windowSize(columns, rows);
  if (c.loggedOn) host_.setScreenSize(c.channel, rows, columns);
}

void Server::terminalType(Connection& c, std::string_view name) {
  if (!c.login) return;
  c.login->terminalType(name, now());
  afterLogin(c);
}

// The login dialogue is through: the host takes the caller, and an account
// its places from the accounts file (with the changes still being written).
void Server::logon(Connection& c, const host::Account& account) {
  c.name = account.name;
  c.loggedOn = true;
  dueChanged_ = true;
  say(account.name == "guest" ? "guest" : "",
      "logon " + account.name + (account.privileged ? " (privileged)" : "") + " channel " +
          std::to_string(c.channel) + " from " + c.peer + (c.ssh ? " by SSH" : ""));
  host::Account kept = account;
  if (account.name != "guest") {
    c.keepsPlaces = true;
    writer_.settle(account.name);
    try {
      kept.places = accounts_.places(account.name);
    } catch (const AccountError& error) {
      say("cannot read the accounts", std::string("cannot read the accounts: ") + error.what(), 1);
    }
    writer_.setLastLogon(account.name, std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  }
  host_.logon(c.channel, c.line, kept);
}

// The host tells where a caller left a file: an account's place goes to the
// accounts file.
void Server::placeKept(int channel, const host::Place& place) {
  for (const auto& c : connections_) {
    if (c->channel != channel || c->dead || !c->keepsPlaces) continue;
    writer_.keepPlace(c->name, place);
    return;
  }
}

// Once the dialogue is done it goes, and what was typed ahead goes to the
// host.
void Server::afterLogin(Connection& c) {
  if (!c.login || c.login->step() != Login::Step::done) return;
  std::string ahead = c.login->takeTypeAhead();
  c.skipLineFeed = c.login->endedOnCarriageReturn();
  c.skipLineEnd = c.login->endedOnAnswerKey();
  c.login.reset();
  if (!ahead.empty()) input(c, ahead);
}

// Hold the password until its address may have one checked.
void Server::check(Connection& c, const std::string& name, std::string& password) {
  c.checkName = name;
  wipe(c.heldPassword);
  c.heldPassword.swap(password);
  c.checkQueued = true;
  c.queuedOrder = ++serials_;
  dueChanged_ = true;
  startChecks();
}

// Hand the worker the next held password when it is free, one at a time so
// that the choice is made here, at the last moment: an address with fewer
// failed logins first, then one with fewer passwords held, then the one whose
// turn came longest ago, and an address's own passwords in the order they
// came. A sysop calling from elsewhere during a guessing storm waits for the
// check under way and no more.
void Server::startChecks() {
  const LoopClock::time_point t = now();
  while (checks_.size() < checksAtOnce) {
    std::map<std::string, int> held;
    for (const auto& c : connections_) {
      if (c->checkQueued) ++held[c->address];
    }
    auto order = [&](const Connection& c) {
      return std::tuple(throttle_.failures(c.address), held[c.address],
                        throttle_.lastStarted(c.address), c.queuedOrder);
    };
    Connection* next = nullptr;
    for (const auto& c : connections_) {
      if (!c->checkQueued || !atLogin(*c)) continue;
      if (!throttle_.mayCheck(c->address, t)) continue;
      if (!next || order(*c) < order(*next)) next = c.get();
    }
    if (!next) return;
    submitCheck(*next, t);
  }
}

// Look the account up here and leave the hashing to the worker.
void Server::submitCheck(Connection& c, LoopClock::time_point t) {
  c.checkQueued = false;
  c.account.reset();
  try {
    // The last logon read is the one before this call, written or not.
    writer_.settle(c.checkName);
    c.account = accounts_.find(c.checkName);
  } catch (const AccountError& error) {
    say("cannot read the accounts", std::string("cannot read the accounts: ") + error.what(), 1);
  }
  c.ticket = ++serials_;
  checks_[c.ticket] = Check{c.address, c.peer, c.account ? c.account->name : std::string()};
  throttle_.checkStarted(c.address, t);
  checker_.submit(c.ticket, c.account ? c.account->hash : std::string(), c.heldPassword);
}

// Answers from the worker count for their address, whether or not the
// caller is still there, and go to the dialogues still waiting for them.
void Server::takeResults() {
  const LoopClock::time_point t = now();
  dueChanged_ = true;
  for (const auto& [ticket, matched] : checker_.takeResults()) {
    const auto found = checks_.find(ticket);
    if (found == checks_.end()) continue;
    const Check check = std::move(found->second);
    checks_.erase(found);
    throttle_.checkEnded(check.address);
    bool blockedNow = false;
    if (!matched) {
      say("failed login", check.account.empty()
                              ? "failed login from " + check.peer + ": no such account"
                              : "wrong password for " + check.account + " from " + check.peer);
      blockedNow = throttle_.failed(check.address, t);
      if (blockedNow) {
        say("refusing logins from " + check.address + " for " +
            spanText(throttle_.settings().blockFor) + " after " +
            std::to_string(throttle_.settings().blockAfter) + " failed logins");
      }
    }
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [ticket = ticket](const auto& c) { return c->ticket == ticket; });
    if (it != connections_.end()) {
      Connection& c = **it;
      c.ticket = 0;
      std::optional<UserRecord> account;
      if (matched) account = c.account;
      c.account.reset();
      if (c.login && !c.dead && !c.closing) {
        c.login->checked(account, t, throttle_.nextTry(c.address));
        afterLogin(c);
      } else if (c.ssh && atLogin(c)) {
        // A wrong password is answered after the same pause as on telnet.
        c.ssh->checked(account,
                       std::max(t + settings_.login.retryDelay, throttle_.nextTry(c.address)));
        touch(c);
        if (!c.ssh->ended().empty()) {
          refuseSsh(c, c.ssh->ended());
        } else if (!c.ssh->checking()) {
          readSsh(c);
        }
      }
    }
    if (blockedNow) turnAwayFrom(check.address);
  }
  startChecks();
}

// The address is refused for a while: its callers still at the login are
// told so and their lines close.
void Server::turnAwayFrom(const std::string& address) {
  for (const auto& c : connections_) {
    if (!atLogin(*c) || c->address != address) continue;
    c->checkQueued = false;
    wipe(c->heldPassword);
    const std::string why = "logins from " + address + " are refused after failed logins";
    if (c->login) {
      c->login->turnAway(turnedAway, why);
    } else {
      c->ssh->goodbye(turnedAway.substr(0, turnedAway.size() - 2));
      refuseSsh(*c, why);
    }
  }
}

// An SSH caller turned away before the dialogue: the goodbye goes with the
// disconnect.
void Server::refuseSsh(Connection& c, const std::string& why) {
  c.checkQueued = false;
  wipe(c.heldPassword);
  c.dead = true;
  sweepDue_ = true;
  dueChanged_ = true;
  say("refused", "refused " + c.peer + ": " + why);
}

// Lines whose output waits unread, idle lines, closing lines that took too
// long, and the dialogues' pauses. A line whose output is still going out is
// not idle: its keys may be waiting behind it.
void Server::timeOuts() {
  const LoopClock::time_point t = now();
  for (auto& owned : connections_) {
    Connection& c = *owned;
    if (c.dead) continue;
    if (c.closing) {
      if (t >= c.closeBy) {
        c.dead = true;
        sweepDue_ = true;
      }
      continue;
    }
    if (!c.queue.empty() && t - c.waitingSince >= settings_.stallLimit) {
      drop(c, "output not read", false);
      continue;
    }
    if (c.loggedOn && c.queue.empty() && t - c.lastInput >= settings_.idleLimit) {
      send(c, "\r\nIdle time-out; goodbye.\r\n");
      drop(c, "idle time-out", true);
      continue;
    }
    if (!c.loggedOn && t - c.connectedAt >= settings_.loginLimit) {
      send(c, "\r\nLogin time-out; goodbye.\r\n");
      if (c.ssh) c.ssh->goodbye("Login time-out; goodbye.");
      drop(c, "no logon in time", true);
      continue;
    }
    if (c.login) {
      c.login->tick(t);
      afterLogin(c);
      touch(c);
    }
    // A wrong password's answer is due: the client may try again.
    if (c.ssh && c.ssh->tick(t)) {
      touch(c);
      readSsh(c);
    }
  }
  startChecks();
  sayOverdue();
  if (t >= nextForget_) {
    throttle_.forget(t);
    nextForget_ = t + std::chrono::minutes(1);
  }
  dueChanged_ = false;
  nextDue_ = nextForget_;
  for (const auto& c : connections_) nextDue_ = std::min(nextDue_, dueOf(*c));
}

// The line ends: the host hangs the caller up; the socket closes after the
// queued output (flush) or at once.
void Server::drop(Connection& c, std::string_view why, bool flushFirst) {
  if (c.dead) return;
  c.checkQueued = false;
  wipe(c.heldPassword);
  const bool wasOn = c.loggedOn;
  c.loggedOn = false;
  if (wasOn) host_.hangup(c.channel);
  say("hang-up", "hang-up " + (c.name.empty() ? c.peer : c.name) + " channel " +
                     std::to_string(c.channel) + ": " + std::string(why));
  if (flushFirst) {
    c.closing = true;
    c.closeBy = now() + settings_.closeLimit;
  } else {
    c.dead = true;
    sweepDue_ = true;
  }
  dueChanged_ = true;
  touch(c);
}

// Write what the socket takes now; output that moves is not waiting. True
// when the socket took some.
bool Server::flush(Connection& c) {
  if (c.dead || c.queue.empty()) return false;
  const int fd = c.fd;
  const std::size_t before = c.queue.size();
  bool ok = false;
  if (c.ssh) {
    SshSession& ssh = *c.ssh;
    ok = c.queue.write([&ssh](const char* bytes, std::size_t size) -> ssize_t {
      const long n = ssh.write(bytes, size);
      if (n < 0) errno = EPIPE;
      return n;
    });
  } else {
    ok = c.queue.write([fd](const char* bytes, std::size_t size) {
      return ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
  }
  if (!ok) {
    drop(c, c.ssh ? c.ssh->ended() : std::string("the line broke: ") + std::strerror(errno), false);
    return false;
  }
  if (c.queue.size() < before) c.waitingSince = now();
  if (c.queue.empty() && c.loggedOn)
    nextDue_ = std::min(nextDue_, c.lastInput + settings_.idleLimit);
  return c.queue.size() < before;
}

// Close the lines that are done and free their channels.
void Server::sweep() {
  sweepDue_ = false;
  for (auto& owned : connections_) {
    Connection& c = *owned;
    if (c.closing && drained(c)) c.dead = true;
  }
  std::erase_if(roomless_, [](const Connection* c) { return c->dead; });
  std::erase_if(touched_, [](const Connection* c) { return c->dead; });
  auto done = std::stable_partition(connections_.begin(), connections_.end(),
                                    [](const auto& c) { return !c->dead; });
  const bool dropped = done != connections_.end();
  for (auto it = done; it != connections_.end(); ++it) {
    if ((*it)->ssh) {
      (*it)->ssh->disconnect();
    } else {
      ::close((*it)->fd);
    }
    taken_[(*it)->channel] = false;
  }
  connections_.erase(done, connections_.end());
  if (dropped) giveBackMemory();
}

// What the callers who left held (a paused caller's output, a buffer of
// keys) goes back to the system, not only to the allocator: once a second
// at most while others stay on, and whenever the last caller leaves.
void Server::giveBackMemory() {
  const auto t = std::chrono::steady_clock::now();
  if (!connections_.empty() && t - lastTrim_ < std::chrono::seconds(1)) return;
  lastTrim_ = t;
  ::malloc_trim(0);
}

// True when a closing line has nothing left to send: its queue is empty and,
// for SSH, the channel has been ended and libssh has written it all.
bool Server::drained(Connection& c) {
  if (!c.queue.empty()) return false;
  return !c.ssh || c.ssh->finish();
}

// An SSH line's socket is ready: libssh writes out what it holds, then what
// came is taken in; the loop writes the caller's output after. While a
// password's answer or the caller's keys wait, only a hang-up is looked at.
void Server::serviceSsh(Connection& c, uint32_t events) {
  if (!c.ssh->wantsInput()) {
    if (events & (EPOLLHUP | EPOLLERR)) drop(c, "the caller hung up", false);
    return;
  }
  if (events & EPOLLOUT) c.ssh->flush();
  readSsh(c);
}

// Read an SSH line: a few buffers a turn so that nobody floods the loop, and
// once the caller is on no more of the keys than the host's buffer for them
// has room for (none while the caller's output is full): the rest waits in
// libssh, and the channel's window holds back the caller, nobody else.
void Server::readSsh(Connection& c) {
  char buffer[readSize];
  for (int i = 0; i < readsPerTurn && !c.dead; ++i) {
    std::size_t room = sizeof buffer;
    if (c.closing || full(c)) {
      room = 0;
    } else if (c.loggedOn) {
      room = std::min(room, host_.inputRoom(c.channel));
    }
    const std::size_t n = c.ssh->receive(buffer, room);
    if (!c.ssh->ended().empty()) {
      // A caller who logged off closes the channel in turn.
      if (c.closing) {
        c.dead = true;
        sweepDue_ = true;
        return;
      }
      drop(c, c.ssh->ended(), false);
      return;
    }
    touch(c);
    if (!c.ssh->active()) return;
    c.lastInput = now();
    if (!c.loggedOn) dueChanged_ = true;
    if (n > 0) input(c, std::string_view(buffer, n));
  }
}

// The end of the server: callers told and hung up, the modules finished.
void Server::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  for (auto& owned : connections_) {
    Connection& c = *owned;
    if (c.dead) continue;
    send(c, "\r\nThe system is shutting down; goodbye.\r\n");
    if (c.loggedOn) {
      c.loggedOn = false;
      host_.hangup(c.channel);
    }
    flush(c);
    if (c.ssh) {
      c.ssh->finish();
      c.ssh->goodbye("The system is shutting down; goodbye.");
    }
    c.dead = true;
  }
  touched_.clear();
  sweep();
  host_.shutdown();
  for (const std::string& line : limiter_.overdue(now(), true)) say(line);
  say("shut down");
}

}  // namespace server
