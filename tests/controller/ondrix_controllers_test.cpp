// The board registry over the in-process HID platform, with emulated boards behind it.
#include "controller/ondrix_controllers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/emulator/board_emulator.h"
#include "ondrix_controller_fixture.h"
#include "platform/named_objects.h"
#include "platform/thread_start.h"
#include "support/event_count.h"
#include "support/fake_hid.h"
#include "support/fake_hid_emulator.h"

namespace qo {
namespace {

using testing::UniqueSerial;

struct ParseCase {
  const char* text;
  int high;
  int low;
};

TEST(BoardTypeText, ReadsTwoHexCharactersPerByte) {
  const ParseCase cases[] = {
      {"3318", 0x33, 0x18},   {"001a", 0x00, 0x1A}, {"001A", 0x00, 0x1A},
      {"aBcD", 0xAB, 0xCD},   {"33", 0x33, 0x00},   {"", 0x00, 0x00},
      {"0x3318", 0x00, 0x33}, {"3g18", 0x03, 0x18}, {"331", 0x33, 0x01},
  };
  for (const ParseCase& c : cases) {
    int high = -1;
    int low = -1;
    ParseBoardTypeText(c.text, high, low);
    EXPECT_EQ(high, c.high) << c.text;
    EXPECT_EQ(low, c.low) << c.text;
  }
}

TEST(BoardTypeText, KeyIsProductIdAndSerial) {
  EXPECT_EQ(ControllerKey(1002, "0000082E"), "03EA-0000082E");
  EXPECT_EQ(ControllerKey(5507, "AB"), "1583-AB");
  EXPECT_EQ(ControllerKey(1000, ""), "03E8-");
}

class RegistryTest : public ::testing::Test {
 protected:
  // Plugs in an emulated board; its serial number is unique unless `serial` says otherwise
  // ("" for none).
  BoardEmulator& Plug(int boardType, std::uint16_t productId = 1000, const char* serial = nullptr,
                      int interfaces = 2) {
    BoardEmulator::Options options;
    options.boardType = boardType;
    options.productId = productId;
    options.serialNumber = serial ? serial : UniqueSerial();
    boards_.push_back(std::make_unique<Board>(options));
    Board& board = *boards_.back();
    board.plugged = platform::PlugEmulatedBoard(hid_, board.emulator, 0x1FD1, interfaces);
    return board.emulator;
  }
  void Unplug(const BoardEmulator& emulator) {
    for (auto& board : boards_) {
      if (&board->emulator == &emulator)
        platform::UnplugEmulatedBoard(hid_, board->emulator, board->plugged);
    }
  }

  // Opens the registry and waits until every board's load has ended.
  bool OpenAndLoad() {
    if (!registry_.OpenControllers())
      return false;
    registry_.WaitForLoads();
    return true;
  }

  static std::vector<std::string> SerialsOf(const ControllerMap& found) {
    std::vector<std::string> serials;
    for (const auto& entry : found)
      serials.push_back(entry.first);
    return serials;
  }

  struct Board {
    explicit Board(const BoardEmulator::Options& options) : emulator(options) {}
    BoardEmulator emulator;
    platform::FakeHidPlatform::Board plugged;
  };

