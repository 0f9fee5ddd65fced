// Boards being plugged in or removed, as data. Every source of such news (the udev monitor, the
// emulated-board transport, the device-notification window on Windows) hands over one event per
// HID interface that comes or goes; the controller change monitor decides which of them count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qo::platform {

struct BoardEvent {
  enum class Kind { kArrival, kRemoval };
  Kind kind = Kind::kArrival;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // The USB interface number; -1 when the source cannot tell.
  int interfaceNumber = -1;
  // The USB serial number; empty when the source cannot tell (or the board has none).
  std::string serial;
  // The interface's path or name as the source knows it, for logs.
  std::string path;

  bool operator==(const BoardEvent&) const = default;
};

// The event for a device-interface name as Windows hands it out, for example
// \\?\HID#VID_1FD1&PID_03EA&MI_01#8&2b5e1f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}.
// The name is read without regard to case: the vendor id follows "VID_" up to the next "&", the
// product id "PID_" up to the next "&", the interface number "MI_" up to the next "#", each read
// as hex as strtoul reads it ("0X" skipped, reading ends at the first other character). A missing
// id reads as 0; a missing interface number as -1 (a device of one interface). The name becomes
// the path; the serial number is not part of it.
BoardEvent BoardEventFromInterfaceName(BoardEvent::Kind kind, std::string_view name);

// The platform's stream of board events.
class BoardEventSource {
 public:
  using Sink = std::function<void(const BoardEvent& event)>;
  virtual ~BoardEventSource() = default;
  // Runs on the monitor's thread and hands every event to `sink` there, until Interrupt.
  // Returns at once when Interrupt came first.
  virtual void Run(const Sink& sink) = 0;
  // Makes Run return promptly; thread-safe, and it stays in effect.
  virtual void Interrupt() = 0;
};

// Events handed in by another thread (Push), delivered on the thread that runs Run. Events pushed
// before Run starts wait for it; those pushed after Interrupt are dropped with the queue.
class QueuedBoardEvents final : public BoardEventSource {
 public:
  void Push(BoardEvent event);
  void Run(const Sink& sink) override;
  void Interrupt() override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<BoardEvent> queue_;
  bool interrupted_ = false;
};

}  // namespace qo::platform
