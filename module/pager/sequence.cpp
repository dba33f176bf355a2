// Escape sequences of a viewed file: where each ends and what it is, and the
// pen the colour sequences set.
#include "module/pager/sequence.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char esc = 0x1b;
constexpr unsigned char bel = 0x07;

// A control sequence, ESC [ parameters intermediates final: its kind and
// length, or none when it is cut short, too long or holds a foreign byte.
Sequence readControl(const unsigned char* bytes, std::size_t available) {
  const std::size_t limit = available < maxControlSequence ? available : maxControlSequence;
  std::size_t i = 2;
  bool plainParameters = true;  // digits, ';' and ':' only
  bool anyIntermediate = false;
  while (i < limit && bytes[i] >= 0x30 && bytes[i] <= 0x3f) {
    if (bytes[i] > ';') plainParameters = false;  // a private marker: < = > ?
    ++i;
  }
  while (i < limit && bytes[i] >= 0x20 && bytes[i] <= 0x2f) {
    anyIntermediate = true;
    ++i;
  }
  if (i >= limit || bytes[i] < 0x40 || bytes[i] > 0x7e) return {SequenceKind::none, 1};
  const unsigned char final = bytes[i];
  const std::size_t length = i + 1;
  if (plainParameters && !anyIntermediate) {
    if (final == 'm') return {SequenceKind::colour, length};
    if (final == 'C') {
      bool digits = true;
      for (std::size_t k = 2; k < i; ++k) digits = digits && bytes[k] != ':';
      if (digits) return {SequenceKind::forward, length};
    }
  }
  return {SequenceKind::other, length};
}

// A string (OSC, DCS, SOS, PM, APC): printable bytes up to BEL or ESC \.
Sequence readString(const unsigned char* bytes, std::size_t available) {
  const std::size_t limit = available < maxSequence ? available : maxSequence;
  for (std::size_t i = 2; i < limit; ++i) {
    const unsigned char b = bytes[i];
    if (b == bel) return {SequenceKind::other, i + 1};
    if (b == esc) {
      if (i + 1 < limit && bytes[i + 1] == '\\') return {SequenceKind::other, i + 2};
      return {SequenceKind::none, 1};
    }
    if (b < 0x20 || b == 0x7f) return {SequenceKind::none, 1};
  }
  return {SequenceKind::none, 1};
}

// A number of parameter digits; values past 65535 stay there.
unsigned readNumber(const unsigned char* bytes, std::size_t& i, std::size_t end) {
  unsigned value = 0;
  while (i < end && bytes[i] >= '0' && bytes[i] <= '9') {
    value = value * 10 + (bytes[i] - '0');
    if (value > 65535) value = 65535;
    ++i;
  }
  return value;
}

// One parameter of a colour sequence and its sub-parameters (after ':');
// readParameters sets every field it reads.
struct Parameter {
  unsigned value;
  unsigned sub[6];
  int subCount;
  bool empty;
};

// The parameters of a colour sequence, at most `room` of them.
int readParameters(const unsigned char* bytes, std::size_t length, Parameter* out, int room) {
  const std::size_t end = length - 1;  // the final 'm'
  std::size_t i = 2;
  int count = 0;
  while (count < room) {
    Parameter& p = out[count++];
    p.subCount = 0;
    p.empty = !(i < end && bytes[i] >= '0' && bytes[i] <= '9');
    p.value = readNumber(bytes, i, end);
    while (i < end && bytes[i] == ':') {
      ++i;
      const unsigned sub = readNumber(bytes, i, end);
      if (p.subCount < 6) p.sub[p.subCount++] = sub;
    }
    if (i >= end || bytes[i] != ';') break;
    ++i;
  }
  return count;
}

