// What the parts of the host's implementation use of one another. Neither
// modules nor the host's owner include this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TextStream;

namespace host::internal {

// environment.cpp: a path taken against the Host's data directory (an
// absolute path as it stands).
std::string resolvePath(std::string_view path);
// environment.cpp: one warning line for the Host's log (stderr while no
// Host exists).
void warn(std::string_view line);
// environment.cpp: open a file for reading the way every file read for a
// caller is opened: without blocking (a named pipe put in its place never
// holds up the loop) and only when it is a regular file. Returns the
// descriptor, or -1 with the reason in why (when given).
int openRegularFile(const std::string& path, std::string* why = nullptr);

// output.cpp: a stretch of the pending output that outputText appended: text
// to show as it stands, whose control bytes are characters too.
struct TextRun {
  std::size_t offset;
  std::size_t length;
};

// output.cpp: the pending output and where its text runs lie, in order.
struct PendingOutput {
  std::string bytes;
  std::vector<TextRun> text;
};

// output.cpp: hand over the pending output and empty it.
PendingOutput takePending();
// output.cpp: the same, its bytes alone.
std::string takePendingOutput();
// output.cpp: give back the bytes takePending handed over, once
// its text is sent.
void givePendingBuffer(std::string&& buffer);
// output.cpp: true when nothing is pending.
bool pendingOutputEmpty();

// textstream.cpp: bytes read by all text streams of the Host.
uint64_t bytesRead();
// textstream.cpp: bytes the text streams of the Host fetched from their
// files (64 KiB at a time).
uint64_t bytesFetched();
// textstream.cpp: a descriptor of its own (close-on-exec) for the file that
// the stream last opened on a channel at a path (resolved) has open, or -1.
int viewedFile(int channel, const std::string& path);
// textstream.cpp: the file a stream reads: the name its place is kept under
// (placeName), its length and its modification time in nanoseconds since
// 1970; false when the stream cannot be looked at.
bool streamFile(TextStream* stream, std::string& name, int64_t& length, int64_t& modified);
// textstream.cpp: the name a place in the file at a resolved path is kept
// under.
std::string placeName(const std::string& resolved);

// channel_output.cpp: text bytes as they go out to a caller (outputText's
// runs): CP437 glyphs in UTF-8, or the bytes with the placeholder for
// control bytes.
std::string textForm(std::string_view bytes, bool utf8);

}  // namespace host::internal
