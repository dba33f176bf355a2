// The accounts writer: a queue of changes and the thread that writes them.
#include "server/account_writer.h"

#include <sys/stat.h>

#include <memory>
#include <utility>

namespace server {

AccountWriter::AccountWriter(std::string path) : path_(std::move(path)) {
  worker_ = std::thread([this] { work(); });
}

AccountWriter::~AccountWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  worker_.join();
}

void AccountWriter::setLastLogon(const std::string& name, int64_t when) {
  queue(name, [name, when](AccountStore& store) { store.setLastLogon(name, when); });
}

void AccountWriter::keepPlace(const std::string& name, const host::Place& place) {
  queue(name, [name, place](AccountStore& store) { store.keepPlace(name, place); });
}

void AccountWriter::queue(const std::string& name, std::function<void(AccountStore&)> change) {
  {
    std::lock_guard lock(mutex_);
    changes_.push_back(Change{name, std::move(change)});
    ++pending_[name];
  }
  ready_.notify_one();
}

void AccountWriter::settle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return changes_.empty() && !writing_; });
}

void AccountWriter::settle(const std::string& name) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return !pending_.contains(name); });
}

std::vector<std::string> AccountWriter::takeFailures() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(failures_);
  return taken;
}

// Write one change at a time until told to stop with none left. The file is
// opened at the first change, and again after one that failed to open it;
// while there is no file at the path there is no account to change, and no
// file is made for one (the operator may have taken it away).
void AccountWriter::work() {
  std::unique_ptr<AccountStore> store;
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || !changes_.empty(); });
    if (changes_.empty()) return;
    Change change = std::move(changes_.front());
    changes_.pop_front();
    writing_ = true;
    lock.unlock();
    std::string failure;
    try {
      struct stat info {};
      if (!store && ::stat(path_.c_str(), &info) == 0)
        store = std::make_unique<AccountStore>(path_, 2000, AccountStore::Missing::leaveClosed);
      if (store) change.write(*store);
    } catch (const AccountError& error) {
      failure = error.what();
    }
    lock.lock();
    writing_ = false;
    if (!failure.empty()) failures_.push_back(std::move(failure));
    const auto left = pending_.find(change.name);
    const bool accountDone = left != pending_.end() && --left->second == 0;
    if (accountDone) pending_.erase(left);
    if (accountDone || changes_.empty()) idle_.notify_all();
  }
}

}  // namespace server
