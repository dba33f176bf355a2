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
      width(rowWidth(reading)) {}

RowReader::RowReader(SessionRecord& reading)
    : RowReader(reading, reading.topOffset, reading.topPen, reading.topPenKnown != 0) {}

// Read the row at `at` and stand after it.
bool RowReader::next(Row& row) {
  if (!readRow(window, at, pen, width, row)) return false;
  if (known) notePen(session, at, pen);
  at = row.end;
  pen = row.endPen;
  return true;
}

// Pass the row at `at`.
bool RowReader::skip() {
  const int64_t from = at;
  Pen after = pen;
  int64_t end = 0;
  if (!measureRow(window, at, after, width, end)) return false;
  if (known) notePen(session, from, pen);
  at = end;
  pen = after;
  return true;
}