  platform::FakeHidPlatform hid_;
  std::vector<std::unique_ptr<Board>> boards_;
  // Last, so it closes its boards before the emulators go.
  COndrixControllers registry_{hid_};
};

TEST_F(RegistryTest, StaysClosedWithoutBoards) {
  EXPECT_FALSE(registry_.OpenControllers());
  EXPECT_FALSE(registry_.IsOpen());
  EXPECT_TRUE(registry_.FindControllersByBoardTypes({"3318"}).empty());
}

TEST_F(RegistryTest, KeysBoardsByProductIdAndSerial) {
  BoardEmulator& a = Plug(0x3318, 1002);
  BoardEmulator& b = Plug(0x3305, 5507);
  ASSERT_TRUE(registry_.OpenControllers());
  EXPECT_TRUE(registry_.IsOpen());
  EXPECT_EQ(registry_.BoardCount(), 2);
  std::vector<std::string> expected = {"03EA-" + a.SerialNumber(), "1583-" + b.SerialNumber()};
  EXPECT_EQ(registry_.Keys(), expected);
}

TEST_F(RegistryTest, OpeningTwiceChangesNothing) {
  BoardEmulator& a = Plug(0x3318);
  ASSERT_TRUE(OpenAndLoad());
  const auto first = registry_.FindControllersByBoardTypes({"3318"});
  Plug(0x3318);  // not seen until the registry is opened afresh
  EXPECT_TRUE(registry_.OpenControllers());
  const auto second = registry_.FindControllersByBoardTypes({"3318"});
  EXPECT_EQ(second, first);
  EXPECT_EQ(SerialsOf(second), std::vector<std::string>{a.SerialNumber()});
}

TEST_F(RegistryTest, FindsBoardsOfTheAskedTypesOrderedBySerial) {
  // Unique serial numbers rise in the order they are made.
  const std::string r1 = UniqueSerial(), r2 = UniqueSerial(), x1 = UniqueSerial(),
                    t1 = UniqueSerial();
  BoardEmulator& radio2 = Plug(0x3318, 1000, r2.c_str());
  BoardEmulator& radio1 = Plug(0x3318, 1000, r1.c_str());
  BoardEmulator& xpndr = Plug(0x3305, 1002, x1.c_str());
  Plug(0x3401, 1000, t1.c_str());
  ASSERT_TRUE(OpenAndLoad());

  const ControllerMap radios = registry_.FindControllersByBoardTypes({"3318"});
  EXPECT_EQ(SerialsOf(radios), (std::vector<std::string>{r1, r2}));
  EXPECT_EQ(radios.at(r1)->GetSerialNumber(false), radio1.SerialNumber());
  EXPECT_EQ(radios.at(r2)->GetSerialNumber(false), radio2.SerialNumber());

  const ControllerMap some = registry_.FindControllersByBoardTypes({"3305", "3318"});
  EXPECT_EQ(SerialsOf(some), (std::vector<std::string>{r1, r2, x1}));
  EXPECT_EQ(some.at(x1)->GetProductId(), xpndr.ProductId());

  EXPECT_TRUE(registry_.FindControllersByBoardTypes({"3402"}).empty());
  EXPECT_EQ(SerialsOf(registry_.FindControllersByBoardType(0x34, 0x01)),
            std::vector<std::string>{t1});
}

TEST_F(RegistryTest, TypeTextsInEitherCase) {
  BoardEmulator& board = Plug(0x1AB2);
  ASSERT_TRUE(OpenAndLoad());
  for (const char* text : {"1ab2", "1AB2", "1aB2"}) {
    EXPECT_EQ(SerialsOf(registry_.FindControllersByBoardTypes({text})),
              std::vector<std::string>{board.SerialNumber()})
        << text;
  }
}

TEST_F(RegistryTest, LeavesOutBoardsWithOneInterface) {
  BoardEmulator& whole = Plug(0x3318);
  Plug(0x3318, 1000, nullptr, /*interfaces=*/1);
  ASSERT_TRUE(registry_.OpenControllers());
  EXPECT_EQ(registry_.Keys(), std::vector<std::string>{"03E8-" + whole.SerialNumber()});
}

TEST_F(RegistryTest, BoardWithUnreadableMemoryHasNoType) {
  BoardEmulator& deaf = Plug(0x3318);
  BoardEmulator& good = Plug(0x3318);
  deaf.InjectI2CFaults(BoardEmulator::I2CFault::kErrorBit, 1000);
  ASSERT_TRUE(OpenAndLoad());
  EXPECT_EQ(registry_.Keys().size(), 2u);
  const ControllerMap found = registry_.FindControllersByBoardTypes({"3318"});
  EXPECT_EQ(SerialsOf(found), std::vector<std::string>{good.SerialNumber()});
  EXPECT_EQ(found.count(deaf.SerialNumber()), 0u);
}

TEST_F(RegistryTest, BoardsWithoutSerialNumbers) {
  // Different product ids give different keys; in a type query both have the empty serial
  // number, and the board later in key order stays.
  Plug(0x3318, 1002, "");
  Plug(0x3318, 5507, "");
  ASSERT_TRUE(OpenAndLoad());
  EXPECT_EQ(registry_.Keys(), (std::vector<std::string>{"03EA-", "1583-"}));
  const ControllerMap found = registry_.FindControllersByBoardTypes({"3318"});
  ASSERT_EQ(SerialsOf(found), std::vector<std::string>{""});
  EXPECT_EQ(found.at("")->GetProductId(), 5507u);
}

TEST_F(RegistryTest, SameKeyTwiceKeepsOneBoard) {
  Plug(0x3305, 1002, "");
  Plug(0x3305, 1002, "");
  ASSERT_TRUE(OpenAndLoad());
  EXPECT_EQ(registry_.BoardCount(), 2);
  EXPECT_EQ(registry_.Keys(), std::vector<std::string>{"03EA-"});
  EXPECT_EQ(registry_.FindControllersByBoardTypes({"3305"}).size(), 1u);
}

TEST_F(RegistryTest, OnlyTheFirst32BoardsBecomeControllers) {
  for (int i = 0; i < 33; ++i)
    Plug(0x3318);
  ASSERT_TRUE(OpenAndLoad());
  EXPECT_EQ(registry_.BoardCount(), DeviceTable::kMaxNumberedDevices);
  EXPECT_EQ(registry_.Keys().size(), 32u);
  int open = 0;
  for (auto& board : boards_)
    open += hid_.OpenCount(board->plugged.paths[1]) > 0;
  EXPECT_EQ(open, 33);  // the 33rd is open in the table, only without a number
}

TEST_F(RegistryTest, ClosingDropsEveryBoardAndReopeningRebuilds) {
  BoardEmulator& stays = Plug(0x3318);
  BoardEmulator& leaves = Plug(0x3318);
  ASSERT_TRUE(OpenAndLoad());
  ASSERT_EQ(registry_.FindControllersByBoardTypes({"3318"}).size(), 2u);

  registry_.CloseControllers();
  EXPECT_FALSE(registry_.IsOpen());
  EXPECT_TRUE(registry_.Keys().empty());
  EXPECT_EQ(registry_.BoardCount(), 0);
  EXPECT_EQ(hid_.OpenCount(boards_[0]->plugged.paths[1]), 0);

  Unplug(leaves);
  Plug(0x3305);
  ASSERT_TRUE(OpenAndLoad());
  EXPECT_EQ(SerialsOf(registry_.FindControllersByBoardTypes({"3318"})),
            std::vector<std::string>{stays.SerialNumber()});
  EXPECT_EQ(registry_.FindControllersByBoardTypes({"3305"}).size(), 1u);
}

// Boards that hold their load where a test wants it: each one's first report waits at a gate
// until the test opens it, and after the gate the board answers as its emulator does, or not at
// all (a board that never answers).
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `count` boards wait at the gate (or have passed it).
  bool WaitForWaiting(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= count; });
  }
  int Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// What the registry's load news brings, gathered the way an owner gathers it.
