// A session of one caller on the local terminal: `txpager local` at the host
// menu, `txpager view FILE` in the module's pager.
#pragma once

#include <ostream>
#include <string>

#include "host/core.h"
#include "server/command.h"
#include "server/datadir.h"
#include "server/terminal.h"

namespace server {

// The local operator's account: "sysop", privileged (or "guest", not, with
// --guest); ANSI unless --no-ansi or TERM=dumb; UTF-8 as the locale says;
// the terminal's size.
host::Account localAccount(const Options& options, const Environment& env, bool utf8,
                           TerminalSize size);

// True when the locale of the environment (LANG, LC_ALL, ...) uses UTF-8.
bool localeIsUtf8();

// Run a session reading keys from `in` and writing to `out` (raw mode when
// `in` is a terminal) until the caller leaves or input ends. With a viewFile
// (absolute) the caller goes straight into module 1 with that file and the
// program ends when the module hands the caller back. Returns the exit status.
int runSession(const Options& options, const std::string& viewFile, int in, int out,
               std::ostream& err);

}  // namespace server
