// What a list tells of each entry's file, as text variables of message 9:
// ${TPENTSIZ} its size, ${TPENTDAT} the date it last changed, and
// ${TPENTNEW} the mark of a file changed since the caller's last logon. Each
// has a fixed width, so that the columns of a list line up; the file is
// looked at once a line, and only when the line asks.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "module/catalogue/catalogue.h"
#include "module/state/message_numbers.h"

namespace {

// Columns of ${TPENTSIZ} and ${TPENTDAT}.
constexpr int sizeColumns = 6;
constexpr int dateColumns = 10;

// The entry's file, looked at the first time a variable asks; false when
// there is no entry or no regular file.
bool listedFile(FileFacts& facts) {
  ListedEntry& listed = txpager.listed;
  if (listed.entry == nullptr) return false;
  if (listed.looked == 0) {
    listed.looked = 1;
    listed.found = fileFacts(listed.entry->path, &listed.facts) != 0 ? 1 : 0;
  }
  facts = listed.facts;
  return listed.found != 0;
}

// A size as a caller reads it, at most 6 columns: "512 B", "9.8 KB",
// "123 KB", "1.5 MB"; a unit is 1024 of the one before, and a number is
// rounded to the nearest tenth or whole.
void sizeText(int64_t bytes, char* out, std::size_t size) {
  if (bytes < 0) bytes = 0;
  if (bytes < 1000) {
    std::snprintf(out, size, "%" PRId64 " B", bytes);
    return;
  }
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
  int64_t unit = 1;
  for (const char* name : units) {
    unit *= 1024;
    const int64_t tenths = (bytes / unit) * 10 + ((bytes % unit) * 10 + unit / 2) / unit;
    if (tenths < 100) {
      std::snprintf(out, size, "%" PRId64 ".%" PRId64 " %s", tenths / 10, tenths % 10, name);
      return;
    }
    const int64_t whole = bytes / unit + ((bytes % unit) * 2 >= unit ? 1 : 0);
    if (whole < 1000) {
      std::snprintf(out, size, "%" PRId64 " %s", whole, name);
      return;
    }
  }
  std::snprintf(out, size, "%" PRId64 " PB", bytes / unit);
}

}  // namespace

// The entry whose line message 9 prints next: its text variables tell of it.
void beginListedEntry(const CatalogueEntry& entry) {
  txpager.listed = ListedEntry{};
  txpager.listed.entry = &entry;
}

// The line is printed: the variables tell of no entry.
void endListedEntry() {
  txpager.listed = ListedEntry{};
}

// TPENTSIZ: the file's size, right-aligned in 6 columns; "-" for a file that
// is not there.
const char* entrySizeVariable() {
  static char text[32];
  if (txpager.listed.entry == nullptr) return "";
  FileFacts facts{};
  char size[32] = "-";
  if (listedFile(facts)) sizeText(facts.length, size, sizeof size);
  std::snprintf(text, sizeof text, "%*s", sizeColumns, size);
  return text;
}

// TPENTDAT: the day the file last changed, in the board's time zone, as
// 2024-05-31; "-" and blanks to the same width for a file that is not there.
const char* entryDateVariable() {
  static char text[32];
  if (txpager.listed.entry == nullptr) return "";
  FileFacts facts{};
  std::snprintf(text, sizeof text, "%-*s", dateColumns, "-");
  if (!listedFile(facts)) return text;
  const auto when = static_cast<std::time_t>(facts.modified);
  const std::tm* local = std::localtime(&when);
  if (local != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d", local);
  return text;
}

// TPENTNEW: message 44 for a file changed since the caller last logged on,
// else as many blanks as that mark takes columns.
const char* entryNewVariable() {
  static char blanks[256];
  if (txpager.listed.entry == nullptr) return "";
  selectMessages(txpager.messageFile);
  const char* mark = messageText(message::newMark);
  restoreMessages();
  FileFacts facts{};
  if (listedFile(facts) && facts.modified > lastLogon()) return mark;
  int width = shownWidth(mark);
  if (width > static_cast<int>(sizeof blanks) - 1) width = static_cast<int>(sizeof blanks) - 1;
  std::fill(blanks, blanks + width, ' ');
  blanks[width] = '\0';
  return blanks;
}
