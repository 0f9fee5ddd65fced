#include "controller/ondrix_controllers.h"

#include "logging/controller_log.h"
#include "platform/named_objects.h"
#include "platform/system.h"
#include "platform/thread_start.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

namespace qo {

std::string ControllerKey(std::uint32_t productId, const std::string& serial) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%.04X-", productId);
  return prefix + serial;
}

void ParseBoardTypeText(std::string_view text, int& high, int& low) {
  // Each byte is read from its own two characters, so "0x" in front of a type does not shift
  // the bytes: reading stops where strtol stops.
  auto readByte = [&](std::size_t offset) {
    if (offset >= text.size())
      return 0;
    const std::string part(text.substr(offset, 2));
    return static_cast<int>(std::strtol(part.c_str(), nullptr, 16));
  };
  high = readByte(0);
  low = readByte(2);
}

namespace {

std::set<int> BoardTypesOf(const std::vector<std::string>& texts) {
  std::set<int> types;
  for (const std::string& text : texts) {
    int high = 0;
    int low = 0;
    ParseBoardTypeText(text, high, low);
    types.insert(high * 256 + low);
  }
  return types;
}

bool SamePaths(const DeviceTable::FoundBoard& a, const DeviceTable::FoundBoard& b) {
  return a.pipes[0].path == b.pipes[0].path && a.pipes[1].path == b.pipes[1].path;
}

}  // namespace

// One board's load and, once it has ended, the board. The loader thread writes the board's
// fields before it sets `ended` under the registry's mutex; other threads read them only after
// they saw `ended` there.
struct COndrixControllers::BoardLoad {
  DeviceTable::FoundBoard found;
  std::string key;
  // Among the numbered boards: it counts in BoardCount.
  bool numbered = false;
  // Where its board object's status lines go.
  BoardStatusSink status;
  std::chrono::milliseconds boardLockWait{COndrixController::kBoardLockWait};
  // Set when the load is cancelled: ends the wait for another program's memory lock at once.
  platform::LocalEvent stop{true};
  std::thread thread;

  // Guarded by the registry's mutex.
  // Gets a board object: numbered, and no later board took its key.
  bool wanted = false;
  bool ended = false;
  bool cancelled = false;
  bool taken = false;  // seen by TakeLoadedControllers
  bool given = false;  // handed out by it
  DeviceHandle handle = nullptr;

  // The loader's result, valid once `ended` is set.
  std::unique_ptr<COndrixController> controller;
  std::string serial;
  int boardType = -1;  // -1: the memory could not be read
  // Another program held the board's memory lock too long: the next LoadArrivals loads it anew.
  bool retry = false;
};

struct COndrixControllers::Difference {
  std::vector<const DeviceTable::FoundBoard*> arrived;
  std::vector<BoardLoad*> gone;
  bool givenGone = false;
  bool Empty() const { return arrived.empty() && gone.empty(); }
};

COndrixControllers::COndrixControllers(platform::HidPlatform& hid)
    : table_(hid, &ReportControllerFault) {}

COndrixControllers::~COndrixControllers() {
  if (open_)
    CloseControllers();
}

void COndrixControllers::SetLoadNews(LoadNews news) {
  std::lock_guard<std::mutex> lock(mutex_);
  news_ = std::move(news);
}

bool COndrixControllers::OpenControllers() {
  if (open_)
    return true;
  const std::vector<DeviceTable::FoundBoard> present = table_.FindBoards();
  if (present.empty())
    return false;
  open_ = true;
  std::vector<BoardLoad*> added;
  for (const DeviceTable::FoundBoard& board : present)
    added.push_back(&AddLoad(board));
  for (BoardLoad* load : added)
    StartLoad(*load);
  return true;
}

COndrixControllers::BoardLoad& COndrixControllers::AddLoad(const DeviceTable::FoundBoard& board) {
  auto load = std::make_unique<BoardLoad>();
  load->found = board;
  load->key = ControllerKey(board.ProductId(), board.SerialText());
  load->numbered = BoardCount() < DeviceTable::kMaxNumberedDevices;
  load->status = status_;
  load->boardLockWait = boardLockWait_;
  std::lock_guard<std::mutex> lock(mutex_);
  load->wanted = load->numbered;
  if (load->wanted) {
    // Two boards with one key (no serial number, same product id): the later one takes the
    // place, unless the earlier one has been given out already, which keeps it until the boards
    // are loaded afresh.
    for (auto& other : loads_) {
      if (!other->wanted || other->key != load->key)
        continue;
      if (other->given)
        load->wanted = false;
      else
        other->wanted = false;
    }
  }
  loads_.push_back(std::move(load));
  return *loads_.back();
}

