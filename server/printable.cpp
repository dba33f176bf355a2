// Control characters written as escapes, for the operator's eyes.
#include "server/printable.h"

#include <cstdio>

#include "module/state/control_text.h"

namespace server {

// Write each control character of the text as an escape.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t control = controlAt(text, i);
    if (control == 0) {
      const std::size_t length = characterAt(text, i);
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    for (std::size_t k = 0; k < control; ++k, ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == 0x1B) {
        out += "\\e";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", c);
        out += escape;
      }
    }
  }
  return out;
}

}  // namespace server
