// The character set of a caller's terminal: its type, the probe's answer.
#include "server/charset.h"

#include <cctype>
#include <string>

namespace server {

bool isUtf8TerminalType(std::string_view name) {
  std::string lower;
  for (char c : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // Found anywhere in the name, so a prefix or suffix does not matter.
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// The column is written only when the result is complete; otherwise the caller's variable keeps
// its value.
ReportScan scanPositionReport(std::string_view bytes, int& column) {
  if (bytes.empty() || bytes[0] != '\x1b') return ReportScan::notAReport;
  if (bytes.size() == 1) return ReportScan::incomplete;
  if (bytes[1] != '[') return ReportScan::notAReport;
  int numbers = 1;
  int value = 0;
  bool digits = false;
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      // Checked after each digit, so value stays small enough that the next multiplication cannot
      // overflow.
      if (value > 65535) return ReportScan::notAReport;
      digits = true;
    } else if (c == ';' && numbers == 1 && digits) {
      // Each number needs a digit: ESC [ 5 ; 12 R gives column 12, while ESC [ ; 12 R is refused.
      ++numbers;
      value = 0;
      digits = false;
    } else if (c == 'R' && numbers == 2 && digits && i + 1 == bytes.size()) {
      column = value;
      return ReportScan::complete;
    } else {
      return ReportScan::notAReport;
    }
  }
  // A fitting start that reaches 16 bytes without its R is given up.
  return bytes.size() < maxPositionReport ? ReportScan::incomplete : ReportScan::notAReport;
}

std::optional<bool> utf8FromColumn(int column) {
  // The probe starts at column 1, so a move of one column ends at 2 and a move of two at 3.
  if (column == 2) return true;
  if (column == 3) return false;
  return std::nullopt;
}

}  // namespace server
