// The SSH side of a caller's connection, over libssh in non-blocking mode:
// the server's host key, the handshake, the password login (the check itself
// is the owner's, off the loop), the one session channel with its PTY
// (terminal type, window size) and shell, and the caller's bytes both ways,
// unchanged. libssh owns the socket once it has the session; nothing here
// waits on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/accounts.h"
#include "server/login.h"

struct ssh_bind_struct;
struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_message_struct;
struct ssh_channel_callbacks_struct;

namespace server {

// The host key file in a data directory.
inline constexpr std::string_view sshHostKeyName = "ssh_host_ed25519_key";

// The server's host key and what every SSH session starts from: the key in
// its file (ed25519, mode 600), made there on the first start.
class SshEndpoint {
 public:
  // Load the key file, or make it when there is none. Throws CommandError
  // for a key file that cannot be read, is open to other users or is no
  // ed25519 private key, and for one that cannot be written.
  explicit SshEndpoint(const std::string& keyFile);
  ~SshEndpoint();
  SshEndpoint(const SshEndpoint&) = delete;
  SshEndpoint& operator=(const SshEndpoint&) = delete;

  const std::string& keyFile() const { return keyFile_; }
  // True when this start made the key file.
  bool made() const { return made_; }
  // The key's SHA256 fingerprint as ssh shows it ("SHA256:...").
  const std::string& fingerprint() const { return fingerprint_; }
  ssh_bind_struct* bind() const { return bind_; }

 private:
  std::string keyFile_;
  bool made_ = false;
  std::string fingerprint_;
  ssh_bind_struct* bind_ = nullptr;
};

class SshSession {
 public:
  struct Events {
    // Check a password for a name; the owner answers with checked(). The
    // owner wipes the password when it has taken it.
    std::function<void(const std::string& name, std::string& password)> check;
    // The caller is logged on and asked for a shell: the dialogue begins.
    std::function<void()> shell;
    // The window changed size after the shell began.
    std::function<void(int columns, int rows)> windowSize;
  };

  struct Settings {
    bool guests = true;
    // Wrong passwords after which the line is closed.
    int attempts = 3;
  };

  // Take over an accepted socket; libssh closes it when the session ends.
  SshSession(const SshEndpoint& endpoint, int fd, Settings settings, Events events);
  ~SshSession();
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;

  // Take in what came: the handshake, the caller's requests, and at most
  // `room` bytes of what the caller typed, into `buffer`; returns how many.
  // Nothing is read while a password check is under way.
  std::size_t receive(char* buffer, std::size_t room);
  // True when the last receive() took in a request or typed bytes.
  bool active() const { return active_; }
  // True while typed bytes wait here for a receive() with room.
  bool holding() const { return !typed_.empty(); }
  // True when the connection should be read: no password's answer waits,
  // and few typed bytes do.
  bool wantsInput() const;
  // Bytes for the caller: as many as the channel's window and the socket
  // take now; returns how many, or -1 when the session broke.
  long write(const char* bytes, std::size_t size);
  // Write out what libssh holds for the socket.
  void flush();
  // True while libssh holds bytes that the socket did not take.
  bool writePending() const;

  // The answer to check(): the account when the password matched. A wrong
  // one is told to the client at `answerAt`.
  void checked(const std::optional<UserRecord>& account, LoopClock::time_point answerAt);
  // Time moved on: a held answer is due. True when it went out.
  bool tick(LoopClock::time_point now);
  std::optional<LoopClock::time_point> deadline() const;
  // True from a password's check until its answer has gone out.
  bool checking() const { return checking_; }

  // Who logged on: the account, or nothing for a guest.
  const std::optional<UserRecord>& account() const { return account_; }
  // The PTY's terminal type ("" without a PTY) and size (0 when unknown).
  const std::string& terminal() const { return terminal_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // True once the caller's shell has begun: output has somewhere to go.
  bool inShell() const { return shell_; }
  // True when the client's locale (LC_ALL, LC_CTYPE, LANG) names UTF-8.
  bool localeSaysUtf8() const;

  // The session is over: why ("" while it goes on).
  const std::string& ended() const { return ended_; }
  // The line closes after what is queued: the exit status, the end of the
  // channel. True once the client has gone, or, before a shell, once nothing
  // waits for the socket.
  bool finish();
  // What the client is told when the session is cut.
  void goodbye(std::string_view text) { goodbye_ = std::string(text); }
  // Cut the session: the goodbye goes with the disconnect.
  void disconnect();

 private:
  static int onData(ssh_session_struct* session, ssh_channel_struct* channel, void* data,
                    uint32_t length, int isStderr, void* self);
  void handle(ssh_message_struct* message);
  bool authenticate(ssh_message_struct* message);
  void request(ssh_message_struct* message);
  void answerFailure();
  void end(std::string why);
  std::string error() const;

  Settings settings_;
  Events events_;
  ssh_session_struct* session_ = nullptr;
  ssh_channel_struct* channel_ = nullptr;
  ssh_message_struct* pending_ = nullptr;  // the login whose answer waits
  std::optional<LoopClock::time_point> answerAt_;
  bool keyed_ = false;
  bool authenticated_ = false;
  bool checking_ = false;
  bool shell_ = false;
  bool active_ = false;
  std::unique_ptr<ssh_channel_callbacks_struct> callbacks_;
  std::string typed_;  // what the caller typed, not yet taken
  bool finished_ = false;
  bool disconnected_ = false;
  int failures_ = 0;  // wrong passwords
  int refusals_ = 0;  // every login request refused
  std::optional<UserRecord> account_;
  std::string terminal_;
  int columns_ = 0;
  int rows_ = 0;
  // The client's locale variables.
  std::string lcAll_;
  std::string lcCtype_;
  std::string lang_;
  std::string ended_;
  std::string goodbye_ = "Goodbye.";
};

}  // namespace server
