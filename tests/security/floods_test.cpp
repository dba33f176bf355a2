// Floods of connects: out of descriptors the server keeps serving, turns
// the waiting callers away, pauses accepting instead of spinning and says
// so once an interval; the per-connection log lines of a connect flood are
// held to a few an interval, with a count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "security/wire.h"

namespace {

using namespace std::chrono_literals;

// Every descriptor of this process but `free` is taken while this lives;
// the soft limit is lowered first, so that taking them is quick, and put
// back at the end.
class DescriptorsUsedUp {
 public:
  explicit DescriptorsUsedUp(int free) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
    setrlimit(RLIMIT_NOFILE, &lower);
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
    give(free);
  }
  ~DescriptorsUsedUp() {
    give(static_cast<int>(held_.size()));
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

  // Let go of n more.
  void give(int n) {
    for (int i = 0; i < n && !held_.empty(); ++i) {
      close(held_.back());
      held_.pop_back();
    }
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

TEST(Floods, Out_of_descriptors_the_server_turns_callers_away_pauses_and_says_so_once) {
  security::LoopbackServer loop(4);
  security::TelnetCaller& guest = loop.call();
  ASSERT_TRUE(loop.until([&] { return guest.saw("login: "); }));
  guest.line("guest");
  ASSERT_TRUE(loop.until([&] { return guest.saw("Choice: "); }));
  auto condition = [&] { return loop.logged("cannot accept callers: Too many open files"); };
  {
    // The last descriptor goes to the caller's end of the next connection.
    DescriptorsUsedUp full(1);
    security::TelnetCaller& first = loop.call();
    ASSERT_TRUE(loop.until([&] { return first.closed(); }));
    EXPECT_TRUE(first.saw("All lines are busy")) << "told, not left waiting";
    EXPECT_EQ(condition(), 1);

    // The logged-on caller is served meanwhile.
    guest.line("");
    ASSERT_TRUE(loop.until([&] { return guest.count("Choice: ") == 2; }));

    // Accepting pauses: a caller that comes now waits, unanswered.
    full.give(1);
    security::TelnetCaller& second = loop.call();
    ASSERT_TRUE(loop.settle());
    EXPECT_FALSE(second.closed());
    EXPECT_EQ(second.received(), "");
    // After the pause it is turned away too, and the log does not repeat.
    loop.now += 1s;
    ASSERT_TRUE(loop.until([&] { return second.closed(); }));
    EXPECT_TRUE(second.saw("All lines are busy"));
    EXPECT_EQ(condition(), 1);
  }
  // The count comes at the end of the interval.
  loop.now += 10s;
  ASSERT_TRUE(loop.until([&] {
    return loop.logged("cannot accept callers: 1 more in the last 10 s, not logged one by one");
  }));
  // With descriptors back, callers get in again.
  security::TelnetCaller& next = loop.call();
  ASSERT_TRUE(loop.until([&] { return next.saw("login: "); }));
  EXPECT_EQ(condition(), 1);
}

TEST(Floods, A_connect_flood_logs_a_few_lines_a_kind_and_counts_the_rest) {
  security::LoopbackServer loop(
      1, [](server::ServeSettings& settings) { settings.waitingPerAddress = 1000; });
  loop.addAccount("sysop", "sysop-pass");
  // Callers who hang up at the login prompt, then callers told the line is
  // busy while the sysop holds it.
  constexpr int flood = 200;
  for (int i = 0; i < flood; ++i) {
    security::TelnetCaller& caller = loop.call();
    ASSERT_TRUE(loop.until([&] { return caller.saw("login: "); })) << i;
    caller.hangUp();
    ASSERT_TRUE(loop.until([&] { return loop.server().connections() == 0; })) << i;
    loop.hangUpAll();
  }
  security::TelnetCaller& sysop = loop.call();
  ASSERT_TRUE(loop.until([&] { return sysop.saw("login: "); }));
  sysop.line("sysop");
  ASSERT_TRUE(loop.until([&] { return sysop.saw("password: "); }));
  sysop.line("sysop-pass");
  ASSERT_TRUE(loop.until([&] { return sysop.saw("Choice: "); }));
  for (int i = 0; i < flood; ++i) {
    security::TelnetCaller& busy = loop.call();
    ASSERT_TRUE(loop.until([&] { return busy.closed(); })) << i;
  }
  EXPECT_EQ(loop.logged("connect 127.0.0.1:"), 20);
  EXPECT_EQ(loop.logged("hang-up 127.0.0.1:"), 20);
  EXPECT_EQ(loop.logged("refused 127.0.0.1:"), 20);
  // A sysop's logon is never held back.
  EXPECT_EQ(loop.logged("logon sysop"), 1);

  loop.now += 10s;
  ASSERT_TRUE(loop.until([&] { return loop.logged("not logged one by one") == 3; }));
  // The sysop's connect was the 201st.
  EXPECT_EQ(loop.logged("connect: 181 more in the last 10 s"), 1);
  EXPECT_EQ(loop.logged("hang-up: 180 more in the last 10 s"), 1);
  EXPECT_EQ(loop.logged("refused: 180 more in the last 10 s"), 1);
  // A new interval logs again.
  security::TelnetCaller& later = loop.call();
  ASSERT_TRUE(loop.until([&] { return later.closed(); }));
  EXPECT_EQ(loop.logged("refused 127.0.0.1:"), 21);
  // Shutting down says what the interval under way held back.
  for (int i = 0; i < 25; ++i) {
    security::TelnetCaller& busy = loop.call();
    ASSERT_TRUE(loop.until([&] { return busy.closed(); })) << i;
  }
  loop.now += 3s;
  loop.server().shutdown();
  EXPECT_EQ(loop.logged("refused: 6 more in the last 3 s, not logged one by one"), 1);
}

}  // namespace
