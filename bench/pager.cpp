// The pager's moves as a caller pays for them: the time from a keystroke to
// the screen update it causes, on a small file and on a large one, 80x24
// screen. Line moves should cost the same on both sizes; the counters give
// the bytes each key sent and the bytes of a one-row scroll.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/core.h"
#include "module/frame/frame.h"
#include "support/support.h"

namespace {

constexpr int64_t smallSize = 10 * 1024;
constexpr int64_t largeSize = 256LL * 1024 * 1024;
constexpr int longestLine = 120;
constexpr int evenLineLength = 60;
constexpr int evenLineCount = 1000;

// A caller that keeps nothing: it counts the bytes the host hands it, and
// take() returns and forgets that count, so memory stays flat however long a
// figure runs.
class NullCaller : public host::Transport {
 public:
  void send(std::string_view bytes) override { bytes_ += bytes.size(); }
  void discard() override {}
  void close() override {}
  std::size_t take() {
    std::size_t taken = bytes_;
    bytes_ = 0;
    return taken;
  }

 private:
  std::size_t bytes_ = 0;
};

// Write a file of lines of 0 to longestLine characters, picked at random,
// until it holds at least `size` bytes; returns the offset of the first line
// that starts at or after half of it.
int64_t writeVariedLines(const std::string& path, int64_t size) {
  std::mt19937 random(20240229);
  std::uniform_int_distribution<int> letter(0, 63);
  std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,";
  std::string text(8192, ' ');
  for (char& c : text) c = alphabet[static_cast<std::size_t>(letter(random))];

  std::uniform_int_distribution<int> length(0, longestLine);
  std::uniform_int_distribution<std::size_t> from(0, text.size() - longestLine);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  block.reserve(1 << 20);
  int64_t written = 0;
  int64_t middle = -1;
  while (written < size) {
    if (middle < 0 && written >= size / 2) middle = written;
    const int n = length(random);
    block.append(text, from(random), static_cast<std::size_t>(n));
    block += '\n';
    written += n + 1;
    if (block.size() >= (1 << 20) - longestLine - 1) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  return middle;
}

// A file of evenLineCount lines of evenLineLength characters.
std::string evenLines() {
  std::string content;
  for (int i = 0; i < evenLineCount; ++i) {
    std::string line(evenLineLength, static_cast<char>('a' + i % 26));
    content += line + '\n';
  }
  return content;
}

// One caller viewing one catalogued file, with the top of its view parked on
// a line start in the middle of the file.
struct Viewer {
  int channel = 0;
  int64_t middle = 0;
  NullCaller caller;

  // Type one key and return the bytes it made the host send.
  std::size_t press(host::Host& host, char key) {
    host.receive(channel, std::string_view(&key, 1));
    return caller.take();
  }
};

// The testbed and its three files: big.txt (entry 1), even.txt (entry 2) and
// small.txt (entry 3), each viewed by a caller of its own. The testbed's
// scratch folder, the large file with it, goes when the library does.
class Library {
 public:
  Library() {
    const std::string dir = testbed_.dir().path();
    large_.middle = writeVariedLines(dir + "/big.txt", largeSize);
    small_.middle = writeVariedLines(dir + "/small.txt", smallSize);
    testbed_.write("even.txt", evenLines());
    even_.middle = static_cast<int64_t>(evenLineCount / 2) * (evenLineLength + 1);
    testbed::writeCatalogue(
        testbed_.dir(),
        {{"big.txt", "large file"}, {"even.txt", "even lines"}, {"small.txt", "small file"}});
    testbed_.start();
    view(large_, 0, 1);
    view(even_, 1, 2);
    view(small_, 2, 3);
  }

  // Hang the callers up while the host still holds their transports.
  ~Library() {
    for (Viewer* viewer : {&large_, &even_, &small_}) testbed_.host().hangup(viewer->channel);
  }

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  host::Host& host() { return testbed_.host(); }
  Viewer& large() { return large_; }
  Viewer& small() { return small_; }
  Viewer& even() { return even_; }

  // Put a viewer's top back on the middle line and redraw, as if it had
  // paged there; true when the pager holds the file open.
  bool park(Viewer& viewer) {
    SessionRecord& session = txpager.sessions[static_cast<std::size_t>(viewer.channel)];
    if (session.file == nullptr) return false;
    textSeek(session.file, viewer.middle, SEEK_SET);
    session.topOffset = viewer.middle;
    viewer.press(host(), 0x0c);
    return true;
  }

 private:
  // Log a caller with an ANSI terminal of 24 rows on at a channel and open
  // catalogue entry n for it.
  void view(Viewer& viewer, int channel, int entry) {
    viewer.channel = channel;
    testbed_.host().logon(channel, viewer.caller, host::Account{});
    testbed_.host().receive(channel, "1\r");
    testbed_.host().receive(channel, std::to_string(entry) + "\r");
    viewer.caller.take();
  }

  testbed::Testbed testbed_;
  Viewer large_;
  Viewer even_;
  Viewer small_;
};

std::unique_ptr<Library> madeLibrary;

// The library, made on first use.
Library& files() {
  if (!madeLibrary) madeLibrary = std::make_unique<Library>();
  return *madeLibrary;
}

// Park a viewer in the middle of its file, type `first` there untimed when
// given, then time `timed` and type `undo` untimed so that the next
// iteration starts where this one did. The timed key must send something
// (a refused move sends nothing, and would not be the move meant).
void timeKey(benchmark::State& state, Viewer& viewer, char timed, char undo, char first = 0) {
  Library& library = files();
  if (!library.park(viewer)) {
    state.SkipWithError("the pager did not open the file");
    return;
  }
  if (first != 0) viewer.press(library.host(), first);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The key handler switches to its channel and back to the one current
    // before; with the viewer's channel current no switch is timed, so that
    // both files are measured alike.
    setCurrentChannel(viewer.channel);
    auto begin = std::chrono::steady_clock::now();
    std::size_t sent = viewer.press(library.host(), timed);
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    if (sent == 0) {
      state.SkipWithError("the key was refused");
      break;
    }
    bytes += sent;
    viewer.press(library.host(), undo);
  }
  state.counters["bytes_per_key"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

// The viewer of the file whose size in KiB state.range(0) gives.
Viewer& sized(const benchmark::State& state) {
  return state.range(0) * 1024 == smallSize ? files().small() : files().large();
}

// One line forward ("2"), undone by one line back.
void BM_LineForward(benchmark::State& state) {
  timeKey(state, sized(state), '2', '8');
}

// One line back ("8"), undone by one line forward.
void BM_LineBack(benchmark::State& state) {
  timeKey(state, sized(state), '8', '2');
}

// One page forward ("3"), undone by one page back ("9").
void BM_PageForward(benchmark::State& state) {
  timeKey(state, sized(state), '3', '9');
}

// To the start ("7") from the end, which the untimed "1" goes back to.
void BM_Start(benchmark::State& state) {
  timeKey(state, sized(state), '7', '1', '1');
}

// To the end ("1") from the start, which the untimed "7" goes back to.
void BM_End(benchmark::State& state) {
  timeKey(state, sized(state), '1', '7', '7');
}

// The bytes of a one-row scroll down and up in the middle of a file of
// 60-character lines, alternating; the time is that of the pair.
void BM_ScrollBytes(benchmark::State& state) {
  Library& library = files();
  Viewer& viewer = library.even();
  if (!library.park(viewer)) {
    state.SkipWithError("the pager did not open the file");
    return;
  }
  std::size_t down = 0;
  std::size_t up = 0;
  for (auto _ : state) {
    down = viewer.press(library.host(), '2');
    up = viewer.press(library.host(), '8');
  }
  state.counters["line_down_bytes"] = static_cast<double>(down);
  state.counters["line_up_bytes"] = static_cast<double>(up);
}

// Each move on the small file and on the large one.
void sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("kib")
      ->Arg(smallSize / 1024)
      ->Arg(largeSize / 1024)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_LineForward)->Apply(sizes);
BENCHMARK(BM_LineBack)->Apply(sizes);
BENCHMARK(BM_PageForward)->Apply(sizes);
BENCHMARK(BM_Start)->Apply(sizes);
BENCHMARK(BM_End)->Apply(sizes);
BENCHMARK(BM_ScrollBytes)->Unit(benchmark::kMicrosecond);

// Run the figures, then remove the testbed and its files before the process
// ends.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  madeLibrary.reset();
  benchmark::Shutdown();
  return 0;
}
