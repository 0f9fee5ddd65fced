// Two processes driving one board, as two programs of the family do: the board emulator lives
// in the parent; the child has its own fake HID platform whose board forwards every report it
// writes to the parent over a socket pair. Every report the board sends reaches both
// processes, as a real board's input reports reach every handle open on it. The child is
// driven by commands over a second socket pair, so the test reads as one scenario.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/device_table.h"
#include "controller/emulator/board_emulator.h"
#include "controller/ondrix_controller.h"
#include "controller/protocol.h"
#include "ondrix_controller_fixture.h"
#include "platform/named_objects.h"
#include "support/fake_hid.h"
#include "support/fake_hid_emulator.h"
#include "support/wait.h"

namespace qo {
namespace {

using testing::SwitchRecorder;
using Bytes = std::vector<std::uint8_t>;

constexpr int kReplyTimeoutMs = 20000;

bool SendMessage(int fd, const void* data, std::size_t size) {
  return send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}
bool SendText(int fd, const std::string& text) {
  return SendMessage(fd, text.data(), text.size());
}
// One message; false on end of file, error or time-out.
bool Receive(int fd, Bytes& message, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1)
    return false;
  message.resize(4096);
  const ssize_t n = recv(fd, message.data(), message.size(), 0);
  if (n <= 0)
    return false;
  message.resize(static_cast<std::size_t>(n));
  return true;
}

// Counts, by report id, the reports one process wrote to the board.
class WriteCounter {
 public:
  void Count(int pipe, std::span<const std::uint8_t> report) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[pipe * 256 + report[0]];
  }
  int Of(int pipe, std::uint8_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[pipe * 256 + id];
  }
  int Total() {
    std::lock_guard<std::mutex> lock(mutex_);
    int total = 0;
    for (const auto& [key, n] : counts_)
      total += n;
    return total;
  }

 private:
  std::mutex mutex_;
  std::map<int, int> counts_;
};

platform::FakeHidPlatform::BoardDescription DescriptionOf(const std::string& serial,
                                                          std::uint16_t productId) {
  platform::FakeHidPlatform::BoardDescription desc;
  desc.serial = platform::ToUsbSerial(serial);
  desc.productId = productId;
  return desc;
}

// The parent's side: the board itself, plugged into this process's fake platform, and the
// link that carries the child's reports to it and the board's reports to the child.
class BoardHub {
 public:
  BoardHub(BoardEmulator::Options options, int childFd) : emulator_(options), childFd_(childFd) {
    board_ = hid.AddBoard(DescriptionOf(options.serialNumber, options.productId),
                          [this](int pipe, std::span<const std::uint8_t> report) {
                            writes.Count(pipe, report);
                            return emulator_.HandleOutputReport(pipe, report);
                          });
    emulator_.SetInputReportSink([this](int pipe, Bytes report) {
      hid.InjectInput(board_.paths[pipe], report);
      report.insert(report.begin(), static_cast<std::uint8_t>(pipe));
      SendMessage(childFd_, report.data(), report.size());
    });
    link_ = std::thread([this] {
      Bytes message;
      while (Receive(childFd_, message, -1)) {
        if (message.size() >= 2)
          emulator_.HandleOutputReport(message[0], std::span(message).subspan(1));
      }
    });
  }
  ~BoardHub() {
    emulator_.SetInputReportSink(nullptr);
    shutdown(childFd_, SHUT_RDWR);
    link_.join();
  }
  BoardEmulator& Emulator() { return emulator_; }

  platform::FakeHidPlatform hid;
  WriteCounter writes;  // the parent's own writes

 private:
  BoardEmulator emulator_;
  int childFd_;
  platform::FakeHidPlatform::Board board_;
  std::thread link_;
};

// The child's side: a board on this process's fake platform that is really the parent's.
class BoardClient {
 public:
  BoardClient(const std::string& serial, std::uint16_t productId, int parentFd)
      : parentFd_(parentFd) {
    board_ = hid.AddBoard(DescriptionOf(serial, productId),
                          [this](int pipe, std::span<const std::uint8_t> report) {
                            writes.Count(pipe, report);
                            Bytes message(report.begin(), report.end());
                            message.insert(message.begin(), static_cast<std::uint8_t>(pipe));
                            return SendMessage(parentFd_, message.data(), message.size());
                          });
    link_ = std::thread([this] {
      Bytes message;
      while (Receive(parentFd_, message, -1)) {
        if (message.size() >= 2 && message[0] <= 1)
          hid.InjectInput(board_.paths[message[0]], std::span(message).subspan(1));
      }
    });
  }
  ~BoardClient() {
    shutdown(parentFd_, SHUT_RDWR);
    link_.join();
  }

