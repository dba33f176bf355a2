// The data directory: which one the program works in, the shipped defaults it
// is laid out from on the first start, and where the program itself lives.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace server {

// A lookup of environment variables: the value, or nothing when unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The environment of this process.
Environment processEnvironment();

// The data directory, as an absolute path: --dir, else $TXPAGER_DIR, else
// $XDG_DATA_HOME/txpager, else ~/.local/share/txpager. Throws CommandError
// when none can be chosen.
std::string chooseDataDirectory(const std::optional<std::string>& flag, const Environment& env);

// The folder of the running executable.
std::string executableDirectory();

// The first of the folders that exists as a directory, or nothing.
std::optional<std::string> firstExistingFolder(const std::vector<std::string>& folders);

// The shipped data folder: the source tree's data/, else the installed one,
// else <exe dir>/../share/txpager; nothing when none exists.
std::optional<std::string> shippedDataFolder();

// Lay out the shipped defaults in dir when it does not exist or is empty: the
// message file, the descriptor file, the board's name (board.txt, when
// shipped), samples/ and a catalogue of the samples in TXPAGER.DAT. A directory holding anything is
// left alone. Returns true when it laid out. Must run while no Host exists (it makes one for the
// catalogue). Throws CommandError; on failure dir is left as it was found.
bool prepareDataDirectory(const std::string& dir, const std::optional<std::string>& shipped,
                          std::ostream& err);

}  // namespace server
