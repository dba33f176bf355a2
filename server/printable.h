// Text from files, the catalogue and callers made safe for the operator's
// terminal and the log: every control character written as an escape.
#pragma once

#include <string>
#include <string_view>

namespace server {

// The text with each control character (C0, DEL, C1 as a raw byte or in
// UTF-8) written as \e, \n, \r, \t or \xHH; the rest, UTF-8 included, as it
// stands.
std::string printable(std::string_view text);

}  // namespace server
