#include "controller/device_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "platform/thread_start.h"
#include "support/fake_hid.h"
#include "support/wait.h"

namespace qo {
namespace {

using platform::FakeHidPlatform;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRead = 1;                            // the function pipe carries the 8-byte reports
constexpr auto kPrompt = std::chrono::seconds(10);  // only a guard against a hang

std::u16string U16(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

std::string SerialOf(DeviceTable& table, DeviceHandle handle) {
  char16_t serial[9] = {};
  table.GetDeviceSerial(handle, serial);
  return std::string(serial, serial + std::char_traits<char16_t>::length(serial));
}

Bytes Report(std::uint8_t id, std::uint8_t value) {
  return {id, value, 0, 0, 0, 0, 0, 0};
}

class DeviceTableTest : public ::testing::Test {
 protected:
  FakeHidPlatform::Board AddBoard(const std::string& serial, std::uint16_t productId = 1000,
                                  int interfaces = 2, std::uint16_t vendorId = 0x1FD1) {
    FakeHidPlatform::BoardDescription desc;
    desc.serial = U16(serial);
    desc.productId = productId;
    desc.interfaces = interfaces;
    desc.vendorId = vendorId;
    return hid.AddBoard(desc);
  }

  // Opens the table over a single board and gives its handle.
  DeviceHandle OpenOne(FakeHidPlatform::Board* board = nullptr) {
    auto added = AddBoard("0000082E", 1002);
    if (board)
      *board = added;
    DeviceHandle handle = table.OpenDeviceTable();
    EXPECT_NE(handle, nullptr);
    return handle;
  }

  FakeHidPlatform hid;
  DeviceTable table{hid};
};

TEST(DeviceTableBoards, RecognisesTheBoardsOfBothVendors) {
  struct Case {
    std::uint16_t vendor, product;
    bool known;
  };
  for (const Case& c :
       {Case{0x1FD1, 1000, true}, Case{0x1FD1, 1002, true}, Case{0x1FD1, 5507, true},
        Case{0x07C0, 1000, true}, Case{0x07C0, 1002, true}, Case{0x07C0, 5507, true},
        Case{0x1FD1, 1001, false}, Case{0x046D, 1000, false}}) {
    EXPECT_EQ(IsOndrixBoard(c.vendor, c.product), c.known) << c.vendor << ":" << c.product;
  }
}

TEST_F(DeviceTableTest, NumbersBoardsFromOneNewestFirst) {
  AddBoard("A0000001");
  AddBoard("B0000002", 5507);
  AddBoard("C0000003", 1000, 2, 0x07C0);

  DeviceHandle first = table.OpenDeviceTable();
  ASSERT_EQ(table.GetDeviceCount(), 3);
  EXPECT_EQ(first, table.GetDeviceByIndex(1));
  // The entry made for the interface seen last is at the front of the list.
  EXPECT_EQ(SerialOf(table, table.GetDeviceByIndex(1)), "C0000003");
  EXPECT_EQ(SerialOf(table, table.GetDeviceByIndex(2)), "B0000002");
  EXPECT_EQ(table.GetDeviceProductId(table.GetDeviceByIndex(2)), 5507u);
  EXPECT_EQ(SerialOf(table, table.GetDeviceByIndex(3)), "A0000001");
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(table.IsDeviceHandleValid(table.GetDeviceByIndex(i)));

  for (int index : {0, 4, -1}) {
    SetLastDeviceError(0);
    EXPECT_EQ(table.GetDeviceByIndex(index), nullptr) << index;
    EXPECT_EQ(GetLastDeviceError(), 87) << index;
  }
}

TEST_F(DeviceTableTest, ThirtyThirdBoardIsOpenedButNotNumbered) {
  std::vector<FakeHidPlatform::Board> boards;
  for (int i = 0; i < 33; ++i)
    boards.push_back(AddBoard("S" + std::to_string(100 + i)));
  ASSERT_NE(table.OpenDeviceTable(), nullptr);
  EXPECT_EQ(table.GetDeviceCount(), 32);
  EXPECT_EQ(table.GetDeviceByIndex(33), nullptr);
  std::set<std::string> numbered;
  for (int i = 1; i <= 32; ++i)
    numbered.insert(SerialOf(table, table.GetDeviceByIndex(i)));
  EXPECT_EQ(numbered.size(), 32u);
  // Newest first: the board enumerated first is the one left without a number.
  EXPECT_EQ(numbered.count("S100"), 0u);
  for (const auto& board : boards) {
    EXPECT_EQ(hid.OpenCount(board.paths[0]), 1);
    EXPECT_EQ(hid.OpenCount(board.paths[1]), 1);
  }
  table.CloseDeviceTable();
  for (const auto& board : boards)
    EXPECT_EQ(hid.OpenCount(board.paths[0]), 0);
}

TEST_F(DeviceTableTest, OffersOnlyRecognisedBoardsWithBothInterfaces) {
  auto lone = AddBoard("LONE0001", 1000, 1);
  AddBoard("FOREIGN1", 1000, 2, 0x046D);
  AddBoard("OTHERPID", 4242);
  // Interfaces of two boards listed interleaved, the function interface of one before its
  // port interface: grouping goes by the USB parent, the pipe by the output report length.
  auto make = [](const std::string& parent, std::uint16_t outLength, const std::string& serial) {
    platform::HidInterfaceInfo info;
    info.parentId = parent;
    info.vendorId = 0x1FD1;
    info.productId = 1000;
    info.inputReportLength = outLength;
    info.outputReportLength = outLength;
    info.serial = U16(serial);
    return info;
  };
  std::string x1 = hid.AddInterface(make("usb-x", 8, "X"));
  std::string y0 = hid.AddInterface(make("usb-y", 5, "Y"));
  std::string x0 = hid.AddInterface(make("usb-x", 5, "X"));
  std::string y1 = hid.AddInterface(make("usb-y", 8, "Y"));

  ASSERT_NE(table.OpenDeviceTable(), nullptr);
  ASSERT_EQ(table.GetDeviceCount(), 2);
  EXPECT_EQ(hid.OpenCount(lone.paths[0]), 0);
  std::set<std::string> serials = {SerialOf(table, table.GetDeviceByIndex(1)),
                                   SerialOf(table, table.GetDeviceByIndex(2))};
  EXPECT_EQ(serials, (std::set<std::string>{"X", "Y"}));

  DeviceHandle x = SerialOf(table, table.GetDeviceByIndex(1)) == "X" ? table.GetDeviceByIndex(1)
                                                                     : table.GetDeviceByIndex(2);
  EXPECT_EQ(table.GetOutputReportLength(x, 0), 5);
  EXPECT_EQ(table.GetOutputReportLength(x, 1), 8);
  const Bytes ports = {0, 1, 2, 3, 4};
  EXPECT_EQ(table.WritePipe(x, 0, ports.data(), 5).bytes, 5);
  EXPECT_EQ(hid.Written(x0), std::vector<Bytes>{ports});
  EXPECT_TRUE(hid.Written(x1).empty());
  (void)y0;
  (void)y1;
}

TEST_F(DeviceTableTest, ABoardWhoseReaderCannotStartIsNotUsedAndTheOthersAre) {
  std::vector<std::string> lines;
  platform::SetThreadFailureSink([&](const std::string& line) { lines.push_back(line); });
  AddBoard("A0000001");
  AddBoard("B0000002");
  platform::FailNextThreadStarts(1);
  const DeviceHandle first = table.OpenDeviceTable();
  platform::SetThreadFailureSink(nullptr);
  platform::FailNextThreadStarts(0);

  ASSERT_NE(first, nullptr);
  ASSERT_EQ(table.GetDeviceCount(), 1);
  const std::string kept = SerialOf(table, first);
  const std::string left = kept == "A0000001" ? "B0000002" : "A0000001";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("a reader of board " + left + " could not be started", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("the board is not used"), std::string::npos) << lines[0];
  // Reopened with threads to spare, both are there again.
  table.OpenDeviceTable();
  EXPECT_EQ(table.GetDeviceCount(), 2);
}

TEST_F(DeviceTableTest, NoBoardsOrFailedEnumerationGiveNoHandle) {
  EXPECT_EQ(table.OpenDeviceTable(), nullptr);
  EXPECT_EQ(table.GetDeviceCount(), 0);

  AddBoard("0000082E");
  hid.SetEnumerateError(platform::kErrorGenFailure);
  EXPECT_EQ(table.OpenDeviceTable(), nullptr);
  EXPECT_EQ(GetLastDeviceError(), 31);
  EXPECT_EQ(table.GetDeviceCount(), 0);
}

TEST_F(DeviceTableTest, SerialNumberIsCutToEightCharactersAndEmptyMeansNone) {
  AddBoard("");
  AddBoard("123456789AB");
  ASSERT_NE(table.OpenDeviceTable(), nullptr);
  char16_t serial[9];
  std::fill(std::begin(serial), std::end(serial), u'?');
  EXPECT_TRUE(table.GetDeviceSerial(table.GetDeviceByIndex(1), serial));
  EXPECT_EQ(std::u16string(serial), u"12345678");
  EXPECT_FALSE(table.GetDeviceSerial(table.GetDeviceByIndex(2), serial));
  EXPECT_EQ(serial[0], u'\0');
}

TEST_F(DeviceTableTest, ReopeningStartsTheNumberingAgain) {
  AddBoard("A");
  AddBoard("B");
  ASSERT_NE(table.OpenDeviceTable(), nullptr);
  ASSERT_NE(table.OpenDeviceTable(), nullptr);
  EXPECT_EQ(table.GetDeviceCount(), 2);
  EXPECT_TRUE(table.IsDeviceHandleValid(table.GetDeviceByIndex(2)));
}

TEST_F(DeviceTableTest, ClosedTableRefusesEveryHandle) {
  DeviceHandle handle = OpenOne();
  table.CloseDeviceTable();
  EXPECT_EQ(table.GetDeviceCount(), 0);
  const Bytes report = Report(0x14, 1);
  Bytes buffer(8);

  struct Case {
    const char* what;
    std::function<bool()> refused;
  };
  // Reads and writes say it in their result; the other operations leave it as the last error.
  const PipeResult refusedPipe{0, 87};
  EXPECT_EQ(table.WritePipe(handle, 1, report.data(), 8), refusedPipe);
  EXPECT_EQ(table.ReadPipe(handle, 1, buffer.data(), 8), refusedPipe);
  std::vector<Case> cases = {
      {"GetDeviceProductId", [&] { return table.GetDeviceProductId(handle) == 0; }},
      {"GetDeviceSerial", [&] { return !table.GetDeviceSerial(handle, nullptr); }},
      {"SetReadTimeout", [&] { return !table.SetReadTimeout(handle, 50); }},
      {"IsDeviceHandleValid", [&] { return !table.IsDeviceHandleValid(handle); }},
  };
  for (const auto& c : cases) {
    SetLastDeviceError(0);
    EXPECT_TRUE(c.refused()) << c.what;
    EXPECT_EQ(GetLastDeviceError(), 87) << c.what;
  }
}

TEST_F(DeviceTableTest, RefusesBadPipesAndBuffers) {
  DeviceHandle handle = OpenOne();
  Bytes buffer(16);
  // The result says it; the thread's last error is left as it was.
  SetLastDeviceError(1234);
  for (int pipe : {-1, 2}) {
    EXPECT_EQ(table.WritePipe(handle, pipe, buffer.data(), 8), (PipeResult{0, 87}));
    EXPECT_EQ(table.ReadPipe(handle, pipe, buffer.data(), 8), (PipeResult{0, 87}));
  }
  EXPECT_EQ(table.WritePipe(handle, 1, nullptr, 8), (PipeResult{0, 87}));
  EXPECT_EQ(table.ReadPipe(handle, 1, nullptr, 8), (PipeResult{0, 87}));
  EXPECT_EQ(table.WritePipe(nullptr, 1, buffer.data(), 8), (PipeResult{0, 87}));
  EXPECT_EQ(GetLastDeviceError(), 1234);
}

TEST_F(DeviceTableTest, WritesWholeReportsOnly) {
  FakeHidPlatform::Board board;
  DeviceHandle handle = OpenOne(&board);
  Bytes data(20);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i + 1);

  struct Case {
    int length;
    int written;
  };
  for (const Case& c : {Case{7, 0}, Case{8, 8}, Case{20, 16}}) {
    std::size_t before = hid.Written(board.paths[1]).size();
    EXPECT_EQ(table.WritePipe(handle, 1, data.data(), c.length), (PipeResult{c.written, 0}))
        << c.length;
    auto written = hid.Written(board.paths[1]);
    ASSERT_EQ(written.size() - before, static_cast<std::size_t>(c.written / 8));
    for (std::size_t r = before; r < written.size(); ++r) {
      EXPECT_EQ(written[r],
                Bytes(data.begin() + 8 * (r - before), data.begin() + 8 * (r - before + 1)));
    }
  }
}

TEST_F(DeviceTableTest, FailedWritesLeaveTheirError) {
  FakeHidPlatform::Board board;
  DeviceHandle handle = OpenOne(&board);
  const Bytes twoReports = {0x15, 0, 1, 2, 3, 4, 0, 0, 0x15, 1, 1, 2, 3, 4, 0, 0};

  // A board that does not take the report in time.
  ASSERT_TRUE(table.SetWriteTimeout(handle, 20));
  hid.SetWriteStall(board.paths[1], true);
  EXPECT_EQ(table.WritePipe(handle, 1, twoReports.data(), 16), (PipeResult{0, 1460}));
  hid.SetWriteStall(board.paths[1], false);

  // A board that refuses the second report: the loop stops there.
  int taken = 0;
  hid.SetOutputHook(board.paths[1], [&](std::span<const std::uint8_t>) { return ++taken < 2; });
  EXPECT_EQ(table.WritePipe(handle, 1, twoReports.data(), 16), (PipeResult{8, 31}));

  // A board pulled out.
  hid.RemoveBoard(board);
  EXPECT_EQ(table.WritePipe(handle, 1, twoReports.data(), 16), (PipeResult{0, 55}));
}

TEST_F(DeviceTableTest, ABoardThatTakesNoReportsStaysUntilItIsAbandoned) {
  FakeHidPlatform::Board board;
  DeviceHandle handle = OpenOne(&board);
  const Bytes report = {0x15, 0, 1, 2, 3, 4, 0, 0};
  ASSERT_TRUE(table.SetWriteTimeout(handle, 10));
  hid.SetWriteStall(board.paths[1], true);
  // However many writes time out, the board stays: it may take the next one.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(table.WritePipe(handle, 1, report.data(), 8), (PipeResult{0, 1460}));
  }
  EXPECT_FALSE(table.IsDeviceRemoved(handle));
  EXPECT_TRUE(table.IsUpToDate());
  hid.SetWriteStall(board.paths[1], false);
  EXPECT_EQ(table.WritePipe(handle, 1, report.data(), 8).bytes, 8);