class LoadNews {
 public:
  IBoardRegistry::LoadNews Sink() {
    return [this] { news_.Add(); };
  }
  // Takes what has ended, news by news, until `done` says so; false when no news came for 10 s.
  bool TakeUntil(IBoardRegistry& registry, const std::function<bool(const ControllerMap&)>& done) {
    for (;;) {
      // The count is read before taking: news that comes while we take is then not missed.
      const int seen = news_.Count();
      for (const auto& [serial, board] : registry.TakeLoadedControllers({"3318", "3305"}))
        taken_[serial] = board;
      if (done(taken_))
        return true;
      if (news_.WaitBeyond(seen, std::chrono::seconds(10)) == seen)
        return false;
    }
  }
  const ControllerMap& Taken() const { return taken_; }

 private:
  testing::EventCount news_;
  ControllerMap taken_;
};

class LoaderTest : public RegistryTest {
 protected:
  LoaderTest() { registry_.SetLoadNews(news_.Sink()); }
  // The loads end, and say so, before the gate and the news they use go.
  // A case that failed before opening the gate opens it here: a load held at the gate could
  // not end otherwise, and the case would hang instead of reporting its failure.
  void TearDown() override {
    gate_.Open();
    if (registry_.IsOpen())
      registry_.CloseControllers();
  }

