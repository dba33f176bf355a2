// A Host in a scratch data directory, with its warnings captured, for the
// tests of message files and output: each test starts with no message file,
// no pending output and no text variable.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core.h"
#include "support/support.h"

class MessageStateTest : public ::testing::Test {
 protected:
  void SetUp() override { workIn(dir_.path()); }

  void TearDown() override { host_.reset(); }

  // Write a file into the scratch directory.
  void write(const std::string& name, std::string_view content) { dir_.write(name, content); }

  // Start again with a Host working in another directory.
  void workIn(const std::string& directory) {
    host_.reset();
    host_.emplace(1, directory);
    host_->log = [this](std::string_view line) { warnings.emplace_back(line); };
  }

  testbed::Scratch dir_;
  std::vector<std::string> warnings;
  std::optional<host::Host> host_;
};