  // Abandoned while a write waits without limit: the write ends at once, later writes on either
  // pipe fail without waiting, and readers see the board gone.
  hid.SetWriteStall(board.paths[1], true);
  ASSERT_TRUE(table.SetWriteTimeout(handle, platform::kInfiniteTimeout));
  std::atomic<int> written{-1};
  std::atomic<int> error{-1};
  std::thread writer([&] {
    const PipeResult r = table.WritePipe(handle, 1, report.data(), 8);
    written = r.bytes;
    error = r.error;
  });
  // Whether the write is already waiting or not yet started, it ends the same way.
  ASSERT_TRUE(table.AbandonDevice(handle));
  writer.join();
  EXPECT_EQ(written, 0);
  EXPECT_EQ(error, 55);
  EXPECT_TRUE(table.IsDeviceRemoved(handle));
  EXPECT_EQ(table.WritePipe(handle, 1, report.data(), 8), (PipeResult{0, 55}));
  const Bytes port = {0x00, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(table.WritePipe(handle, 0, port.data(), 5), (PipeResult{0, 55}));
  Bytes in(8);
  EXPECT_EQ(table.ReadPipe(handle, 1, in.data(), 8, 1000).bytes, 0);
  // An abandoned board is not what a reload would keep: the next load takes it afresh.
  EXPECT_FALSE(table.IsUpToDate());
  hid.SetWriteStall(board.paths[1], false);
  DeviceHandle again = table.OpenDeviceTable();
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(table.IsDeviceRemoved(again));
  EXPECT_EQ(table.WritePipe(again, 1, report.data(), 8).bytes, 8);
}

TEST_F(DeviceTableTest, UpToDateWhileTheOpenBoardsAreThoseAttached) {
  EXPECT_TRUE(table.IsUpToDate());  // nothing open, nothing attached
  FakeHidPlatform::Board first = AddBoard("UPTODAT1");
  EXPECT_FALSE(table.IsUpToDate());
  ASSERT_NE(table.OpenDeviceTable(), nullptr);
  EXPECT_TRUE(table.IsUpToDate());
  AddBoard("UPTODAT2", 1000, 2, 0x2222);  // not a board of ours: changes nothing
  EXPECT_TRUE(table.IsUpToDate());
  FakeHidPlatform::Board second = AddBoard("UPTODAT3");
  EXPECT_FALSE(table.IsUpToDate());
  table.OpenDeviceTable();
  EXPECT_TRUE(table.IsUpToDate());
  hid.RemoveBoard(first);
  EXPECT_FALSE(table.IsUpToDate());
  table.OpenDeviceTable();
  EXPECT_TRUE(table.IsUpToDate());
  (void)second;
}

TEST_F(DeviceTableTest, WritesHaveATimeOutUnlessToldOtherwise) {
  FakeHidPlatform::Board board;
  DeviceHandle handle = OpenOne(&board);
  hid.SetWriteStall(board.paths[1], true);
  const Bytes report = {0x15, 0, 1, 2, 3, 4, 0, 0};
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(table.WritePipe(handle, 1, report.data(), 8), (PipeResult{0, 1460}));
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, std::chrono::milliseconds(DeviceTable::kDefaultWriteTimeoutMs));
  hid.SetWriteStall(board.paths[1], false);
}

TEST_F(DeviceTableTest, ReadsDeliverReportsInOrder) {
  FakeHidPlatform::Board board;
  DeviceHandle handle = OpenOne(&board);
  for (std::uint8_t i = 1; i <= 3; ++i)
    hid.InjectInput(board.paths[kRead], Report(0x19, i));

  Bytes buffer(24 + 5, 0xEE);
  // Three reports asked for with room for three and a part.
  EXPECT_EQ(table.ReadPipe(handle, kRead, buffer.data(), 29), (PipeResult{24, 0}));
  for (std::uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Bytes(buffer.begin() + 8 * i, buffer.begin() + 8 * (i + 1)), Report(0x19, i + 1));
  }
  EXPECT_EQ(buffer[24], 0xEE);