  // A board of type 0x3318 whose first report waits at `gate_`; past it the board answers only
  // when `answers` is set.
  std::string PlugGated(bool answers) {
    const std::string serial = UniqueSerial();
    BoardEmulator::Options options;
    options.serialNumber = serial;
    boards_.push_back(std::make_unique<Board>(options));
    BoardEmulator& emulator = boards_.back()->emulator;
    platform::FakeHidPlatform::BoardDescription desc;
    desc.serial = platform::ToUsbSerial(serial);
    const auto passed = std::make_shared<bool>(false);
    auto plugged = hid_.AddBoard(
        desc, [this, &emulator, answers, passed](int pipe, std::span<const std::uint8_t> report) {
          if (!*passed) {
            gate_.Pass();
            *passed = true;
          }
          return answers ? emulator.HandleOutputReport(pipe, report) : true;
        });
    emulator.SetInputReportSink([this, plugged](int pipe, std::vector<std::uint8_t> report) {
      hid_.InjectInput(plugged.paths[pipe], report);
    });
    boards_.back()->plugged = plugged;
    return serial;
  }

  static bool Has(const ControllerMap& map, const std::vector<std::string>& serials) {
    for (const std::string& serial : serials) {
      if (!map.contains(serial))
        return false;
    }
    return true;
  }

  Gate gate_;
  LoadNews news_;
};

TEST_F(LoaderTest, BoardsLoadInParallelAndABoardThatHangsHoldsUpNoOther) {
  // The boards that hang come first in serial number order.
  const std::string hung1 = PlugGated(true);
  const std::string hung2 = PlugGated(false);
  const std::string radio = Plug(0x3318).SerialNumber();
  const std::string xpndr = Plug(0x3305).SerialNumber();

  ASSERT_TRUE(registry_.OpenControllers());
  // Both hanging loads are under way at the same moment: each board has its own.
  ASSERT_TRUE(gate_.WaitForWaiting(2));
  ASSERT_TRUE(news_.TakeUntil(registry_, [&](const ControllerMap& m) {
    return Has(m, {radio, xpndr});
  }));
  EXPECT_TRUE(registry_.IsLoading());
  EXPECT_EQ(news_.Taken().size(), 2u);
  EXPECT_EQ(news_.Taken().at(xpndr)->GetBoardType(1, false), 0x3305);

  // Past the gate one board answers and joins; the other fails its own load after its own
  // time-outs and is never given out.
  gate_.Open();
  ASSERT_TRUE(news_.TakeUntil(registry_, [&](const ControllerMap& m) {
    return m.contains(hung1) && !registry_.IsLoading();
  }));
  EXPECT_FALSE(news_.Taken().contains(hung2));
  EXPECT_TRUE(registry_.TakeLoadedControllers({"3318", "3305"}).empty());
  // Found, but without a type.
  EXPECT_EQ(registry_.Keys().size(), 4u);
  EXPECT_EQ(SerialsOf(registry_.FindControllersByBoardTypes({"3318"})),
            (std::vector<std::string>{hung1, radio}));
}

