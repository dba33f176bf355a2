// txpager catalogue list|add|delete: the operator keeps TXPAGER.DAT from the
// command line, while a server may be running on the same directory.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/core.h"
#include "module/state/control_text.h"
#include "server/catalogue_file.h"
#include "server/command.h"
#include "server/datadir.h"
#include "server/printable.h"

namespace fs = std::filesystem;

namespace server {
namespace {

// Print the entries numbered from 1, the paths in one column; a control
// character in a path or description is shown as an escape, never sent to
// the operator's terminal.
void listEntries(CatalogueFile& catalogue, const std::string& dir, std::ostream& out,
                 std::ostream& err) {
  auto entries = catalogue.entries();
  if (entries.empty()) {
    err << "txpager: the catalogue of " << printable(dir) << " is empty\n";
    return;
  }
  std::size_t width = 0;
  for (auto& entry : entries) {
    entry.path = printable(entry.path);
    entry.description = printable(entry.description);
    width = std::max(width, entry.path.size());
  }
  int number = 0;
  for (const auto& entry : entries) {
    std::string line = std::to_string(++number);
    line.insert(0, line.size() < 3 ? 3 - line.size() : 0, ' ');
    line += "  " + entry.path;
    if (!entry.description.empty())
      line += std::string(width - entry.path.size() + 2, ' ') + entry.description;
    out << line << "\n";
  }
}

// True when a catalogue path names a readable file, taken against dir.
bool readableFile(const std::string& dir, const std::string& path) {
  const fs::path file = fs::path(path).is_absolute() ? fs::path(path) : fs::path(dir) / path;
  std::error_code error;
  return fs::is_regular_file(file, error) && access(file.c_str(), R_OK) == 0;
}

// Add an entry or replace its description, after checking what the record
// can hold.
void addEntry(CatalogueFile& catalogue, const Options& options, const std::string& dir,
              std::ostream& out, std::ostream& err) {
  const std::string& path = options.path;
  if (path.empty()) throw CommandError("the catalogue path is empty");
  if (hasControls(path))
    throw CommandError("the path " + printable(path) +
                       " holds a control character; a catalogue path cannot");
  if (path.size() > maxCataloguePath)
    throw CommandError("the path " + printable(path) + " is longer than " +
                       std::to_string(maxCataloguePath) + " characters");
  std::string description;
  for (const auto& word : options.description) {
    if (!description.empty()) description += ' ';
    description += word;
  }
  const std::string kept = cutText(description, maxCatalogueDescription);
  if (kept.size() < description.size())
    err << "txpager: the description is cut to its first " << kept.size() << " characters\n";
  if (!readableFile(dir, path))
    err << "txpager: warning: " << path << " is not a readable file in " << printable(dir) << "\n";
  const bool replaced = catalogue.put(path, kept);
  out << (replaced ? "replaced " : "added ") << path << ": " << printable(kept) << "\n";
}

// Delete the entry of a path.
void deleteEntry(CatalogueFile& catalogue, const Options& options, std::ostream& out) {
  if (!catalogue.remove(options.path))
    throw CommandError(printable(options.path) + " is not in the catalogue");
  out << "deleted " << printable(options.path) << "\n";
}

}  // namespace

// Open the catalogue of the data directory and do what the action says.
int runCatalogue(const Options& options, std::ostream& out, std::ostream& err) {
  return guarded(err, [&] {
    const std::string dir = chooseDataDirectory(options.dir, processEnvironment());
    prepareDataDirectory(dir, shippedDataFolder(), err);
    host::Host host(1, dir);
    host.log = [&err](std::string_view line) { err << "txpager: " << printable(line) << "\n"; };
    CatalogueFile catalogue;
    if (options.action == "list") {
      listEntries(catalogue, dir, out, err);
    } else if (options.action == "add") {
      addEntry(catalogue, options, dir, out, err);
    } else if (options.action == "delete") {
      deleteEntry(catalogue, options, out);
    } else {
      throw CommandError("catalogue needs list, add or delete");
    }
    return 0;
  });
}

}  // namespace server
