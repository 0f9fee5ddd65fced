// The board registry over the in-process HID platform, with emulated boards behind it.
#include "controller/ondrix_controllers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller/emulator/board_emulator.h"
#include "controller/emulator/fake_hid_emulator.h"
#include "ondrix_controller_fixture.h"
#include "platform/fake_hid.h"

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
  ASSERT_TRUE(registry_.OpenControllers());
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
  ASSERT_TRUE(registry_.OpenControllers());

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
  ASSERT_TRUE(registry_.OpenControllers());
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
  ASSERT_TRUE(registry_.OpenControllers());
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
  ASSERT_TRUE(registry_.OpenControllers());
  EXPECT_EQ(registry_.Keys(), (std::vector<std::string>{"03EA-", "1583-"}));
  const ControllerMap found = registry_.FindControllersByBoardTypes({"3318"});
  ASSERT_EQ(SerialsOf(found), std::vector<std::string>{""});
  EXPECT_EQ(found.at("")->GetProductId(), 5507u);
}

TEST_F(RegistryTest, SameKeyTwiceKeepsOneBoard) {
  Plug(0x3305, 1002, "");
  Plug(0x3305, 1002, "");
  ASSERT_TRUE(registry_.OpenControllers());
  EXPECT_EQ(registry_.BoardCount(), 2);
  EXPECT_EQ(registry_.Keys(), std::vector<std::string>{"03EA-"});
  EXPECT_EQ(registry_.FindControllersByBoardTypes({"3305"}).size(), 1u);
}

TEST_F(RegistryTest, OnlyTheFirst32BoardsBecomeControllers) {
  for (int i = 0; i < 33; ++i)
    Plug(0x3318);
  ASSERT_TRUE(registry_.OpenControllers());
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
  ASSERT_TRUE(registry_.OpenControllers());
  ASSERT_EQ(registry_.FindControllersByBoardTypes({"3318"}).size(), 2u);

  registry_.CloseControllers();
  EXPECT_FALSE(registry_.IsOpen());
  EXPECT_TRUE(registry_.Keys().empty());
  EXPECT_EQ(registry_.BoardCount(), 0);
  EXPECT_EQ(hid_.OpenCount(boards_[0]->plugged.paths[1]), 0);

  Unplug(leaves);
  Plug(0x3305);
  ASSERT_TRUE(registry_.OpenControllers());
  EXPECT_EQ(SerialsOf(registry_.FindControllersByBoardTypes({"3318"})),
            std::vector<std::string>{stays.SerialNumber()});
  EXPECT_EQ(registry_.FindControllersByBoardTypes({"3305"}).size(), 1u);
}

}  // namespace
}  // namespace qo
