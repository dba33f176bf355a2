// A data directory whose message file (or descriptor file) is missing or
// cannot be read: `txpager serve` and `txpager local` stop at once with
// status 2 and one line that names the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/support.h"
#include "tests/faults/faults.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What is wrong with one of the two files the module reads at start-up.
struct BrokenFile {
  const char* name;
  const char* file;
  const char* reason;  // what the line says about it
  void (*breakIt)(const std::string& path);
  bool unreadable = false;  // root reads it whatever its mode: run as nobody
};

const BrokenFile brokenFiles[] = {
    {"message_file_missing", "txpager2.mcv", "No such file", [](const std::string&) {}},
    {"message_file_a_directory", "txpager2.mcv", "Is a directory",
     [](const std::string& path) { fs::create_directory(path); }},
    {"message_file_without_read_permission", "txpager2.mcv", "Permission denied",
     [](const std::string& path) {
       std::FILE* out = std::fopen(path.c_str(), "w");
       std::fputs("4 {4096}\n", out);
       std::fclose(out);
       chmod(path.c_str(), 0);
     },
     true},
    // Opening a pipe for reading waits for a writer that never comes.
    {"message_file_a_named_pipe", "txpager2.mcv", "txpager2.mcv",
     [](const std::string& path) { mkfifo(path.c_str(), 0644); }},
    {"descriptor_file_missing", "TXPAGER2.mdf", "No such file", [](const std::string&) {}},
};

// Test names print the case's name, not its bytes.
void PrintTo(const BrokenFile& broken, std::ostream* out) {
  *out << broken.name;
}

class StartupFile : public testing::TestWithParam<BrokenFile> {};

TEST_P(StartupFile, Serve_and_local_stop_with_status_2_and_one_line_naming_the_file) {
  const BrokenFile& broken = GetParam();
  for (const char* command : {"serve", "local"}) {
    testbed::Scratch dir;
    // Every file but the broken one is there, so nothing is laid out.
    if (std::string(broken.file) != "txpager2.mcv")
      dir.write("txpager2.mcv", testbed::markerMessages());
    if (std::string(broken.file) != "TXPAGER2.mdf")
      dir.write("TXPAGER2.mdf", "Menu name: Text file library\n");
    broken.breakIt(dir.path() + "/" + broken.file);
    // The unprivileged program writes its accounts and log here.
    chmod(dir.path().c_str(), 0777);

    faults::ChildOptions options;
    options.dropRoot = broken.unreadable;
    std::vector<std::string> words = {command, "--dir", dir.path()};
    if (std::string(command) == "serve") words.insert(words.end(), {"--listen", "127.0.0.1:0"});
    SCOPED_TRACE(command);
    const faults::Finished run = faults::runProgram(words, "", options);
    ASSERT_TRUE(run.exited) << "still running after the wait, or killed; said: " << run.err;
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("txpager: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(broken.file), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(broken.reason), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, StartupFile, testing::ValuesIn(brokenFiles),
                         [](const testing::TestParamInfo<BrokenFile>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
