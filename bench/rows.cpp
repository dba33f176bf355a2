// What a row costs where rows are hard: one row back ("8"), one page back
// ("9") and the end ("1") on a 2 GiB file without a line end, on 256 MiB of
// UTF-16 text and on a 10 KiB file, the top in the middle of each; a page
// forward and back on 1 MiB of ANSI art whose colours carry across lines,
// beside 1 MiB of plain text; and what the colour scan costs after the end
// of the 2 GiB file, in wall time and turns of the host's loop. 80x24
// screens. The counters give the bytes each key sent and the bytes the
// host's text stream fetched from the file for it (64 KiB at a time).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/core.h"
#include "host/internal.h"
#include "module/frame/frame.h"
#include "support/support.h"

namespace {

constexpr int64_t noLineEndSize = 2LL << 30;
constexpr int64_t utf16Size = 256LL << 20;
constexpr int64_t smallSize = 10 << 10;
constexpr int64_t artSize = 1 << 20;

// A caller that keeps nothing but a count of the bytes it was sent.
class NullCaller : public host::Transport {
 public:
  void send(std::string_view bytes) override { bytes_ += bytes.size(); }
  void discard() override {}
  void close() override {}
  std::size_t take() { return std::exchange(bytes_, 0); }

 private:
  std::size_t bytes_ = 0;
};

// Write a file by repeating a block until it holds `size` bytes.
void writeRepeated(const std::string& path, const std::string& block, int64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += block;
  for (int64_t written = 0; written < size;) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(size - written, chunk.size()));
    if (write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) {
      close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    written += static_cast<int64_t>(n);
  }
  close(fd);
}

// Lines of words in UTF-16: a NUL after every character.
std::string utf16Block() {
  std::mt19937 random(1991);
  static const char* const words[] = {"board", "text", "caller", "night", "door", "modem", "sysop"};
  std::string block;
  for (int line = 0; line < 200; ++line) {
    std::string text;
    while (text.size() < 40 + random() % 30) text += std::string(words[random() % 7]) + " ";
    text += "\r\n";
    for (char c : text) {
      block += c;
      block += '\0';
    }
  }
  return block;
}

// ANSI art: rows of 80 columns in colours that change inside the rows and
// carry over the line ends, blocks and shades, cursor-forward gaps.
std::string artBlock() {
  std::mt19937 random(1993);
  std::string block;
  for (int row = 0; row < 100; ++row) {
    int column = 0;
    while (column < 80) {
      const int run = std::min<int>(80 - column, 1 + static_cast<int>(random() % 12));
      if (random() % 4 == 0 && column + run < 80) {
        block += "\x1b[" + std::to_string(run) + "C";
      } else {
        block += "\x1b[" + std::to_string(30 + random() % 8) + ";" +
                 std::to_string(40 + random() % 8) + "m";
        block += std::string(static_cast<std::size_t>(run), "\xb0\xb1\xb2\xdb"[random() % 4]);
      }
      column += run;
    }
    block += row % 5 == 0 ? "" : "\r\n";
  }
  return block;
}

// Plain lines of 40 to 79 characters.
std::string plainBlock() {
  std::mt19937 random(1995);
  std::string block;
  for (int line = 0; line < 200; ++line) {
    const std::size_t length = 40 + random() % 40;
    for (std::size_t i = 0; i < length; ++i) block += static_cast<char>('a' + random() % 26);
    block += '\n';
  }
  return block;
}

struct Viewer {
  int channel = 0;
  NullCaller caller;
};

// The files and a caller viewing each: entry numbers follow the paths.
class Library {
 public:
  Library() {
    const std::string dir = testbed_.dir().path();
    writeRepeated(dir + "/a-noend.txt", "abcdefghijklmnopqrstuvwxyz0123456789 ", noLineEndSize);
    writeRepeated(dir + "/b-utf16.txt", utf16Block(), utf16Size);
    writeRepeated(dir + "/c-small.txt", plainBlock(), smallSize);
    writeRepeated(dir + "/d-art.ans", artBlock(), artSize);
    writeRepeated(dir + "/e-plain.txt", plainBlock(), artSize);
    testbed::writeCatalogue(testbed_.dir(), {{"a-noend.txt", "no line end"},
                                             {"b-utf16.txt", "UTF-16"},
                                             {"c-small.txt", "small"},
                                             {"d-art.ans", "art"},
                                             {"e-plain.txt", "plain"}});
    testbed_.start();
    for (int i = 0; i < 5; ++i) {
      viewers_[i].channel = i;
      testbed_.host().logon(i, viewers_[i].caller, host::Account{});
      testbed_.host().receive(i, "1\r");
      testbed_.host().receive(i, std::to_string(i + 1) + "\r");
      viewers_[i].caller.take();
    }
  }
  ~Library() {
    for (Viewer& viewer : viewers_) testbed_.host().hangup(viewer.channel);
  }