  // A buffer shorter than a report reads nothing and waits for nothing.
  EXPECT_EQ(table.ReadPipe(handle, kRead, buffer.data(), 7).bytes, 0);
}

TEST_F(DeviceTableTest, ReadTimesOutWithError1460) {
  DeviceHandle handle = OpenOne();
  ASSERT_TRUE(table.SetReadTimeout(handle, 50));
  Bytes buffer(8);
  EXPECT_EQ(table.ReadPipe(handle, kRead, buffer.data(), 8), (PipeResult{0, 1460}));
}

TEST_F(DeviceTableTest, FullRingDropsTheOldestReport) {
  std::vector<std::string> lines;
  std::mutex linesMutex;
  DeviceTable::SetDroppedReportsSink([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(line);
  });
  FakeHidPlatform::Board board;
  DeviceHandle handle = OpenOne(&board);
  const int total = DeviceTable::kRingSlots + 1;
  for (int i = 0; i < total; ++i) {
    hid.InjectInput(board.paths[kRead], Report(0x19, static_cast<std::uint8_t>(i)));
  }
  // The reader starts read number total + 1 once it has stored every report.
  ASSERT_TRUE(hid.WaitForReadCalls(board.paths[kRead], total + 1, 10000));

  ASSERT_TRUE(table.SetReadTimeout(handle, 0));
  Bytes buffer(8);
  std::vector<int> seen;
  PipeResult last;
  while ((last = table.ReadPipe(handle, kRead, buffer.data(), 8)).bytes == 8)
    seen.push_back(buffer[1]);
  EXPECT_EQ(last.error, 1460);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(DeviceTable::kRingSlots));
  for (int i = 0; i < DeviceTable::kRingSlots; ++i)
    EXPECT_EQ(seen[i], i + 1);
  // The loss is counted for the board and said once, when the ring has been read empty.
  EXPECT_EQ(table.GetDroppedReports(handle), 1u);
  {
    std::lock_guard<std::mutex> lock(linesMutex);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("board 0000082E: 1 input reports dropped", 0), 0u) << lines[0];
  }

  // An emptied ring starts over cleanly.
  hid.InjectInput(board.paths[kRead], Report(0x1A, 7));
  ASSERT_TRUE(table.SetReadTimeout(handle, platform::kInfiniteTimeout));
  EXPECT_EQ(table.ReadPipe(handle, kRead, buffer.data(), 8).bytes, 8);
  EXPECT_EQ(buffer, Report(0x1A, 7));
  DeviceTable::SetDroppedReportsSink(nullptr);
  std::lock_guard<std::mutex> lock(linesMutex);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(table.GetDroppedReports(handle), 1u);
  EXPECT_EQ(table.GetDroppedReports(nullptr), 0u);
  EXPECT_EQ(GetLastDeviceError(), 87);
}

