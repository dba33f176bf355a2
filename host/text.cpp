// Text comparison as BBS commands and the search want it: ASCII letters match
// without regard to case, every other byte only itself.
#include <array>
#include <cstdint>
#include <cstring>

#include "host/host.h"

namespace {

// Each byte with ASCII capitals made small.
constexpr std::array<unsigned char, 256> foldTable = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return table;
}();

// A byte with the case of an ASCII letter dropped.
inline unsigned char fold(char c) {
  return foldTable[static_cast<unsigned char>(c)];
}

// Sixteen bytes, compared lane by lane.
using Lanes = unsigned char __attribute__((vector_size(16)));

// Lanes all holding one byte.
Lanes spread(unsigned char c) {
  Lanes lanes;
  for (int k = 0; k < 16; ++k) lanes[k] = c;
  return lanes;
}

// What to OR into a byte before comparing it with a folded needle byte: the
// case bit for a letter, nothing for any other byte.
unsigned char caseBit(unsigned char folded) {
  return folded >= 'a' && folded <= 'z' ? 0x20 : 0;
}

// True when the needle's bytes after its first match the haystack at `at`.
bool restMatches(const char* at, const char* needle, std::size_t needleLength) {
  std::size_t k = 1;
  while (k < needleLength && fold(at[k]) == fold(needle[k])) ++k;
  return k == needleLength;
}

}  // namespace

// Nonzero when the texts are equal but for the case of ASCII letters; a
// missing text counts as empty.
int sameText(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    const unsigned char x = fold(*a);
    if (x != fold(*b)) return 0;
    if (x == '\0') return 1;
  }
}

// Nonzero when needle occurs in haystack, ASCII letters matched without case;
// an empty or missing needle occurs nowhere. Sixteen places are tried at a
// time on the needle's first two bytes; only those that pass are compared in
// full.
int containsText(const char* needle, const char* haystack) {
  if (needle == nullptr || haystack == nullptr || needle[0] == '\0') return 0;
  const std::size_t needleLength = std::strlen(needle);
  const std::size_t haystackLength = std::strlen(haystack);
  if (needleLength > haystackLength) return 0;
  const std::size_t places = haystackLength - needleLength + 1;

  const unsigned char first = fold(needle[0]);
  // A one-byte needle has no second byte to test: every lane passes.
  const unsigned char second = needleLength > 1 ? fold(needle[1]) : 0xFF;
  const Lanes firstLanes = spread(first), firstCase = spread(caseBit(first));
  const Lanes secondLanes = spread(second),
              secondCase = spread(needleLength > 1 ? caseBit(second) : 0xFF);
  std::size_t i = 0;
  for (; i + 16 <= places && i + 17 <= haystackLength; i += 16) {
    Lanes here, next;
    std::memcpy(&here, haystack + i, 16);
    std::memcpy(&next, haystack + i + 1, 16);
    const auto hits = ((here | firstCase) == firstLanes) & ((next | secondCase) == secondLanes);
    uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (int k = 0; k < 16; ++k) {
      if (hits[k] != 0 && restMatches(haystack + i + k, needle, needleLength)) return 1;
    }
  }
  for (; i < places; ++i) {
    if (fold(haystack[i]) == first && restMatches(haystack + i, needle, needleLength)) return 1;
  }
  return 0;
}
