// The catalogue TXPAGER.DAT as the operator's command line keeps it, through
// the host's data-file service: every change is its own committed
// transaction, so a running server may use the file at the same time.
#pragma once

#include <string>
#include <vector>

#include "module/state/catalogue_entry.h"

struct DataFile;

namespace server {

// One entry as text.
struct CatalogueLine {
  std::string path;
  std::string description;
};

// TXPAGER.DAT of the current Host's data directory, open while this lives.
// Throws host::StartupError when the file is not a catalogue.
class CatalogueFile {
 public:
  CatalogueFile();
  ~CatalogueFile();
  CatalogueFile(const CatalogueFile&) = delete;
  CatalogueFile& operator=(const CatalogueFile&) = delete;

  // Every entry in key order.
  std::vector<CatalogueLine> entries();
  // Add an entry, or replace the description of a catalogued path; true when
  // it replaced. The path must fit (at most 39 characters) and the
  // description is cut to 79. Throws CommandError when the write fails.
  bool put(const std::string& path, const std::string& description);
  // Delete the entry of a path; false when the path is not catalogued.
  bool remove(const std::string& path);

 private:
  DataFile* file_;
};

// The longest start of text that fits in limit bytes without splitting a
// UTF-8 sequence.
std::string cutText(const std::string& text, std::size_t limit);

}  // namespace server
