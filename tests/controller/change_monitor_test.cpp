// The change monitor's filter and thread, fed with board events and with the interface names
// Windows gives.
#include "controller/change_monitor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <string>
#include <vector>

#include "change_recorder.h"
#include "platform/thread_start.h"

namespace qo {
namespace {

using platform::BoardEvent;
using platform::BoardEventFromInterfaceName;
// A board has two interfaces, so plugging it in or pulling it out makes two events, and these
// tests pin down which of the two becomes a callback. The first two tests call
// ControllerChangeCode directly with tables of events and names. The others work on a
// ControllerChangeMonitor, mostly by pushing events into a queue it shares with the test while a
// ChangeRecorder collects what is reported. The recorder is passed as a raw context pointer, so
// the monitor is stopped before the recorder goes out of scope.
constexpr auto kArrival = BoardEvent::Kind::kArrival;
constexpr auto kRemoval = BoardEvent::Kind::kRemoval;

// Serial number and path are the same for every event, so cases differ only in kind, vendor,
// product and interface number.
BoardEvent Event(BoardEvent::Kind kind, std::uint16_t vendorId, std::uint16_t productId,
                 int interfaceNumber) {
  return BoardEvent{kind, vendorId, productId, interfaceNumber, "0000082E", "path"};
}

TEST(ControllerChangeCode, CountsTheSecondInterfaceComingAndTheFirstGoingOfAcceptedBoards) {
  struct Case {
    BoardEvent event;
    int code;
  };
  // An arrival counts on interface 1 and a removal on interface 0, so a board gives one code each
  // way: plugged in as interface 0 and then 1, it yields 0 and then kDbtDeviceArrival.
  const Case cases[] = {
      {Event(kArrival, 0x1FD1, 1002, 1), kDbtDeviceArrival},
      {Event(kArrival, 0x1FD1, 1002, 0), 0},
      {Event(kRemoval, 0x1FD1, 1002, 0), kDbtDeviceRemoveComplete},
      {Event(kRemoval, 0x1FD1, 1002, 1), 0},
      // Every accepted vendor and product.
      {Event(kArrival, 0x1FD1, 1000, 1), kDbtDeviceArrival},
      {Event(kArrival, 0x1FD1, 5507, 1), kDbtDeviceArrival},
      {Event(kArrival, 0x07C0, 1000, 1), kDbtDeviceArrival},
      {Event(kRemoval, 0x07C0, 1002, 0), kDbtDeviceRemoveComplete},
      {Event(kArrival, 0x07C0, 5507, 1), kDbtDeviceArrival},
      // Anything else.
      {Event(kArrival, 0x046D, 1002, 1), 0},
      {Event(kArrival, 0x1FD1, 1001, 1), 0},
      {Event(kArrival, 0x1FD1, 1002, 2), 0},
      {Event(kRemoval, 0x1FD1, 1002, -1), 0},
      {BoardEvent{}, 0},
  };
  for (const Case& c : cases) {
    // std::hex stays in force for the whole message, so product 1002 is printed as 3ea.
    EXPECT_EQ(ControllerChangeCode(c.event), c.code)
        << std::hex << c.event.vendorId << " " << c.event.productId << " "
        << c.event.interfaceNumber;
  }
}

// The names Windows hands out for HID interfaces, read into events and filtered.
TEST(ControllerChangeCode, InterfaceNamesAsWindowsGivesThem) {
  struct NameCase {
    BoardEvent::Kind kind;
    const char* name;
    int code;
  };
  // The product in a name is hexadecimal: 03EA is 1002, 03E8 is 1000 and 1583 is 5507. The removal
  // without an MI_ part guards an edge: a missing number taken for 0 would count as the first
  // interface going.
  const NameCase cases[] = {
      {kArrival,
       R"(\\?\HID#VID_1FD1&PID_03EA&MI_01#8&2b5e1f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
       kDbtDeviceArrival},
      {kArrival, R"(\\?\HID#VID_1FD1&PID_03EA&MI_00#8&2b5e1f&0&0000#{...})", 0},
      {kRemoval, R"(\\?\HID#VID_1FD1&PID_03EA&MI_01#8&2b5e1f&0&0000#{...})", 0},
      {kRemoval, R"(\\?\HID#VID_1FD1&PID_03EA&MI_00#8&2b5e1f&0&0000#{...})",
       kDbtDeviceRemoveComplete},
      {kRemoval, R"(\\?\hid#vid_1fd1&pid_03ea&mi_00#8&2b5e1f&0&0000#{...})",
       kDbtDeviceRemoveComplete},
      {kArrival, R"(\\?\HID#VID_07C0&PID_03E8&MI_01#7&1&0&0000#)", kDbtDeviceArrival},
      {kArrival, R"(\\?\HID#VID_07C0&PID_1583&MI_01#7&1&0&0000#)", kDbtDeviceArrival},
      {kArrival, R"(\\?\HID#VID_046D&PID_03EA&MI_01#7&1&0&0000#)", 0},  // another vendor
      {kArrival, R"(\\?\HID#VID_1FD1&PID_03E9&MI_01#7&1&0&0000#)", 0},  // another product
      {kArrival, R"(\\?\HID#VID_1FD1&PID_03EA&MI_02#7&1&0&0000#)", 0},
      {kArrival, R"(\\?\HID#VID_1FD1&PID_03EA#7&1&0&0000#)", 0},  // no interface number
      {kRemoval, R"(\\?\HID#VID_1FD1&PID_03EA#7&1&0&0000#)", 0},
      {kArrival, R"(\\?\HID#VID_1FD1&PID_0x3EA&MI_01#)", kDbtDeviceArrival},  // "0X" is skipped
      {kArrival, "", 0},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(ControllerChangeCode(BoardEventFromInterfaceName(c.kind, c.name)), c.code) << c.name;
}

const BoardEvent kBoard00 = Event(kArrival, 0x1FD1, 0x03EA, 0);
const BoardEvent kBoard01 = Event(kArrival, 0x1FD1, 0x03EA, 1);
const BoardEvent kMouse01 = Event(kArrival, 0x046D, 0xC52B, 1);

// Works on its own copy, so the shared constants above stay arrivals.
BoardEvent Removed(BoardEvent event) {
  event.kind = kRemoval;
  return event;
}

TEST(ControllerChangeMonitor, OneArrivalAndOneRemovalPerBoard) {
  auto events = std::make_shared<platform::QueuedBoardEvents>();
  ControllerChangeMonitor monitor(events);
  changetest::ExpectOneArrivalAndOneRemoval(
      monitor,
      [&] {
        // Plugged in: both interfaces come, the second one counts. Events of other devices go
        // nowhere.
        events->Push(kBoard00);
        // This event has interface number 1, so only its vendor and product keep it from being
        // reported as a second arrival.
        events->Push(kMouse01);
        events->Push(kBoard01);
      },
      [&] {
        // Pulled out: the first interface's going counts.
        events->Push(Removed(kBoard01));
        events->Push(Removed(kMouse01));
        events->Push(Removed(kBoard00));
      });
}

TEST(ControllerChangeMonitor, StopEndsAnIdleMonitorAndNothingIsReportedAfterIt) {
  auto events = std::make_shared<platform::QueuedBoardEvents>();
  ControllerChangeMonitor monitor(events);
  changetest::ChangeRecorder recorder;
  monitor.Start(&changetest::ChangeRecorder::Callback, &recorder);
  // Stop has to return although no event ever woke the monitor. The event pushed afterwards would
  // count as an arrival on a running monitor, so the empty recorder shows that nothing is
  // delivered any more.
  EXPECT_EQ(monitor.Stop(), 0);
  events->Push(kBoard01);
  EXPECT_EQ(monitor.Stop(), 0);  // a second Stop is harmless
  EXPECT_TRUE(recorder.Events().empty());
}

TEST(ControllerChangeMonitor, AThreadTheSystemRefusesIsSaidAndStopStillWorks) {
  std::vector<std::string> lines;
  platform::SetThreadFailureSink([&](const std::string& line) { lines.push_back(line); });
  auto events = std::make_shared<platform::QueuedBoardEvents>();
  ControllerChangeMonitor monitor(events);
  changetest::ChangeRecorder recorder;
  platform::FailNextThreadStarts(1);
  EXPECT_EQ(monitor.Start(&changetest::ChangeRecorder::Callback, &recorder), -1);
  // The sink refers to the local `lines`, so it is taken out before the first ASSERT, which can
  // leave the test early.
  platform::SetThreadFailureSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("noticed only when the simulator connects"), std::string::npos)
      << lines[0];
  events->Push(kBoard01);
  EXPECT_EQ(monitor.Stop(), 0);
  EXPECT_TRUE(recorder.Events().empty());
}

TEST(ControllerChangeMonitor, WithoutCallbackOrSourceNothingHappens) {
  ControllerChangeMonitor silent(nullptr);
  // The context is null and the callback would dereference it, so this relies on a monitor without
  // a source never calling back.
  EXPECT_EQ(silent.Start(&changetest::ChangeRecorder::Callback, nullptr), 0);
  EXPECT_EQ(silent.Stop(), 0);

  ControllerChangeMonitor noCallback(std::make_shared<platform::QueuedBoardEvents>());
  // Called directly, without Start: even an event that counts as an arrival is accepted when there
  // is no callback to tell.
  EXPECT_EQ(noCallback.OnBoardEvent(kBoard01), 1);
}

}  // namespace
}  // namespace qo
