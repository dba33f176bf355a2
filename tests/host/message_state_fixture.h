// A scratch data directory with the host's message and output state reset
// and its warnings captured, for the tests of message files and output.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/internal.h"
#include "support/support.h"

class MessageStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::internal::setDataDirectory(dir_.path());
    host::internal::resetOutput();
    host::internal::setLogSink([this](std::string_view line) { warnings.emplace_back(line); });
  }

  void TearDown() override {
    host::internal::resetOutput();
    host::internal::setLogSink({});
  }

  // Write a file into the scratch directory.
  void write(const std::string& name, std::string_view content) { dir_.write(name, content); }

  testbed::Scratch dir_;
  std::vector<std::string> warnings;
};
