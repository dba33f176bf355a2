// The output queue of a caller's connection.
#include "server/serve_queue.h"

#include <cerrno>

namespace server {

// Append to the last piece when it is of the same kind and not under way.
void OutputQueue::push(std::string_view bytes, bool data) {
  if (bytes.empty()) return;
  size_ += bytes.size();
  if (!pieces_.empty() && pieces_.back().data == data && (pieces_.size() > 1 || written_ == 0)) {
    pieces_.back().bytes.append(bytes);
    return;
  }
  pieces_.push_back(Piece{std::string(bytes), data});
}

// Hand the pieces to the writer until it takes no more.
bool OutputQueue::write(const Writer& writer) {
  while (!pieces_.empty()) {
    Piece& front = pieces_.front();
    const ssize_t n = writer(front.bytes.data() + written_, front.bytes.size() - written_);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return true;
    written_ += static_cast<std::size_t>(n);
    size_ -= static_cast<std::size_t>(n);
    if (written_ < front.bytes.size()) return true;
    pieces_.pop_front();
    written_ = 0;
  }
  return true;
}

// Keep the piece under way and every negotiation piece; drop the rest.
void OutputQueue::discard() {
  std::deque<Piece> kept;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    Piece& piece = pieces_[i];
    if ((i == 0 && written_ > 0) || !piece.data) {
      kept.push_back(std::move(piece));
    } else {
      size_ -= piece.bytes.size();
    }
  }
  pieces_.swap(kept);
}

}  // namespace server
