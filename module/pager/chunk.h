// The chunk: the unit the pager draws on one row, moves by and searches.
#pragma once

#include <algorithm>

#include "module/state/records.h"

// The size of every row buffer: room for one chunk and its terminator.
inline constexpr int rowBufferSize = 256;

// Read the next chunk of a session's file into buffer (rowBufferSize bytes):
// at most lineWidth characters, ending after a line end if one comes first.
// Returns nullptr when nothing was read, which is how the end of the file is
// found.
inline char* readChunk(const SessionRecord& session, char* buffer) {
  int limit = std::clamp(session.lineWidth + 1, 2, rowBufferSize);
  return textReadLine(buffer, limit, session.file);
}
