// The simulator link's receive path under arbitrary text: the fuzzer's chunks go to one link,
// the same bytes in one piece per stretch go to a second, and both must report the same events
// and send the same lines. Monitored names, sends with and without loopback, a socket that
// fills up, and the three ways a connection ends are mixed in at the same points on both.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "link/orvik_socket.h"
#include "support/fake_transport.h"

namespace qo::fuzz {
namespace {

struct Side {
  Side() {
    auto owned = std::make_unique<testing::FakeTransport>();
    transport = owned.get();
    link = std::make_unique<COrvikSocket>(&notify, std::move(owned));
    link->SetLoadStagePause([](std::chrono::milliseconds) {});
  }
  // An empty chunk is no receive at all: the loop reports none.
  void Deliver(const std::string& chunk) {
    if (!chunk.empty())
      transport->Deliver(chunk);
  }
  testing::Recorder notify;
  testing::FakeTransport* transport = nullptr;
  std::unique_ptr<COrvikSocket> link;
};

const char* const kNames[] = {"RcpDispL", "TcasPanSel", "SwitchesRcpL", "A", "Var0001", "", "x=y"};

}  // namespace
}  // namespace qo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qo::fuzz;
  Input in(data, size);
  Side chunked;
  Side whole;
  std::string stretch;  // what the chunked side received since the whole side last did
  auto catchUp = [&] {
    whole.Deliver(stretch);
    stretch.clear();
  };
  while (!in.Empty()) {
    const std::uint8_t op = in.Byte();
    switch (op % 8) {
      case 4: {
        catchUp();
        const char* name = kNames[in.Byte() % std::size(kNames)];
        QO_FUZZ_CHECK(chunked.link->AddMonitoredVariable(name) ==
                      whole.link->AddMonitoredVariable(name));
        break;
      }
      case 5: {
        catchUp();
        const char* name = kNames[in.Byte() % std::size(kNames)];
        const std::string value = in.Text(24);
        const bool loopback = (op & 0x80) != 0;
        QO_FUZZ_CHECK(chunked.link->SetVariable(name, value, loopback) ==
                      whole.link->SetVariable(name, value, loopback));
        break;
      }
      case 6: {
        catchUp();
        const std::uint8_t how = in.Byte() % 4;
        for (Side* side : {&chunked, &whole}) {
          if (how == 0)
            side->link->OnClose(0);
          else if (how == 1)
            side->link->OnClose(qo::platform::wsa::kConnectionReset);
          else if (how == 2)
            side->link->Close();
          else
            side->link->Create();
        }
        break;
      }
      case 7: {
        catchUp();
        const std::uint8_t bytes = in.Byte();
        const int room = bytes == 0xFF ? -1 : bytes % 32;
        chunked.transport->MakeRoom(room);
        whole.transport->MakeRoom(room);
        break;
      }
      default: {
        const std::string chunk = in.Text(96);
        chunked.Deliver(chunk);
        stretch += chunk;
        break;
      }
    }
  }
  catchUp();

  QO_FUZZ_CHECK(chunked.notify.events == whole.notify.events);
  QO_FUZZ_CHECK(chunked.transport->SentStream() == whole.transport->SentStream());
  QO_FUZZ_CHECK(chunked.link->PendingTextSize() == whole.link->PendingTextSize());
  QO_FUZZ_CHECK(chunked.link->QueuedSendBytes() == whole.link->QueuedSendBytes());
  const std::vector<std::string> codes = chunked.link->MonitoredCodes();
  QO_FUZZ_CHECK(codes == whole.link->MonitoredCodes());
  QO_FUZZ_CHECK(std::set<std::string>(codes.begin(), codes.end()).size() == codes.size());
  // Once the socket takes everything, nothing is left waiting.
  chunked.transport->MakeRoom(-1);
  QO_FUZZ_CHECK(chunked.link->QueuedSendBytes() == 0);
  return 0;
}
