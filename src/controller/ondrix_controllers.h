// The registry of the boards attached to the machine. Opening it finds every board on the HID
// platform, opens it in the device table and makes one board object for each; closing it deletes
// them all. The main window opens it afresh after every board change, so the set of boards is
// always rebuilt from scratch.
//
// Not locked: the owner makes sure that no two of its operations run at the same time.
#pragma once

#include <chrono>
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

// The key of a board in the registry: its product id as four upper-case hex digits, "-" and its
// serial number ("03EA-0000082E").
std::string ControllerKey(std::uint32_t productId, const std::string& serial);

// A board type text's two bytes: the first two characters are the high byte, the next two the
// low byte, each read as hex the way strtol reads it ("001a" gives 0x00, 0x1A).
void ParseBoardTypeText(std::string_view text, int& high, int& low);

// The registry as its owner sees it.
class IBoardRegistry {
 public:
  virtual ~IBoardRegistry() = default;
  virtual bool OpenControllers() = 0;
  virtual bool IsOpen() const = 0;
  // Board types as four hex digits, e.g. "3318".
  virtual ControllerMap FindControllersByBoardTypes(const std::vector<std::string>& types) = 0;
  // Closes and deletes every board; pointers handed out before are dangling afterwards.
  virtual void CloseControllers() = 0;
  // Open, and holding exactly the boards attached now, so that a reload would change nothing.
  // A registry that cannot tell says false.
  virtual bool IsUpToDate() { return false; }
  // Where the boards' status lines go (a board not answering, answering again); they are
  // said on the boards' own threads.
  virtual void SetBoardStatusSink(BoardStatusSink sink) { (void)sink; }
};

// A registry where no board is ever found.
class NoBoardRegistry final : public IBoardRegistry {
 public:
  bool OpenControllers() override { return false; }
  bool IsOpen() const override { return false; }
  ControllerMap FindControllersByBoardTypes(const std::vector<std::string>&) override { return {}; }
  void CloseControllers() override {}
};

class COndrixControllers final : public IBoardRegistry {
 public:
  // Longest time closing waits for the boards to take their last reports.
  static constexpr std::chrono::milliseconds kReleaseTime{100};

  // `hid` outlives the registry.
  explicit COndrixControllers(platform::HidPlatform& hid);
  ~COndrixControllers() override;
  COndrixControllers(const COndrixControllers&) = delete;
  COndrixControllers& operator=(const COndrixControllers&) = delete;

  // Opens every board found. True when open (also when it already was); false when no board
  // could be opened, and the registry stays closed.
  bool OpenControllers() override;
  // The boards whose board type is one of `types` (four hex digits each, either case); a later
  // board with the same serial number replaces an earlier one.
  ControllerMap FindControllersByBoardTypes(const std::vector<std::string>& types) override;
  // The boards whose memory 1 names the type high, low. A board whose memory cannot be read has
  // no type and is never found.
  ControllerMap FindControllersByBoardType(int high, int low);
  // Closes and deletes every board; pointers handed out before are dangling afterwards.
  void CloseControllers() override;
  bool IsOpen() const override { return open_; }
  // Open, and the boards it holds are exactly those attached now: a reload would change nothing.
  bool IsUpToDate() override { return open_ && table_.IsUpToDate(); }
  // Boards opened from now on report there.
  void SetBoardStatusSink(BoardStatusSink sink) override { status_ = std::move(sink); }

  // Every open board by key, for tests and diagnostics.
  std::vector<std::string> Keys() const;
  int BoardCount() const { return boardCount_; }

 private:
  bool open_ = false;
  DeviceTable table_;
  std::map<std::string, std::unique_ptr<COndrixController>> controllers_;
  DeviceHandle deviceTable_ = nullptr;
  int boardCount_ = 0;
  BoardStatusSink status_;
};

}  // namespace qo
