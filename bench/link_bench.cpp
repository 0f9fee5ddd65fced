// How many simulator lines a second the link's receive path handles: a lexicon of a few hundred
// variables, 20 of them monitored, and a stream of value lines of which most belong to
// variables nobody monitors, arriving in 4096-byte receives. Beside it, in the same run, a plain
// memchr line splitter goes over the same stream in the same chunks: the ratio of the two says
// how much the link costs beyond finding the line ends.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/orvik_socket.h"

namespace qo {
namespace {

constexpr int kLexiconSize = 320;
constexpr int kMonitored = 20;
constexpr int kValueLines = 20000;
constexpr int kMonitoredEvery = 10;  // one line in ten is of a monitored variable

// Hands out a prepared stream, 4096 bytes per receive at most.
class StreamTransport final : public platform::TcpTransport {
 public:
  void SetEvents(platform::TcpTransportEvents* events) override { events_ = events; }
  int Create() override { return 0; }
  int Connect(std::string_view, unsigned) override { return platform::wsa::kWouldBlock; }
  int Send(const char*, int length) override { return length; }
  int Receive(char* buffer, int capacity) override {
    const std::size_t left = stream_->size() - offset_;
    const std::size_t n = std::min(left, static_cast<std::size_t>(capacity));
    std::memcpy(buffer, stream_->data() + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
  }
  void Close() override {}

  // Delivers the whole stream, one notification per receive as the loop would.
  void Play(const std::string& stream) {
    stream_ = &stream;
    offset_ = 0;
    while (offset_ < stream.size())
      events_->OnReceive(0);
  }

 private:
  platform::TcpTransportEvents* events_ = nullptr;
  const std::string* stream_ = nullptr;
  std::size_t offset_ = 0;
};

class CountingNotify final : public OrvikSocketNotify {
 public:
  void OnOrvikEventConnectionConnected(int) override {}
  void OnOrvikEventConnectionClosed(int) override {}
  int OnOrvikEventLoadStage(int) override { return 0; }
  int OnOrvikEventMonitoredData(const char* name, const char* value) override {
    ++values;
    benchmark::DoNotOptimize(name[0] + value[0]);
    return 0;
  }
  long long values = 0;
};

std::string Name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "SimulatorVariable%03d", i);
  return name;
}

std::string Code(int i) {
  return "Q" + std::string(1, static_cast<char>('A' + i % 20)) + std::to_string(i);
}

std::string Lexicon() {
  std::string lexicon;
  for (int i = 0; i < kLexiconSize; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "L%c%04d_S_", 'A' + i % 20, i);
    lexicon += std::string(key) + "=" + Name(i) + "\n";
  }
  return lexicon;
}

// The value lines, and how many of them are of monitored variables.
std::string ValueStream(int* monitoredLines) {
  std::string stream;
  *monitoredLines = 0;
  for (int line = 0; line < kValueLines; ++line) {
    int variable;
    if (line % kMonitoredEvery == 0) {
      variable = (line / kMonitoredEvery) % kMonitored * (kLexiconSize / kMonitored);
      ++*monitoredLines;
    } else {
      variable = 1 + line % (kLexiconSize - 1);
      if (variable % (kLexiconSize / kMonitored) == 0)
        ++variable;
    }
    // Values of the kinds the panels see: display texts, lists, integers.
    switch (line % 3) {
      case 0:
        stream += Code(variable) + "=118.000121.500\r\n";
        break;
      case 1:
        stream += Code(variable) + "=28;28;28;28;28;28;28;28;28;28;28;28;28;28;28;28\r\n";
        break;
      default:
        stream += Code(variable) + "=" + std::to_string(line) + "\r\n";
        break;
    }
  }
  return stream;
}

void BM_ReceiveValueLines(benchmark::State& state) {
  auto owned = std::make_unique<StreamTransport>();
  StreamTransport* transport = owned.get();
  CountingNotify notify;
  COrvikSocket link(&notify, std::move(owned));
  link.SetLoadStagePause([](std::chrono::milliseconds) {});

  // The monitored ones are spread over the lexicon.
  for (int m = 0; m < kMonitored; ++m)
    link.AddMonitoredVariable(Name(m * (kLexiconSize / kMonitored)));
  transport->Play(Lexicon());

  int monitoredLines = 0;
  const std::string stream = ValueStream(&monitoredLines);

  for (auto _ : state)
    transport->Play(stream);

  if (notify.values != static_cast<long long>(monitoredLines) * state.iterations()) {
    state.SkipWithError("the monitored filter let through a wrong number of lines");
  }
  state.SetItemsProcessed(state.iterations() * kValueLines);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(stream.size()));
  state.counters["lines_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kValueLines, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveValueLines)->Unit(benchmark::kMillisecond);

// The floor: the same stream in the same 4096-byte chunks, each chunk copied out as a receive
// would and its lines found with memchr, a line cut over two chunks joined as the link must.
void BM_MemchrLineSplitter(benchmark::State& state) {
  int monitoredLines = 0;
  const std::string stream = ValueStream(&monitoredLines);
  long long lines = 0;
  long long bytesSeen = 0;
  for (auto _ : state) {
    std::string carry;
    char chunk[COrvikSocket::kReceiveChunk];
    for (std::size_t offset = 0; offset < stream.size();) {
      const std::size_t n =
          std::min(stream.size() - offset, static_cast<std::size_t>(COrvikSocket::kReceiveChunk));
      std::memcpy(chunk, stream.data() + offset, n);
      offset += n;
      const char* p = chunk;
      const char* const end = chunk + n;
      while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        const char* stop = static_cast<const char*>(lf);
        if (!carry.empty()) {
          carry.append(p, stop);
          bytesSeen += static_cast<long long>(carry.size());
          carry.clear();
        } else {
          bytesSeen += stop - p;
        }
        ++lines;
        p = stop + 1;
      }
      carry.append(p, end);
    }
  }
  benchmark::DoNotOptimize(bytesSeen);
  if (lines != static_cast<long long>(kValueLines) * state.iterations())
    state.SkipWithError("the splitter found a wrong number of lines");
  state.SetItemsProcessed(state.iterations() * kValueLines);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(stream.size()));
  state.counters["lines_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kValueLines, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MemchrLineSplitter)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's line rate so the two can be set side by side after the run.
class RateReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("lines_per_second");
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && rate != run.counters.end())
        rates[run.run_name.function_name] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace
}  // namespace qo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  qo::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto link = reporter.rates.find("BM_ReceiveValueLines");
  const auto floor = reporter.rates.find("BM_MemchrLineSplitter");
  if (link != reporter.rates.end() && floor != reporter.rates.end() && floor->second > 0) {
    std::printf("receive path %.1f M lines/s, memchr splitter %.1f M lines/s: ratio %.3f\n",
                link->second / 1e6, floor->second / 1e6, link->second / floor->second);
  }
  return 0;
}
