// Text streams: a buffered line reader over a file descriptor, with the text
// mode the pager reads in (CR LF is one newline character, positions stay byte
// offsets of the file). The Host keeps every stream it opened until it is
// closed, or until the Host ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/core_state.h"
#include "host/host.h"
#include "host/internal.h"

namespace {

// Bytes read from the file at a time.
constexpr std::size_t bufferSize = 64 * 1024;

// After a seek outside the buffer, the buffer is filled from this far before
// the target, so that the pager's next few steps back need no read.
constexpr int64_t keptBehind = 4096;

// A stream read on to fewer than this many buffered bytes after its position
// is read ahead between turns of the cycle routines, so that a search's next
// slice (a budget, and a window of as much again) finds its bytes buffered.
// The reads of many searches that run in step then happen where the loop can
// look at the callers' lines between them, not all within one turn.
constexpr std::size_t readAheadBelow = bufferSize / 2;

}  // namespace

struct TextStream {
  ~TextStream() {
    if (fd >= 0) close(fd);
  }

  int fd = -1;
  std::string path;          // resolved against the data directory
  std::string placeName;     // the name its file's place is kept under, once asked
  int channel = -1;          // the channel current when it was opened
  uint64_t* read = nullptr;  // the Host's count of bytes read
  // The Host's count of keys and turns, and its value when the file's size
  // was last looked at, and that size (-1 before the first look): the size
  // is looked at again once a key or a turn.
  const uint64_t* moment = nullptr;
  uint64_t sizeCheckedAt = 0;
  int64_t size = -1;
  bool readAhead = false;  // on the Host's list of streams to read ahead
  bool text = false;       // mode "rt": CR LF reads as "\n"
  bool atEnd = false;      // the end-of-file indicator
  int64_t position = 0;
  // buffer holds bufferLength bytes of the file from offset bufferStart.
  int64_t bufferStart = 0;
  std::size_t bufferLength = 0;
  std::unique_ptr<char[]> buffer;
};

namespace {

// Refill the buffer with the file's bytes from offset `from`; a read error
// leaves it empty, as at the end of the file.
void fill(TextStream& stream, int64_t from) {
  stream.bufferStart = from;
  stream.bufferLength = 0;
  ssize_t n;
  do {
    n = pread(stream.fd, stream.buffer.get(), bufferSize, from);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    stream.bufferLength = static_cast<std::size_t>(n);
    if (host::Host::State* s = host::core::state())
      s->streams.bytesFetched += static_cast<uint64_t>(n);
  }
}

// The offset just past the buffered bytes.
int64_t bufferEnd(const TextStream& stream) {
  return stream.bufferStart + static_cast<int64_t>(stream.bufferLength);
}

// True when the position lies in the buffer or just past its end.
bool positionBuffered(const TextStream& stream) {
  return stream.position >= stream.bufferStart && stream.position <= bufferEnd(stream);
}

// Bytes buffered from the position on, which must lie in the buffer.
std::size_t bufferedAhead(const TextStream& stream) {
  return static_cast<std::size_t>(bufferEnd(stream) - stream.position);
}

// Put a stream that was read on near the end of its buffer on the list of
// those to read ahead. A buffer that is not full holds the end of the file:
// there is nothing ahead to read.
void askReadAhead(TextStream& stream) {
  if (stream.readAhead || stream.bufferLength < bufferSize || !positionBuffered(stream)) return;
  if (bufferedAhead(stream) >= readAheadBelow) return;
  host::Host::State* s = host::core::state();
  if (s == nullptr) return;
  stream.readAhead = true;
  s->streams.readAhead.push_back(&stream);
}

// Read on ahead of a stream's position: what the buffer holds from a little
// before the position moves to its front, and the file's next bytes fill the
// rest. A read error leaves what was held, as at the end of the file.
void readOn(TextStream& stream) {
  stream.readAhead = false;
  // A seek since the stream asked may have taken it elsewhere: its next
  // read fills the buffer there.
  if (stream.fd < 0 || stream.bufferLength < bufferSize || !positionBuffered(stream)) return;
  if (bufferedAhead(stream) >= readAheadBelow) return;
  const int64_t from = std::max(stream.bufferStart, stream.position - keptBehind);
  const auto kept = static_cast<std::size_t>(bufferEnd(stream) - from);
  const int64_t end = bufferEnd(stream);
  std::memmove(stream.buffer.get(), stream.buffer.get() + (from - stream.bufferStart), kept);
  stream.bufferStart = from;
  stream.bufferLength = kept;
  ssize_t n;
  do {
    n = pread(stream.fd, stream.buffer.get() + kept, bufferSize - kept, end);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    stream.bufferLength += static_cast<std::size_t>(n);
    if (host::Host::State* s = host::core::state())
      s->streams.bytesFetched += static_cast<uint64_t>(n);
  }
}

// Make the byte at the stream's position buffered; false when the file has
// none there. Reading on from the buffer's end fills from the position; after
// a seek the fill starts a little before it.
bool ensure(TextStream& stream) {
  if (stream.position >= stream.bufferStart && stream.position < bufferEnd(stream)) return true;
  if (stream.position == bufferEnd(stream)) {
    fill(stream, stream.position);
  } else {
    int64_t from = stream.position > keptBehind ? stream.position - keptBehind : 0;
    from -= from % keptBehind;
    fill(stream, from);
  }
  return stream.position >= stream.bufferStart && stream.position < bufferEnd(stream);
}

// Parse an fopen-style mode for reading: "r", "rb" or "rt" (in any order of
// the b and t); false for anything else, writing included.
bool parseMode(const char* mode, bool& text) {
  if (mode == nullptr || mode[0] != 'r') return false;
  text = false;
  for (const char* c = mode + 1; *c != '\0'; ++c) {
    if (*c == 't') {
      text = true;
    } else if (*c != 'b') {
      return false;
    }
  }
  return true;
}

}  // namespace

