// What the pager's files share among themselves and with the download: the
// chunk reader and the escape character of the built-in control sequences.
#pragma once

#include <algorithm>

#include "module/module.h"

// ESC as an octal escape, which ends after three digits whatever follows.
#define PAGER_ESC "\033"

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

// Nonzero when the current channel's viewed file was opened by a path longer
// than fileName holds, so that fileName names it only in part.
int16_t viewedPathWasCut();
