// The registry of the boards attached to the machine. Opening it finds every board on the HID
// platform, opens it in the device table and makes one board object for each; closing it deletes
// them all. The main window opens it afresh after every board change, so the set of boards is
// always rebuilt from scratch.
//
// Not locked: the owner makes sure that no two of its operations run at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controller/device_table.h"
#include "controller/ondrix_controller.h"
#include "platform/hid.h"

namespace qo {

// Boards by serial number, ordered byte-wise; the registry keeps ownership.
using ControllersBySerial = std::map<std::string, COndrixController*>;

// The key of a board in the registry: its product id as four upper-case hex digits, "-" and its
// serial number ("03EA-0000082E").
std::string ControllerKey(std::uint32_t productId, const std::string& serial);

// A board type text's two bytes: the first two characters are the high byte, the next two the
// low byte, each read as hex the way strtol reads it ("001a" gives 0x00, 0x1A).
void ParseBoardTypeText(std::string_view text, int& high, int& low);

class COndrixControllers {
 public:
  explicit COndrixControllers(platform::HidPlatform& hid);
  virtual ~COndrixControllers();
  COndrixControllers(const COndrixControllers&) = delete;
  COndrixControllers& operator=(const COndrixControllers&) = delete;

  // Opens every board found. True when open (also when it already was); false when no board
  // could be opened, and the registry stays closed.
  bool OpenControllers();
  // The boards whose board type is one of `types` (four hex digits each, either case); a later
  // board with the same serial number replaces an earlier one.
  ControllersBySerial FindControllersByBoardTypes(const std::vector<std::string>& types);
  // The boards whose memory 1 names the type high, low. A board whose memory cannot be read has
  // no type and is never found.
  ControllersBySerial FindControllersByBoardType(int high, int low);
  // Closes and deletes every board; pointers handed out before are dangling afterwards.
  void CloseControllers();
  bool IsOpen() const { return open_; }
  // Open, and the boards it holds are exactly those attached now: a reload would change nothing.
  bool IsUpToDate() { return open_ && table_.IsUpToDate(); }

  // Every open board by key, for tests and diagnostics.
  std::vector<std::string> Keys() const;
  int BoardCount() const { return boardCount_; }

 private:
  bool open_ = false;
  DeviceTable table_;
  std::map<std::string, std::unique_ptr<COndrixController>> controllers_;
  DeviceHandle deviceTable_ = nullptr;
  int boardCount_ = 0;
};

}  // namespace qo
