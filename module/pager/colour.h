// The file's colours at a top: the pen a terminal fed the file from its
// start would draw with there. Pens are noted as the file is read; a top
// reached from below takes its pen from a note shortly before it, or from a
// colour sequence that resets the pen shortly before it. When neither is near,
// the top is drawn with the terminal's own pen until the colour scan, a few
// KiB a turn on the host's main loop, has read up to it.
#pragma once

#include <cstdint>

#include "module/pager/row.h"
#include "module/state/records.h"

// How far a pen is worked out at once from a pen known before or after it,
// and how far back a colour sequence that resets the pen is looked for.
inline constexpr int64_t colourReach = 16384;
inline constexpr int64_t resetReach = 4096;

// How far apart pens are noted.
inline constexpr int64_t noteSpacing = 4096;

// Note the pen at an offset where no sequence runs (a row start), read with a
// pen that is known.
void notePen(SessionRecord& session, int64_t offset, const Pen& pen);

struct PenAt {
  Pen pen;
  bool known;
};

// The pen at a row start, as far as it can be told within those reaches.
PenAt penAt(SessionRecord& session, FileWindow& window, int64_t offset);

// How a slice of the colour scan ended.
enum class ColourScan {
  idle,       // the pen at the top is known; nothing to do
  running,    // more to read on later turns
  confirmed,  // the top's pen is known now, and is the one it was drawn with
  changed,    // the top's pen is known now and differs: the page must be drawn again
};

// Read on towards the top of a session whose top pen is not known yet, at
// most a slice of the file; the file's position is left as it was.
ColourScan colourSlice(SessionRecord& session);
