// The operator's side of TXPAGER.DAT: list, add or replace, delete.
#include "server/catalogue_file.h"

#include <cstring>

#include "host/host.h"
#include "server/command.h"

namespace server {
namespace {

// A record holding path and description, every unused byte zero.
CatalogueEntry makeRecord(const std::string& path, const std::string& description) {
  CatalogueEntry record{};
  std::memcpy(record.path, path.data(), std::min(path.size(), maxCataloguePath));
  const std::string cut = cutText(description, maxCatalogueDescription);
  std::memcpy(record.description, cut.data(), cut.size());
  return record;
}

// The text of a fixed field up to its terminator (or its end, in a record
// written by something less careful).
std::string fieldText(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

// Return the longest start of text within limit bytes; a UTF-8 sequence that
// the limit would split is left out whole.
std::string cutText(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) return text.substr(0, end);
  std::size_t lead = end;
  while (lead > 0 && end - lead < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
    --lead;
  if (lead > 0) {
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    const std::size_t present = end - lead + 1;
    if (byte >= 0xC0 && length > present) end = lead - 1;
  }
  return text.substr(0, end);
}

// Open TXPAGER.DAT of the current Host's data directory.
CatalogueFile::CatalogueFile() : file_(openDataFile("TXPAGER.DAT", sizeof(CatalogueEntry))) {
  if (file_ == nullptr) throw CommandError("cannot open the catalogue TXPAGER.DAT");
}

// Close the file.
CatalogueFile::~CatalogueFile() {
  closeDataFile(file_);
}

// Read every record in key order: the first, then each time the one after it.
std::vector<CatalogueLine> CatalogueFile::entries() {
  std::vector<CatalogueLine> lines;
  CatalogueEntry record{};
  selectDataFile(file_);
  int found = findRecord(&record, nullptr, 0, findFirst, 0);
  while (found) {
    lines.push_back({fieldText(record.path, sizeof record.path),
                     fieldText(record.description, sizeof record.description)});
    const CatalogueEntry key = record;
    found = findRecord(&record, &key, 0, findGreater, 0);
  }
  return lines;
}

// Replace the record of a catalogued path, or insert a new one.
bool CatalogueFile::put(const std::string& path, const std::string& description) {
  if (path.empty() || path.size() > maxCataloguePath)
    throw CommandError("a catalogue path has 1 to 39 characters: " + path);
  const CatalogueEntry record = makeRecord(path, description);
  CatalogueEntry existing{};
  selectDataFile(file_);
  if (findRecord(&existing, &record, 0, findEqual, 0)) {
    if (!updateRecord(&record)) throw CommandError("could not replace the entry of " + path);
    return true;
  }
  if (!insertRecord(&record)) throw CommandError("could not add the entry of " + path);
  return false;
}

// Delete the record of a path when there is one.
bool CatalogueFile::remove(const std::string& path) {
  if (path.size() > maxCataloguePath) return false;
  const CatalogueEntry key = makeRecord(path, "");
  selectDataFile(file_);
  if (!findRecord(nullptr, &key, 0, findEqual, 0)) return false;
  if (!deleteRecord()) throw CommandError("could not delete the entry of " + path);
  return true;
}

}  // namespace server
