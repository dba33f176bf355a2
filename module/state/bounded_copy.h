// The one copy into a fixed text field of the module's records.
#pragma once

#include <cstddef>
#include <cstring>

// Copy text into a field of `size` bytes: at most size - 1 characters and a
// terminator. A source without a terminator within size - 1 bytes is cut
// there, so a field read from a file is never read past its end.
inline void copyBounded(char* field, std::size_t size, const char* text) {
  std::size_t length = strnlen(text, size - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// The same for a field whose size the compiler knows.
template <std::size_t size>
void copyBounded(char (&field)[size], const char* text) {
  copyBounded(field, size, text);
}