// A colour of 38 or 48: "5;n" or "2;r;g;b" in the parameters after it, or
// ":5:n", ":2:r:g:b", ":2:space:r:g:b" in its own sub-parameters. Moves k past
// what it used; false (the colour unchanged) when it is not well formed.
bool extendedColour(const Parameter* ps, int count, int& k, uint32_t& colour) {
  const Parameter& p = ps[k];
  auto make = [&](unsigned type, const unsigned* v) {
    if (type == 5) {
      if (v[0] > 255) return false;
      colour = Pen::indexed | v[0];
      return true;
    }
    if (v[0] > 255 || v[1] > 255 || v[2] > 255) return false;
    colour = Pen::rgb | v[0] << 16 | v[1] << 8 | v[2];
    return true;
  };
  if (p.subCount > 0) {
    if (p.sub[0] == 5 && p.subCount >= 2) return make(5, p.sub + 1);
    if (p.sub[0] == 2 && p.subCount >= 5) return make(2, p.sub + 2);
    if (p.sub[0] == 2 && p.subCount >= 4) return make(2, p.sub + 1);
    return false;
  }
  if (k + 1 >= count) return false;
  const unsigned type = ps[k + 1].value;
  if (type == 5 && k + 2 < count) {
    const unsigned v[1] = {ps[k + 2].value};
    k += 2;
    return make(5, v);
  }
  if (type == 2 && k + 4 < count) {
    const unsigned v[3] = {ps[k + 2].value, ps[k + 3].value, ps[k + 4].value};
    k += 4;
    return make(2, v);
  }
  k = count;
  return false;
}

// Append ";n" to out at `used`.
void appendNumber(char* out, std::size_t& used, unsigned n) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out[used++] = ';';
  while (count > 0) out[used++] = digits[--count];
}

// Append a colour's parameters: base + index for the first eight, bright
// base + index - 8 for the next eight, else 38;5;n or 38;2;r;g;b (48 for the
// background).
void appendColour(char* out, std::size_t& used, uint32_t colour, unsigned base, unsigned bright) {
  if (colour == Pen::defaultColour) return;
  const uint32_t value = colour & 0xffffff;
  if ((colour & ~0xffffffu) == Pen::indexed) {
    if (value < 8) {
      appendNumber(out, used, base + value);
    } else if (value < 16) {
      appendNumber(out, used, bright + value - 8);
    } else {
      appendNumber(out, used, base + 8);
      appendNumber(out, used, 5);
      appendNumber(out, used, value);
    }
    return;
  }
  appendNumber(out, used, base + 8);
  appendNumber(out, used, 2);
  appendNumber(out, used, value >> 16);
  appendNumber(out, used, (value >> 8) & 0xff);
  appendNumber(out, used, value & 0xff);
}

// The parameters appendColour writes for a colour.
std::size_t colourParameters(uint32_t colour) {
  if (colour == Pen::defaultColour) return 0;
  if ((colour & ~0xffffffu) != Pen::indexed) return 5;
  return (colour & 0xffffff) < 16 ? 1 : 3;
}

}  // namespace

// Read the sequence at an ESC: a control sequence, a string, or an escape
// with intermediates; anything else is no sequence.
Sequence readSequence(const unsigned char* bytes, std::size_t available) {
  if (available < 2) return {SequenceKind::none, 1};
  const unsigned char second = bytes[1];
  if (second == '[') return readControl(bytes, available);
  if (second == ']' || second == 'P' || second == 'X' || second == '^' || second == '_') {
    return readString(bytes, available);
  }
  if (second >= 0x20 && second <= 0x2f) {
    // ESC, intermediates, then a final byte (ESC ( B, ESC # 8, ...).
    std::size_t i = 1;
    while (i < available && i < 16 && bytes[i] >= 0x20 && bytes[i] <= 0x2f) ++i;
    if (i < available && bytes[i] >= 0x30 && bytes[i] <= 0x7e) return {SequenceKind::other, i + 1};
    return {SequenceKind::none, 1};
  }
  if (second >= 0x30 && second <= 0x7e) return {SequenceKind::other, 2};
  return {SequenceKind::none, 1};
}

// The first parameter of ESC [ n C, at least 1.
int forwardColumns(const unsigned char* bytes, std::size_t length) {
  std::size_t i = 2;
  const unsigned n = readNumber(bytes, i, length - 1);
  return n == 0 ? 1 : static_cast<int>(n);
}

