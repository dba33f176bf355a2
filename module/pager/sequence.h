// Escape sequences in a viewed file: what each one is, and the colour
// sequences that set the pen. A sequence is drawn, never counted as text: a
// colour sequence changes the pen, cursor-forward moves along the row, and
// every other sequence (cursor moves, erasing, modes, titles) is left out, as
// it would break the page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/state/pen.h"

// The longest sequence the pager knows as one: a longer one is no sequence,
// and its ESC shows as a character. The pager holds this many bytes from an
// ESC (or all to the end of the file) before it reads the sequence.
inline constexpr std::size_t maxSequence = 512;

// A control sequence (ESC [ ...) longer than this is no sequence.
inline constexpr std::size_t maxControlSequence = 64;

enum class SequenceKind : uint8_t {
  none,     // no well-formed sequence starts here: the ESC is a character
  colour,   // ESC [ ... m: sets the pen
  forward,  // ESC [ n C: moves the cursor n columns along the row
  other,    // anything else: left out, zero width
};

struct Sequence {
  SequenceKind kind;
  std::size_t length;  // bytes, the ESC included; 1 for none
};

// Read the sequence that starts with the ESC at bytes[0]. `available` bytes
// are there; fewer than maxSequence only where the file ends after them.
// Every ESC begins a sequence of its own: none runs across another ESC
// (but for the ESC \ that ends a string), nor over a control byte.
Sequence readSequence(const unsigned char* bytes, std::size_t available);

// The columns a cursor-forward sequence asks for (1 when it gives 0 or none).
int forwardColumns(const unsigned char* bytes, std::size_t length);

// Change a pen as a colour sequence of `length` bytes says. True when the
// sequence resets the pen (a parameter 0, or none at all): the pen after it
// then follows from the sequence alone.
bool applyColour(Pen& pen, const unsigned char* bytes, std::size_t length);

// The bytes of a colour sequence that sets a terminal's pen to `pen` whatever
// it was: ESC [ 0 ... m. Returns the length written into out (at least
// maxPenSequence bytes).
inline constexpr std::size_t maxPenSequence = 96;
std::size_t writePen(const Pen& pen, char* out);
