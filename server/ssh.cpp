// SSH callers: the host key on disk, and a caller's session driven by the
// server's loop without ever waiting on the line.
#include "server/ssh.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "server/charset.h"
#include "server/command.h"
#include "server/login_checker.h"

namespace server {
namespace {

// The most handed to libssh in one write: it holds at most this much beyond
// what the socket took, the rest waits in the caller's output queue.
constexpr std::size_t writeChunk = 32 * 1024;
// Typed bytes taken in ahead of the host: past them nothing more is read
// from the connection until the host has taken some.
constexpr std::size_t typedLimit = 16 * 1024;
// Login requests of any kind refused on one connection before it is cut (a
// client tries its keys one by one before a password).
constexpr int mostRefusals = 20;

// Write all of a text to a descriptor.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Put a text in place of a file at once: written beside it with `mode`,
// flushed to disk, then renamed over it.
void writeFileAtomically(const std::string& path, std::string_view text, mode_t mode) {
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) throw CommandError("cannot write " + temporary + ": " + std::strerror(errno));
  const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int why = written ? errno : error;
    ::unlink(temporary.c_str());
    throw CommandError("cannot write " + path + ": " + std::strerror(why));
  }
}

// The whole of a small file, or a CommandError saying why not.
std::string readKeyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw CommandError("cannot read the SSH host key " + path + ": " + std::strerror(errno));
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw CommandError("cannot read the SSH host key " + path + ": " + std::strerror(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 64 * 1024) {
      ::close(fd);
      throw CommandError("the SSH host key " + path + " is too large to be a key");
    }
  }
  ::close(fd);
  return text;
}

// A new ed25519 key in its file (mode 600) and its public half beside it
// (mode 644, for the sysop to hand out).
ssh_key makeKey(const std::string& path) {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
    throw CommandError("cannot make an SSH host key");
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
    ssh_key_free(key);
    throw CommandError("cannot make an SSH host key");
  }
  std::string privateText(text);
  ssh_string_free_char(text);
  try {
    writeFileAtomically(path, privateText, 0600);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK) {
      writeFileAtomically(path + ".pub", std::string("ssh-ed25519 ") + base64 + " txpager\n", 0644);
      ssh_string_free_char(base64);
    }
  } catch (...) {
    wipe(privateText);
    ssh_key_free(key);
    throw;
  }
  wipe(privateText);
  return key;
}

// The key of an existing file, which only its owner may read.
ssh_key loadKey(const std::string& path, const struct stat& status) {
  if (!S_ISREG(status.st_mode))
    throw CommandError("the SSH host key " + path + " is not a regular file");
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
    throw CommandError("the SSH host key " + path + " has mode " + mode +
                       ": other users may read it; make it 600 (chmod 600 " + path + ")");
  }
  std::string text = readKeyFile(path);
  ssh_key key = nullptr;
  const int imported = ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key);
  wipe(text);
  if (imported != SSH_OK || !key)
    throw CommandError("the SSH host key " + path +
                       " is no private key that can be read (one without a passphrase)");
  if (ssh_key_type(key) != SSH_KEYTYPE_ED25519) {
    ssh_key_free(key);
    throw CommandError("the SSH host key " + path + " is not an ed25519 key");
  }
  return key;
}

// "SHA256:..." of a key, as ssh and ssh-keygen show it.
std::string fingerprintOf(ssh_key key) {
  unsigned char* hash = nullptr;
  std::size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return "?";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  ssh_clean_pubkey_hash(&hash);
  if (!text) return "?";
  std::string fingerprint(text);
  ssh_string_free_char(text);
  return fingerprint;
}

}  // namespace

SshEndpoint::SshEndpoint(const std::string& keyFile) : keyFile_(keyFile) {
  ssh_key key = nullptr;
  struct stat status {};
  if (::stat(keyFile.c_str(), &status) == 0) {
    key = loadKey(keyFile, status);
  } else if (errno == ENOENT) {
    key = makeKey(keyFile);
    made_ = true;
  } else {
    throw CommandError("cannot read the SSH host key " + keyFile + ": " + std::strerror(errno));
  }
  fingerprint_ = fingerprintOf(key);
  bind_ = ssh_bind_new();
  if (!bind_) {
    ssh_key_free(key);
    throw CommandError("cannot start SSH");
  }
  // The system's libssh server settings are not this server's.
  bool no = false;
  ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);
  // The bind owns the key from here on.
  if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
    ssh_key_free(key);
    ssh_bind_free(bind_);
    throw CommandError("cannot use the SSH host key " + keyFile);
  }
}

