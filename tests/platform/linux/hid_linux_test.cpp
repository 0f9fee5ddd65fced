// The hidraw device at the descriptor level, with a SOCK_SEQPACKET socket pair standing in for
// the hidraw node (it keeps report boundaries as hidraw does), and the report descriptor reader.
#include "platform/linux/hid_linux.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <vector>

namespace qo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto kPrompt = std::chrono::seconds(10);  // only a guard against a hang

// ---- report descriptors -------------------------------------------------------------------

// Port interface: one unnumbered input and one unnumbered output report of 4 bytes.
const Bytes kUnnumbered = {
    0x06, 0x00, 0xFF,  // usage page (vendor)
    0x09, 0x01,        // usage
    0xA1, 0x01,        // collection (application)
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size 8
    0x95, 0x04,        //   report count 4
    0x09, 0x02,        //   usage
    0x81, 0x02,        //   input
    0x09, 0x03,        //   usage
    0x91, 0x02,        //   output
    0xC0,              // end collection
};

// Function interface: numbered reports of 7 data bytes, the input side split over two items,
// a longer feature report, and a push/pop around a report size change.
const Bytes kNumbered = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01,  // report id 1
    0x75, 0x08, 0x95, 0x03,                                // 3 x 8 bits
    0x09, 0x02, 0x81, 0x02,                                // input
    0x95, 0x04,                                            // 4 x 8 bits
    0x09, 0x02, 0x81, 0x02,                                // input (id 1 now 7 bytes)
    0x95, 0x07,                                            // 7 x 8 bits
    0x09, 0x03, 0x91, 0x02,                                // output
    0x85, 0x19,                                            // report id 0x19
    0xA4,                                                  // push
    0x75, 0x01, 0x95, 0x08,                                // 8 x 1 bit
    0x09, 0x04, 0x81, 0x02,                                // input: 1 byte
    0xB4,                                                  // pop: 8 bits x 7 again
    0x09, 0x04, 0x81, 0x02,        // input: 7 more bytes, id 0x19 now 8 bytes
    0x85, 0x20,                    // report id 0x20
    0x96, 0x0A, 0x00,              // count 10 (two-byte item)
    0x09, 0x05, 0xB1, 0x02,        // feature: 10 bytes
    0xFE, 0x02, 0x10, 0xAA, 0xBB,  // a long item, skipped
    0xC0,
};

TEST(ReportDescriptor, GivesLongestReportsWithTheIdByte) {
  struct Case {
    const char* name;
    Bytes descriptor;
    HidReportLayout expected;
  };
  Bytes cutOff(kNumbered.begin(), kNumbered.begin() + 12);  // inside the second item's data
  std::vector<Case> cases = {
      {"unnumbered", kUnnumbered, {false, 5, 5, 0}},
      {"numbered", kNumbered, {true, 9, 8, 11}},
      {"empty", {}, {false, 0, 0, 0}},
      {"cut off", cutOff, {true, 0, 0, 0}},
      {"cut long item", {0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xFE, 0x40}, {false, 3, 0, 0}},
      {"pop without push", {0xB4, 0x75, 0x08, 0x95, 0x05, 0x91, 0x02}, {false, 0, 6, 0}},
      // A report count of 2^32 - 1 of 32-bit fields stays within the 16-bit length.
      {"huge",
       {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02},
       {false, 0xFFFF, 0, 0}},
      {"huge twice",
       {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0x81, 0x02},
       {false, 0xFFFF, 0, 0}},
  };
  for (const auto& c : cases) {
    HidReportLayout got = ParseReportDescriptor(c.descriptor);
    EXPECT_EQ(got.numbered, c.expected.numbered) << c.name;
    EXPECT_EQ(got.inputReportLength, c.expected.inputReportLength) << c.name;
    EXPECT_EQ(got.outputReportLength, c.expected.outputReportLength) << c.name;
    EXPECT_EQ(got.feature_report_length, c.expected.feature_report_length) << c.name;
  }
}

TEST(HidErrors, MapErrnoToSystemErrors) {
  struct Case {
    int error;
    std::uint32_t expected;
  };
  for (const Case& c : {Case{0, 0}, Case{ENODEV, 55}, Case{EIO, 55}, Case{EPIPE, 55},
                        Case{ENOENT, 55}, Case{EACCES, 5}, Case{EINVAL, 87}, Case{ENOTTY, 87},
                        Case{ETIMEDOUT, 1460}, Case{ENOMEM, 31}}) {
    EXPECT_EQ(HidErrorFromErrno(c.error), c.expected) << c.error;
  }
}

// ---- the device over a socket pair ---------------------------------------------------------

