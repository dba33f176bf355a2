// Marker message files: every message of the module prints a short tag that
// names its number, so that a test sees which message went out and with what.
#include <set>
#include <string>

#include <fmt/format.h>

#include "support/support.h"

namespace testbed {

namespace {

// The marker text of message n, as message-file source.
std::string markerText(int n) {
  switch (n) {
    case 4:
      return "4096";
    case 16:
      return "1";
    case 17:
      return "TOP";
    case 9:
      return R"(<9 %d %s %s>\r)";
    case 24:
      return R"(<24 %s %s>\r)";
    case 26:
    case 31:
    case 32:
    case 36:
    case 37:
    case 38:
      return fmt::format(R"(<{} %s>\r)", n);
    case 33:
      return "locked";
    case 34:
      return "full";
    case 35:
      return "write error";
    case 39:
      return R"(<39 %d>\r)";
    case 41:
      return R"(<41 %d %s>\r)";
    case 45:
      return R"(<45 %d>)";
    case 42:
      return "PLAIN";
    case 15:
      return "<15 ${TPFILNAM} ${TPFILLEN}>";
    case 18:
      return R"(\e[0m)";
    case 19:
      return R"(\e[7m)";
    case 27:
      return "";
    case 29:
      return "<29>";
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 20:
    case 21:
    case 22:
    case 23:
    case 25:
    case 28:
    case 30:
    case 40:
      return fmt::format(R"(<{}>\r)", n);
    default:
      return fmt::format("<{}>", n);
  }
}

}  // namespace

// Return the source of a message file holding messages 4 to 45 with their
// markers, or the given texts in their place; an override of another number
// is added as it stands.
std::string markerMessages(const std::map<int, std::string>& overrides,
                           const std::set<int>& omitted) {
  std::map<int, std::string> texts;
  for (int n = 4; n <= 45; ++n) texts[n] = markerText(n);
  for (const auto& [n, text] : overrides) texts[n] = text;
  for (int n : omitted) texts.erase(n);
  std::string source = "# Marker messages of the test testbed.\n";
  for (const auto& [n, text] : texts) source += std::to_string(n) + " {" + text + "}\n";
  return source;
}

// The message markers in what a caller was sent, in order.
std::vector<std::string> markersIn(const std::string& bytes) {
  std::vector<std::string> found;
  for (std::size_t open = bytes.find('<'); open != std::string::npos;
       open = bytes.find('<', open + 1)) {
    std::size_t close = bytes.find_first_of("<>\r\n", open + 1);
    if (close == std::string::npos || bytes[close] != '>') continue;
    std::string inside = bytes.substr(open + 1, close - open - 1);
    std::size_t digits = inside.find_first_not_of("0123456789");
    if (inside.empty() || digits == 0 || (digits != std::string::npos && inside[digits] != ' '))
      continue;
    found.push_back(inside);
  }
  return found;
}

}  // namespace testbed
