// How the server learns at logon whether a caller's terminal shows UTF-8:
// a terminal type that says so, else a probe (one two-byte character, then a
// request for the cursor's position: a UTF-8 terminal has moved one column,
// another two), else the caller's answer to a question.
#pragma once

#include <optional>
#include <string_view>

namespace server {

// True when a telnet terminal-type name says that the terminal takes UTF-8
// ("xterm-utf8", "linux-utf-8", ...), without regard to case.
bool isUtf8TerminalType(std::string_view name);

// The probe: to column 1, "é" as UTF-8, and a request for the cursor's
// position; and what erases its trace afterwards.
inline constexpr std::string_view utf8Probe = "\r\xc3\xa9\x1b[6n";
inline constexpr std::string_view probeErase = "\r\x1b[K";

// The question for a caller whose terminal cannot be probed or did not
// answer. "é" is sent as UTF-8: a CP437 terminal shows two other glyphs.
inline constexpr std::string_view utf8Question = "Is this an e with an accent: \xc3\xa9 ? [Y/n] ";

// Longest answer to the probe: ESC [ 255 ; 65535 R, and a little more.
inline constexpr std::size_t maxPositionReport = 16;

// What bytes that begin with ESC are as an answer to the probe.
enum class ReportScan { incomplete, complete, notAReport };

// Read the bytes of an answer so far: a whole ESC [ row ; column R gives
// the column; what cannot become one is not an answer.
ReportScan scanPositionReport(std::string_view bytes, int& column);

// What the probe's answer says: UTF-8 when the cursor moved one column,
// CP437 when it moved two, nothing when it moved otherwise.
std::optional<bool> utf8FromColumn(int column);

}  // namespace server