  platform::FakeHidPlatform hid;
  WriteCounter writes;

 private:
  int parentFd_;
  platform::FakeHidPlatform::Board board_;
  std::thread link_;
};

// The child process: one board object on the shared board, driven by commands.
int RunChild(const std::string& serial, std::uint16_t productId, int boardFd, int controlFd) {
  int status = 0;
  {
    BoardClient client(serial, productId, boardFd);
    DeviceTable table(client.hid);
    DeviceHandle handle = table.OpenDeviceTable();
    COndrixController controller;
    controller.AttachDevice(&table, handle);
    SwitchRecorder recorder;

    Bytes message;
    while (Receive(controlFd, message, -1)) {
      std::istringstream in(std::string(message.begin(), message.end()));
      std::string command;
      in >> command;
      std::string reply = "ok";
      if (command == "info") {
        const ControllerInfo info = controller.GetControllerInfo();
        reply.assign(reinterpret_cast<const char*>(&info), sizeof info);
      } else if (command == "writes") {
        int pipe = 0;
        int id = 0;
        in >> pipe >> id;
        reply = std::to_string(id < 0 ? client.writes.Total()
                                      : client.writes.Of(pipe, static_cast<std::uint8_t>(id)));
      } else if (command == "enable") {
        reply = controller.EnableSwitches(true, recorder.Callback(), false) ? "1" : "0";
      } else if (command == "waitfull") {
        int count = 0;
        in >> count;
        // The state request goes out through the board's writer; the report may come first.
        reply =
            recorder.WaitForFullReports(count) && controller.WaitUntilWritten(10000) ? "1" : "0";
      } else if (command == "fulls") {
        reply = std::to_string(recorder.FullReports());
      } else if (command == "waitswitch") {
        int number = 0;
        int state = 0;
        in >> number >> state;
        reply = recorder.WaitForCall(number, state) ? "1" : "0";
      } else if (command == "calls") {
        reply = std::to_string(recorder.Calls().size());
      } else if (command == "disable") {
        reply = controller.DisableSwitches(false) ? "1" : "0";
      } else if (command == "quit") {
        SendText(controlFd, reply);
        break;
      } else {
        reply = "unknown";
        status = 2;
      }
      if (!SendText(controlFd, reply)) {
        status = 3;
        break;
      }
    }
  }
  return status;
}

// The parent's handle on the child process.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, int controlFd) : pid_(pid), controlFd_(controlFd) {}
  ~ChildProcess() {
    shutdown(controlFd_, SHUT_RDWR);
    close(controlFd_);
    if (pid_ > 0)
      waitpid(pid_, nullptr, 0);
  }
  std::string Call(const std::string& command) {
    Bytes reply;
    if (!SendText(controlFd_, command) || !Receive(controlFd_, reply, kReplyTimeoutMs))
      return "<no reply>";
    return std::string(reply.begin(), reply.end());
  }
  int Int(const std::string& command) { return std::stoi(Call(command)); }
  // Ends the child; its exit status.
  int Quit() {
    Call("quit");
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_;
  int controlFd_;
};

// Forks the child first, while this process has no threads of its own yet; the parent then
// builds its side.
class SharedBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.serialNumber = testing::UniqueSerial();
    int boardFds[2];
    int controlFds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, boardFds), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, controlFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(boardFds[0]);
      close(controlFds[0]);
      const int status =
          RunChild(options_.serialNumber, options_.productId, boardFds[1], controlFds[1]);
      _exit(status);
    }
    close(boardFds[1]);
    close(controlFds[1]);
    boardFd_ = boardFds[0];
    child_ = std::make_unique<ChildProcess>(pid, controlFds[0]);
    hub_ = std::make_unique<BoardHub>(options_, boardFd_);
    table_ = std::make_unique<DeviceTable>(hub_->hid);
    controller_ = std::make_unique<COndrixController>();
    controller_->AttachDevice(table_.get(), table_->OpenDeviceTable());
  }
  void TearDown() override {
    if (child_) {
      EXPECT_EQ(child_->Quit(), 0);
    }
    controller_.reset();
    table_.reset();
    hub_.reset();
    child_.reset();
    if (boardFd_ >= 0)
      close(boardFd_);
  }

  std::string MarkerName() {
    char text[96];
    std::snprintf(text, sizeof text, "%X-%s:{42B78B09-C529-42c0-B5C5-8D9C65ADEE24}",
                  options_.productId, options_.serialNumber.c_str());
    return text;
  }

  BoardEmulator::Options options_;
  int boardFd_ = -1;
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<BoardHub> hub_;
  std::unique_ptr<DeviceTable> table_;
  std::unique_ptr<COndrixController> controller_;
};