TEST_F(LoaderTest, BoardsThatEndTogetherAreGivenOutInSerialNumberOrder) {
  std::vector<std::string> serials;
  for (int i = 0; i < 4; ++i)
    serials.push_back(UniqueSerial());
  // Plugged in the opposite order, so the platform lists them that way.
  for (auto it = serials.rbegin(); it != serials.rend(); ++it)
    Plug(0x3318, 1000, it->c_str());
  ASSERT_TRUE(OpenAndLoad());
  EXPECT_EQ(SerialsOf(registry_.TakeLoadedControllers({"3318"})), serials);
  // Given out once.
  EXPECT_TRUE(registry_.TakeLoadedControllers({"3318"}).empty());
}

TEST_F(LoaderTest, ABoardArrivingDuringALoadIsLoadedByItself) {
  const std::string hung = PlugGated(true);
  ASSERT_TRUE(registry_.OpenControllers());
  ASSERT_TRUE(gate_.WaitForWaiting(1));
  // A board still loading counts as held.
  EXPECT_TRUE(registry_.IsUpToDate());
  const std::string late = Plug(0x3305).SerialNumber();
  EXPECT_FALSE(registry_.IsUpToDate());
  ASSERT_TRUE(registry_.LoadArrivals());
  EXPECT_TRUE(registry_.IsUpToDate());
  ASSERT_TRUE(news_.TakeUntil(registry_, [&](const ControllerMap& m) { return m.contains(late); }));
  EXPECT_TRUE(registry_.IsLoading());
  // The board still loading was left to its load: opened once, waiting once.
  EXPECT_EQ(hid_.OpenCount(boards_[0]->plugged.paths[1]), 1);
  EXPECT_EQ(gate_.Waiting(), 1);
  gate_.Open();
  ASSERT_TRUE(news_.TakeUntil(registry_, [&](const ControllerMap& m) { return m.contains(hung); }));
  EXPECT_EQ(registry_.Keys().size(), 2u);
}

TEST_F(LoaderTest, GoneBoardsAreClosedUnlessTheOwnerHoldsThem) {
  BoardEmulator& silent = Plug(0x3318);
  silent.InjectI2CFaults(BoardEmulator::I2CFault::kErrorBit, 1000);
  BoardEmulator& held = Plug(0x3305);
  ASSERT_TRUE(OpenAndLoad());
  ASSERT_EQ(SerialsOf(registry_.TakeLoadedControllers({"3318", "3305"})),
            std::vector<std::string>{held.SerialNumber()});

  // A board never given out goes quietly.
  Unplug(silent);
  ASSERT_TRUE(registry_.LoadArrivals());
  EXPECT_EQ(hid_.OpenCount(boards_[0]->plugged.paths[1]), 0);
  EXPECT_EQ(registry_.Keys(), std::vector<std::string>{"03E8-" + held.SerialNumber()});
  EXPECT_TRUE(registry_.IsUpToDate());

  // Only a load from scratch takes a board from its owner.
  Unplug(held);
  EXPECT_FALSE(registry_.IsUpToDate());
  EXPECT_FALSE(registry_.LoadArrivals());
  EXPECT_EQ(registry_.Keys(), std::vector<std::string>{"03E8-" + held.SerialNumber()});
}

TEST_F(LoaderTest, ALoadWhoseThreadTheSystemRefusesFailsAloneWithOneLine) {
  std::vector<std::string> lines;
  platform::SetThreadFailureSink([&](const std::string& line) { lines.push_back(line); });
  const std::string first = Plug(0x3318).SerialNumber();
  // Listed last, so loaded first: its load is the first thread started.
  const std::string refused = Plug(0x3305).SerialNumber();
  platform::FailNextThreadStarts(1);
  ASSERT_TRUE(registry_.OpenControllers());
  ASSERT_TRUE(news_.TakeUntil(registry_, [&](const ControllerMap& m) {
    return m.contains(first) && !registry_.IsLoading();
  }));
  platform::SetThreadFailureSink(nullptr);
  EXPECT_EQ(SerialsOf(news_.Taken()), std::vector<std::string>{first});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the loader of board " + refused + " could not be started"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("plugged in again"), std::string::npos) << lines[0];
}

