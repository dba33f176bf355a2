// Reading rows on from a top.
#include "module/pager/reader.h"

#include <algorithm>

// The session's width, within what a row can be.
int rowWidth(const SessionRecord& session) {
  return std::clamp<int>(session.lineWidth, 20, maxRowWidth);
}

RowReader::RowReader(SessionRecord& reading, int64_t from, const Pen& penThere, bool penKnown)
    : session(reading),
      window(reading.file),
      at(from),
      pen(penThere),
      known(penKnown),
      width(rowWidth(reading)),
      nextNote(from) {}

RowReader::RowReader(SessionRecord& reading)
    : RowReader(reading, reading.topOffset, reading.topPen, reading.topPenKnown != 0) {}

// Read the row at `at` and stand after it.
bool RowReader::next(Row& row) {
  if (!readRow(window, at, pen, width, row)) return false;
  note();
  at = row.end;
  pen = row.endPen;
  return true;
}

// Note the pen at `at` now and then, where it is known.
void RowReader::note() {
  if (!known || at < nextNote) return;
  notePen(session, at, pen);
  nextNote = at + noteSpacing;
}

// Pass the row at `at`.
bool RowReader::skip() {
  Pen after = pen;
  int64_t end = 0;
  if (!measureRow(window, at, after, width, end)) return false;
  note();
  at = end;
  pen = after;
  return true;
}
