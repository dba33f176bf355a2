// The sliced search through a 100 MiB text without a match, at search
// budgets 512, 4096 and 16384, forward from the start and back from the end:
// bytes searched a second through the host's turns, beside grep -F -i -c and cat on the same file;
// and, while one caller searches, the latency of another caller's keystroke through a whole turn of
// the host (the p50_us, p99_us and max_us counters, in microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/core.h"
#include "module/frame/frame.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t fileSize = 100LL * 1024 * 1024;
// In no word of the text, so the search runs to the end of the file.
constexpr const char* searchText = "xyzzy";
constexpr int keystrokes = 4000;

// The 100 MiB file: lines of 40 to 79 characters of common words, written
// once for the whole run.
const std::string& bigFile() {
  static testbed::Scratch folder;
  static const std::string path = [] {
    static const char* const words[] = {
        "the",    "board", "of",    "text",    "files",  "caller", "reads",   "and",
        "pages",  "down",  "next",  "line",    "search", "for",    "a",       "word",
        "menu",   "sysop", "modem", "night",   "door",   "game",   "message", "area",
        "upload", "queue", "node",  "network", "mail",   "echo",   "quick",   "brown",
        "fox",    "jumps", "over",  "lazy",    "dog",    "Every",  "LINE",    "Text"};
    std::mt19937 random(1987);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::uniform_int_distribution<std::size_t> width(40, 79);
    const std::string file = folder.path() + "/big.txt";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string block;
    int64_t written = 0;
    while (written < fileSize) {
      const std::size_t target = width(random);
      std::string line;
      while (line.size() < target) {
        if (!line.empty()) line += ' ';
        line += words[pick(random)];
      }
      line.resize(target);
      line += '\n';
      block += line;
      if (block.size() >= 1 << 20) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        written += static_cast<int64_t>(block.size());
        block.clear();
      }
    }
    return file;
  }();
  return path;
}

// A testbed whose catalogue holds the big file (as a link to it) and a short
// file, with the search budget given.
std::unique_ptr<testbed::Testbed> searchTestbed(int budget) {
  auto made = std::make_unique<testbed::Testbed>(
      testbed::TestbedOptions{.channels = 4, .messages = {{4, std::to_string(budget)}}});
  fs::create_symlink(bigFile(), fs::path(made->dir().path()) / "big.txt");
  std::string shortText;
  for (int i = 1; i <= 200; ++i) shortText += "row " + std::to_string(i) + "\n";
  made->write("short.txt", shortText);
  testbed::writeCatalogue(made->dir(), {{"big.txt", "the big file"}, {"short.txt", "a short one"}});
  made->start();
  return made;
}

// A caller viewing catalogue entry `entry`.
testbed::ScriptedCaller& viewer(testbed::Testbed& testbed, int channel, int entry) {
  testbed::ScriptedCaller& caller = testbed.caller(channel);
  caller.line("1");
  caller.line(std::to_string(entry));
  caller.take();
  return caller;
}

// Start a search on a caller's page.
void startSearch(testbed::ScriptedCaller& caller) {
  caller.type("/");
  caller.line(searchText);
}

// The time a shell command takes, in seconds.
double timeCommand(const std::string& command) {
  const Clock::time_point start = Clock::now();
  const int status = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return status == -1 ? -1 : seconds;
}

// One search through the whole file each iteration.
void BM_Search(benchmark::State& state) {
  const int budget = static_cast<int>(state.range(0));
  auto testbed = searchTestbed(budget);
  testbed::ScriptedCaller& caller = viewer(*testbed, 0, 1);
  int64_t turns = 0;
  for (auto _ : state) {
    startSearch(caller);
    while (txpager.sessions[0].searching != 0) {
      testbed->turn();
      ++turns;
    }
  }
  if (caller.take().find("<21>") == std::string::npos) {
    state.SkipWithError("the search did not end with its not-found message");
  }
  state.SetBytesProcessed(state.iterations() * fileSize);
  state.counters["turns"] =
      benchmark::Counter(static_cast<double>(turns) / static_cast<double>(state.iterations()));
}

// One search back from the end of the file to its start each iteration.
void BM_SearchBack(benchmark::State& state) {
  const int budget = static_cast<int>(state.range(0));
  auto testbed = searchTestbed(budget);
  testbed::ScriptedCaller& caller = viewer(*testbed, 0, 1);
  caller.type("1");
  int64_t turns = 0;
  for (auto _ : state) {
    caller.type("\\");
    caller.line(searchText);
    while (txpager.sessions[0].searching != 0) {
      testbed->turn();
      ++turns;
    }
  }
  if (caller.take().find("<21>") == std::string::npos) {
    state.SkipWithError("the search did not end with its not-found message");
  }
  state.SetBytesProcessed(state.iterations() * fileSize);
  state.counters["turns"] =
      benchmark::Counter(static_cast<double>(turns) / static_cast<double>(state.iterations()));
}

// grep -F -i -c over the same file, for comparison.
void BM_GrepFixedIgnoreCase(benchmark::State& state) {
  const std::string command =
      std::string("grep -F -i -c ") + searchText + " '" + bigFile() + "' > /dev/null";
  for (auto _ : state) {
    const double seconds = timeCommand(command);
    if (seconds < 0) state.SkipWithError("grep did not run");
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * fileSize);
}

// Reading the file and nothing else.
void BM_Cat(benchmark::State& state) {
  const std::string command = "cat '" + bigFile() + "' > /dev/null";
  for (auto _ : state) {
    const double seconds = timeCommand(command);
    if (seconds < 0) state.SkipWithError("cat did not run");
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * fileSize);
}

// One caller searches the big file over and over while another moves a row
// down and up on a short one: each keystroke is timed from typing it until
// the turn of the host that follows has run (the search slice included), as
// a key arriving during a busy turn waits for it.
void BM_KeystrokeWhileSearching(benchmark::State& state) {
  const int budget = static_cast<int>(state.range(0));
  auto testbed = searchTestbed(budget);
  testbed::ScriptedCaller& searcher = viewer(*testbed, 0, 1);
  testbed::ScriptedCaller& reader = viewer(*testbed, 1, 2);
  std::vector<double> latencies;
  latencies.reserve(keystrokes);
  int64_t scrolls = 0;
  for (auto _ : state) {
    latencies.clear();
    startSearch(searcher);
    for (int i = 0; i < keystrokes; ++i) {
      if (txpager.sessions[0].searching == 0) {
        searcher.take();
        startSearch(searcher);
      }
      reader.take();
      const Clock::time_point start = Clock::now();
      reader.type(i % 2 == 0 ? "2" : "8");
      testbed->turn();
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      scrolls += reader.take().empty() ? 0 : 1;
    }
  }
  if (scrolls == 0) state.SkipWithError("the reader's keys drew nothing");
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double share) {
    return latencies[std::min(
        latencies.size() - 1,
        static_cast<std::size_t>(share * static_cast<double>(latencies.size())))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.back();
}

}  // namespace

BENCHMARK(BM_Search)
    ->ArgName("budget")
    ->Arg(512)
    ->Arg(4096)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_SearchBack)
    ->ArgName("budget")
    ->Arg(512)
    ->Arg(4096)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_GrepFixedIgnoreCase)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Cat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KeystrokeWhileSearching)
    ->ArgName("budget")
    ->Arg(512)
    ->Arg(4096)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