TEST_F(DeviceTableTest, UnplugEndsABlockedReadAndLaterReadsAtOnce) {
  FakeHidPlatform::Board board;
  DeviceHandle handle = OpenOne(&board);
  // Reports that came before the board went are still delivered.
  hid.InjectInput(board.paths[kRead], Report(0x19, 1));
  ASSERT_TRUE(hid.WaitForReadCalls(board.paths[kRead], 2, 10000));

  auto read = [&] {
    Bytes buffer(8);
    const PipeResult r = table.ReadPipe(handle, kRead, buffer.data(), 8);
    return std::make_pair(r.bytes, r.error);
  };
  EXPECT_EQ(read(), std::make_pair(8, 0));

  auto blocked = std::async(std::launch::async, read);
  hid.RemoveBoard(board);
  ASSERT_EQ(blocked.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(blocked.get(), std::make_pair(0, 1460));

  // The board stays in the table until it is opened again, and reads on it fail at once
  // (the read time-out is still infinite).
  EXPECT_TRUE(table.IsDeviceHandleValid(handle));
  auto later = std::async(std::launch::async, read);
  ASSERT_EQ(later.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(later.get(), std::make_pair(0, 1460));
}

TEST_F(DeviceTableTest, RemovedBoardIsToldApartFromAQuietOne) {
  FakeHidPlatform::Board board;
  DeviceHandle handle = OpenOne(&board);
  EXPECT_FALSE(table.IsDeviceRemoved(handle));
  EXPECT_EQ(GetLastDeviceError(), 0);
  hid.RemoveInterface(board.paths[0]);
  // The reader of the pipe notices at once; a read on it waits for that.
  Bytes buffer(5);
  EXPECT_EQ(table.ReadPipe(handle, 0, buffer.data(), 5).bytes, 0);
  EXPECT_TRUE(table.IsDeviceRemoved(handle));
  table.CloseDeviceTable();
  EXPECT_FALSE(table.IsDeviceRemoved(handle));
  EXPECT_EQ(GetLastDeviceError(), 87);
}

TEST_F(DeviceTableTest, OneReadMayWaitItsOwnTimeOut) {
  FakeHidPlatform::Board board;
  DeviceHandle handle = OpenOne(&board);
  Bytes buffer(8);
  // The board's time-out stays infinite; this read alone gives up.
  EXPECT_EQ(table.ReadPipe(handle, kRead, buffer.data(), 8, 20), (PipeResult{0, 1460}));
  EXPECT_EQ(table.ReadPipe(handle, kRead, buffer.data(), 8, -5), (PipeResult{0, 87}));
  hid.InjectInput(board.paths[kRead], Report(0x1B, 3));
  EXPECT_EQ(table.ReadPipe(handle, kRead, buffer.data(), 8, 10000).bytes, 8);
  EXPECT_EQ(buffer, Report(0x1B, 3));
}

TEST_F(DeviceTableTest, CloseEndsBlockedReadsPromptly) {
  FakeHidPlatform::Board board;
  DeviceHandle handle = OpenOne(&board);
  std::vector<std::future<std::pair<int, int>>> readers;
  for (int pipe : {0, 1, 1}) {
    readers.push_back(std::async(std::launch::async, [&, pipe] {
      Bytes buffer(8);
      const PipeResult r = table.ReadPipe(handle, pipe, buffer.data(), 8);
      return std::make_pair(r.bytes, r.error);
    }));
  }
  table.CloseDeviceTable();
  for (auto& reader : readers) {
    ASSERT_EQ(reader.wait_for(kPrompt), std::future_status::ready);
    auto [n, error] = reader.get();
    EXPECT_EQ(n, 0);
    // 1460 when it was waiting, 87 when the close came before it looked the handle up.
    EXPECT_TRUE(error == 1460 || error == 87) << error;
  }
  EXPECT_EQ(hid.OpenCount(board.paths[0]), 0);
  EXPECT_EQ(hid.OpenCount(board.paths[1]), 0);
}

// Boards found without being opened, each then opened and closed by itself, on threads of its
// own: what the registry does when it loads boards in parallel.
TEST_F(DeviceTableTest, BoardsAreFoundWithoutOpeningAndOpenedAndClosedOneByOne) {
  auto a = AddBoard("A0000001", 1002);
  auto b = AddBoard("B0000002");
  AddBoard("LONE0001", 1000, 1);
  const std::vector<DeviceTable::FoundBoard> found = table.FindBoards();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(GetLastDeviceError(), 0);
  // Newest first, as the table numbers them.
  EXPECT_EQ(found[0].SerialText(), "B0000002");
  EXPECT_EQ(found[1].SerialText(), "A0000001");
  EXPECT_EQ(found[1].ProductId(), 1002u);
  EXPECT_EQ(found[1].pipes[0].path, a.paths[0]);
  EXPECT_EQ(found[1].pipes[1].path, a.paths[1]);
  for (const auto& board : {a, b})
    EXPECT_EQ(hid.OpenCount(board.paths[1]), 0);

  std::vector<DeviceHandle> handles(found.size());
  {
    std::vector<std::thread> openers;
    for (std::size_t i = 0; i < found.size(); ++i)
      openers.emplace_back([&, i] { handles[i] = table.OpenBoard(found[i]); });
    for (auto& opener : openers)
      opener.join();
  }
  ASSERT_NE(handles[0], nullptr);
  ASSERT_NE(handles[1], nullptr);
  EXPECT_EQ(SerialOf(table, handles[1]), "A0000001");
  // Opened this way a board is in use (writes go out) but has no number.
  const Bytes ports = {0, 1, 2, 3, 4};
  EXPECT_EQ(table.WritePipe(handles[1], 0, ports.data(), 5).bytes, 5);
  EXPECT_EQ(table.GetDeviceCount(), 0);

  // Closing one board ends a read that waits on it at once and leaves the other alone.
  auto blocked = std::async(std::launch::async, [&] {
    Bytes buffer(8);
    const PipeResult r = table.ReadPipe(handles[1], kRead, buffer.data(), 8);
    return std::make_pair(r.bytes, r.error);
  });
  table.CloseBoard(handles[1]);
  ASSERT_EQ(blocked.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(blocked.get().first, 0);
  EXPECT_FALSE(table.IsDeviceHandleValid(handles[1]));
  EXPECT_EQ(hid.OpenCount(a.paths[0]), 0);
  EXPECT_EQ(hid.OpenCount(a.paths[1]), 0);
  EXPECT_TRUE(table.IsDeviceHandleValid(handles[0]));
  hid.InjectInput(b.paths[kRead], Report(0x1B, 3));
  Bytes buffer(8);
  EXPECT_EQ(table.ReadPipe(handles[0], kRead, buffer.data(), 8, 10000).bytes, 8);
  // Closing it again, or no board at all, changes nothing. (Only the table makes handles, so a
  // pointer of any other kind cannot be passed for one.)
  table.CloseBoard(handles[1]);
  table.CloseBoard(DeviceHandle());
  EXPECT_TRUE(table.IsDeviceHandleValid(handles[0]));
}

TEST_F(DeviceTableTest, ABoardThatCannotBeOpenedGivesNoHandle) {
  auto board = AddBoard("GONE0001");
  const std::vector<DeviceTable::FoundBoard> found = table.FindBoards();
  ASSERT_EQ(found.size(), 1u);
  // Pulled out between being found and being opened.
  hid.RemoveBoard(board);
  EXPECT_EQ(table.OpenBoard(found[0]), nullptr);
  EXPECT_EQ(GetLastDeviceError(), platform::kErrorDeviceGone);
  EXPECT_EQ(hid.OpenCount(board.paths[0]), 0);
  hid.SetEnumerateError(platform::kErrorGenFailure);
  EXPECT_TRUE(table.FindBoards().empty());
  EXPECT_EQ(GetLastDeviceError(), platform::kErrorGenFailure);
}

TEST_F(DeviceTableTest, ConcurrentReadersAndWritersEachGetWholeReports) {
  FakeHidPlatform::Board board;
  DeviceHandle handle = OpenOne(&board);
  std::atomic<int> echoed{0};
  // The board answers every report with the same bytes.
  hid.SetOutputHook(board.paths[1], [&](std::span<const std::uint8_t> report) {
    ++echoed;
    return hid.InjectInput(board.paths[1], report);
  });
  // Fewer reports than the ring holds, so none may be dropped however slow the readers are.
  constexpr int kWriters = 3, kPerWriter = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        Bytes report = {0x02,
                        static_cast<std::uint8_t>(w),
                        static_cast<std::uint8_t>(i),
                        0xA5,
                        0xA5,
                        0xA5,
                        0xA5,
                        0xA5};
        EXPECT_EQ(table.WritePipe(handle, 1, report.data(), 8).bytes, 8);
      }
    });
  }
  std::mutex mutex;
  std::condition_variable delivered;
  std::vector<Bytes> got;
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      Bytes buffer(8);
      while (table.ReadPipe(handle, 1, buffer.data(), 8).bytes == 8) {
        std::lock_guard<std::mutex> lock(mutex);
        got.push_back(buffer);
        delivered.notify_all();
      }
    });
  }
  for (auto& w : writers)
    w.join();
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(delivered.wait_for(lock, kPrompt, [&] {
      return got.size() >= static_cast<std::size_t>(kWriters * kPerWriter);
    }));
  }
  // The readers still waiting end with the table.
  table.CloseDeviceTable();
  for (auto& r : readers)
    r.join();
  std::set<std::pair<int, int>> seen;
  for (const Bytes& report : got) {
    EXPECT_EQ(report[0], 0x02);
    EXPECT_EQ(report[7], 0xA5);
    EXPECT_TRUE(seen.insert({report[1], report[2]}).second) << "delivered twice";
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kPerWriter));
  EXPECT_EQ(echoed.load(), kWriters * kPerWriter);
}

