// Plugs one emulated board into the in-process HID platform: the board's two pipes become two
// fake interfaces under one USB parent, the reports the program writes go to the emulator, and
// the emulator's input reports come back on the interface of their pipe.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "controller/emulator/board_emulator.h"
#include "support/fake_hid.h"

namespace qo::platform {

// The emulator's serial number as the USB layer gives it (the serial texts are plain ASCII).
inline std::u16string ToUsbSerial(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// Adds the board's interfaces to hid and wires them to the emulator. Both objects must live
// until the board is unplugged with UnplugEmulatedBoard (or the emulator's sink is replaced).
inline FakeHidPlatform::Board PlugEmulatedBoard(FakeHidPlatform& hid, BoardEmulator& emulator,
                                                std::uint16_t vendorId = 0x1FD1,
                                                int interfaces = 2) {
  FakeHidPlatform::BoardDescription desc;
  desc.serial = ToUsbSerial(emulator.SerialNumber());
  desc.vendorId = vendorId;
  desc.productId = emulator.ProductId();
  desc.interfaces = interfaces;
  FakeHidPlatform::Board board =
      hid.AddBoard(desc, [&emulator](int pipe, std::span<const std::uint8_t> report) {
        return emulator.HandleOutputReport(pipe, report);
      });
  emulator.SetInputReportSink([&hid, board](int pipe, std::vector<std::uint8_t> report) {
    if (pipe == 0 || pipe == 1)
      hid.InjectInput(board.paths[pipe], report);
  });
  return board;
}

// Pulls the board out: its interfaces leave the platform (open devices see the device gone)
// and the emulator stops answering.
inline void UnplugEmulatedBoard(FakeHidPlatform& hid, BoardEmulator& emulator,
                                const FakeHidPlatform::Board& board) {
  emulator.Unplug();
  emulator.SetInputReportSink(nullptr);
  hid.RemoveBoard(board);
}

}  // namespace qo::platform