// Open a file of the data directory for reading; nullptr when it cannot be
// opened or is not a regular file (a directory, a device or a pipe, which
// could stall the host's loop).
TextStream* textOpen(const char* path, const char* mode) {
  host::Host::State* s = host::core::state();
  bool text = false;
  if (s == nullptr || path == nullptr || !parseMode(mode, text)) return nullptr;
  std::string resolved = host::internal::resolvePath(path);
  const int fd = host::internal::openRegularFile(resolved);
  if (fd < 0) return nullptr;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto stream = std::make_unique<TextStream>();
  stream->fd = fd;
  stream->path = std::move(resolved);
  stream->channel = s->loaded;
  stream->read = &s->streams.bytesRead;
  stream->moment = &s->moments;
  stream->sizeCheckedAt = s->moments;
  stream->text = text;
  stream->buffer = std::make_unique<char[]>(bufferSize);
  s->streams.open.emplace_back(stream.release());
  return s->streams.open.back().get();
}

// Read one line, as fgets does: at most size - 1 characters, ending after the
// first newline, NUL-terminated; nullptr (buffer untouched) when no character
// could be read. In text mode a CR LF is one "\n" of two bytes; a CR LF that
// the limit would split is left for the next read.
char* textReadLine(char* buffer, int size, TextStream* stream) {
  if (stream == nullptr || buffer == nullptr || size <= 0) return nullptr;
  if (size == 1) {
    buffer[0] = '\0';
    return buffer;
  }
  TextStream& s = *stream;
  const int64_t start = s.position;
  std::size_t remaining = static_cast<std::size_t>(size) - 1;
  std::size_t count = 0;
  while (remaining > 0) {
    if (!ensure(s)) {
      s.atEnd = true;
      break;
    }
    const char* at = s.buffer.get() + (s.position - s.bufferStart);
    const auto available = static_cast<std::size_t>(bufferEnd(s) - s.position);
    // In text mode one more byte is looked at: a CR LF fills one character.
    const std::size_t window =
        available < remaining + (s.text ? 1 : 0) ? available : remaining + (s.text ? 1 : 0);
    const auto* newline = static_cast<const char*>(std::memchr(at, '\n', window));
    if (newline != nullptr) {
      const auto i = static_cast<std::size_t>(newline - at);
      if (s.text && i > 0 && at[i - 1] == '\r') {
        std::memcpy(buffer + count, at, i - 1);
        buffer[count + i - 1] = '\n';
        count += i;
        s.position += static_cast<int64_t>(i + 1);
      } else {
        const std::size_t taken = i < remaining ? i + 1 : remaining;
        std::memcpy(buffer + count, at, taken);
        count += taken;
        s.position += static_cast<int64_t>(taken);
      }
      break;
    }
    if (s.text && window == available && available <= remaining && at[available - 1] == '\r') {
      // The buffer ends in a CR that may begin a CR LF: take what comes
      // before it and refill from the CR to see the next byte.
      const std::size_t taken = available - 1;
      std::memcpy(buffer + count, at, taken);
      count += taken;
      remaining -= taken;
      s.position += static_cast<int64_t>(taken);
      fill(s, s.position);
      if (s.bufferLength == 1) {
        // The CR is the file's last byte: an ordinary character.
        buffer[count++] = '\r';
        --remaining;
        ++s.position;
      }
      continue;
    }
    const std::size_t taken = window < remaining ? window : remaining;
    std::memcpy(buffer + count, at, taken);
    count += taken;
    remaining -= taken;
    s.position += static_cast<int64_t>(taken);
  }
  if (s.read) *s.read += static_cast<uint64_t>(s.position - start);
  askReadAhead(s);
  if (count == 0) return nullptr;
  buffer[count] = '\0';
  return buffer;
}

