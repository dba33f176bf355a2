// Timestamped lines appended to the program's log file.
#include "server/logfile.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "server/command.h"
#include "server/printable.h"

namespace server {

// Open the file for appending.
LogFile::LogFile(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "a")) {
  if (file_ == nullptr) throw CommandError("cannot open " + path + ": " + std::strerror(errno));
}

LogFile::~LogFile() {
  std::fclose(file_);
}

// Open the new file before the old one is let go of.
std::string LogFile::reopen() {
  std::FILE* fresh = std::fopen(path_.c_str(), "a");
  if (fresh == nullptr) return "cannot open " + path_ + ": " + std::strerror(errno);
  std::fclose(file_);
  file_ = fresh;
  return "";
}

// Write "YYYY-MM-DD HH:MM:SS line" and flush, so that a crash loses nothing.
void LogFile::write(std::string_view line) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::string safe = printable(line);
  std::fprintf(file_, "%s %s\n", stamp, safe.c_str());
  std::fflush(file_);
}

}  // namespace server
