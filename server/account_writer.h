// What callers' sessions change in the accounts file (the time of a logon,
// where a caller left a file) written off the main loop: one worker thread,
// with a connection of its own to the file, writes the changes in the order
// they came, so that no caller waits while the disk syncs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/core.h"
#include "server/accounts.h"

namespace server {

class AccountWriter {
 public:
  // Start the worker for the accounts file at the path.
  explicit AccountWriter(std::string path);
  // Write what is queued, then stop the worker.
  ~AccountWriter();
  AccountWriter(const AccountWriter&) = delete;
  AccountWriter& operator=(const AccountWriter&) = delete;

  // Queue the time of an account's logon (seconds since 1970).
  void setLastLogon(const std::string& name, int64_t when);
  // Queue where an account left a file (a top of 0 forgets it).
  void keepPlace(const std::string& name, const host::Place& place);
  // Wait until every change queued so far is written or has failed: a read
  // of the file after it sees them. At once when none waits.
  void settle();
  // The same for the changes of one account alone: a logon waits for its
  // own account's last changes, not for everyone's.
  void settle(const std::string& name);
  // Why changes failed since the last call, one line each.
  std::vector<std::string> takeFailures();

 private:
  void queue(const std::string& name, std::function<void(AccountStore&)> change);
  void work();

  std::string path_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  struct Change {
    std::string name;
    std::function<void(AccountStore&)> write;
  };
  std::deque<Change> changes_;
  std::map<std::string, int> pending_;  // changes queued or being written, by account
  bool writing_ = false;
  bool stopping_ = false;
  std::vector<std::string> failures_;
  std::thread worker_;
};

}  // namespace server
