// Rows read one after another from a top, the pen carried on from row to row
// and noted on the way where it is known.
#pragma once

#include <cstdint>

#include "module/pager/colour.h"
#include "module/pager/row.h"
#include "module/state/records.h"

// The columns of a session's rows.
int rowWidth(const SessionRecord& session);

struct RowReader {
  // Read from `at`, where the pen is `pen` (known or not).
  RowReader(SessionRecord& reading, int64_t from, const Pen& penThere, bool penKnown);
  // Read from the session's top.
  explicit RowReader(SessionRecord& reading);

  // The next row; false at the end of the file.
  bool next(Row& row);
  // The next row, only to pass it; false at the end of the file.
  bool skip();
  // Note the pen where reading stands now and then, where it is known.
  void note();

  SessionRecord& session;
  FileWindow window;
  int64_t at;
  Pen pen;
  bool known;
  int width;
  int64_t nextNote;  // rows that start from here on have their pen noted
};