// A platform whose devices fault once inside their read or write call when armed, as a broken
// driver might.
class FaultingHid final : public platform::HidPlatform {
 public:
  // A page no access is allowed to, for the fault.
  explicit FaultingHid(FakeHidPlatform& fake) : fake_(fake) {
#if defined(_WIN32)
    page_ = ::VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
#else
    page_ = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
  }
  ~FaultingHid() override {
#if defined(_WIN32)
    ::VirtualFree(page_, 0, MEM_RELEASE);
#else
    ::munmap(page_, 4096);
#endif
  }

  int Enumerate(std::vector<platform::HidInterfaceInfo>& interfaces) override {
    return fake_.Enumerate(interfaces);
  }
  std::unique_ptr<platform::HidDevice> Open(const std::string& path, int* error) override {
    auto device = fake_.Open(path, error);
    if (!device)
      return nullptr;
    return std::make_unique<Device>(*this, std::move(device));
  }

  std::atomic<bool> faultInRead{false};
  std::atomic<bool> faultInWrite{false};

 private:
  class Device final : public platform::HidDevice {
   public:
    Device(FaultingHid& owner, std::unique_ptr<platform::HidDevice> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    platform::HidIoResult Read(std::span<std::uint8_t> buffer, int timeoutMs) override {
      platform::HidIoResult result = inner_->Read(buffer, timeoutMs);
      if (result.error == platform::kErrorSuccess && owner_.faultInRead.exchange(false))
        owner_.Fault();
      return result;
    }
    platform::HidIoResult Write(std::span<const std::uint8_t> report, int timeoutMs) override {
      if (owner_.faultInWrite.exchange(false))
        owner_.Fault();
      return inner_->Write(report, timeoutMs);
    }
    void CancelReads() override { inner_->CancelReads(); }
    void CancelWrites() override { inner_->CancelWrites(); }
    std::uint16_t InputReportLength() const override { return inner_->InputReportLength(); }
    std::uint16_t OutputReportLength() const override { return inner_->OutputReportLength(); }

   private:
    FaultingHid& owner_;
    std::unique_ptr<platform::HidDevice> inner_;
  };