TEST_F(SharedBoardTest, TheSecondProcessCopiesTheRecordWithoutBoardTraffic) {
  const ControllerInfo info = controller_->GetControllerInfo();
  ASSERT_STREQ(info.BoardType, "3318");
  ASSERT_GT(hub_->writes.Of(1, protocol::id::kI2CWrite), 0);

  const std::string copied = child_->Call("info");
  ASSERT_EQ(copied.size(), sizeof(ControllerInfo));
  EXPECT_EQ(std::memcmp(copied.data(), &info, sizeof info), 0);
  EXPECT_EQ(child_->Int("writes 0 -1"), 0);
}

TEST_F(SharedBoardTest, AnI2CMarkerHeldByTheOtherProcessIsLeftAlone) {
  ASSERT_TRUE(controller_->SetI2CMode(true));
  ASSERT_TRUE(hub_->Emulator().I2CModeOn());

  // The child finds no record (nobody read the board yet) and reads the memory itself, in
  // the mode the parent switched on.
  const std::string copied = child_->Call("info");
  ASSERT_EQ(copied.size(), sizeof(ControllerInfo));
  ControllerInfo info;
  std::memcpy(&info, copied.data(), sizeof info);
  EXPECT_STREQ(info.BoardType, "3318");
  EXPECT_GT(child_->Int("writes 1 2"), 0);  // it did read the memory
  EXPECT_EQ(child_->Int("writes 1 1"), 0);  // but never touched the mode
  EXPECT_TRUE(hub_->Emulator().I2CModeOn());
  EXPECT_TRUE(platform::NamedMutexExists(MarkerName()));

  ASSERT_TRUE(controller_->SetI2CMode(false));
  EXPECT_FALSE(hub_->Emulator().I2CModeOn());
  EXPECT_FALSE(platform::NamedMutexExists(MarkerName()));
}

TEST_F(SharedBoardTest, OneResendRequestIsTakenByExactlyOneReader) {
  SwitchRecorder recorder;
  ASSERT_TRUE(controller_->EnableSwitches(true, recorder.Callback(), false));
  ASSERT_TRUE(recorder.WaitForFullReports(1));
  ASSERT_EQ(child_->Call("enable"), "1");
  ASSERT_EQ(child_->Call("waitfull 1"), "1");
  ASSERT_TRUE(controller_->WaitUntilWritten(10000));
  // Each reader asked for the state once when it started.
  const int requestsBefore =
      hub_->writes.Of(1, protocol::id::kSwitchStateALow) + child_->Int("writes 1 25");
  ASSERT_EQ(requestsBefore, 2);

  controller_->SignalControllerEvent();
  // The call does not wait for the request to be served; one of the readers serves it.
  ASSERT_TRUE(
      testing::WaitUntil([&] { return recorder.FullReports() + child_->Int("fulls") >= 2 + 1; },
                         std::chrono::seconds(10)));
  // A change after the request: both readers report it as a change.
  hub_->Emulator().Press(9);
  ASSERT_TRUE(recorder.WaitForCall(9, 1));
  ASSERT_EQ(child_->Call("waitswitch 9 1"), "1");
  ASSERT_EQ(controller_->DisableSwitches(false), true);
  ASSERT_EQ(child_->Call("disable"), "1");

  const int fullReports = recorder.FullReports() + child_->Int("fulls");
  const int requests =
      hub_->writes.Of(1, protocol::id::kSwitchStateALow) + child_->Int("writes 1 25");
  EXPECT_EQ(fullReports, 2 + 1);
  EXPECT_EQ(requests, requestsBefore + 1);
}

}  // namespace
}  // namespace qo
