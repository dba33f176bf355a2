// Where the host works, where its warnings go, and how it opens the files it
// reads for callers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/core_state.h"
#include "host/internal.h"

namespace host::internal {

// Take a path against the data directory; an absolute path stands as it is.
std::string resolvePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  const Host::State* s = core::state();
  const std::string directory = s ? s->dataDirectory : ".";
  return (std::filesystem::path(directory) / std::filesystem::path(path)).string();
}

// Send one warning line to the Host's log, or to stderr when there is none.
void warn(std::string_view line) {
  const Host::State* s = core::state();
  if (s && s->owner->log) {
    s->owner->log(line);
    return;
  }
  std::fprintf(stderr, "txpager: %.*s\n", static_cast<int>(line.size()), line.data());
}

// Open read-only and non-blocking, then keep the descriptor only for a
// regular file.
int openRegularFile(const std::string& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const bool directory = S_ISDIR(info.st_mode);
    ::close(fd);
    if (why) *why = directory ? std::strerror(EISDIR) : "not a regular file";
    return -1;
  }
  return fd;
}

}  // namespace host::internal
