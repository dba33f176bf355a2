// The catalogue's cost with a large library: the module's start-up, which
// counts and loads every entry, a reload of the catalogue from its file, as a
// maintenance dialogue does after it has saved or deleted an entry, and the
// listing of the whole menu to one caller.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module/catalogue/catalogue.h"
#include "module/frame/frame.h"
#include "support/support.h"

namespace {

// A scratch folder holding a TXPAGER.DAT of `entries` entries, written once
// for each size and copied into every testbed that needs it.
const testbed::Scratch& catalogueSource(int entries) {
  static std::map<int, std::unique_ptr<testbed::Scratch>> sources;
  std::unique_ptr<testbed::Scratch>& dir = sources[entries];
  if (!dir) {
    dir = std::make_unique<testbed::Scratch>();
    testbed::writeManyEntries(*dir, entries, "texts");
  }
  return *dir;
}

// A testbed, not started yet, whose data folder holds the large catalogue.
std::unique_ptr<testbed::Testbed> testbedWithCatalogue(int entries,
                                                       testbed::TestbedOptions options = {}) {
  auto made = std::make_unique<testbed::Testbed>(std::move(options));
  std::filesystem::copy_file(std::filesystem::path(catalogueSource(entries).path()) / "TXPAGER.DAT",
                             std::filesystem::path(made->dir().path()) / "TXPAGER.DAT");
  return made;
}

// The module's start-up: message file, catalogue file, options, sessions and
// the whole catalogue read into memory. Only start() is timed; the testbed is
// made and shut down around it.
void BM_StartUp(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  catalogueSource(entries);
  for (auto _ : state) {
    std::unique_ptr<testbed::Testbed> fresh = testbedWithCatalogue(entries);
    auto begin = std::chrono::steady_clock::now();
    fresh->start();
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    if (txpager.catalogueCount != entries) {
      state.SkipWithError("the catalogue did not hold every entry");
      break;
    }
  }
  state.counters["entries"] = entries;
}

// One reload of the whole catalogue, on a started module. With a second
// argument of 1 the caches are cold for each one (64 MiB written between
// them), as for a reload after a second of other work.
void BM_ReloadCatalogue(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const bool cold = state.range(1) != 0;
  std::unique_ptr<testbed::Testbed> started = testbedWithCatalogue(entries);
  started->start();
  std::vector<char> other(cold ? 64 << 20 : 0);
  char mark = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      std::memset(other.data(), ++mark, other.size());
      benchmark::DoNotOptimize(other.data());
      state.ResumeTiming();
    }
    reloadCatalogue();
  }
  if (txpager.catalogueCount != entries) {
    state.SkipWithError("the catalogue did not hold every entry");
  }
  state.counters["entries"] = entries;
}

// The longest the host spends in one call of the module while a caller's
// catalogue menu is listed, from the line that asks for it and the key that
// asks for it without pauses to its prompt: what every other caller waits at
// worst. With a second argument of 1 each line also shows its file's size,
// date and new mark, every file there.
void BM_ListCatalogue(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const bool facts = state.range(1) != 0;
  testbed::TestbedOptions options;
  if (facts) options.messages[9] = R"(<9 %d %s ${TPENTSIZ} ${TPENTDAT}${TPENTNEW} %s>\r)";
  std::unique_ptr<testbed::Testbed> started = testbedWithCatalogue(entries, std::move(options));
  if (facts) {
    std::filesystem::create_directory(started->dir().path() + "/texts");
    for (int n = 1; n <= entries; ++n) started->write(testbed::manyEntryPath(n, "texts"), "text\n");
  }
  started->start();
  testbed::ScriptedCaller& caller = started->caller(0);
  caller.line("1");
  caller.type("n");
  caller.take();
  double longest = 0;
  std::size_t bytes = 0;
  int turns = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    caller.line("");
    caller.type("n");
    double slowest =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    turns = 0;
    do {
      begin = std::chrono::steady_clock::now();
      started->turn();
      slowest = std::max(
          slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
      ++turns;
    } while (started->host().busy() && turns < 1000000);
    state.SetIterationTime(slowest);
    longest = std::max(longest, slowest);
    bytes = caller.take().size();
  }
  state.counters["entries"] = entries;
  state.counters["menu_bytes"] = static_cast<double>(bytes);
  state.counters["longest_ms"] = longest * 1000;
  state.counters["turns"] = turns;
}

}  // namespace

BENCHMARK(BM_StartUp)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadCatalogue)
    ->Args({10000, 0})
    ->Args({50000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListCatalogue)
    ->Args({10000, 0})
    ->Args({50000, 0})
    ->Args({10000, 1})
    ->Args({50000, 1})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
