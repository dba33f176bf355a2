// Moving the view through the file: one chunk, one page, the start, the end.
#include <cstdio>
#include <cstring>

#include "module/pager/chunk.h"
#include "module/pager/pager.h"
#include "module/state/message_numbers.h"

namespace {

// How far before the top a backward step starts reading, at first.
constexpr int64_t backWindow = 260;

// One chunk forward from the top, unless the top chunk is the file's last.
void chunkForward(SessionRecord& session) {
  char chunk[rowBufferSize];
  bool last = readChunk(session, chunk) == nullptr || textAtEnd(session.file) != 0;
  textSeek(session.file, session.topOffset, SEEK_SET);
  if (last) return;
  lineForward();
  scrollForward();
}

// True when the position starts a line or is the end of the file: the byte
// before it ends a line, or is the file's last.
bool atLineBoundary(SessionRecord& session, int64_t position) {
  char chunk[rowBufferSize];
  textSeek(session.file, position - 1, SEEK_SET);
  const char* read = readChunk(session, chunk);
  bool boundary = read != nullptr && textTell(session.file) == position &&
                  (std::strcmp(chunk, "\n") == 0 || textAtEnd(session.file) != 0);
  textSeek(session.file, position, SEEK_SET);
  return boundary;
}

// Inside a line the row above the top is the lineWidth characters ending at
// it; true when that chunk is there and the top was moved to it.
bool stepInsideLine(SessionRecord& session, int64_t oldTop) {
  char chunk[rowBufferSize];
  int64_t above = oldTop - session.lineWidth;
  if (above < 0) return false;
  textSeek(session.file, above, SEEK_SET);
  bool fits = readChunk(session, chunk) != nullptr && textTell(session.file) == oldTop;
  textSeek(session.file, fits ? above : oldTop, SEEK_SET);
  if (fits) noteTopOffset();
  return fits;
}

// Read chunks from a window start before the old top up to it, and put the
// top on the chunk that reaches it. The window grows until it starts at the
// file's start or holds a line end before that chunk, so that the chunks are
// counted from the start of their line as drawPage counts them.
void scanBack(SessionRecord& session, int64_t oldTop) {
  char chunk[rowBufferSize];
  int64_t window = backWindow;
  for (;;) {
    int64_t windowStart = oldTop > window ? oldTop - window : 0;
    textSeek(session.file, windowStart, SEEK_SET);
    int64_t lastChunk = -1;
    bool lineEndSeen = false;
    bool reached = false;
    for (;;) {
      int64_t mark = textTell(session.file);
      if (readChunk(session, chunk) == nullptr) break;
      lastChunk = mark;
      if (textTell(session.file) >= oldTop) {
        reached = true;
        break;
      }
      std::size_t length = std::strlen(chunk);
      if (length > 0 && chunk[length - 1] == '\n') lineEndSeen = true;
    }

    if (reached && !lineEndSeen && windowStart > 0) {
      window *= 2;
      continue;
    }
    if (reached || lastChunk >= 0) {
      // Not reached: the file now ends before the old top; its last chunk.
      textSeek(session.file, lastChunk, SEEK_SET);
      noteTopOffset();
      return;
    }
    // Nothing left in the window: the file shrank while it was viewed, so
    // step back from its present end instead.
    textSeek(session.file, 0, SEEK_END);
    noteTopOffset();
    if (session.topOffset == 0 || session.topOffset >= oldTop) return;
    oldTop = session.topOffset;
    window = backWindow;
  }
}

}  // namespace

// Run the move of a key: the end of the file also puts the normal-row prefix
// into the output, to go out with the page. Values past the last move do
// nothing.
void pagerCommand(Move move) {
  if (static_cast<uint16_t>(move) > static_cast<uint16_t>(Move::toEnd)) return;
  if (move == Move::toEnd) {
    selectMessages(txpager.messageFile);
    outputMessage(message::normalRow);
    restoreMessages();
  }
  moveView(move);
}

// Move the view and update the screen; a move that cannot be made sends
// nothing. drawPage erases the whole display, the status rows with it, so a
// move that redraws the page draws the status again.
void moveView(Move move) {
  SessionRecord& session = currentSession();
  switch (move) {
    case Move::lineBack:
      if (session.topOffset == 0) return;
      lineBack();
      scrollBack();
      return;
    case Move::lineForward:
      chunkForward(session);
      return;
    case Move::pageBack:
      if (session.topOffset == 0) return;
      pageBack();
      drawPage();
      drawStatus();
      return;
    case Move::pageForward:
      if (session.topOffset >= session.fileLength) return;
      pageForward();
      drawPage();
      drawStatus();
      return;
    case Move::toStart:
      goToStart();
      drawPage();
      drawStatus();
      return;
    case Move::toEnd:
      goToEnd();
      drawPage();
      drawStatus();
      return;
  }
}

// The top becomes the file's current position.
void noteTopOffset() {
  SessionRecord& session = currentSession();
  session.topOffset = textTell(session.file);
}

// Move the top one chunk forward; at the end of the file it stays there.
void lineForward() {
  SessionRecord& session = currentSession();
  char chunk[rowBufferSize];
  readChunk(session, chunk);
  noteTopOffset();
}

// Move the top one chunk back, to the row drawPage shows just above it. Rows
// are counted from the start of each line, so the chunk found always ends
// exactly at the old top and a one-row scroll back matches a redraw.
void lineBack() {
  SessionRecord& session = currentSession();
  int64_t oldTop = session.topOffset;
  if (oldTop <= 0) {
    goToStart();
    return;
  }
  if (!atLineBoundary(session, oldTop) && stepInsideLine(session, oldTop)) return;
  scanBack(session, oldTop);
}

// Move the top screenRows chunks forward.
void pageForward() {
  const SessionRecord& session = currentSession();
  for (int step = 1; step <= session.screenRows; ++step) lineForward();
}

// Move the top screenRows chunks back; steps at the start leave it there.
void pageBack() {
  const SessionRecord& session = currentSession();
  for (int step = 0; step < session.screenRows; ++step) lineBack();
}

// Put the top at the start of the file.
void goToStart() {
  SessionRecord& session = currentSession();
  textSeek(session.file, 0, SEEK_SET);
  noteTopOffset();
}

// Put the top on the file's last chunk, with one backward step from the end.
void goToEnd() {
  SessionRecord& session = currentSession();
  textSeek(session.file, 0, SEEK_END);
  noteTopOffset();
  lineBack();
}