void COndrixControllers::StartLoad(BoardLoad& load) {
  const std::string serial = load.found.SerialText();
  if (platform::StartThread(
          load.thread, "the loader of board " + (serial.empty() ? std::string("-") : serial),
          "the board is not used until it is plugged in again", [this, &load] { RunLoad(load); }))
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    load.ended = true;
  }
  loadEnded_.notify_all();
  Announce();
}

void COndrixControllers::RunLoad(BoardLoad& load) {
  bool cancelled = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled = load.cancelled;
  }
  DeviceHandle handle = cancelled ? nullptr : table_.OpenBoard(load.found);
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    load.handle = handle;
    cancelled = load.cancelled;
    wanted = load.wanted;
  }
  // A cancel that came while the board was being opened found no handle to let go of. The
  // handle is closed only once the load has ended (Drop), so that it cannot come to name
  // another board while this thread still uses it.
  if (cancelled && handle != nullptr)
    table_.AbandonDevice(handle);

  std::unique_ptr<COndrixController> controller;
  std::string serial;
  int boardType = -1;
  bool retry = false;
  if (!cancelled && handle != nullptr && wanted) {
    controller = std::make_unique<COndrixController>();
    controller->AttachDevice(&table_, handle, load.status);
    if (controller->IsWriterRunning()) {
      serial = controller->GetSerialNumber(false);
      controller->SetBoardLockWait(load.boardLockWait, &load.stop);
      int high = -1;
      int low = -1;
      if (controller->GetBoardTypePair(&high, &low, 1, false))
        boardType = high * 256 + low;
      retry = controller->BoardLockRefused();
    } else {
      // Nothing the modules ask of it would reach the board; the refused start was said.
      controller->Close();
      controller.reset();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    load.controller = std::move(controller);
    load.serial = std::move(serial);
    load.boardType = boardType;
    load.retry = retry;
    load.ended = true;
  }
  loadEnded_.notify_all();
  Announce();
}

void COndrixControllers::Announce() {
  LoadNews news;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    news = news_;
  }
  if (news)
    news();
}

bool COndrixControllers::IsLoading() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(loads_.begin(), loads_.end(),
                     [](const std::unique_ptr<BoardLoad>& load) { return !load->ended; });
}

void COndrixControllers::WaitForLoads() {
  std::unique_lock<std::mutex> lock(mutex_);
  loadEnded_.wait(lock, [this] {
    return std::all_of(loads_.begin(), loads_.end(),
                       [](const std::unique_ptr<BoardLoad>& load) { return load->ended; });
  });
}

std::vector<COndrixControllers::BoardLoad*> COndrixControllers::InKeyOrder() const {
  std::vector<BoardLoad*> loads;
  for (const auto& load : loads_)
    loads.push_back(load.get());
  std::stable_sort(loads.begin(), loads.end(),
                   [](const BoardLoad* a, const BoardLoad* b) { return a->key < b->key; });
  return loads;
}

ControllerMap COndrixControllers::TakeLoadedControllers(const std::vector<std::string>& types) {
  const std::set<int> wanted = BoardTypesOf(types);
  ControllerMap found;
  std::lock_guard<std::mutex> lock(mutex_);
  // In key order: of two boards without serial numbers, the one later in key order stays.
  for (BoardLoad* load : InKeyOrder()) {
    if (!load->ended || load->taken)
      continue;
    load->taken = true;
    if (load->cancelled || !load->wanted || !load->controller || !wanted.contains(load->boardType))
      continue;
    load->given = true;
    found[load->serial] = load->controller.get();
  }
  return found;
}

ControllerMap COndrixControllers::FindControllersByBoardTypes(
    const std::vector<std::string>& types) {
  ControllerMap found;
  for (const std::string& type : types) {
    int high = 0;
    int low = 0;
    ParseBoardTypeText(type, high, low);
    for (const auto& [serial, controller] : FindControllersByBoardType(high, low))
      found[serial] = controller;
  }
  return found;
}

