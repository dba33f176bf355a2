// What a caller types, in the host's character set: a UTF-8 caller's
// characters are turned into CP437 before anything of the host or a module
// sees them, so that texts typed by UTF-8 and CP437 callers are stored alike.
#include <array>
#include <string>

#include "host/core_state.h"

namespace host::core {
namespace {

// The CP437 byte 0x80 to 0xFF of each code point those bytes show, as
// cp437ToUtf8 writes them.
struct HighCharacter {
  char32_t code;
  unsigned char byte;
};

// Read the one code point of a UTF-8 text.
char32_t onlyCodePoint(const std::string& utf8) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  if (utf8.size() == 2) return (b(0) & 0x1fu) << 6 | (b(1) & 0x3fu);
  if (utf8.size() == 3) return (b(0) & 0x0fu) << 12 | (b(1) & 0x3fu) << 6 | (b(2) & 0x3fu);
  return utf8.empty() ? 0 : b(0);
}

const std::array<HighCharacter, 128>& highCharacters() {
  static const std::array<HighCharacter, 128> table = [] {
    std::array<HighCharacter, 128> made{};
    for (int i = 0; i < 128; ++i) {
      const auto byte = static_cast<unsigned char>(0x80 + i);
      made[i] = {onlyCodePoint(cp437ToUtf8(std::string(1, static_cast<char>(byte)))), byte};
    }
    return made;
  }();
  return table;
}

// The CP437 byte of a code point, "?" for one that CP437 has no byte for (a
// glyph of a control byte included: typed, it must not act as a control).
unsigned char cp437Of(char32_t code) {
  if (code >= 0x20 && code < 0x7f) return static_cast<unsigned char>(code);
  for (const HighCharacter& c : highCharacters()) {
    if (c.code == code) return c.byte;
  }
  return '?';
}

// The smallest code point of a sequence of n bytes: below it the sequence
// is overlong.
char32_t smallestOf(int length) {
  return length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
}

}  // namespace

// Decode one byte of a UTF-8 caller's typing into the CP437 bytes of the
// characters it completes (none, one, or two when it cuts the one before it
// short): ASCII as it is, other characters by their glyph, "?" for a
// character CP437 lacks and for bytes that are not UTF-8. Returns how many.
int decodeTyped(Utf8Typing& typing, unsigned char byte, unsigned char out[2]) {
  int count = 0;
  if (typing.needed > 0) {
    if (byte >= 0x80 && byte <= 0xbf) {
      typing.code = typing.code << 6 | (byte & 0x3fu);
      if (--typing.needed > 0) return 0;
      const bool valid = typing.code >= smallestOf(typing.length) && typing.code <= 0x10ffff &&
                         (typing.code < 0xd800 || typing.code > 0xdfff);
      out[0] = valid ? cp437Of(typing.code) : '?';
      return 1;
    }
    // A character cut short.
    typing.needed = 0;
    out[count++] = '?';
  }
  if (byte < 0x80) {
    out[count++] = byte;
  } else if (byte >= 0xc2 && byte <= 0xdf) {
    typing = {static_cast<char32_t>(byte & 0x1fu), 1, 2};
  } else if (byte >= 0xe0 && byte <= 0xef) {
    typing = {static_cast<char32_t>(byte & 0x0fu), 2, 3};
  } else if (byte >= 0xf0 && byte <= 0xf4) {
    typing = {static_cast<char32_t>(byte & 0x07u), 3, 4};
  } else {
    out[count++] = '?';
  }
  return count;
}

// A byte from a caller: a UTF-8 caller's characters go on in CP437, other
// callers' bytes (and every byte of a binary transfer) as they came. What a
// keystroke routine injects is handled before the next character.
void typedByte(int number, unsigned char byte) {
  Channel* c = caller(number);
  if (!c) return;
  unsigned char characters[2] = {byte, 0};
  int count = 1;
  if (c->account.utf8 && !transferTakesBytes(*c))
    count = decodeTyped(c->typedUtf8, byte, characters);
  for (int i = 0; i < count && caller(number); ++i) {
    ++state()->moments;
    handleByte(number, characters[i]);
    runDeferred();
  }
}

namespace {

// A caller's share of a turn: keys handled, and output those keys made.
constexpr int keysPerTurn = 16;
constexpr uint64_t outputPerTurn = 1024;

// Start counting a channel's share afresh when a new turn has begun.
void countShare(Channel& c) {
  const Host::State* s = state();
  if (c.shareTurn == s->turns) return;
  c.shareTurn = s->turns;
  c.shareKeys = 0;
  c.shareOutput = 0;
}

// Paused output goes on when the caller's typed keys hold the resume key:
// it is taken out and acts at once, ahead of the keys before it, whose
// output follows what was held, as it would have.
void lookForResume(Channel& c) {
  const std::size_t at = c.typedAhead.find(static_cast<char>(c.resumeCharacter), c.typedTaken);
  if (at == std::string::npos) return;
  c.typedAhead.erase(at, 1);
  c.paused = false;
  releaseHeld(c);
}

bool outputPaused(const Channel& c) {
  return c.paused && c.pauseCharacter != 0 && !transferTakesBytes(c);
}

// A caller who typed a full buffer behind a pause cannot be heard to resume:
// the bound wins over the pause, and the output goes on to the caller.
bool pauseOverrun(const Channel& c) {
  return c.typedAhead.size() - c.typedTaken >= state()->owner->inputLimit;
}

}  // namespace

std::size_t heldFor(const Channel& c) {
  std::size_t held = c.typedAhead.size() - c.typedTaken + c.held.size();
  if (c.listing) held += c.listing->behind.size();
  if (c.transport) held += c.transport->queuedBytes();
  return held;
}

bool typedHeldBack(const Channel& c) {
  if (outputPaused(c)) {
    return !pauseOverrun(c) && c.typedAhead.find(static_cast<char>(c.resumeCharacter),
                                                 c.typedTaken) == std::string::npos;
  }
  const Host::State* s = state();
  return heldFor(c) - (c.typedAhead.size() - c.typedTaken) > s->owner->outputLimit;
}

void dropTyped(Channel& c) {
  std::string().swap(c.typedAhead);
  c.typedTaken = 0;
}

// Handle a channel's typed keys until they run out, its share of the turn
// is used, its output is paused or it holds more output than the bound.
void takeTyped(int number) {
  Channel* c = caller(number);
  if (!c) return;
  countShare(*c);
  while (c->typedTaken < c->typedAhead.size()) {
    if (outputPaused(*c)) {
      lookForResume(*c);
      if (outputPaused(*c) && pauseOverrun(*c)) {
        c->paused = false;
        releaseHeld(*c);
      }
      if (outputPaused(*c)) break;
      continue;
    }
    if (typedHeldBack(*c)) break;
    const bool binary = transferTakesBytes(*c);
    if (!binary && (c->shareKeys >= keysPerTurn || c->shareOutput >= outputPerTurn)) break;
    const auto byte = static_cast<unsigned char>(c->typedAhead[c->typedTaken++]);
    const uint64_t sentBefore = state()->bytesSent;
    typedByte(number, byte);
    c = caller(number);
    if (!c) return;
    if (!binary) ++c->shareKeys;
    c->shareOutput += state()->bytesSent - sentBefore;
  }
  if (c->typedTaken == c->typedAhead.size()) {
    c->typedAhead.clear();
    c->typedTaken = 0;
  } else if (c->typedTaken >= 1024) {
    c->typedAhead.erase(0, c->typedTaken);
    c->typedTaken = 0;
  }
}

}  // namespace host::core