  host::Host& host() { return testbed_.host(); }
  testbed::Testbed& testbed() { return testbed_; }
  Viewer& viewer(int i) { return viewers_[i]; }

  // Type a key to a viewer; the bytes it made the host send.
  std::size_t press(Viewer& viewer, std::string_view keys) {
    host().receive(viewer.channel, keys);
    return viewer.caller.take();
  }

  // Put a viewer's top in the middle of its file by paging there.
  void park(Viewer& viewer) {
    press(viewer, "7");
    const SessionRecord& session = txpager.sessions[static_cast<std::size_t>(viewer.channel)];
    if (session.fileLength > 64LL << 20) {
      // A page at a time would take too long: the top goes to a row start
      // of the middle (rows of 80 bytes on the file without line ends; the
      // page is drawn again from a line start on the UTF-16 text).
      SessionRecord& parked = txpager.sessions[static_cast<std::size_t>(viewer.channel)];
      int64_t middle = session.fileLength / 2;
      middle -=
          viewer.channel == 0 ? middle % 80 : middle % static_cast<int64_t>(utf16Block().size());
      parked.topOffset = middle;
      textSeek(parked.file, middle, SEEK_SET);
      press(viewer, "\x0c");
      return;
    }
    while (session.topOffset < session.fileLength / 2) press(viewer, "3");
  }

 private:
  testbed::Testbed testbed_{{.channels = 5, .messages = {}}};
  Viewer viewers_[5];
};

std::unique_ptr<Library> madeLibrary;

Library& files() {
  if (!madeLibrary) madeLibrary = std::make_unique<Library>();
  return *madeLibrary;
}

// Time `timed` from the parked top, `first` typed untimed before it and
// `undo` after it, so that each iteration starts alike.
void timeKey(benchmark::State& state, const char* timed, const char* undo, const char* first) {
  Library& library = files();
  Viewer& viewer = library.viewer(static_cast<int>(state.range(0)));
  library.park(viewer);
  if (*first != 0) library.press(viewer, first);
  std::size_t bytes = 0;
  uint64_t fetched = 0;
  for (auto _ : state) {
    setCurrentChannel(viewer.channel);
    const uint64_t fetchedBefore = host::internal::bytesFetched();
    const auto begin = std::chrono::steady_clock::now();
    const std::size_t sent = library.press(viewer, timed);
    const auto end = std::chrono::steady_clock::now();
    fetched += host::internal::bytesFetched() - fetchedBefore;
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    if (sent == 0) {
      state.SkipWithError("the key was refused");
      break;
    }
    bytes += sent;
    library.press(viewer, undo);
  }
  state.counters["bytes_per_key"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.counters["fetched_per_key"] =
      benchmark::Counter(static_cast<double>(fetched), benchmark::Counter::kAvgIterations);
}

void BM_LineBack(benchmark::State& state) {
  timeKey(state, "8", "2", "");
}
void BM_PageBack(benchmark::State& state) {
  timeKey(state, "9", "3", "");
}
void BM_End(benchmark::State& state) {
  timeKey(state, "1", "7", "7");
}
void BM_PageForward(benchmark::State& state) {
  timeKey(state, "3", "9", "");
}

// The end of the 2 GiB file opened afresh, then the main loop's turns until
// the colour scan has read the whole file to the top: its wall time and
// turns.
void BM_EndColourScan(benchmark::State& state) {
  Library& library = files();
  Viewer& viewer = library.viewer(0);
  int turns = 0;
  SessionRecord& session = txpager.sessions[static_cast<std::size_t>(viewer.channel)];
  for (auto _ : state) {
    library.press(viewer, "7");
    // Nothing noted of the file yet: the scan reads it all.
    session.penMarks.clear();
    const auto begin = std::chrono::steady_clock::now();
    library.press(viewer, "1");
    turns = library.testbed().settle(100000000);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
  state.counters["turns"] = turns;
}

// The three files of the bounded steps: 0 the 2 GiB file without a line end,
// 1 the UTF-16 text, 2 the small file.
void steps(benchmark::internal::Benchmark* b) {
  b->ArgName("file")->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

// The art (3) beside the plain text (4).
void pages(benchmark::internal::Benchmark* b) {
  b->ArgName("file")->Arg(3)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_LineBack)->Apply(steps);
BENCHMARK(BM_PageBack)->Apply(steps)->Apply(pages);
BENCHMARK(BM_End)->Apply(steps);
BENCHMARK(BM_PageForward)->Apply(pages);
BENCHMARK(BM_EndColourScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Run the figures, then remove the testbed and its files.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  madeLibrary.reset();
  benchmark::Shutdown();
  return 0;
}