// Read bytes as they stand, from the stream's position on; fewer than asked
// for only at the end of the file, which sets the end-of-file indicator.
std::size_t textRead(char* buffer, std::size_t size, TextStream* stream) {
  if (stream == nullptr || buffer == nullptr) return 0;
  TextStream& s = *stream;
  const int64_t start = s.position;
  std::size_t count = 0;
  while (count < size) {
    if (!ensure(s)) {
      s.atEnd = true;
      break;
    }
    const auto available = static_cast<std::size_t>(bufferEnd(s) - s.position);
    const std::size_t taken = std::min(available, size - count);
    std::memcpy(buffer + count, s.buffer.get() + (s.position - s.bufferStart), taken);
    count += taken;
    s.position += static_cast<int64_t>(taken);
  }
  if (s.read) *s.read += static_cast<uint64_t>(s.position - start);
  askReadAhead(s);
  return count;
}

// Hand out the buffer from the position on, filling it when the position
// lies outside it.
std::size_t textPeek(TextStream* stream, const char** bytes, bool* last) {
  if (stream == nullptr || bytes == nullptr) return 0;
  TextStream& s = *stream;
  *bytes = nullptr;
  if (host::Host::State* state = host::core::state()) ++state->streams.looks;
  if (!ensure(s)) {
    if (last != nullptr) *last = true;
    return 0;
  }
  *bytes = s.buffer.get() + (s.position - s.bufferStart);
  // A buffer that is not full ended where the file did when it was read.
  if (last != nullptr) *last = s.bufferLength < bufferSize;
  return static_cast<std::size_t>(bufferEnd(s) - s.position);
}

// Step over bytes textPeek gave; they count as read.
void textSkip(TextStream* stream, std::size_t count) {
  if (stream == nullptr) return;
  const int64_t end = bufferEnd(*stream);
  const int64_t to = std::min(stream->position + static_cast<int64_t>(count), end);
  if (to <= stream->position) return;
  if (stream->read) *stream->read += static_cast<uint64_t>(to - stream->position);
  stream->position = to;
  askReadAhead(*stream);
}

// The stream's position: a byte offset of the file.
int64_t textTell(TextStream* stream) {
  return stream != nullptr ? stream->position : -1;
}

// Move the stream's position and clear its end-of-file indicator; -1 (and no
// change) for a target before the start of the file. Nothing is read here.
int textSeek(TextStream* stream, int64_t offset, int whence) {
  if (stream == nullptr) return -1;
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = stream->position;
      break;
    case SEEK_END:
      base = textLength(stream);
      if (base < 0) return -1;
      break;
    default:
      return -1;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  stream->position = target;
  stream->atEnd = false;
  // A file cut short since it was buffered: the bytes past its new end are
  // gone, so the buffer is read again. The size is looked at once a key or a
  // turn of the loop, not on every one of the many seeks a page back makes.
  if (stream->bufferLength == 0) return 0;
  const int64_t size = textLength(stream);
  if (size >= 0 && size < stream->bufferStart + static_cast<int64_t>(stream->bufferLength)) {
    stream->bufferLength = 0;
  }
  return 0;
}

// Nonzero when the end-of-file indicator is set (a missing stream is at its
// end).
int textAtEnd(TextStream* stream) {
  return stream == nullptr || stream->atEnd ? 1 : 0;
}

// Close a stream of the Host and free it; 0 on success.
int textClose(TextStream* stream) {
  host::Host::State* s = host::core::state();
  if (stream == nullptr || s == nullptr) return EOF;
  auto& open = s->streams.open;
  const auto found = std::find_if(open.begin(), open.end(),
                                  [stream](const auto& kept) { return kept.get() == stream; });
  if (found == open.end()) {
    host::internal::warn("textClose: that text stream is not open");
    return EOF;
  }
  const int rc = close(stream->fd);
  stream->fd = -1;
  if (stream->readAhead) std::erase(s->streams.readAhead, stream);
  open.erase(found);
  return rc == 0 ? 0 : EOF;
}