  void Fault() {
    *static_cast<volatile int*>(page_) = 1;
  }

  FakeHidPlatform& fake_;
  void* page_;
};

std::atomic<int> g_faultsReported{0};
void CountFault(const platform::FaultRecord& record, const char*) {
  EXPECT_EQ(record.code, platform::kAccessViolation);
  ++g_faultsReported;
}

TEST(DeviceTableFaults, AFaultInThePlatformsCallsLeavesTheBoardUsable) {
  FakeHidPlatform fake;
  FaultingHid hid(fake);
  FakeHidPlatform::BoardDescription desc;
  desc.serial = u"FAULT001";
  const FakeHidPlatform::Board board = fake.AddBoard(desc);
  DeviceTable table(hid, &CountFault);
  DeviceHandle handle = table.OpenDeviceTable();
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(table.SetReadTimeout(handle, 10'000));
  const Bytes report = {0x15, 0, 1, 2, 3, 4, 0, 0};
  Bytes buffer(8);
  g_faultsReported = 0;

  // The write faults inside the platform: it fails, and the next one goes through.
  hid.faultInWrite = true;
  EXPECT_EQ(table.WritePipe(handle, 1, report.data(), 8).bytes, 0);
  EXPECT_EQ(g_faultsReported, 1);
  EXPECT_EQ(table.WritePipe(handle, 1, report.data(), 8), (PipeResult{8, 0}));

  // The pipe's reader faults inside the platform: that report is lost, the reader goes on.
  hid.faultInRead = true;
  fake.InjectInput(board.paths[kRead], Report(0x19, 1));
  qo::testing::WaitUntil([] { return g_faultsReported >= 2; }, kPrompt,
                         std::chrono::milliseconds(5));
  ASSERT_EQ(g_faultsReported, 2);
  fake.InjectInput(board.paths[kRead], Report(0x19, 2));
  EXPECT_EQ(table.ReadPipe(handle, kRead, buffer.data(), 8).bytes, 8);
  EXPECT_EQ(buffer, Report(0x19, 2));
  EXPECT_EQ(table.WritePipe(handle, 1, report.data(), 8).bytes, 8);
  table.CloseDeviceTable();
}

}  // namespace
}  // namespace qo
