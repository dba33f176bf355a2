// What the host keeps of a caller from call to call: when they last logged
// on, and where they left the files they read. The places are kept with the
// channel for the call; the host's owner is told of each change, to keep an
// account's places beyond it.
#include <algorithm>
#include <exception>
#include <string>

#include "host/core_state.h"
#include "host/internal.h"

namespace {

// The caller on the channel whose host variables are loaded, or nullptr.
host::Channel* currentCaller() {
  const host::Host::State* s = host::core::state();
  return s != nullptr ? host::core::caller(s->loaded) : nullptr;
}

}  // namespace

namespace host::core {

// Keep the latest maxKeptPlaces of a caller's places.
void boundPlaces(std::vector<Place>& places) {
  const std::size_t most = static_cast<std::size_t>(maxKeptPlaces);
  if (places.size() > most) places.erase(places.begin(), places.end() - most);
}

}  // namespace host::core

int64_t lastLogon() {
  const host::Channel* c = currentCaller();
  return c != nullptr ? c->account.lastLogon : 0;
}

// The place is the caller's latest one for the file's name, and counts only
// while the file is as it was when they left it.
int64_t keptPlace(TextStream* stream) {
  const host::Channel* c = currentCaller();
  std::string name;
  int64_t length = 0;
  int64_t modified = 0;
  if (c == nullptr || !host::internal::streamFile(stream, name, length, modified)) return -1;
  const auto& places = c->account.places;
  const auto found = std::find_if(places.rbegin(), places.rend(),
                                  [&](const host::Place& place) { return place.path == name; });
  if (found == places.rend() || found->length != length || found->modified != modified) return -1;
  return found->top;
}

// The file's place becomes the caller's latest; the oldest beyond the bound
// is let go. The owner hears of it, a forgotten place too.
void keepPlace(TextStream* stream, int64_t offset) {
  host::Host::State* s = host::core::state();
  host::Channel* c = currentCaller();
  host::Place place;
  if (c == nullptr || !host::internal::streamFile(stream, place.path, place.length, place.modified))
    return;
  place.top = std::max<int64_t>(offset, 0);
  auto& places = c->account.places;
  std::erase_if(places, [&](const host::Place& kept) { return kept.path == place.path; });
  if (place.top > 0) {
    places.push_back(place);
    host::core::boundPlaces(places);
  }
  if (!s->owner->onPlaceKept) return;
  try {
    s->owner->onPlaceKept(s->loaded, place);
  } catch (const std::exception& e) {
    host::internal::warn(std::string("keepPlace: ") + e.what());
  }
}
