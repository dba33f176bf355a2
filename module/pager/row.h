// The row: what the caller's terminal shows on one screen row, the unit the
// pager draws, moves by and searches. A row is read as a terminal of the
// caller's width would lay the file out:
//
// - every byte of text takes one column, control bytes too (the host shows
//   them as glyphs or placeholders, so nothing moves the cursor off the row);
// - LF and CR LF end a line, and with it the row;
// - a tab goes to the next stop of 8; a stop at or past the width fills the
//   row;
// - escape sequences take no column (cursor-forward moves along the row, as
//   a terminal does, never past the last column);
// - a row whose last column is written is full: the next character starts the
//   next row, and a line end (or the end of the file) that follows it after
//   nothing but sequences belongs to the full row, as on a terminal, where it
//   makes no empty row;
// - sequences alone between a line end and the end of the file make no row;
// - a row takes at most 16 KiB: sequences without a character among them
//   end a row there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "module/state/pen.h"

// The widest row.
inline constexpr int maxRowWidth = 255;

// Bytes of the viewed file at hand, so that rows are read byte by byte
// without a call of the host for each: a view of the text stream's own
// buffer, or, where the bytes wanted run across its end, a copy of them.
struct FileWindow {
  static constexpr std::size_t size = 16384;

  explicit FileWindow(TextStream* stream) : file(stream) {}

  // Hold the bytes from `at` on: at least `want` of them (want <= size), or
  // all up to the end of the file. Returns how many are held from `at` on.
  std::size_t hold(int64_t at, std::size_t want);
  // Hold the `want` bytes before `end` (fewer at the start of the file), and
  // some after it; returns the offset of the first held byte before `end`.
  // Where the file now ends before `end`, fewer are held: see held().
  int64_t holdBefore(int64_t end, std::size_t want);
  // How many of the bytes from `first` (held) up to `end` are held.
  std::size_t held(int64_t first, int64_t end) const {
    const int64_t last = std::min<int64_t>(end, start + static_cast<int64_t>(length));
    return last > first ? static_cast<std::size_t>(last - first) : 0;
  }
  // The held bytes from `at` on; `at` must be held. The pointer is good
  // until the next hold.
  const unsigned char* at(int64_t offset) const {
    return data + static_cast<std::size_t>(offset - start);
  }
  // Put the stream at an offset: a step on within the bytes it holds, else a
  // seek.
  void standAt(int64_t offset);

  TextStream* file;
  int64_t start = 0;       // the offset of data[0]
  std::size_t length = 0;  // bytes held
  bool endsFile = false;   // the file ended after them when they were read
  const unsigned char* data = nullptr;
  // What the stream held from where it stood when it was last asked.
  int64_t peekedAt = -1;
  std::size_t peeked = 0;
  unsigned char copy[size];
};

// One row as read.
struct Row {
  int64_t start = 0;  // the offset of its first byte
  int64_t end = 0;    // just past its last byte
  Pen startPen;       // the pen at start and at end
  Pen endPen;
  int cells = 0;            // columns up to the last one written
  bool lastColumn = false;  // the last column of the screen is written
  bool lineEnd = false;     // a line end ends it
  bool nul = false;         // a NUL byte is among its characters
  // The byte of each column, a blank for a column left unwritten.
  unsigned char text[maxRowWidth + 1];

  // Where the pen of the written columns changes: from column `cell` on
  // they take `pen`. The first change is at the first written column.
  struct PenChange {
    uint8_t cell;
    Pen pen;
  };
  int penChanges = 0;
  PenChange pens[maxRowWidth + 1];

  // Runs of columns that a tab or cursor-forward passed over unwritten.
  struct Gap {
    uint8_t cell;
    uint8_t count;
  };
  int gapCount = 0;
  Gap gaps[maxRowWidth];
};

// Read the row that starts at `start` with the pen `pen`, on a screen `width`
// columns wide (20 to 255). False when no row starts there: the file ends
// there, or only sequences are left before its end.
bool readRow(FileWindow& window, int64_t start, const Pen& pen, int width, Row& row);

// True when the row, as the screen shows it (its characters, a blank for a
// column passed over, no sequence), holds the text, ASCII letters matched
// without case.
bool rowHolds(const Row& row, const char* text);

// Where the row that starts at `start` ends, and the pen there, without the
// row's columns; false as for readRow.
bool measureRow(FileWindow& window, int64_t start, Pen& pen, int width, int64_t& end);

// The row that starts `count` rows above the one at `top` (the row holding
// top counts as the first when top lies inside it), at 0 at most. Rows are
// counted from the start of their line, as drawn from the start of the file;
// where a line starts further back than the pager looks, the row above is
// the longest one that ends exactly where the row below it starts. What is
// read stays within a few KiB a row, whatever the file holds.
int64_t rowAbove(FileWindow& window, int64_t top, int count, int width);

// How far back the pager looks for the start of a line.
inline constexpr int64_t lineReach = 8192;

// The start of the line that holds the byte before `end`: just past the line
// end before it, or 0; -1 when no line end lies within lineReach before it.
int64_t lineStartBefore(FileWindow& window, int64_t end);

// The start of the row that holds the byte at `offset`, counted from the
// start of its line; offset itself where the line starts too far back.
int64_t rowHolding(FileWindow& window, int64_t offset, int width);
