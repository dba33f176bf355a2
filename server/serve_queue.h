// A caller's output waiting for the socket: what the host sent and the telnet
// negotiation, in the order they were queued.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace server {

class OutputQueue {
 public:
  // A writer takes bytes and returns how many it took (0 or -1 when it takes
  // none now), as send() does on a non-blocking socket.
  using Writer = std::function<ssize_t(const char* bytes, std::size_t size)>;

  // Queue bytes; `data` for the caller's output, clear for negotiation.
  void push(std::string_view bytes, bool data);
  // Write as much as the writer takes now. Returns false when the writer
  // failed with an error other than "try again".
  bool write(const Writer& writer);
  // Drop the output not yet begun; the piece under way and negotiation stay,
  // so the peer never sees half a telnet command.
  void discard();
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Piece {
    std::string bytes;
    bool data;
  };
  std::deque<Piece> pieces_;
  std::size_t written_ = 0;  // bytes of the front piece already written
  std::size_t size_ = 0;     // bytes queued and not yet written
};

}  // namespace server