SshEndpoint::~SshEndpoint() {
  if (bind_) ssh_bind_free(bind_);
}

SshSession::SshSession(const SshEndpoint& endpoint, int fd, Settings settings, Events events)
    : settings_(settings), events_(std::move(events)) {
  session_ = ssh_new();
  if (!session_) {
    ::close(fd);
    end("cannot start an SSH session");
    return;
  }
  if (ssh_bind_accept_fd(endpoint.bind(), session_, fd) != SSH_OK) {
    // The session may or may not have taken the socket.
    if (ssh_get_fd(session_) != fd) ::close(fd);
    end("cannot start an SSH session: " + error());
    return;
  }
  ssh_set_blocking(session_, 0);
  ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD);
  callbacks_ = std::make_unique<ssh_channel_callbacks_struct>();
  *callbacks_ = {};
  callbacks_->userdata = this;
  callbacks_->channel_data_function = &SshSession::onData;
  ssh_callbacks_init(callbacks_.get());
}

// libssh hands over what the caller typed as it comes; all of it is taken,
// so that libssh's own buffer, which its window does not bound, stays empty
// and the connection is held back by not reading it instead.
int SshSession::onData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr,
                       void* self) {
  auto& session = *static_cast<SshSession*>(self);
  if (isStderr) return static_cast<int>(length);
  session.typed_.append(static_cast<const char*>(data), length);
  session.active_ = true;
  return static_cast<int>(length);
}

SshSession::~SshSession() {
  if (pending_) ssh_message_free(pending_);
  if (channel_) ssh_channel_free(channel_);
  if (session_) ssh_free(session_);
}

std::string SshSession::error() const {
  const char* text = session_ ? ssh_get_error(session_) : nullptr;
  return text && *text ? text : "unknown error";
}

void SshSession::end(std::string why) {
  if (ended_.empty()) ended_ = why.empty() ? "the session ended" : std::move(why);
}

