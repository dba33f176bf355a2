// The file's colours at a top: notes of the pen as the file is read, the pen
// at a row start worked out from them, and the colour scan that reads on to
// a top whose pen could not be told at once.
#include "module/pager/colour.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "module/pager/sequence.h"

namespace {

constexpr unsigned char esc = 0x1b;

// Notes stand at least this far apart; when there are too many (a session
// keeps at most 384 KiB of them), every other one goes.
constexpr int64_t markSpacing = noteSpacing;
constexpr std::size_t maxMarks = 16384;

// Bytes the colour scan reads a turn.
constexpr int64_t colourSliceBytes = 65536;

// Apply the colour sequences from `from` on to `to`, noting the pen on the
// way when a session is given. Returns where it stopped: `to`, or where the
// file ended before it.
int64_t scanColours(SessionRecord* session, FileWindow& window, int64_t from, Pen& pen,
                    int64_t to) {
  int64_t at = from;
  int64_t noted = from;
  while (at < to) {
    std::size_t held = window.hold(at, maxSequence);
    if (held == 0) break;
    const unsigned char* p = window.at(at);
    const auto span =
        static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(held), to - at));
    const void* found = std::memchr(p, esc, span);
    if (found == nullptr) {
      at += static_cast<int64_t>(span);
    } else {
      at += static_cast<const unsigned char*>(found) - p;
      held = window.hold(at, maxSequence);
      p = window.at(at);
      const Sequence s = readSequence(p, held);
      if (s.kind == SequenceKind::colour) applyColour(pen, p, s.length);
      at += static_cast<int64_t>(s.length);
    }
    if (session != nullptr && at - noted >= markSpacing && at < to) {
      notePen(*session, at, pen);
      noted = at;
    }
  }
  return at;
}

// The latest pen known at or before an offset: a note, the top, or the start
// of the file.
PenMark knownBefore(const SessionRecord& session, int64_t offset) {
  PenMark best{0, Pen{}};
  const PenMarks& marks = session.penMarks;
  const std::size_t after = marks.firstAfter(offset);
  if (after > 0) best = marks[after - 1];
  if (session.topPenKnown != 0 && session.topOffset <= offset && session.topOffset > best.offset) {
    best = {session.topOffset, session.topPen};
  }
  return best;
}

// The earliest pen known after an offset: a note or the top; offset -1 when
// none is.
PenMark knownAfter(const SessionRecord& session, int64_t offset) {
  PenMark best{-1, Pen{}};
  const PenMarks& marks = session.penMarks;
  const std::size_t after = marks.firstAfter(offset);
  if (after < marks.size()) best = marks[after];
  if (session.topPenKnown != 0 && session.topOffset > offset &&
      (best.offset < 0 || session.topOffset < best.offset)) {
    best = {session.topOffset, session.topPen};
  }
  return best;
}

// True when no colour sequence lies between `from` and `to`, so that the
// pen at both is the same.
bool noColourBetween(FileWindow& window, int64_t from, int64_t to) {
  for (int64_t at = from; at < to;) {
    const std::size_t held = window.hold(at, maxSequence);
    if (held == 0) return true;
    const unsigned char* p = window.at(at);
    const auto span =
        static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(held), to - at));
    const void* found = std::memchr(p, esc, span);
    if (found == nullptr) {
      at += static_cast<int64_t>(span);
      continue;
    }
    at += static_cast<const unsigned char*>(found) - p;
    const std::size_t sequenceHeld = window.hold(at, maxSequence);
    const Sequence s = readSequence(window.at(at), sequenceHeld);
    if (s.kind == SequenceKind::colour) return false;
    at += static_cast<int64_t>(s.length);
  }
  return true;
}

}  // namespace

// Keep a note unless another stands close by.
void notePen(SessionRecord& session, int64_t offset, const Pen& pen) {
  PenMarks& marks = session.penMarks;
  const std::size_t after = marks.firstAfter(offset);
  if (after > 0 && offset - marks[after - 1].offset < markSpacing) return;
  if (after < marks.size() && marks[after].offset - offset < markSpacing) return;
  marks.insert(after, {offset, pen}, maxMarks + 1);
  if (marks.size() > maxMarks) marks.keepEveryOther();
}

// From a known pen shortly after with no colour sequence between (as one
// row back from the top), a known pen shortly before, or a reset shortly
// before; else the terminal's own pen, not known.
PenAt penAt(SessionRecord& session, FileWindow& window, int64_t offset) {
  if (session.topPenKnown != 0 && offset == session.topOffset) return {session.topPen, true};
  const PenMark next = knownAfter(session, offset);
  if (next.offset >= 0 && next.offset - offset <= colourReach &&
      noColourBetween(window, offset, next.offset)) {
    return {next.pen, true};
  }
  const PenMark base = knownBefore(session, offset);
  if (offset - base.offset <= colourReach) {
    Pen pen = base.pen;
    scanColours(&session, window, base.offset, pen, offset);
    return {pen, true};
  }

  const int64_t low = std::max<int64_t>(0, offset - resetReach);
  for (int64_t searchEnd = offset; searchEnd > low;) {
    const int64_t first = window.holdBefore(searchEnd, static_cast<std::size_t>(searchEnd - low));
    const unsigned char* bytes = window.at(first);
    const void* found = memrchr(bytes, esc, window.held(first, searchEnd));
    if (found == nullptr) {
      searchEnd = first;
      continue;
    }
    const int64_t escape = first + (static_cast<const unsigned char*>(found) - bytes);
    const std::size_t held = window.hold(escape, maxSequence);
    const unsigned char* p = window.at(escape);
    const Sequence s = readSequence(p, held);
    Pen pen;
    if (s.kind == SequenceKind::colour && applyColour(pen, p, s.length) &&
        escape + static_cast<int64_t>(s.length) <= offset) {
      scanColours(&session, window, escape + static_cast<int64_t>(s.length), pen, offset);
      return {pen, true};
    }
    searchEnd = escape;
  }
  return {Pen{}, false};
}

// Read on from where the scan stands (or from the latest known pen before
// the top) to the top, a slice at a time.
ColourScan colourSlice(SessionRecord& session) {
  if (session.file == nullptr || session.topPenKnown != 0) {
    session.colourScanAt = -1;
    return ColourScan::idle;
  }
  const int64_t saved = textTell(session.file);
  FileWindow window(session.file);
  const int64_t target = session.topOffset;
  if (session.colourScanAt < 0 || session.colourScanAt > target) {
    const PenMark base = knownBefore(session, target);
    session.colourScanAt = base.offset;
    session.colourScanPen = base.pen;
  }
  Pen pen = session.colourScanPen;
  const int64_t stop = std::min(target, session.colourScanAt + colourSliceBytes);
  const int64_t at = scanColours(&session, window, session.colourScanAt, pen, stop);
  textSeek(session.file, saved, SEEK_SET);
  session.colourScanAt = at;
  session.colourScanPen = pen;
  // The file may end before the top now: what was read is all there is.
  if (at < target && at >= stop) return ColourScan::running;

  session.colourScanAt = -1;
  session.topPenKnown = 1;
  if (pen == session.topPen) return ColourScan::confirmed;
  session.topPen = pen;
  return ColourScan::changed;
}
