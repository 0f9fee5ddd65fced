// The Windows HID layer, run under Wine or on Windows: error numbers from the system's, enumeration
// of whatever HID interfaces the machine has (under Wine a few virtual ones that are not boards),
// and the overlapped reads and writes on one of them.
#include "platform/win32/hid_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "controller/device_table.h"
#include "controller/ondrix_controllers.h"

namespace qo::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(HidWin32Errors, SystemErrorsBecomeTheLayersOwn) {
  const struct {
    DWORD win32;
    int expected;
  } cases[] = {
      {ERROR_SUCCESS, kErrorSuccess},
      {ERROR_FILE_NOT_FOUND, kErrorDeviceGone},
      {ERROR_PATH_NOT_FOUND, kErrorDeviceGone},
      {ERROR_DEV_NOT_EXIST, kErrorDeviceGone},
      {ERROR_DEVICE_NOT_CONNECTED, kErrorDeviceGone},
      {ERROR_DEVICE_REMOVED, kErrorDeviceGone},
      {ERROR_BAD_COMMAND, kErrorDeviceGone},
      {ERROR_ACCESS_DENIED, kErrorAccessDenied},
      {ERROR_SHARING_VIOLATION, kErrorAccessDenied},
      {ERROR_INVALID_PARAMETER, kErrorInvalidParameter},
      {ERROR_INVALID_USER_BUFFER, kErrorInvalidParameter},
      {ERROR_OPERATION_ABORTED, kErrorOperationAborted},
      {ERROR_SEM_TIMEOUT, kErrorTimeout},
      {ERROR_TIMEOUT, kErrorTimeout},
      {ERROR_NOT_ENOUGH_MEMORY, kErrorGenFailure},
      {ERROR_GEN_FAILURE, kErrorGenFailure},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HidErrorFromWin32(c.win32), c.expected) << c.win32;
}

// Windows counts the whole report written, id byte included; Wine leaves the id byte of a numbered
// report out of its count. Anything else is a report that did not go out whole.
TEST(HidWin32Errors, WriteCountsOfAWholeReport) {
  const struct {
    std::uint8_t id;
    unsigned long written;
    std::uint16_t length;
    bool whole;
  } cases[] = {
      {0x01, 8, 8, true},  {0x01, 7, 8, true},  {0x01, 6, 8, false}, {0x01, 0, 8, false},
      {0x01, 9, 8, false}, {0x00, 5, 5, true},  {0x00, 4, 5, false}, {0x00, 0, 5, false},
      {0x07, 1, 1, true},  {0x07, 0, 1, false}, {0xFF, 4, 5, true},  {0x00, 7, 8, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WriteTookWholeReport(c.id, c.written, c.length), c.whole)
        << "id " << int(c.id) << ", " << c.written << " of " << c.length;
}

// The libraries load, every interface of the machine is described, none of them is a board, and
// the board registry over this platform finds no board without failing.
TEST(HidWin32Platform, EnumerationFindsNoBoardWithoutFailing) {
  Win32HidPlatform hid;
  ASSERT_TRUE(hid.Loaded()) << "hid.dll, setupapi.dll or cfgmgr32.dll lacks a function";
  std::vector<HidInterfaceInfo> interfaces;
  ASSERT_EQ(hid.Enumerate(interfaces), kErrorSuccess);
  for (const HidInterfaceInfo& info : interfaces) {
    EXPECT_FALSE(info.path.empty());
    EXPECT_FALSE(info.deviceInstance.empty()) << info.path;
    // Every interface is keyed by the device it belongs to, or else by its own names.
    EXPECT_FALSE(info.parentId.empty()) << info.path;
    EXPECT_FALSE(IsOndrixBoard(info.vendorId, info.productId)) << info.path;
    EXPECT_GT(info.inputReportLength + info.outputReportLength, 0) << info.path;
    std::printf(
        "interface %s (%s): %04X:%04X, reports in %u out %u, board key %s, serial %zu units\n",
        info.path.c_str(), info.deviceInstance.c_str(), info.vendorId, info.productId,
        info.inputReportLength, info.outputReportLength, info.parentId.c_str(), info.serial.size());
  }
  DeviceTable table(hid);
  EXPECT_EQ(table.OpenDeviceTable(), nullptr);
  EXPECT_EQ(table.GetDeviceCount(), 0);
  table.CloseDeviceTable();
  COndrixControllers registry(hid);
  EXPECT_FALSE(registry.OpenControllers());
  EXPECT_FALSE(registry.IsOpen());
}

TEST(HidWin32Platform, PathThatIsNotThereIsAGoneDevice) {
  Win32HidPlatform hid;
  int error = kErrorSuccess;
  EXPECT_FALSE(hid.Open(
      R"(\\?\HID#VID_1FD1&PID_03EA&MI_00#0&0&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030})", &error));
  EXPECT_EQ(error, kErrorDeviceGone);
}

// The first interface that opens for reading and writing and sends nothing by itself (a virtual
// device under Wine has nobody pressing keys); null when there is none.
std::unique_ptr<HidDevice> OpenQuietInterface(Win32HidPlatform& hid) {
  std::vector<HidInterfaceInfo> interfaces;
  hid.Enumerate(interfaces);
  for (const HidInterfaceInfo& info : interfaces) {
    if (info.inputReportLength == 0)
      continue;
    auto device = hid.Open(info.path, nullptr);
    if (!device)
      continue;
    std::vector<std::uint8_t> buffer(device->InputReportLength());
    if (device->Read(buffer, 0).error == kErrorTimeout)
      return device;
  }
  return nullptr;
}

TEST(HidWin32Device, ReadsRunOutOfTimeAndAreCancelled) {
  Win32HidPlatform hid;
  auto device = OpenQuietInterface(hid);
  if (!device)
    GTEST_SKIP() << "no HID interface on this machine opens for reading without traffic";
  std::vector<std::uint8_t> buffer(device->InputReportLength());
  EXPECT_EQ(device->Read({}, 0).error, kErrorInvalidParameter);

  const Clock::time_point start = Clock::now();
  const HidIoResult timedOut = device->Read(buffer, 50);
  EXPECT_EQ(timedOut.error, kErrorTimeout);
  EXPECT_EQ(timedOut.bytes, 0u);
  EXPECT_GE(Clock::now() - start, 45ms);

  // A read waiting without limit ends when another thread cancels, and so does every later one.
  HidIoResult pending;
  std::thread reader([&] { pending = device->Read(buffer, kInfiniteTimeout); });
  std::this_thread::sleep_for(100ms);  // lets the read get under way; the cancel must end it
  device->CancelReads();
  reader.join();
  EXPECT_EQ(pending.error, kErrorOperationAborted);
  EXPECT_EQ(device->Read(buffer, kInfiniteTimeout).error, kErrorOperationAborted);
}

TEST(HidWin32Device, WritesRefuseWhatIsNoReport) {
  Win32HidPlatform hid;
  auto device = OpenQuietInterface(hid);
  if (!device)
    GTEST_SKIP() << "no HID interface on this machine opens for reading without traffic";
  EXPECT_EQ(device->Write({}, 100).error, kErrorInvalidParameter);
  const std::vector<std::uint8_t> tooLong(device->OutputReportLength() + 1u, 0);
  EXPECT_EQ(device->Write(tooLong, 100).error, kErrorInvalidParameter);
}

}  // namespace
}  // namespace qo::platform
