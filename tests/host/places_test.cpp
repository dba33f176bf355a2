// What the host keeps of a caller from call to call: a look at a file
// without opening it, the caller's last logon, and the places they left
// files at, bounded, told to the host's owner and found only while the file
// is as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/host.h"
#include "support/support.h"

namespace {

struct Line : host::Transport {
  void send(std::string_view) override {}
  void discard() override {}
  void close() override {}
};

int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Set a file's modification time, in seconds since 1970.
void touch(const std::string& path, int64_t seconds) {
  const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// A host of two channels in a scratch directory, with callers logged on as
// each test needs them.
class Places : public testing::Test {
 protected:
  void logon(int channel, host::Account account = {}) {
    host_.logon(channel, lines_[channel], account);
    setCurrentChannel(channel);
  }

  // Open a file as the pager opens it, keep a place in it and close it.
  void leaveAt(const std::string& path, int64_t top) {
    TextStream* stream = textOpen(path.c_str(), "rt");
    ASSERT_NE(stream, nullptr) << path;
    keepPlace(stream, top);
    textClose(stream);
  }

  // The place kept in a file for the current caller, -1 for none.
  int64_t placeIn(const std::string& path) {
    TextStream* stream = textOpen(path.c_str(), "rt");
    if (stream == nullptr) return -2;
    const int64_t top = keptPlace(stream);
    textClose(stream);
    return top;
  }

  testbed::Scratch dir_;
  host::Host host_{2, dir_.path()};
  Line lines_[2];
};

TEST_F(Places, A_look_at_a_file_gives_its_length_and_time_and_only_for_a_regular_file) {
  dir_.write("a.txt", "twelve bytes");
  touch(dir_.path() + "/a.txt", 1700000000);
  std::filesystem::create_directory(dir_.path() + "/folder");
  ASSERT_EQ(mkfifo((dir_.path() + "/pipe").c_str(), 0600), 0);
  FileFacts facts{};
  ASSERT_EQ(fileFacts("a.txt", &facts), 1);
  EXPECT_EQ(facts.length, 12);
  EXPECT_EQ(facts.modified, 1700000000);
  for (const char* path : {"missing.txt", "folder", "pipe", ""}) {
    EXPECT_EQ(fileFacts(path, &facts), 0) << path;
  }
}

TEST_F(Places, The_last_logon_is_the_accounts_or_else_the_start_of_the_call) {
  logon(0, host::Account{.name = "ann", .lastLogon = 1700000000});
  EXPECT_EQ(lastLogon(), 1700000000);
  const int64_t before = secondsNow();
  logon(1);
  EXPECT_GE(lastLogon(), before);
  EXPECT_LE(lastLogon(), secondsNow());
}

TEST_F(Places, A_place_is_found_again_while_the_file_is_as_it_was) {
  std::vector<host::Place> told;
  std::vector<int> channels;
  host_.onPlaceKept = [&](int channel, const host::Place& place) {
    channels.push_back(channel);
    told.push_back(place);
  };
  std::filesystem::create_directory(dir_.path() + "/folder");
  dir_.write("a.txt", std::string(5000, 'a'));
  dir_.write("b.txt", std::string(5000, 'b'));
  logon(0);
  EXPECT_EQ(placeIn("a.txt"), -1);
  leaveAt("a.txt", 1200);
  leaveAt("b.txt", 300);
  // Another path to the same file finds its place.
  EXPECT_EQ(placeIn("./folder/../a.txt"), 1200);
  EXPECT_EQ(placeIn(dir_.path() + "/a.txt"), 1200);
  EXPECT_EQ(placeIn("b.txt"), 300);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].path, "a.txt");
  EXPECT_EQ(told[0].length, 5000);
  EXPECT_EQ(told[0].top, 1200);

  // A file changed since: no place, whether its length or only its time
  // changed.
  dir_.write("a.txt", std::string(5001, 'a'));
  EXPECT_EQ(placeIn("a.txt"), -1);
  touch(dir_.path() + "/b.txt", 1600000000);
  EXPECT_EQ(placeIn("b.txt"), -1);

  // Leaving a file at its start forgets its place, and the owner hears so.
  leaveAt("a.txt", 2000);
  EXPECT_EQ(placeIn("a.txt"), 2000);
  leaveAt("a.txt", 0);
  EXPECT_EQ(placeIn("a.txt"), -1);
  EXPECT_EQ(told.back().top, 0);

  // The other caller has places of their own.
  logon(1);
  leaveAt("a.txt", 10);
  EXPECT_EQ(channels.back(), 1);
  setCurrentChannel(0);
  EXPECT_EQ(placeIn("a.txt"), -1);
  EXPECT_EQ(channels.front(), 0);
}

TEST_F(Places, A_caller_keeps_the_latest_places_and_those_the_owner_gave_at_logon) {
  std::vector<host::Place> given;
  for (int i = 0; i < 60; ++i) {
    const std::string name = fmt::format("f{}.txt", i);
    dir_.write(name, std::string(100, 'x'));
    struct stat status {};
    ASSERT_EQ(stat((dir_.path() + "/" + name).c_str(), &status), 0);
    given.push_back(
        {name, 100, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec, 10 + i});
  }
  logon(0, host::Account{.name = "ann", .places = given});
  // Of 60 given, the latest 50 are kept.
  EXPECT_EQ(placeIn("f9.txt"), -1);
  EXPECT_EQ(placeIn("f10.txt"), 20);
  EXPECT_EQ(placeIn("f59.txt"), 69);
  // A new place pushes the oldest out; a place kept again becomes the latest.
  leaveAt("f10.txt", 99);
  leaveAt("f0.txt", 50);
  EXPECT_EQ(placeIn("f11.txt"), -1);
  EXPECT_EQ(placeIn("f10.txt"), 99);
  EXPECT_EQ(placeIn("f0.txt"), 50);
  EXPECT_EQ(placeIn("f12.txt"), 22);
}

}  // namespace
