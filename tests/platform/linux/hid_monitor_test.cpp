// Board arrivals and removals from udev, against a faked sysfs with umockdev: boards are added to
// the test bed and their hidraw devices announced as the kernel would announce them.
#include "platform/linux/hid_monitor.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "change_recorder.h"
#include "controller/change_monitor.h"
#include "platform/board_events.h"

namespace qo::platform {
namespace {

struct DevpathCase {
  const char* devpath;
  bool isBoardInterface;
  std::uint16_t vendorId;
  std::uint16_t productId;
  int interfaceNumber;
};

TEST(BoardEventFromDevpath, ReadsIdsAndInterfaceNumberFromThePath) {
  const DevpathCase cases[] = {
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1/0003:1FD1:03EA.0005/hidraw/hidraw3", true,
       0x1FD1, 0x03EA, 1},
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.4/1-2.4:1.0/0003:07C0:1583.000A/hidraw/"
       "hidraw0",
       true, 0x07C0, 0x1583, 0},
      {"/devices/usb1/1-1/1-1:1.12/0003:1FD1:03E8.0001/hidraw/hidraw9", true, 0x1FD1, 0x03E8, 12},
      // Not on USB, or no HID device in the path: no event.
      {"/devices/virtual/misc/uhid/0003:1FD1:03EA.0007/hidraw/hidraw5", false, 0, 0, 0},
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1/input/input9", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const DevpathCase& c : cases) {
    const std::optional<BoardEvent> event =
        BoardEventFromDevpath(BoardEvent::Kind::kRemoval, c.devpath);
    ASSERT_EQ(event.has_value(), c.isBoardInterface) << c.devpath;
    if (!event)
      continue;
    EXPECT_EQ(*event, (BoardEvent{BoardEvent::Kind::kRemoval, c.vendorId, c.productId,
                                  c.interfaceNumber, "", c.devpath}))
        << c.devpath;
  }
}

// A USB device with HID interfaces, each with its hidraw device, in the test bed.
class UdevBed : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload != nullptr && std::strstr(preload, "umockdev-preload") != nullptr)
        << "run under umockdev-wrapper";
    bed_ = umockdev_testbed_new();
  }
  void TearDown() override {
    if (bed_ != nullptr)
      g_object_unref(bed_);
  }

  // The hidraw device of interface `number` of USB device `usb` (vendor, product in hex); the
  // HID device above it has the serial number "SN" followed by `usb`.
  std::string AddInterface(const std::string& usb, const char* vendor, const char* product,
                           int number, int hidraw) {
    std::string& device = usbDevices_[usb];
    if (device.empty()) {
      gchar* path = umockdev_testbed_add_device(bed_, "usb", usb.c_str(), nullptr, "idVendor",
                                                vendor, "idProduct", product, nullptr, "DEVTYPE",
                                                "usb_device", nullptr);
      device = path;
      g_free(path);
    }
    const std::string interfaceName = usb + ":1." + std::to_string(number);
    gchar* interface = umockdev_testbed_add_device(
        bed_, "usb", interfaceName.c_str(), device.c_str(), "bInterfaceNumber",
        (number < 10 ? "0" + std::to_string(number) : std::to_string(number)).c_str(), nullptr,
        "DEVTYPE", "usb_interface", nullptr);
    const std::string hidName =
        std::string("0003:") + vendor + ":" + product + "." + std::to_string(1000 + hidraw);
    gchar* hid = umockdev_testbed_add_device(bed_, "hid", hidName.c_str(), interface, nullptr,
                                             "HID_UNIQ", ("SN" + usb).c_str(), nullptr);
    const std::string rawName = "hidraw" + std::to_string(hidraw);
    const std::string node = "/dev/" + rawName;
    gchar* raw = umockdev_testbed_add_device(bed_, "hidraw", rawName.c_str(), hid, nullptr,
                                             "DEVNAME", node.c_str(), nullptr);
    std::string result = raw;
    g_free(raw);
    g_free(hid);
    g_free(interface);
    return result;
  }

  void Announce(const std::string& syspath, const char* action) {
    umockdev_testbed_uevent(bed_, syspath.c_str(), action);
  }

  UMockdevTestbed* bed_ = nullptr;
  std::map<std::string, std::string> usbDevices_;
};

TEST_F(UdevBed, OneArrivalAndOneRemovalPerBoard) {
  const std::string board0 = AddInterface("1-2", "1FD1", "03EA", 0, 10);
  const std::string board1 = AddInterface("1-2", "1FD1", "03EA", 1, 11);
  const std::string mouse1 = AddInterface("1-3", "046D", "C52B", 1, 12);

  auto events = std::make_unique<UdevBoardEvents>();
  ASSERT_TRUE(events->Listening());
  ControllerChangeMonitor monitor(std::move(events));
  changetest::ExpectOneArrivalAndOneRemoval(
      monitor,
      [&] {
        // Plugged in: interface 0 comes first and counts for nothing, as does another vendor's
        // device or a change of an existing node; interface 1 makes the arrival.
        Announce(board0, "add");
        Announce(mouse1, "add");
        Announce(board1, "change");
        Announce(board1, "add");
      },
      [&] {
        // Pulled out: interface 1 going counts for nothing, interface 0 gone is the removal.
        Announce(board1, "remove");
        Announce(mouse1, "remove");
        Announce(board0, "remove");
      });
}

TEST_F(UdevBed, EventsCarryIdsInterfaceNodeAndTheSerialOnArrival) {
  const std::string board1 = AddInterface("1-4", "1FD1", "03EA", 1, 30);
  UdevBoardEvents source;
  ASSERT_TRUE(source.Listening());
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<BoardEvent> seen;
  std::thread thread([&] {
    source.Run([&](const BoardEvent& event) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(event);
      changed.notify_all();
    });
  });
  Announce(board1, "add");
  Announce(board1, "change");  // no board event
  Announce(board1, "remove");
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= 2; });
  }
  source.Interrupt();
  thread.join();
  EXPECT_EQ(seen, (std::vector<BoardEvent>{
                      {BoardEvent::Kind::kArrival, 0x1FD1, 0x03EA, 1, "SN1-4", "/dev/hidraw30"},
                      {BoardEvent::Kind::kRemoval, 0x1FD1, 0x03EA, 1, "", "/dev/hidraw30"}}));
}

TEST_F(UdevBed, SecondVendorsBoardsAreSeenToo) {
  const std::string board1 = AddInterface("3-1", "07C0", "1583", 1, 20);
  auto events = std::make_unique<UdevBoardEvents>();
  ControllerChangeMonitor monitor(std::move(events));
  changetest::ChangeRecorder recorder;
  monitor.Start(&changetest::ChangeRecorder::Callback, &recorder);
  Announce(board1, "add");
  ASSERT_TRUE(recorder.WaitFor(1));
  monitor.Stop();
  EXPECT_EQ(recorder.Events(), std::vector<int>{kDbtDeviceArrival});
}

TEST_F(UdevBed, StopEndsTheThreadWhileNothingHappens) {
  // The monitor waits without a time-out; only its stop event can end the wait.
  ControllerChangeMonitor monitor(std::make_unique<UdevBoardEvents>());
  changetest::ChangeRecorder recorder;
  monitor.Start(&changetest::ChangeRecorder::Callback, &recorder);
  EXPECT_EQ(monitor.Stop(), 0);
  EXPECT_TRUE(recorder.Events().empty());
}

}  // namespace
}  // namespace qo::platform
