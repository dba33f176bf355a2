// What the parts of the host's implementation use of one another. Neither
// modules nor the host's owner include this header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace host::internal {

// environment.cpp: a path taken against the data directory (an absolute path
// as it stands).
std::string resolvePath(std::string_view path);
// environment.cpp: one warning line for the host's log.
void warn(std::string_view line);
// environment.cpp: set by the Host when it is created.
void setDataDirectory(std::string directory);
void setLogSink(std::function<void(std::string_view)> sink);

// Each part of the host forgets its state when a Host is created, so that
// every host (the tests make many, one after another) starts alike.
// output.cpp: the pending output, the message-file stack, the text variables.
void resetOutput();
// datafile.cpp: the current data file.
void resetDataFiles();

// output.cpp: hand over the pending output and empty it.
std::string takePendingOutput();
// output.cpp: true when nothing is pending.
bool pendingOutputEmpty();

// textstream.cpp: bytes read by all text streams since start; the main loop
// compares it between turns to see whether a cycle routine did work.
extern uint64_t bytesRead;

}  // namespace host::internal
