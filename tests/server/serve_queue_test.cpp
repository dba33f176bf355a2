// A caller's output queue with writers that take a little at a time.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "server/serve_queue.h"

namespace {

using server::OutputQueue;

// A socket that takes at most `room` bytes per call, then says "try again".
struct SlowSocket {
  std::string got;
  std::size_t room = 3;
  // Set by a call that takes bytes and cleared only by the test, so a queue write gets at most
  // `room` bytes out before EAGAIN.
  bool full = false;
  // The writer keeps a pointer to this socket, so the socket must outlive it.
  OutputQueue::Writer writer() {
    return [this](const char* bytes, std::size_t size) -> ssize_t {
      if (full) {
        errno = EAGAIN;
        return -1;
      }
      const std::size_t n = std::min(size, room);
      got.append(bytes, n);
      full = true;
      return static_cast<ssize_t>(n);
    };
  }
};

TEST(OutputQueue, Output_leaves_in_order_however_little_the_socket_takes) {
  OutputQueue queue;
  SlowSocket socket;
  queue.push("hello ", true);
  queue.push("\xff\xfb\x01", false);
  queue.push("world", true);
  // Bytes are counted, not pieces: 6 + 3 + 5.
  EXPECT_EQ(queue.size(), 14u);
  while (!queue.empty()) {
    // Without this the writer would answer EAGAIN forever and the queue would never empty.
    socket.full = false;
    ASSERT_TRUE(queue.write(socket.writer()));
  }
  EXPECT_EQ(socket.got, "hello \xff\xfb\x01world");
}

TEST(OutputQueue, A_discard_keeps_the_piece_under_way_and_the_negotiation) {
  OutputQueue queue;
  SlowSocket socket;
  queue.push("first", true);
  ASSERT_TRUE(queue.write(socket.writer()));  // "fir" is out
  queue.push("second", true);
  queue.push("\xff\xfd\x1f", false);
  queue.push("third", true);
  queue.discard();
  // Left are "st", whose piece had begun to leave, and the three bytes pushed with false; "second"
  // and "third" are gone.
  EXPECT_EQ(queue.size(), 5u);
  queue.push("after", true);
  while (!queue.empty()) {
    socket.full = false;
    ASSERT_TRUE(queue.write(socket.writer()));
  }
  EXPECT_EQ(socket.got,
            "first\xff\xfd\x1f"
            "after");
}

TEST(OutputQueue, A_broken_socket_is_reported_and_a_full_one_is_not) {
  OutputQueue queue;
  queue.push("x", true);
  EXPECT_TRUE(queue.write([](const char*, std::size_t) -> ssize_t {
    errno = EAGAIN;
    return -1;
  }));
  // Both writers return -1, so only errno tells a full socket from a broken one.
  EXPECT_FALSE(queue.write([](const char*, std::size_t) -> ssize_t {
    errno = ECONNRESET;
    return -1;
  }));
  // Neither failed write used up the byte.
  EXPECT_EQ(queue.size(), 1u);
}

}  // namespace
