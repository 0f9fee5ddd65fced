// One emulated board plugged into the fake HID platform, reached through the device table.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "controller/device_table.h"
#include "controller/emulator/board_emulator.h"
#include "support/fake_hid_emulator.h"

namespace qo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Follows one board through its life: found and opened, written to on both pipes, read on pipe 1,
// then pulled out. Writes are checked by what the emulator holds afterwards and by what it
// answers, and the last steps pin the errors a handle gives once its board is gone.
TEST(EmulatedBoard, AnswersThroughTheDeviceTableUntilUnplugged) {
  platform::FakeHidPlatform hid;
  BoardEmulator::Options options;
  options.productId = 1002;
  options.serialNumber = "0000082E";
  BoardEmulator emulator(options);
  auto board = platform::PlugEmulatedBoard(hid, emulator);

  DeviceTable table(hid);
  DeviceHandle handle = table.OpenDeviceTable();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(table.GetDeviceProductId(handle), 1002u);
  char16_t serial[9] = {};
  EXPECT_TRUE(table.GetDeviceSerial(handle, serial));
  EXPECT_EQ(std::u16string(serial), u"0000082E");

  // Pipe 0 carries the four dataline ports.
  const Bytes ports = {0x00, 0x12, 0x34, 0x56, 0x78};
  // The leading 0x00 is not port data: ports 0 to 3 take bytes 1 to 4.
  EXPECT_EQ(table.WritePipe(handle, 0, ports.data(), 5).bytes, 5);
  EXPECT_EQ(emulator.DatalinePorts(), (std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));

  // The port read-back request on pipe 1 is answered on pipe 1.
  const Bytes request = {0xFF, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(table.WritePipe(handle, 1, request.data(), 8).bytes, 8);
  Bytes answer(8);
  // With a limit on the wait, a missing answer fails the test instead of hanging it.
  ASSERT_TRUE(table.SetReadTimeout(handle, 10000));
  ASSERT_EQ(table.ReadPipe(handle, 1, answer.data(), 8).bytes, 8);
  EXPECT_EQ(answer, (Bytes{0xFF, 0x12, 0x34, 0x56, 0x78, 0, 0, 0}));

  platform::UnplugEmulatedBoard(hid, emulator, board);
  EXPECT_EQ(table.WritePipe(handle, 1, request.data(), 8), (PipeResult{0, 55}));
  // The read ends with 1460, as a timed-out read does, so IsDeviceRemoved is what tells the two
  // apart.
  EXPECT_EQ(table.ReadPipe(handle, 1, answer.data(), 8), (PipeResult{0, 1460}));
  EXPECT_TRUE(table.IsDeviceRemoved(handle));
  table.CloseDeviceTable();
  EXPECT_EQ(table.OpenDeviceTable(), nullptr);
}

}  // namespace
}  // namespace qo