ControllerMap COndrixControllers::FindControllersByBoardType(int high, int low) {
  ControllerMap found;
  std::lock_guard<std::mutex> lock(mutex_);
  for (BoardLoad* load : InKeyOrder()) {
    if (load->ended && !load->cancelled && load->wanted && load->controller &&
        load->boardType == high * 256 + low)
      found[load->serial] = load->controller.get();
  }
  return found;
}

void COndrixControllers::Cancel(BoardLoad& load) {
  DeviceHandle handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (load.ended)
      return;
    load.cancelled = true;
    handle = load.handle;
  }
  load.stop.Set();
  if (handle != nullptr)
    table_.AbandonDevice(handle);
}

void COndrixControllers::CancelLoads() {
  for (auto& load : loads_)
    Cancel(*load);
}

void COndrixControllers::Drop(BoardLoad& load, std::chrono::steady_clock::time_point flushUntil) {
  Cancel(load);
  if (load.thread.joinable())
    load.thread.join();
  if (load.controller) {
    load.controller->Close(flushUntil);
    load.controller.reset();
  }
  table_.CloseBoard(load.handle);
}

COndrixControllers::Difference COndrixControllers::Compare(
    const std::vector<DeviceTable::FoundBoard>& present) {
  Difference difference;
  for (auto& load : loads_) {
    bool ended = false;
    bool given = false;
    bool retry = false;
    DeviceHandle handle = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended = load->ended;
      given = load->given;
      retry = load->retry;
      handle = load->handle;
    }
    const bool listed = std::any_of(present.begin(), present.end(), [&](const auto& board) {
      return SamePaths(board, load->found);
    });
    // A board that could not be opened (or whose memory another program kept to itself) is
    // tried again; one that was pulled out (or stopped taking reports) is gone even when its
    // interfaces came back under the same names.
    const bool failedOpen = ended && (handle == nullptr || retry);
    const bool removed = handle != nullptr && table_.IsDeviceRemoved(handle);
    if (listed && !failedOpen && !removed)
      continue;
    difference.gone.push_back(load.get());
    difference.givenGone = difference.givenGone || given;
  }
  for (const DeviceTable::FoundBoard& board : present) {
    const bool held = std::any_of(loads_.begin(), loads_.end(), [&](const auto& load) {
      return SamePaths(board, load->found) &&
             std::find(difference.gone.begin(), difference.gone.end(), load.get()) ==
                 difference.gone.end();
    });
    if (!held)
      difference.arrived.push_back(&board);
  }
  return difference;
}

bool COndrixControllers::IsUpToDate() {
  if (!open_)
    return false;
  const std::vector<DeviceTable::FoundBoard> present = table_.FindBoards();
  if (GetLastDeviceError() != platform::kErrorSuccess)
    return false;
  return Compare(present).Empty();
}

bool COndrixControllers::LoadArrivals() {
  if (!open_)
    return false;
  const std::vector<DeviceTable::FoundBoard> present = table_.FindBoards();
  if (GetLastDeviceError() != platform::kErrorSuccess)
    return false;
  const Difference difference = Compare(present);
  if (difference.givenGone)
    return false;
  for (BoardLoad* load : difference.gone) {
    // Never given out: nothing shows on it that it would have to take first.
    Drop(*load, std::chrono::steady_clock::now());
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(loads_, [load](const std::unique_ptr<BoardLoad>& l) { return l.get() == load; });
  }
  std::vector<BoardLoad*> added;
  for (const DeviceTable::FoundBoard* board : difference.arrived)
    added.push_back(&AddLoad(*board));
  for (BoardLoad* load : added)
    StartLoad(*load);
  return true;
}

void COndrixControllers::CloseControllers() {
  // Every running load is told to end first, so that they all wind down at once; and one wait
  // for all boards together: boards that answer take their last reports in milliseconds, and
  // those that do not are abandoned when it is over, however many there are.
  CancelLoads();
  const auto flushUntil = std::chrono::steady_clock::now() + kReleaseTime;
  for (auto& load : loads_)
    Drop(*load, flushUntil);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loads_.clear();
  }
  table_.CloseDeviceTable();
  open_ = false;
}

std::vector<std::string> COndrixControllers::Keys() const {
  std::set<std::string> keys;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& load : loads_) {
    if (load->wanted)
      keys.insert(load->key);
  }
  return {keys.begin(), keys.end()};
}

int COndrixControllers::BoardCount() const {
  return static_cast<int>(
      std::count_if(loads_.begin(), loads_.end(), [](const auto& load) { return load->numbered; }));
}

}  // namespace qo
