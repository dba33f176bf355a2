// The catalogue's cost with a large library: the module's start-up, which
// counts and loads every entry, and a reload of the catalogue from its file,
// as a maintenance dialogue does after it has saved or deleted an entry.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module/catalogue/catalogue.h"
#include "module/frame/frame.h"
#include "support/support.h"

namespace {

constexpr int entryCount = 10000;

// A scratch folder holding a TXPAGER.DAT of entryCount entries, written once
// and copied into every testbed that needs it.
const testbed::Scratch& catalogueSource() {
  static testbed::Scratch dir;
  static bool written = false;
  if (!written) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < entryCount; ++i) {
      char path[40];
      std::snprintf(path, sizeof path, "texts/file%05d.txt", (i * 7919) % entryCount);
      entries.emplace_back(path, "Text file number " + std::to_string(i) + " of the library");
    }
    testbed::writeCatalogue(dir, entries);
    written = true;
  }
  return dir;
}

// A testbed, not started yet, whose data folder holds the large catalogue.
std::unique_ptr<testbed::Testbed> testbedWithCatalogue() {
  auto made = std::make_unique<testbed::Testbed>();
  std::filesystem::copy_file(std::filesystem::path(catalogueSource().path()) / "TXPAGER.DAT",
                             std::filesystem::path(made->dir().path()) / "TXPAGER.DAT");
  return made;
}

// The module's start-up: message file, catalogue file, options, sessions and
// the whole catalogue read into memory. Only start() is timed; the testbed is
// made and shut down around it.
void BM_StartUp(benchmark::State& state) {
  catalogueSource();
  for (auto _ : state) {
    std::unique_ptr<testbed::Testbed> fresh = testbedWithCatalogue();
    auto begin = std::chrono::steady_clock::now();
    fresh->start();
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    if (txpager.catalogueCount != entryCount) {
      state.SkipWithError("the catalogue did not hold every entry");
      break;
    }
  }
  state.counters["entries"] = entryCount;
}

// One reload of the whole catalogue, on a started module.
void BM_ReloadCatalogue(benchmark::State& state) {
  std::unique_ptr<testbed::Testbed> started = testbedWithCatalogue();
  started->start();
  for (auto _ : state) {
    reloadCatalogue();
  }
  if (txpager.catalogueCount != entryCount) {
    state.SkipWithError("the catalogue did not hold every entry");
  }
  state.counters["entries"] = entryCount;
}

}  // namespace

BENCHMARK(BM_StartUp)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadCatalogue)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
