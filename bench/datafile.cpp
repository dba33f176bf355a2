// Figures for the host's files: stepping through a keyed data file by "next
// greater" as the catalogue does, committed inserts, and reading a large text
// file in the pager's 81-byte chunks, alone and with the search's test.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "host/core.h"
#include "host/host.h"
#include "support/support.h"

namespace {

constexpr int catalogueRecordLength = 120;

// One scratch directory for every figure of the run, and a Host working in
// it.
testbed::Scratch& scratch() {
  static testbed::Scratch dir;
  static host::Host host(1, dir.path());
  return dir;
}

// A record of the catalogue's layout with a path and a description.
std::string catalogueRecord(int n) {
  std::string record(catalogueRecordLength, '\0');
  char path[40];
  std::snprintf(path, sizeof path, "texts/file%06d.txt", n);
  std::memcpy(record.data(), path, std::strlen(path));
  const std::string description = "Description of entry " + std::to_string(n);
  std::memcpy(record.data() + 40, description.data(), description.size());
  return record;
}

// A data file of `count` catalogue records, made once per count and kept open.
DataFile* catalogueOf(int count) {
  static std::map<int, DataFile*> files;
  auto found = files.find(count);
  if (found != files.end()) return found->second;
  scratch();
  const std::string name = "STEP" + std::to_string(count) + ".DAT";
  DataFile* file = openDataFile(name.c_str(), catalogueRecordLength);
  selectDataFile(file);
  // Out of key order, as an operator adds entries.
  for (int i = 0; i < count; ++i) {
    const int n = static_cast<int>((static_cast<long long>(i) * 7919) % count);
    insertRecord(catalogueRecord(n).data());
  }
  files.emplace(count, file);
  return file;
}

// One findRecord operation 8 step: the record after the one just read; back
// to the first at the end.
void FindGreaterStep(benchmark::State& state) {
  DataFile* file = catalogueOf(static_cast<int>(state.range(0)));
  selectDataFile(file);
  char record[catalogueRecordLength];
  findRecord(record, nullptr, 0, findFirst, 0);
  for (auto _ : state) {
    if (findRecord(record, record, 0, findGreater, 0) == 0) {
      findRecord(record, nullptr, 0, findFirst, 0);
    }
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(FindGreaterStep)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One insert, its own durable transaction.
void InsertRecord(benchmark::State& state) {
  scratch();
  DataFile* file = openDataFile("INSERT.DAT", catalogueRecordLength);
  selectDataFile(file);
  static int next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(insertRecord(catalogueRecord(next++).data()));
  }
  closeDataFile(file);
}
BENCHMARK(InsertRecord)->Iterations(300)->Unit(benchmark::kMicrosecond);

// A text file of 100 MiB in lines of 79 characters and a line end, made once.
const char* largeText() {
  static const std::string name = [] {
    const char* words[] = {"alpha", "Beta", "gamma", "DELTA", "text", "file", "pager",
                           "the",   "and",  "of",    "to",    "in",   "zeta", "kappa"};
    std::string content;
    const std::size_t size = std::size_t{100} << 20;
    content.reserve(size);
    unsigned seed = 1;
    while (content.size() < size) {
      std::string line;
      while (line.size() < 79) {
        seed = seed * 1103515245 + 12345;
        line += words[(seed >> 16) % (sizeof words / sizeof *words)];
        line += ' ';
      }
      line.resize(79);
      content += line;
      content += '\n';
    }
    scratch().write("large.txt", content);
    return std::string("large.txt");
  }();
  scratch();
  return name.c_str();
}

// Read the whole file as the pager and the search do: chunks of at most 80
// characters. With a needle, every chunk is tested for it too.
void readLarge(benchmark::State& state, const char* needle) {
  const char* name = largeText();
  int64_t total = 0;
  for (auto _ : state) {
    TextStream* stream = textOpen(name, "rt");
    char chunk[256];
    int found = 0;
    while (textReadLine(chunk, 81, stream) != nullptr) {
      if (needle != nullptr) found += containsText(needle, chunk);
    }
    benchmark::DoNotOptimize(found);
    total += textTell(stream);
    textClose(stream);
  }
  state.SetBytesProcessed(total);
}

void TextStreamRead(benchmark::State& state) {
  readLarge(state, nullptr);
}
BENCHMARK(TextStreamRead)->Unit(benchmark::kMillisecond);

// The search's inner loop with a text that occurs nowhere.
void SearchScan(benchmark::State& state) {
  readLarge(state, "needle nowhere");
}
BENCHMARK(SearchScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
