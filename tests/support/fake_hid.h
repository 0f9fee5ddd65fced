// An in-process HID platform for tests of the layers above: interfaces are added and removed
// while the program runs, and the board side of each interface is a hook that receives every
// output report and may hand input reports back at any time, from any thread.
//
// Each open device keeps its own queue of input reports, as an open hidraw node or a Windows
// read handle does: a report injected into an interface reaches every device open on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace qo::platform {

class FakeHidPlatform final : public HidPlatform {
 public:
  // Receives one output report (report id first) on the writer's thread. No lock of the fake
  // is held during the call, so the hook may inject input reports from within. Returning false
  // refuses the report, as a board that stalls its endpoint: the write fails with
  // kErrorGenFailure.
  using OutputHook = std::function<bool(std::span<const std::uint8_t> report)>;
  using BoardHook = std::function<bool(int pipe, std::span<const std::uint8_t> report)>;

  // A board with the usual two interfaces under one USB parent.
  struct BoardDescription {
    std::u16string serial;
    std::uint16_t vendorId = 0x1FD1;
    std::uint16_t productId = 1000;
    std::uint16_t version = 0x0100;
    // 1 gives a board whose second interface is not (yet) there.
    int interfaces = 2;
    // Report lengths (id included) of pipe 0, the port interface, and pipe 1.
    std::uint16_t pipe0InputLength = 5;
    std::uint16_t pipe0OutputLength = 5;
    std::uint16_t pipe1InputLength = 8;
    std::uint16_t pipe1OutputLength = 8;
  };
  // The interface paths of a board added with AddBoard, by pipe; empty for a missing one.
  struct Board {
    std::string parentId;
    std::string paths[2];
  };

  FakeHidPlatform();
  ~FakeHidPlatform() override;

  // Adds an interface with the given facts; an empty path gets a generated one. The path.
  std::string AddInterface(HidInterfaceInfo info);
  // Adds the interfaces of one board, pipe 0 first, each calling hook(pipe, report) for its
  // output reports when hook is given.
  Board AddBoard(const BoardDescription& desc, BoardHook hook = {});
  // Unplugs the interface: it leaves the enumeration, reads on its open devices end with
  // kErrorDeviceGone (after the reports still queued), writes fail with kErrorDeviceGone.
  void RemoveInterface(const std::string& path);
  void RemoveBoard(const Board& board);

  void SetOutputHook(const std::string& path, OutputHook hook);
  // Queues one input report for every device open on the interface. False when the
  // interface is not present.
  bool InjectInput(const std::string& path, std::span<const std::uint8_t> report);
  // While stalled, writes on the interface are not taken: they wait until the stall ends, the
  // interface goes or their time-out passes.
  void SetWriteStall(const std::string& path, bool stalled);
  // Makes Enumerate fail with the error (kErrorSuccess: work again).
  void SetEnumerateError(int error);

  // Devices open on the interface now.
  int OpenCount(const std::string& path);
  // Waits up to timeoutMs until Read has been called `calls` times in all on the devices of the
  // interface: a reader that starts its next read has finished with the reports it read before.
  bool WaitForReadCalls(const std::string& path, int calls, int timeoutMs);
  // Output reports that reached the interface so far (also those its hook refused).
  std::vector<std::vector<std::uint8_t>> Written(const std::string& path);

  int Enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
  std::unique_ptr<HidDevice> Open(const std::string& path, int* error) override;

 private:
  class Device;
  struct Interface;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qo::platform
