// The plain listing: a file shown a screenful at a time to a caller without
// a full-screen terminal, with a pause prompt between screenfuls.
#include <cstring>
#include <string>

#include "host/core_state.h"
#include "host/internal.h"

namespace host::core {
namespace {

constexpr int rowWidth = 80;
constexpr std::string_view morePrompt = "-- more: any key, x stops --";

// Read the next screen row of the file: a line, or the next 80 characters of
// a longer one. False at the end of the file.
bool readRow(Listing& listing, std::string& row) {
  char buffer[rowWidth + 1];
  for (;;) {
    if (!textReadLine(buffer, sizeof buffer, listing.stream)) return false;
    const std::string_view piece(buffer, std::strlen(buffer));
    const bool lineEnd = !piece.empty() && piece.back() == '\n';
    // A line of exactly one row's width: its line end is no row of its own.
    if (listing.afterFullRow && piece == "\n") {
      listing.afterFullRow = false;
      continue;
    }
    listing.afterFullRow = !lineEnd && piece.size() == rowWidth;
    row.assign(piece.substr(0, lineEnd ? piece.size() - 1 : piece.size()));
    return true;
  }
}

bool nextRow(Listing& listing, std::string& row) {
  if (listing.hasAhead) {
    row.swap(listing.ahead);
    listing.hasAhead = false;
    return true;
  }
  return readRow(listing, row);
}

// The file is done (or the caller stopped it): close it and queue the
// completion routine.
void finishListing(int number, Listing& listing) {
  listing.finished = true;
  listing.waiting = false;
  if (listing.stream) textClose(listing.stream);
  listing.stream = nullptr;
  defer({.kind = Deferred::Kind::listingEnd, .channel = number, .serial = listing.serial});
}

// Send the next screenful, then the pause prompt, or finish at the end.
void showScreen(int number, Channel& c) {
  Listing& listing = *c.listing;
  const int rows = c.account.screenLength - 1;
  std::string out;
  std::string row;
  bool more = true;
  for (int shown = 0; shown < rows; ++shown) {
    if (!nextRow(listing, row)) {
      more = false;
      break;
    }
    out += terminalForm(c, row + '\r');
  }
  if (more && !listing.hasAhead) listing.hasAhead = readRow(listing, listing.ahead);
  more = more && listing.hasAhead;
  if (more) out += morePrompt;
  route(c, out, true);
  if (more) {
    listing.waiting = true;
  } else {
    finishListing(number, listing);
  }
}

}  // namespace

// A key while the listing runs: at the prompt x stops and any other key shows
// the next screenful.
void listingKey(int number, unsigned char key) {
  Channel& c = state()->channels[number];
  Listing& listing = *c.listing;
  if (!listing.waiting) return;
  listing.waiting = false;
  std::string erase = "\r" + std::string(morePrompt.size(), ' ') + "\r";
  route(c, erase, true);
  if (key == 'x' || key == 'X') {
    finishListing(number, listing);
  } else {
    showScreen(number, c);
  }
}

// The listing is over: the completion routine with the channel current, then
// what waited behind the listing goes out.
void listingEnd(int number, uint64_t serial) {
  Channel* c = caller(number);
  if (!c || c->leaving || !c->listing || c->listing->serial != serial) return;
  PlainRoutine done = c->listing->done;
  if (done) {
    callModule([&] {
      makeCurrent(number);
      done();
    });
  }
  c = caller(number);
  if (c && c->listing && c->listing->serial == serial) endListing(*c, true);
}

void endListing(Channel& c, bool release) {
  if (!c.listing) return;
  if (c.listing->stream) textClose(c.listing->stream);
  std::string behind;
  behind.swap(c.listing->behind);
  c.listing.reset();
  if (release) route(c, behind);
}

}  // namespace host::core

// Show a file in plain text to the current caller; done runs with the
// channel current when the caller has seen it or stopped it.
void listFile(const char* path, PlainRoutine done) {
  host::Host::State* s = host::core::state();
  if (!s) return;
  const int number = s->loaded;
  host::Channel* c = host::core::caller(number);
  if (!c) {
    host::internal::warn("listFile: channel " + std::to_string(number) + " has no caller");
    return;
  }
  if (c->listing) {
    host::internal::warn("listFile: a new listing replaces the one on channel " +
                         std::to_string(number));
    host::core::endListing(*c, true);
  }
  c->listing = std::make_unique<host::Listing>();
  host::Listing& listing = *c->listing;
  listing.serial = ++s->serials;
  listing.done = done;
  listing.stream = path ? textOpen(path, "rt") : nullptr;
  if (!listing.stream) {
    const std::string line = std::string("Cannot open ") + (path ? path : "(no file)") + ".\r";
    host::core::route(*c, host::core::terminalForm(*c, line), true);
    host::core::finishListing(number, listing);
    return;
  }
  host::core::showScreen(number, *c);
}
