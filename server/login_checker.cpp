// The password-check worker: Argon2id on its own thread, answers back to the
// loop through an eventfd.
#include "server/login_checker.h"

#include <sodium.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "server/accounts.h"

namespace server {

// The whole buffer is wiped, not only the text in use: a short string keeps
// its bytes inside the object, where a move leaves them behind.
void wipe(std::string& secret) {
  secret.resize(secret.capacity());
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

// Open the eventfd and start the thread.
PasswordChecker::PasswordChecker() {
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  worker_ = std::thread([this] { work(); });
}

PasswordChecker::~PasswordChecker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Job& job : jobs_) wipe(job.password);
    jobs_.clear();
  }
  ready_.notify_all();
  worker_.join();
  ::close(wake_);
}

void PasswordChecker::submit(uint64_t ticket, std::string hash, std::string& password) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{ticket, std::move(hash), password});
  }
  wipe(password);
  ready_.notify_one();
}

// Collect the answers and empty the eventfd.
std::vector<std::pair<uint64_t, bool>> PasswordChecker::takeResults() {
  uint64_t count = 0;
  [[maybe_unused]] ssize_t n = read(wake_, &count, sizeof count);
  std::lock_guard lock(mutex_);
  std::vector<std::pair<uint64_t, bool>> taken;
  taken.swap(results_);
  return taken;
}

// Check one job at a time until told to stop.
void PasswordChecker::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      wipe(jobs_.front().password);
      jobs_.pop_front();
    }
    bool matched = false;
    if (job.hash.empty()) {
      if (decoy_.empty()) {
        char random[32];
        randombytes_buf(random, sizeof random);
        try {
          decoy_ = hashPassword(std::string_view(random, sizeof random));
        } catch (const AccountError&) {
        }
        sodium_memzero(random, sizeof random);
      }
      passwordMatches(decoy_, job.password);
    } else {
      matched = passwordMatches(job.hash, job.password);
    }
    wipe(job.password);
    {
      std::lock_guard lock(mutex_);
      results_.emplace_back(job.ticket, matched);
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  }
}

}  // namespace server