class HidrawDeviceTest : public ::testing::Test {
 protected:
  void Open(const Bytes& descriptor) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    board_ = fds[1];
    device_ = MakeHidrawDevice(fds[0], ParseReportDescriptor(descriptor));
    ASSERT_NE(device_, nullptr);
  }
  ~HidrawDeviceTest() override { CloseBoard(); }

  void CloseBoard() {
    if (board_ >= 0)
      close(board_);
    board_ = -1;
  }
  void BoardSends(const Bytes& bytes) {
    ASSERT_EQ(send(board_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  Bytes BoardReceives() {
    Bytes bytes(256);
    ssize_t n = recv(board_, bytes.data(), bytes.size(), MSG_DONTWAIT);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }
  std::pair<HidIoResult, Bytes> Read(std::size_t size, int timeoutMs) {
    Bytes buffer(size, 0xEE);
    HidIoResult result = device_->Read(buffer, timeoutMs);
    buffer.resize(result.bytes);
    return {result, buffer};
  }

  int board_ = -1;
  std::unique_ptr<HidDevice> device_;
};

TEST_F(HidrawDeviceTest, NumberedReportsPassAsTheyAre) {
  Open(kNumbered);
  EXPECT_EQ(device_->InputReportLength(), 9);
  EXPECT_EQ(device_->OutputReportLength(), 8);
  const Bytes report = {0x19, 1, 2, 3, 4, 5, 6, 7};
  BoardSends(report);
  auto [result, bytes] = Read(64, kInfiniteTimeout);
  EXPECT_EQ(result.error, kErrorSuccess);
  EXPECT_EQ(bytes, report);

  const Bytes out = {0x15, 2, 0xFF, 0, 0x81, 0, 0, 0};
  HidIoResult written = device_->Write(out, kInfiniteTimeout);
  EXPECT_EQ(written.error, kErrorSuccess);
  EXPECT_EQ(written.bytes, 8u);
  EXPECT_EQ(BoardReceives(), out);
}

TEST_F(HidrawDeviceTest, UnnumberedReportsGetAZeroIdOnReadAndKeepItOnWrite) {
  Open(kUnnumbered);
  EXPECT_EQ(device_->InputReportLength(), 5);
  BoardSends({0x00, 0xA5, 0x5A, 0xFF});
  auto [result, bytes] = Read(5, 0);
  EXPECT_EQ(result.error, kErrorSuccess);
  EXPECT_EQ(bytes, (Bytes{0x00, 0x00, 0xA5, 0x5A, 0xFF}));

  // hidraw takes the id byte in front also for unnumbered reports and drops the 0 itself.
  const Bytes ports = {0x00, 0x00, 0x12, 0x34, 0xFF};
  EXPECT_EQ(device_->Write(ports, 0).bytes, 5u);
  EXPECT_EQ(BoardReceives(), ports);

  // A buffer with room for the id byte alone still takes the report off the node.
  BoardSends({1, 2, 3, 4});
  auto [small, one] = Read(1, 0);
  EXPECT_EQ(small.error, kErrorSuccess);
  EXPECT_EQ(one, Bytes{0});
  EXPECT_EQ(Read(5, 0).first.error, kErrorTimeout);
}

TEST_F(HidrawDeviceTest, ReadWaitsForItsTimeOut) {
  Open(kNumbered);
  EXPECT_EQ(Read(8, 30).first.error, kErrorTimeout);
  EXPECT_EQ(Read(8, 0).first.error, kErrorTimeout);
  EXPECT_EQ(Read(0, 0).first.error, kErrorInvalidParameter);
}

TEST_F(HidrawDeviceTest, CancelEndsABlockedReadAndEveryLaterOne) {
  Open(kNumbered);
  auto blocked = std::async(std::launch::async, [&] { return Read(8, kInfiniteTimeout); });
  device_->CancelReads();
  ASSERT_EQ(blocked.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(blocked.get().first.error, kErrorOperationAborted);
  BoardSends({0x19, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Read(8, kInfiniteTimeout).first.error, kErrorOperationAborted);
}

TEST_F(HidrawDeviceTest, BoardGoneGivesError55AfterWhatItSent) {
  Open(kNumbered);
  BoardSends({0x19, 9, 0, 0, 0, 0, 0, 0});
  auto blocked = std::async(std::launch::async, [&] {
    auto first = Read(8, kInfiniteTimeout);
    auto second = Read(8, kInfiniteTimeout);
    return std::make_pair(first, second);
  });
  CloseBoard();
  ASSERT_EQ(blocked.wait_for(kPrompt), std::future_status::ready);
  auto [first, second] = blocked.get();
  EXPECT_EQ(first.first.error, kErrorSuccess);
  EXPECT_EQ(first.second[1], 9);
  EXPECT_EQ(second.first.error, kErrorDeviceGone);
  // Writing to a node whose device is gone fails with the same error (and no signal).
  EXPECT_EQ(device_->Write(Bytes{0x14, 1, 0, 0, 0, 0, 0, 0}, 0).error, kErrorDeviceGone);
}

TEST_F(HidrawDeviceTest, WriteTimesOutWhenTheBoardTakesNothing) {
  Open(kNumbered);
  // Fill the way to the board until it takes no more.
  const Bytes report = {0x15, 0, 0, 0, 0, 0, 0, 0};
  int sent = 0;
  while (true) {
    HidIoResult result = device_->Write(report, 0);
    if (result.error != kErrorSuccess) {
      EXPECT_EQ(result.error, kErrorTimeout);
      break;
    }
    ASSERT_LT(++sent, 1 << 20);
  }
  EXPECT_EQ(device_->Write(report, 20).error, kErrorTimeout);
  // Once the board takes one report, the next write goes through.
  EXPECT_EQ(BoardReceives(), report);
  EXPECT_EQ(device_->Write(report, kInfiniteTimeout).error, kErrorSuccess);
  EXPECT_EQ(device_->Write({}, 0).error, kErrorInvalidParameter);
}

}  // namespace
}  // namespace qo::platform