// Apply the parameters of a colour sequence in order, as a terminal does.
bool applyColour(Pen& pen, const unsigned char* bytes, std::size_t length) {
  Parameter ps[32];  // a sequence is at most 64 bytes: fewer than 32 parameters
  const int count = readParameters(bytes, length, ps, 32);
  bool reset = false;
  for (int k = 0; k < count; ++k) {
    const Parameter& p = ps[k];
    const unsigned v = p.value;
    if (p.empty || v == 0) {
      pen = Pen{};
      reset = true;
    } else if (v == 1) {
      pen.attributes |= Pen::bold;
    } else if (v == 2) {
      pen.attributes |= Pen::faint;
    } else if (v == 3) {
      pen.attributes |= Pen::italic;
    } else if (v == 4) {
      const unsigned style = p.subCount > 0 ? (p.sub[0] <= 3 ? p.sub[0] : 1) : 1;
      pen.attributes = static_cast<uint16_t>((pen.attributes & ~Pen::underlineMask) |
                                             style << Pen::underlineShift);
    } else if (v == 5 || v == 6) {
      pen.attributes |= Pen::blink;
    } else if (v == 7) {
      pen.attributes |= Pen::reverse;
    } else if (v == 8) {
      pen.attributes |= Pen::conceal;
    } else if (v == 9) {
      pen.attributes |= Pen::strike;
    } else if (v == 21) {
      pen.attributes =
          static_cast<uint16_t>((pen.attributes & ~Pen::underlineMask) | 2 << Pen::underlineShift);
    } else if (v == 22) {
      pen.attributes &= static_cast<uint16_t>(~(Pen::bold | Pen::faint));
    } else if (v == 23) {
      pen.attributes &= static_cast<uint16_t>(~Pen::italic);
    } else if (v == 24) {
      pen.attributes &= static_cast<uint16_t>(~Pen::underlineMask);
    } else if (v == 25) {
      pen.attributes &= static_cast<uint16_t>(~Pen::blink);
    } else if (v == 27) {
      pen.attributes &= static_cast<uint16_t>(~Pen::reverse);
    } else if (v == 28) {
      pen.attributes &= static_cast<uint16_t>(~Pen::conceal);
    } else if (v == 29) {
      pen.attributes &= static_cast<uint16_t>(~Pen::strike);
    } else if (v >= 30 && v <= 37) {
      pen.foreground = Pen::indexed | (v - 30);
    } else if (v == 38) {
      extendedColour(ps, count, k, pen.foreground);
    } else if (v == 39) {
      pen.foreground = Pen::defaultColour;
    } else if (v >= 40 && v <= 47) {
      pen.background = Pen::indexed | (v - 40);
    } else if (v == 48) {
      extendedColour(ps, count, k, pen.background);
    } else if (v == 49) {
      pen.background = Pen::defaultColour;
    } else if (v >= 90 && v <= 97) {
      pen.foreground = Pen::indexed | (v - 90 + 8);
    } else if (v >= 100 && v <= 107) {
      pen.background = Pen::indexed | (v - 100 + 8);
    }
  }
  return reset;
}

// ESC [ 0, each attribute, the colours, m.
std::size_t writePen(const Pen& pen, char* out) {
  std::size_t used = 0;
  out[used++] = 0x1b;
  out[used++] = '[';
  out[used++] = '0';
  const uint16_t a = pen.attributes;
  if (a & Pen::bold) appendNumber(out, used, 1);
  if (a & Pen::faint) appendNumber(out, used, 2);
  if (a & Pen::italic) appendNumber(out, used, 3);
  const unsigned underline = (a & Pen::underlineMask) >> Pen::underlineShift;
  if (underline == 1) appendNumber(out, used, 4);
  if (underline == 2) appendNumber(out, used, 21);
  if (underline == 3) {
    appendNumber(out, used, 4);
    out[used++] = ':';
    out[used++] = '3';
  }
  if (a & Pen::blink) appendNumber(out, used, 5);
  if (a & Pen::reverse) appendNumber(out, used, 7);
  if (a & Pen::conceal) appendNumber(out, used, 8);
  if (a & Pen::strike) appendNumber(out, used, 9);
  // Terminals keep 16 parameters of a sequence (some break on more): when
  // the colours would make more, they follow in a sequence of their own.
  const std::size_t parameters = 1 + static_cast<std::size_t>(std::count(out + 2, out + used, ';') +
                                                              std::count(out + 2, out + used, ':'));
  if (parameters + colourParameters(pen.foreground) + colourParameters(pen.background) > 16) {
    out[used++] = 'm';
    out[used++] = 0x1b;
    out[used++] = '[';
    const std::size_t colours = used;
    appendColour(out, used, pen.foreground, 30, 90);
    appendColour(out, used, pen.background, 40, 100);
    // The first colour's separator goes: an empty first parameter resets.
    std::memmove(out + colours, out + colours + 1, used - colours - 1);
    --used;
  } else {
    appendColour(out, used, pen.foreground, 30, 90);
    appendColour(out, used, pen.background, 40, 100);
  }
  out[used++] = 'm';
  out[used] = '\0';
  return used;
}
