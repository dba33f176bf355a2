// Password checks off the main loop: one worker thread does the Argon2id
// verification and nothing else; the loop hands it work and picks up the
// answers when wakeFd() is readable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace server {

class PasswordChecker {
 public:
  // Start the worker.
  PasswordChecker();
  // Stop the worker once the check under way is done; checks still queued are
  // dropped.
  ~PasswordChecker();
  PasswordChecker(const PasswordChecker&) = delete;
  PasswordChecker& operator=(const PasswordChecker&) = delete;

  // Queue a check of a password against a stored hash. An empty hash (no such
  // account) never matches but takes as long as a real check, so the answer's
  // timing does not tell which names exist. The caller's password is wiped
  // here, the worker's copy after use.
  void submit(uint64_t ticket, std::string hash, std::string& password);
  // Readable while answers wait.
  int wakeFd() const { return wake_; }
  // The answers since the last call: the ticket and whether it matched.
  std::vector<std::pair<uint64_t, bool>> takeResults();

 private:
  struct Job {
    uint64_t ticket;
    std::string hash;
    std::string password;
  };

  void work();

  int wake_ = -1;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::vector<std::pair<uint64_t, bool>> results_;
  bool stopping_ = false;
  std::string decoy_;  // a hash of a random password, made by the worker
  std::thread worker_;
};

// Overwrite a secret's bytes before the string lets go of them.
void wipe(std::string& secret);

}  // namespace server
