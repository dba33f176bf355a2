// The host's log as the program keeps it: lines appended to a file of the
// data directory, each with the local time in front.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace server {

// A log file open for appending while this lives.
class LogFile {
 public:
  // Open (creating when missing) the file; throws CommandError when it cannot.
  explicit LogFile(const std::string& path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Append one line with a timestamp and flush it.
  void write(std::string_view line);
  // Close the file and open the path again (after the operator moved the
  // file away to rotate it). When it cannot be opened the old file is kept
  // and the reason is returned; "" when it worked.
  std::string reopen();

 private:
  std::string path_;
  std::FILE* file_;
};

}  // namespace server
