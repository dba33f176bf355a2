// Replays a fuzz target over files without libFuzzer: every file named, and
// every file in the folders named, goes once through LLVMFuzzerTestOneInput,
// each in a process of its own, so that one input that breaks an invariant
// (the target aborts) does not hide what the others show. Any failing input
// fails the replay; finding no input at all fails it too, so that a corpus
// that went missing does not pass quietly.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The files a command-line argument stands for, in name order.
std::vector<fs::path> inputsOf(const fs::path& argument) {
  std::vector<fs::path> files;
  std::error_code error;
  if (fs::is_directory(argument, error)) {
    for (const auto& entry : fs::recursive_directory_iterator(argument, error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
  } else if (fs::is_regular_file(argument, error)) {
    files.push_back(argument);
  }
  return files;
}

// Read a whole file; false when it cannot be read.
bool readFile(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

// Inputs run one after another in one child process: the world a target
// makes once is then shared by a batch.
constexpr std::size_t batchSize = 64;

// Run inputs one after another in a child process; true when all went through.
bool replay(const std::vector<fs::path>& files) {
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("replay: fork");
    return false;
  }
  if (child == 0) {
    for (const fs::path& file : files) {
      std::string bytes;
      if (!readFile(file, bytes)) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        std::exit(2);
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // A normal exit, so that the leak checker of a sanitizer build runs.
    std::exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Run every input, in batches; a batch that fails is run again input by
// input to name the ones that fail. 0 when there was at least one input and
// every batch went through.
int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    for (const fs::path& file : inputsOf(argv[i])) files.push_back(file);
  }
  if (files.empty()) {
    std::fprintf(stderr, "replay: no input found\n");
    return 1;
  }
  std::size_t failed = 0;
  for (std::size_t start = 0; start < files.size(); start += batchSize) {
    const std::vector<fs::path> batch(
        files.begin() + static_cast<std::ptrdiff_t>(start),
        files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), start + batchSize)));
    if (replay(batch)) continue;
    std::size_t alone = 0;
    for (const fs::path& file : batch) {
      if (replay({file})) continue;
      std::fprintf(stderr, "replay: FAILED %s\n", file.c_str());
      ++alone;
    }
    if (alone == 0) {
      // The target keeps state from one input to the next.
      std::fprintf(stderr, "replay: FAILED the inputs from %s on, though none fails alone\n",
                   batch.front().c_str());
      alone = 1;
    }
    failed += alone;
  }
  std::fprintf(stderr, "replay: %zu inputs, %zu failed\n", files.size(), failed);
  return failed == 0 ? 0 : 1;
}