// Free a text stream the Host let go of.
void host::TextStreamCloser::operator()(TextStream* stream) const {
  delete stream;
}

namespace host::core {

bool readAhead(const std::function<bool()>& stop) {
  Host::State* s = state();
  if (s == nullptr) return true;
  auto& waiting = s->streams.readAhead;
  std::size_t done = 0;
  bool stopped = false;
  while (done < waiting.size() && !stopped) {
    readOn(*waiting[done++]);
    stopped = stop && stop();
  }
  waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(done));
  return !stopped;
}

}  // namespace host::core

namespace host::internal {

uint64_t bytesFetched() {
  const Host::State* s = core::state();
  return s ? s->streams.bytesFetched : 0;
}

uint64_t bytesRead() {
  const Host::State* s = core::state();
  return s ? s->streams.bytesRead : 0;
}

// The name a file's place is kept under: its real path (links followed),
// taken against the data directory when it lies inside it, so that two paths
// of one file share a place and a board moved to another folder keeps them.
std::string placeName(const std::string& resolved) {
  auto real = [](const std::string& path) {
    char* found = realpath(path.c_str(), nullptr);
    std::string kept = found != nullptr ? found : "";
    std::free(found);
    return kept;
  };
  std::string name = real(resolved);
  if (name.empty()) name = std::filesystem::absolute(resolved).lexically_normal().string();
  const Host::State* s = core::state();
  std::string directory = s != nullptr ? real(s->dataDirectory) : "";
  if (directory.empty()) return name;
  if (directory.back() != '/') directory += '/';
  if (name.size() > directory.size() && name.compare(0, directory.size(), directory) == 0)
    return name.substr(directory.size());
  return name;
}

// The newest stream that matches is the one the caller views now.
int viewedFile(int channel, const std::string& path) {
  const Host::State* s = core::state();
  if (!s) return -1;
  for (auto it = s->streams.open.rbegin(); it != s->streams.open.rend(); ++it) {
    const TextStream& stream = **it;
    if (stream.channel == channel && stream.path == path && stream.fd >= 0) {
      return fcntl(stream.fd, F_DUPFD_CLOEXEC, 0);
    }
  }
  return -1;
}

// The stream's own file, looked at through its descriptor: what is read,
// even when another file has been put at its path since. Its name is taken
// once, the first time it is asked for.
bool streamFile(TextStream* stream, std::string& name, int64_t& length, int64_t& modified) {
  if (stream == nullptr || stream->fd < 0) return false;
  struct stat status;
  if (fstat(stream->fd, &status) != 0) return false;
  if (stream->placeName.empty()) stream->placeName = placeName(stream->path);
  name = stream->placeName;
  length = static_cast<int64_t>(status.st_size);
  modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  return true;
}

}  // namespace host::internal

// The file's length in bytes as it is at this key or turn of the loop; -1
// when it cannot be told. The first call of a key or a turn looks at the
// file; the others (a page back asks, then seeks many times) take what it saw.
int64_t textLength(TextStream* stream) {
  if (stream == nullptr) return -1;
  if (stream->size >= 0 && stream->moment && *stream->moment == stream->sizeCheckedAt)
    return stream->size;
  struct stat status;
  if (fstat(stream->fd, &status) != 0) {
    stream->size = -1;
    return -1;
  }
  stream->size = static_cast<int64_t>(status.st_size);
  if (stream->moment) stream->sizeCheckedAt = *stream->moment;
  return stream->size;
}

// Why textOpen would not open a path: fileOpens when it would.
int textOpenProblem(const char* path) {
  if (path == nullptr) return fileMissing;
  const std::string resolved = host::internal::resolvePath(path);
  const int fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? fileMissing : fileUnreadable;
  struct stat status;
  const bool got = fstat(fd, &status) == 0;
  close(fd);
  if (got && S_ISDIR(status.st_mode)) return fileIsDirectory;
  return got && S_ISREG(status.st_mode) ? fileOpens : fileUnreadable;
}

// A look at a regular file at a path of the data directory, without opening
// it (so that nothing can block on it).
int fileFacts(const char* path, FileFacts* facts) {
  if (path == nullptr || host::core::state() == nullptr) return 0;
  struct stat status;
  if (stat(host::internal::resolvePath(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return 0;
  if (facts != nullptr) {
    facts->length = static_cast<int64_t>(status.st_size);
    facts->modified = static_cast<int64_t>(status.st_mtim.tv_sec);
  }
  return 1;
}
