// The password-check worker: answers for every check, and the checks of one
// address never keep another address's check waiting behind them.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "server/accounts.h"
#include "server/login_checker.h"

namespace {

using namespace std::chrono_literals;

// Wait for answers until `count` have come, within a minute of wall time.
std::vector<std::pair<uint64_t, bool>> answers(server::PasswordChecker& checker,
                                               std::size_t count) {
  std::vector<std::pair<uint64_t, bool>> got;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd ready{checker.wakeFd(), POLLIN, 0};
    poll(&ready, 1, 1000);
    for (const auto& answer : checker.takeResults()) got.push_back(answer);
  }
  return got;
}

TEST(PasswordChecker, A_second_address_is_served_after_at_most_one_check_of_the_first) {
  const std::string hash = server::hashPassword("right");
  server::PasswordChecker checker;
  for (uint64_t ticket = 1; ticket <= 6; ++ticket) {
    std::string guess = "guess";
    checker.submit(ticket, "192.0.2.1", hash, guess);
    EXPECT_TRUE(guess.empty()) << "the caller's copy is wiped";
  }
  std::string right = "right";
  checker.submit(7, "192.0.2.2", hash, right);
  const auto got = answers(checker, 7);
  ASSERT_EQ(got.size(), 7u);
  // The first address's first check may be under way already; the second
  // address's comes next.
  const auto at = std::find_if(got.begin(), got.end(), [](const auto& a) { return a.first == 7; });
  ASSERT_NE(at, got.end());
  EXPECT_LE(at - got.begin(), 1);
  EXPECT_TRUE(at->second);
  for (const auto& [ticket, matched] : got) {
    if (ticket != 7) {
      EXPECT_FALSE(matched) << ticket;
    }
  }
  // One address's own checks keep their order.
  std::vector<uint64_t> first;
  for (const auto& answer : got) {
    if (answer.first != 7) first.push_back(answer.first);
  }
  EXPECT_EQ(first, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