// The handshake first; then the requests that came, one at a time, none
// while a password's answer waits; then the caller's keys. While a few KiB
// of keys wait, the connection is not read.
std::size_t SshSession::receive(char* buffer, std::size_t room) {
  active_ = false;
  if (!ended_.empty() || checking_) return 0;
  if (!keyed_) {
    const int rc = ssh_handle_key_exchange(session_);
    if (rc == SSH_AGAIN) {
      if ((ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0)
        end("the caller hung up during the SSH handshake");
      return 0;
    }
    if (rc != SSH_OK) {
      end("the SSH handshake failed: " + error());
      return 0;
    }
    keyed_ = true;
  }
  if (wantsInput()) {
    while (!checking_ && ended_.empty()) {
      ssh_message message = ssh_message_get(session_);
      if (!message) break;
      active_ = true;
      handle(message);
    }
    if (!ended_.empty()) return 0;
    if ((ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
      end("the caller hung up");
      return 0;
    }
  }
  std::size_t n = 0;
  if (shell_ && room > 0 && !typed_.empty()) {
    n = std::min(room, typed_.size());
    typed_.copy(buffer, n);
    typed_.erase(0, n);
  }
  // The caller's end of the channel closed once every key it sent is in.
  // Once the server has ended the channel, the client is waited for to
  // close the connection, so that it has the exit status first.
  if (typed_.empty() && channel_ && !finished_ &&
      (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)))
    end("the caller hung up");
  return n;
}

bool SshSession::wantsInput() const {
  return ended_.empty() && !checking_ && typed_.size() < typedLimit;
}

// One request of the client's; what is not answered here gets libssh's
// refusal.
void SshSession::handle(ssh_message message) {
  bool keep = false;
  switch (ssh_message_type(message)) {
    case SSH_REQUEST_AUTH:
      keep = authenticate(message);
      break;
    case SSH_REQUEST_CHANNEL_OPEN:
      if (authenticated_ && !channel_ && ssh_message_subtype(message) == SSH_CHANNEL_SESSION) {
        channel_ = ssh_message_channel_request_open_reply_accept(message);
        if (channel_) ssh_set_channel_callbacks(channel_, callbacks_.get());
      } else {
        ssh_message_reply_default(message);
      }
      break;
    case SSH_REQUEST_CHANNEL:
      request(message);
      break;
    default:
      ssh_message_reply_default(message);
      break;
  }
  if (!keep) ssh_message_free(message);
}

// libssh's message interface keeps a request until it is answered, so that a
// password's answer can wait for the checker; its accessors for the fields
// are marked as superseded by the callback interface, which cannot wait.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// A login request. A guest comes in at once (without a password, or with
// any) when guests are on; a password for an account goes to the owner's
// check and the request is kept for the answer (true). Everything else is
// refused, counted.
bool SshSession::authenticate(ssh_message message) {
  if (authenticated_) {
    ssh_message_reply_default(message);
    return false;
  }
  const int method = ssh_message_subtype(message);
  const char* user = ssh_message_auth_user(message);
  const std::string name = user ? user : "";
  if (isGuestName(name) && settings_.guests &&
      (method == SSH_AUTH_METHOD_NONE || method == SSH_AUTH_METHOD_PASSWORD)) {
    ssh_message_auth_reply_success(message, 0);
    authenticated_ = true;
    account_.reset();
    return false;
  }
  if (method == SSH_AUTH_METHOD_PASSWORD && !isGuestName(name)) {
    const char* given = ssh_message_auth_password(message);
    std::string password = given ? given : "";
    if (password.size() > maxPasswordLength) password.resize(maxPasswordLength);
    pending_ = message;
    checking_ = true;
    events_.check(name.substr(0, std::min(name.size(), maxNameLength)), password);
    wipe(password);
    return true;
  }
  // The first request of a client asks which methods there are.
  if (method != SSH_AUTH_METHOD_NONE && ++refusals_ >= mostRefusals) {
    end("too many refused logins");
    goodbye("Too many failed logins; goodbye.");
    return false;
  }
  if (method == SSH_AUTH_METHOD_PASSWORD && ++failures_ >= settings_.attempts) {
    end("too many failed logins");
    goodbye("Too many failed logins; goodbye.");
    return false;
  }
  ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
  ssh_message_reply_default(message);
  return false;
}

// A request on the session channel: the PTY, the client's locale, a new
// window size and the shell. Commands, subsystems (file transfer), X11 and
// agent forwarding are refused.
void SshSession::request(ssh_message message) {
  if (!channel_ || ssh_message_channel_request_channel(message) != channel_) {
    ssh_message_reply_default(message);
    return;
  }
  switch (ssh_message_subtype(message)) {
    case SSH_CHANNEL_REQUEST_PTY: {
      const char* term = ssh_message_channel_request_pty_term(message);
      terminal_ = term ? std::string(term).substr(0, 64) : "";
      columns_ = std::max(0, ssh_message_channel_request_pty_width(message));
      rows_ = std::max(0, ssh_message_channel_request_pty_height(message));
      ssh_message_channel_request_reply_success(message);
      return;
    }
    case SSH_CHANNEL_REQUEST_ENV: {
      const char* name = ssh_message_channel_request_env_name(message);
      const char* value = ssh_message_channel_request_env_value(message);
      const std::string_view variable = name ? name : "";
      std::string* kept = variable == "LC_ALL"     ? &lcAll_
                          : variable == "LC_CTYPE" ? &lcCtype_
                          : variable == "LANG"     ? &lang_
                                                   : nullptr;
      if (kept && value) {
        *kept = std::string(value).substr(0, 64);
        ssh_message_channel_request_reply_success(message);
        return;
      }
      break;
    }
    case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
      columns_ = std::max(0, ssh_message_channel_request_pty_width(message));
      rows_ = std::max(0, ssh_message_channel_request_pty_height(message));
      ssh_message_channel_request_reply_success(message);
      if (shell_) events_.windowSize(columns_, rows_);
      return;
    case SSH_CHANNEL_REQUEST_SHELL:
      if (shell_) break;
      shell_ = true;
      ssh_message_channel_request_reply_success(message);
      events_.shell();
      return;
    default:
      break;
  }
  ssh_message_reply_default(message);
}

#pragma GCC diagnostic pop

// The locale's character set as the C library picks it: LC_ALL, else
// LC_CTYPE, else LANG.
bool SshSession::localeSaysUtf8() const {
  const std::string& locale = !lcAll_.empty() ? lcAll_ : !lcCtype_.empty() ? lcCtype_ : lang_;
  return isUtf8TerminalType(locale);
}

void SshSession::checked(const std::optional<UserRecord>& account, LoopClock::time_point answerAt) {
  if (!pending_) return;
  if (account) {
    ssh_message_auth_reply_success(pending_, 0);
    ssh_message_free(pending_);
    pending_ = nullptr;
    checking_ = false;
    authenticated_ = true;
    account_ = account;
    return;
  }
  ++refusals_;
  if (++failures_ >= settings_.attempts) {
    ssh_message_free(pending_);
    pending_ = nullptr;
    checking_ = false;
    end("too many failed logins");
    goodbye("Too many failed logins; goodbye.");
    return;
  }
  answerAt_ = answerAt;
}

bool SshSession::tick(LoopClock::time_point now) {
  if (!answerAt_ || now < *answerAt_) return false;
  answerAt_.reset();
  answerFailure();
  return true;
}

std::optional<LoopClock::time_point> SshSession::deadline() const {
  return answerAt_;
}

// The held password was wrong: the client may try again.
void SshSession::answerFailure() {
  if (!pending_) return;
  ssh_message_auth_set_methods(pending_, SSH_AUTH_METHOD_PASSWORD);
  ssh_message_reply_default(pending_);
  ssh_message_free(pending_);
  pending_ = nullptr;
  checking_ = false;
}

long SshSession::write(const char* bytes, std::size_t size) {
  if (!channel_ || !ended_.empty() || finished_ || writePending()) return 0;
  const std::size_t most =
      std::min({size, writeChunk, std::size_t{ssh_channel_window_size(channel_)}});
  if (most == 0) return 0;
  const int n = ssh_channel_write(channel_, bytes, static_cast<uint32_t>(most));
  if (n == SSH_AGAIN) return 0;
  if (n < 0) {
    end("the line broke: " + error());
    return -1;
  }
  return n;
}

// Writing out goes through libssh's reading of the connection too, so it
// waits while the caller's keys do.
void SshSession::flush() {
  if (session_ && wantsInput() && writePending()) {
    if (ssh_blocking_flush(session_, 0) == SSH_ERROR) end("the line broke: " + error());
  }
}

bool SshSession::writePending() const {
  return session_ && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
}

// The exit status and the end of the channel, once; then the bytes go out,
// and the client, told that the shell ended, closes the connection.
bool SshSession::finish() {
  if (!finished_) {
    finished_ = true;
    if (channel_ && ended_.empty() && ssh_channel_is_open(channel_)) {
      ssh_channel_request_send_exit_status(channel_, 0);
      ssh_channel_send_eof(channel_);
      ssh_channel_close(channel_);
    }
  }
  flush();
  if (!ended_.empty()) return true;
  return !shell_ && !writePending();
}

void SshSession::disconnect() {
  if (disconnected_ || !session_) return;
  disconnected_ = true;
  if (pending_) {
    ssh_message_free(pending_);
    pending_ = nullptr;
  }
  // A disconnect frees the session's channels.
  channel_ = nullptr;
  if (!goodbye_.empty()) ssh_session_set_disconnect_message(session_, goodbye_.c_str());
  // An SSH session that never finished its handshake has nothing to say.
  if (keyed_) {
    ssh_disconnect(session_);
  } else {
    ssh_silent_disconnect(session_);
  }
}

}  // namespace server
