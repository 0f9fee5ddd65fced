// Board events: the reading of the interface names Windows hands out, and the queue that carries
// events from the thread that hears of them to the monitor's thread.
#include "platform/board_events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace qo::platform {
namespace {

TEST(BoardEventFromInterfaceName, ReadsIdsAndInterfaceNumberWithoutRegardToCase) {
  struct Case {
    const char* name;
    std::uint16_t vendorId;
    std::uint16_t productId;
    int interfaceNumber;
  };
  const Case cases[] = {
      {R"(\\?\HID#VID_1FD1&PID_03EA&MI_01#8&2b5e1f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
       0x1FD1, 0x03EA, 1},
      {R"(\\?\hid#vid_07c0&pid_1583&mi_00#8&2b5e1f&0&0000#{...})", 0x07C0, 0x1583, 0},
      {R"(\\?\HID#VID_1FD1&PID_0x3EA&MI_0C#)", 0x1FD1, 0x03EA, 12},      // "0X" is skipped
      {R"(\\?\HID#VID_1FD1&PID_03EA#7&1&0&0000#)", 0x1FD1, 0x03EA, -1},  // one interface only
      {R"(\\?\HID#VID_1FD1Z&PID_&MI_1#)", 0x1FD1, 0, 1},  // reading ends at a non-hex character
      {R"(\\?\HID#VID_11FD1&PID_03EA&MI_100#)", 0, 0x03EA, -1},  // out of range: no id of ours
      {"", 0, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoardEventFromInterfaceName(BoardEvent::Kind::kRemoval, c.name),
              (BoardEvent{BoardEvent::Kind::kRemoval, c.vendorId, c.productId, c.interfaceNumber,
                          "", c.name}))
        << c.name;
  }
}

TEST(QueuedBoardEvents, DeliversOnTheRunningThreadInOrderAndNothingAfterInterrupt) {
  QueuedBoardEvents queue;
  // Pushed before Run starts: kept for it.
  queue.Push(BoardEvent{BoardEvent::Kind::kArrival, 0x1FD1, 1000, 0, "A", "a0"});
  queue.Push(BoardEvent{BoardEvent::Kind::kArrival, 0x1FD1, 1000, 1, "A", "a1"});
  std::vector<BoardEvent> seen;
  std::thread::id runner;
  std::thread thread([&] {
    queue.Run([&](const BoardEvent& event) {
      seen.push_back(event);
      runner = std::this_thread::get_id();
      if (seen.size() == 3)
        queue.Interrupt();
    });
  });
  queue.Push(BoardEvent{BoardEvent::Kind::kRemoval, 0x1FD1, 1000, 0, "A", "a0"});
  thread.join();
  queue.Push(BoardEvent{BoardEvent::Kind::kRemoval, 0x1FD1, 1000, 1, "A", "a1"});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "a0");
  EXPECT_EQ(seen[1].path, "a1");
  EXPECT_EQ(seen[2].kind, BoardEvent::Kind::kRemoval);
  EXPECT_NE(runner, std::this_thread::get_id());
  // Run after Interrupt returns at once, without the late event.
  queue.Run([&](const BoardEvent& event) { seen.push_back(event); });
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace qo::platform
