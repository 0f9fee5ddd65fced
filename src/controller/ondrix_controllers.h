// The registry of the boards attached to the machine. Opening it finds every board on the HID
// platform and loads each one on a thread of its own: the board is opened in the device table, a
// board object is made for it and its memory is read for its board type and capability record.
// A board that answers slowly or not at all costs only its own load; the owner takes each board
// as its load ends. Closing the registry deletes them all.
//
// The registry's operations are called by one thread at a time (the owner's loop thread); only
// the loads run elsewhere.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
  // Called each time the load of a board ends, whether its memory could be read or not, on the
  // thread that ends it (a board's own load thread, or the owner's own in OpenControllers and
  // LoadArrivals). The owner hands it to its own thread and takes the boards there with
  // TakeLoadedControllers.
  using LoadNews = std::function<void()>;

  virtual ~IBoardRegistry() = default;
  // Set before the registry is first opened.
  virtual void SetLoadNews(LoadNews news) { (void)news; }
  // Starts the loads of every board attached now and returns without waiting for them. True when
  // open (also when it already was); false when no board is attached or the platform cannot list
  // its devices, and the registry stays closed.
  virtual bool OpenControllers() = 0;
  virtual bool IsOpen() const = 0;
  // True while the load of some board has not ended.
  virtual bool IsLoading() const { return false; }
  // The boards whose load has ended since the last call and whose board type is one of `types`
  // (four hex digits each, e.g. "3318", either case), by serial number; a later board with the
  // same serial number replaces an earlier one. Each board is given out once at most; a board
  // whose memory could not be read has no type and is never given out.
  virtual ControllerMap TakeLoadedControllers(const std::vector<std::string>& types) = 0;
  // Brings an open registry up to the boards attached now, leaving the boards given out as they
  // are: each board attached since is loaded by itself, and boards gone that were never given out
  // are closed. False, and nothing changed, when a board that was given out has gone (only a new
  // load takes it from its owner) or the registry is closed.
  virtual bool LoadArrivals() { return false; }
  // Ends every load still running without waiting for it; the boards loaded already stay.
  virtual void CancelLoads() {}
  // Ends the loads still running, then closes and deletes every board; pointers handed out
  // before are dangling afterwards.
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
  ControllerMap TakeLoadedControllers(const std::vector<std::string>&) override { return {}; }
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

  void SetLoadNews(LoadNews news) override;
  bool OpenControllers() override;
  bool IsOpen() const override { return open_; }
  bool IsLoading() const override;
  ControllerMap TakeLoadedControllers(const std::vector<std::string>& types) override;
  bool LoadArrivals() override;
  void CancelLoads() override;
  void CloseControllers() override;
  bool IsUpToDate() override;
  // Boards loaded from now on report there.
  void SetBoardStatusSink(BoardStatusSink sink) override { status_ = std::move(sink); }
  // How long a load waits while another program of the family reads its board's memory (see
  // COndrixController::SetBoardLockWait); for loads started from now on. A board whose load
  // did not get the lock in time has no type, is never given out, and is loaded again by the
  // next LoadArrivals.
  void SetBoardLockWait(std::chrono::milliseconds limit) { boardLockWait_ = limit; }

  // Among the boards whose load has ended, those whose board type is one of `types`, whether
  // given out or not; no board is asked anything.
  ControllerMap FindControllersByBoardTypes(const std::vector<std::string>& types);
  // The same for one board type, as its two bytes.
  ControllerMap FindControllersByBoardType(int high, int low);
  // Waits until no load runs, for tests and tools.
  void WaitForLoads();

  // Every board that gets a board object, by key, from the moment the registry is open.
  std::vector<std::string> Keys() const;
  // The boards with a number: at most DeviceTable::kMaxNumberedDevices get a board object;
  // further boards are opened and left alone.
  int BoardCount() const;

 private:
  struct BoardLoad;
  // What the boards attached now are, against the boards held.
  struct Difference;

  // A load for a board found, not started yet.
  BoardLoad& AddLoad(const DeviceTable::FoundBoard& board);
  // Starts the load's thread; a thread the system refuses ends the load at once, said in one
  // line.
  void StartLoad(BoardLoad& load);
  void RunLoad(BoardLoad& load);
  // Makes a running load end at once: its board is let go of in the table, so that what it
  // waits for fails at once. A load that has ended is left alone.
  void Cancel(BoardLoad& load);
  // Ends the load, waits for its thread and closes and deletes its board; what the board has
  // not taken by `flushUntil` is abandoned.
  void Drop(BoardLoad& load, std::chrono::steady_clock::time_point flushUntil);
  Difference Compare(const std::vector<DeviceTable::FoundBoard>& present);
  void Announce();
  // The loads ordered by their boards' keys, as the maps handed out are filled.
  std::vector<BoardLoad*> InKeyOrder() const;

  bool open_ = false;
  DeviceTable table_;
  mutable std::mutex mutex_;  // the state of every load
  std::condition_variable loadEnded_;
  LoadNews news_;
  BoardStatusSink status_;
  std::chrono::milliseconds boardLockWait_ = COndrixController::kBoardLockWait;
  std::vector<std::unique_ptr<BoardLoad>> loads_;  // in the order the boards were found
};

}  // namespace qo
