// Control characters in the texts of the catalogue: C0 controls, DEL and the
// C1 controls, these either as a raw byte (0x80 to 0x9F outside a UTF-8
// sequence) or written in UTF-8 (U+0080 to U+009F). Other UTF-8 text, and
// bytes 0xA0 and above, are text.
#pragma once

#include <cstddef>
#include <string_view>

// The length of the well-formed UTF-8 sequence of two to four bytes at
// text[i], or 0 when none starts there.
inline std::size_t utf8SequenceAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The length of the control character at text[i] (1 or 2 bytes), or 0 when
// text[i] starts no control character.
inline std::size_t controlAt(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c < 0x80) return 0;
  const std::size_t sequence = utf8SequenceAt(text, i);
  if (sequence == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return 2;
  return sequence == 0 && c < 0xA0 ? 1 : 0;
}

// The length of the character at text[i]: its UTF-8 sequence, else 1 byte.
inline std::size_t characterAt(std::string_view text, std::size_t i) {
  const std::size_t sequence = utf8SequenceAt(text, i);
  return sequence != 0 ? sequence : 1;
}

// True when the text holds a control character.
inline bool hasControls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); i += characterAt(text, i)) {
    if (controlAt(text, i) != 0) return true;
  }
  return false;
}