// Another program of the family that reads a board's memory holds the board's memory lock. A
// load waits for it only so long: then one line names the board and the holder, the board is not
// given out, the other boards are, and the next load of arrivals tries the board again.
TEST_F(LoaderTest, ABoardWhoseMemoryLockAnotherProgramKeepsIsLeftOutAndTriedAgain) {
  std::mutex mutex;
  std::vector<std::string> lines;
  registry_.SetBoardStatusSink([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  });
  registry_.SetBoardLockWait(std::chrono::milliseconds(300));
  const std::string kept = UniqueSerial();
  const std::string free = UniqueSerial();
  Plug(0x3318, 1000, kept.c_str());
  Plug(0x3318, 1000, free.c_str());
  auto holder =
      platform::NamedMutex::Create("GlobalLock:" + kept, false, platform::OpenMode::kCreateNew);
  ASSERT_TRUE(holder);

  ASSERT_TRUE(OpenAndLoad());
  EXPECT_EQ(SerialsOf(registry_.TakeLoadedControllers({"3318"})), std::vector<std::string>{free});
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("board " + kept + ": another program has been reading its memory", 0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("GlobalLock:" + kept), std::string::npos) << lines[0];
  }
  EXPECT_FALSE(registry_.IsUpToDate());

  holder.reset();
  ASSERT_TRUE(registry_.LoadArrivals());
  registry_.WaitForLoads();
  EXPECT_EQ(SerialsOf(registry_.TakeLoadedControllers({"3318"})), std::vector<std::string>{kept});
  EXPECT_TRUE(registry_.IsUpToDate());
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(lines.size(), 1u);
}

// Closing does not wait for another program's memory lock either, however long a load would.
TEST_F(LoaderTest, ClosingDuringALoadDoesNotWaitForAnotherProgramsMemoryLock) {
  registry_.SetBoardLockWait(std::chrono::hours(1));
  const std::string kept = UniqueSerial();
  Plug(0x3318, 1000, kept.c_str());
  auto holder =
      platform::NamedMutex::Create("GlobalLock:" + kept, false, platform::OpenMode::kCreateNew);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(registry_.OpenControllers());
  // The emulated board answers at once: by then its load waits for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(registry_.IsLoading());
  const auto start = std::chrono::steady_clock::now();
  registry_.CloseControllers();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(LoaderTest, ClosingDuringALoadDoesNotWaitForTheBoardsTimeOuts) {
  // Boards that take every report and never answer: each load would wait for its answers, a
  // second for each request.
  std::mutex mutex;
  std::condition_variable written;
  int requests = 0;
  std::vector<platform::FakeHidPlatform::Board> silent;
  for (int i = 0; i < 3; ++i) {
    platform::FakeHidPlatform::BoardDescription desc;
    desc.serial = platform::ToUsbSerial(UniqueSerial());
    silent.push_back(hid_.AddBoard(desc, [&](int pipe, std::span<const std::uint8_t>) {
      std::lock_guard<std::mutex> lock(mutex);
      requests += pipe == 1 ? 1 : 0;
      written.notify_all();
      return true;
    }));
  }
  ASSERT_TRUE(registry_.OpenControllers());
  {
    // Each board has had its I2C mode switched on and been asked for its memory: every load
    // waits for an answer.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(written.wait_for(lock, std::chrono::seconds(10), [&] { return requests >= 6; }));
  }
  ASSERT_TRUE(registry_.IsLoading());
  const auto start = std::chrono::steady_clock::now();
  registry_.CloseControllers();
  const auto took = std::chrono::steady_clock::now() - start;
  // Giving up on one answer alone takes a second; the close did not wait for that.
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_FALSE(registry_.IsOpen());
  for (const auto& board : silent)
    EXPECT_EQ(hid_.OpenCount(board.paths[1]), 0);
}

}  // namespace
}  // namespace qo
