// The output path: a 4 KiB row appended to the pending output with
// outputFormatted and sent to a channel with sendOutput. The figure to read
// is time per byte of the row (the "per_byte" counter).
#include <benchmark/benchmark.h>

#include <string>

#include "host/core.h"
#include "support/support.h"

namespace {

constexpr int rowBytes = 4096;

// A transport that only counts what it is given, so that the figure is the
// host's own work.
class NullTransport : public host::Transport {
 public:
  void send(std::string_view bytes) override { sent += bytes.size(); }
  void discard() override {}
  void close() override {}
  std::size_t sent = 0;
};

// A row of 4096 bytes: plain text, or 80-column lines each ended by the host
// line end, as a page of a file goes out.
std::string makeRow(bool lineEnds) {
  std::string row;
  while (row.size() < rowBytes) {
    row += static_cast<char>('a' + row.size() % 26);
    if (lineEnds && row.size() % 80 == 79) row += '\r';
  }
  row.resize(rowBytes);
  return row;
}

// Send the row over and over to a caller on channel 0 and report per byte.
void sendRow(benchmark::State& state, const std::string& row, bool asArgument,
             NullTransport& transport) {
  testbed::Scratch dir;
  host::Host host(1, dir.path());
  host.log = [](std::string_view) {};
  host.logon(0, transport, host::Account{});
  setCurrentChannel(0);
  for (auto _ : state) {
    if (asArgument) {
      outputFormatted("%s", row.c_str());
    } else {
      outputFormatted(row.c_str());
    }
    sendOutput(0);
  }
  host.hangup(0);
  const auto rowsSent = static_cast<std::size_t>(state.iterations());
  if (transport.sent < rowsSent * rowBytes) {
    state.SkipWithError("the transport received less than the rows sent");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * rowBytes);
  state.counters["per_byte"] = benchmark::Counter(
      rowBytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The row is the format, as the pager sends a row of a file.
void BM_RowAsFormat(benchmark::State& state) {
  NullTransport transport;
  sendRow(state, makeRow(state.range(0) != 0), false, transport);
}

// The row is the argument of "%s".
void BM_RowAsArgument(benchmark::State& state) {
  NullTransport transport;
  sendRow(state, makeRow(state.range(0) != 0), true, transport);
}

}  // namespace

BENCHMARK(BM_RowAsFormat)->ArgName("line_ends")->Arg(0)->Arg(1);
BENCHMARK(BM_RowAsArgument)->ArgName("line_ends")->Arg(0)->Arg(1);

BENCHMARK_MAIN();
