// The emulated-board lines under arbitrary bytes. Each line that parses formats back to a line
// that parses to the same thing; and the platform's line reader, fed the fuzzer's chunks, plugs
// and unplugs the same boards, in the same order, as when it gets the same bytes in one piece.
// The reader runs on this thread (a platform without a connector starts no thread of its own).
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/board_events.h"
#include "platform/emu_hid.h"

namespace qo::fuzz {
namespace {

using qo::platform::EmuLine;

bool SameLine(const EmuLine& a, const EmuLine& b) {
  return a.kind == b.kind && a.serial == b.serial && a.vendorId == b.vendorId &&
         a.productId == b.productId &&
         (a.kind == EmuLine::Kind::kAttach || a.kind == EmuLine::Kind::kDetach ||
          a.pipe == b.pipe) &&
         a.report == b.report;
}

class ChunkLink final : public qo::platform::EmuLink {
 public:
  explicit ChunkLink(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  SendResult Send(std::string_view, int) override { return SendResult::kSent; }
  std::size_t Receive(char* buffer, std::size_t size) override {
    while (!chunks_.empty() && chunks_.front().empty())
      chunks_.pop_front();
    if (chunks_.empty())
      return 0;
    std::string& chunk = chunks_.front();
    const std::size_t n = std::min(size, chunk.size());
    chunk.copy(buffer, n);
    chunk.erase(0, n);
    return n;
  }
  void Shutdown() override {}

 private:
  std::deque<std::string> chunks_;
};

// Plays the chunks to a platform's line reader, on this thread, and returns what its listener
// heard, the removals of the end of the stream included.
std::vector<qo::platform::BoardEvent> Play(std::deque<std::string> chunks) {
  std::vector<qo::platform::BoardEvent> heard;
  qo::platform::EmuHidPlatform platform(
      nullptr, std::chrono::milliseconds(1),
      [&](const qo::platform::BoardEvent& event) { heard.push_back(event); });
  ChunkLink link(std::move(chunks));
  QO_FUZZ_CHECK(platform.ReadStream(link));
  return heard;
}

}  // namespace
}  // namespace qo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qo::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);

  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (const auto parsed = qo::platform::ParseEmuLine(line)) {
      std::string formatted = qo::platform::FormatEmuLine(*parsed);
      QO_FUZZ_CHECK(!formatted.empty() && formatted.back() == '\n');
      formatted.pop_back();
      const auto again = qo::platform::ParseEmuLine(formatted);
      QO_FUZZ_CHECK(again.has_value() && SameLine(*parsed, *again));
    }
    start = end + 1;
  }

  // Chunk sizes come from the first bytes; the rest is the stream.
  Input in(data, size);
  const std::uint8_t a = in.Byte();
  const std::uint8_t b = in.Byte();
  const std::string stream = in.Rest();
  std::deque<std::string> chunks;
  for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
    const std::size_t n = 1 + ((i % 2 == 0 ? a : b) % 64);
    chunks.push_back(stream.substr(at, n));
    at += n;
  }
  QO_FUZZ_CHECK(Play(std::move(chunks)) == Play(std::deque<std::string>{stream}));
  return 0;
}
