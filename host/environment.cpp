// Where the host works and where its warnings go.
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/internal.h"

namespace host::internal {
namespace {

std::string dataDirectory = ".";
std::function<void(std::string_view)> logSink;

}  // namespace

// Take a path against the data directory; an absolute path stands as it is.
std::string resolvePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return (std::filesystem::path(dataDirectory) / std::filesystem::path(path)).string();
}

// Send one warning line to the log sink, or to stderr when none is set.
void warn(std::string_view line) {
  if (logSink) {
    logSink(line);
    return;
  }
  std::fprintf(stderr, "txpager: %.*s\n", static_cast<int>(line.size()), line.data());
}

// Make a directory the one relative paths are taken against.
void setDataDirectory(std::string directory) {
  dataDirectory = std::move(directory);
}

// Send warnings to a routine from now on (an empty one means stderr).
void setLogSink(std::function<void(std::string_view)> sink) {
  logSink = std::move(sink);
}

}  // namespace host::internal
