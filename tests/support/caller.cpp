// The scripted caller: a transport on one channel of a Host that a test
// drives by typing, and that keeps every byte the host sent it.
#include <algorithm>

#include "support/support.h"

namespace testbed {

// Make a caller for a channel; its terminal is as long as the host will take
// the account's screen to be.
ScriptedCaller::ScriptedCaller(host::Host& host, int channel, host::Account account)
    : host_(host),
      channel_(channel),
      account_(std::move(account)),
      screen_(std::make_unique<VirtualScreen>(std::clamp(account_.screenLength, 7, 255),
                                              std::clamp(account_.screenWidth, 20, 255))) {}

// A caller still on line hangs up, so that the host never keeps a transport
// that is gone.
ScriptedCaller::~ScriptedCaller() {
  if (onLine_ && host_.inUse(channel_)) host_.hangup(channel_);
}

// Log on at the channel with this caller's account.
void ScriptedCaller::logon() {
  closed_ = false;
  onLine_ = true;
  host_.logon(channel_, *this, account_);
}

// Look at what arrived so far, then type the characters.
void ScriptedCaller::type(std::string_view characters) {
  deliver();
  host_.receive(channel_, characters);
}

// Type the text and a CR.
void ScriptedCaller::line(std::string_view text) {
  std::string typed(text);
  typed += '\r';
  type(typed);
}

// Hang up; what was queued is delivered first so that a test can still look
// at it.
void ScriptedCaller::hangup() {
  deliver();
  onLine_ = false;
  host_.hangup(channel_);
}

// Draw what arrived at the old size, change the size, then tell the host.
void ScriptedCaller::resize(int rows, int columns) {
  deliver();
  const int newRows = rows > 0 ? std::clamp(rows, 7, 255) : screen_->rows();
  const int newColumns = columns > 0 ? std::clamp(columns, 20, 255) : screen_->cols();
  screen_->resize(newRows, newColumns);
  host_.setScreenSize(channel_, rows, columns);
}

// Return every byte delivered so far.
const std::string& ScriptedCaller::sent() {
  deliver();
  return delivered_;
}

// Return what arrived since the last take.
std::string ScriptedCaller::take() {
  deliver();
  std::string fresh = delivered_.substr(taken_);
  taken_ = delivered_.size();
  return fresh;
}

// Return the terminal with everything sent so far drawn on it.
VirtualScreen& ScriptedCaller::screen() {
  deliver();
  return *screen_;
}

// Return row r of the terminal.
std::string ScriptedCaller::row(int r) {
  return screen().row(r);
}

// Return every row of the terminal.
std::vector<std::string> ScriptedCaller::rows() {
  return screen().screen();
}

// Queue bytes from the host until the test looks.
void ScriptedCaller::send(std::string_view bytes) {
  queued_.append(bytes);
}

// Drop what is queued and not yet delivered.
void ScriptedCaller::discard() {
  queued_.clear();
  ++discards_;
}

// The host logged the caller off and freed the channel.
void ScriptedCaller::close() {
  closed_ = true;
  onLine_ = false;
}

// Hand the queue to the caller: keep it and run it through the terminal.
void ScriptedCaller::deliver() {
  if (queued_.empty()) return;
  screen_->feed(queued_);
  delivered_ += queued_;
  queued_.clear();
}

}  // namespace testbed
