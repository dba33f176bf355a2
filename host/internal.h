// What the parts of the host's implementation use of one another. Neither
// modules nor the host's owner include this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host::internal {

// core.cpp: a path taken against the data directory (an absolute path as it
// stands).
std::string resolvePath(std::string_view path);
// core.cpp: one warning line for the host's log.
void warn(std::string_view line);

// output.cpp: hand over the pending output and empty it.
std::string takePendingOutput();
// output.cpp: true when nothing is pending.
bool pendingOutputEmpty();

// textstream.cpp: bytes read by all text streams since start; the main loop
// compares it between turns to see whether a cycle routine did work.
extern uint64_t bytesRead;

}  // namespace host::internal
