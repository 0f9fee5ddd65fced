// The named kernel objects across two processes: this test program starts copies of itself in a
// helper role, which hold or wait on objects by name.
#include "platform/named_objects.h"
#include "platform/settings_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace qo::platform {
namespace {

constexpr int kStepTimeoutMs = 10000;  // only reached when something is broken
constexpr std::size_t kRecordSize = 108;

std::string UniqueName(const std::string& what) {
  static int counter = 0;
  return "qo-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++) +
         "-" + what;
}

// A helper process running this program with "--helper ROLE NAME".
class Helper {
 public:
  Helper(const std::string& role, const std::string& name) {
    char exe[MAX_PATH];
    ::GetModuleFileNameA(nullptr, exe, sizeof(exe));
    std::string command = "\"" + std::string(exe) + "\" --helper " + role + " \"" + name + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    started_ = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &process_) != FALSE;
  }
  ~Helper() {
    if (!started_)
      return;
    if (::WaitForSingleObject(process_.hProcess, kStepTimeoutMs) != WAIT_OBJECT_0)
      ::TerminateProcess(process_.hProcess, 99);
    ::CloseHandle(process_.hProcess);
    ::CloseHandle(process_.hThread);
  }
  bool Started() const { return started_; }
  unsigned Pid() const { return process_.dwProcessId; }
  // Ends the helper as a crash or Task Manager would: nothing of it runs any more.
  void Kill() { ::TerminateProcess(process_.hProcess, 98); }
  // The helper's exit code, or -1 when it did not end in time.
  int Wait(int timeoutMs = kStepTimeoutMs) {
    if (::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// Events the test and its helpers use to say where they are.
std::unique_ptr<NamedEvent> Signal(const std::string& name) {
  return NamedEvent::Open(name, OpenMode::kCreateOrOpen);
}

bool WaitFor(const std::string& name) {
  auto event = NamedEvent::Open(name, OpenMode::kCreateOrOpen);
  return event && event->Wait(kStepTimeoutMs) == NamedEvent::WaitResult::kSignalled;
}

// A file in the temporary folder (which exists); object names cannot hold its backslashes.
std::string TempFile(const std::string& name) {
  char folder[MAX_PATH];
  const DWORD n = ::GetTempPathA(sizeof folder, folder);
  return std::string(folder, n) + name + ".ini";
}

// ---- helper roles ---------------------------------------------------------------------------

int RunHelper(const std::string& role, const std::string& name) {
  if (role == "hold-mutex") {
    auto mutex = NamedMutex::Create(name, true);
    if (!mutex)
      return 10;
    Signal(name + "-ready")->Signal();
    return WaitFor(name + "-release") ? 0 : 11;
  }
  if (role == "hold-settings-lock") {
    auto lock = FileUpdateLock::Take(TempFile(name));
    if (!lock)
      return 10;
    Signal(name + "-ready")->Signal();
    return WaitFor(name + "-release") ? 0 : 11;
  }
  if (role.rfind("wait-event", 0) == 0) {
    auto event = NamedEvent::Open(name, OpenMode::kCreateOrOpen);
    if (!event)
      return 10;
    // Each waiter has its own "waiting" signal: two signals of one event would count as one.
    Signal(name + "-" + role)->Signal();
    // 1: woken by the signal; 2: the time ran out.
    return event->Wait(3000) == NamedEvent::WaitResult::kSignalled ? 1 : 2;
  }
  if (role == "publish-record") {
    auto record = SharedRecord::Open(name, kRecordSize, OpenMode::kCreateNew);
    if (!record)
      return 10;
    auto* bytes = static_cast<unsigned char*>(record->Data());
    for (std::size_t i = 0; i < kRecordSize; ++i)
      bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    Signal(name + "-ready")->Signal();
    if (!WaitFor(name + "-release"))
      return 11;
    // What the other process wrote is seen here.
    return bytes[0] == 0xAB ? 0 : 12;
  }
  return 20;
}

// ---- tests ------------------------------------------------------------------------------------

TEST(NamedObjectsWin32, AMutexExistsWhileAnotherProcessHoldsIt) {
  const std::string name = UniqueName("mutex");
  EXPECT_FALSE(NamedMutexExists(name));
  auto ready = Signal(name + "-ready");
  auto release = Signal(name + "-release");
  Helper holder("hold-mutex", name);
  ASSERT_TRUE(holder.Started());
  ASSERT_EQ(ready->Wait(kStepTimeoutMs), NamedEvent::WaitResult::kSignalled);
  EXPECT_TRUE(NamedMutexExists(name));
  bool existed = false;
  EXPECT_EQ(NamedMutex::Create(name, true, OpenMode::kCreateNew, &existed), nullptr);
  EXPECT_TRUE(existed) << "the single-instance check of a second copy";
  EXPECT_EQ(NamedMutexHolderProcessId(name), holder.Pid()) << "a second copy names the first";
  EXPECT_FALSE(WaitNamedMutexGone(name, 300));
  // A stop ends a wait without limit while the other process holds it.
  LocalEvent stop(true);
  stop.Set();
  EXPECT_FALSE(WaitNamedMutexGone(name, -1, &stop));
  release->Signal();
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(WaitNamedMutexGone(name, kStepTimeoutMs));
  EXPECT_FALSE(NamedMutexExists(name));
  EXPECT_EQ(NamedMutexHolderProcessId(name), 0u);
}

// Settings writers in two processes take turns; a writer that was killed does not leave the file
// locked for ever.
TEST(NamedObjectsWin32, SettingsWritersWaitForEachOtherAndAKilledOneLetsGo) {
  const std::string name = UniqueName("settings");
  const std::string file = TempFile(name);
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "holder killed" : "holder releases");
    auto ready = Signal(name + "-ready");
    auto release = Signal(name + "-release");
    Helper holder("hold-settings-lock", name);
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(ready->Wait(kStepTimeoutMs), NamedEvent::WaitResult::kSignalled);
    std::atomic<bool> taken{false};
    std::thread writer([&] {
      auto lock = FileUpdateLock::Take(file);
      taken = lock != nullptr;
    });
    ::Sleep(300);
    EXPECT_FALSE(taken) << "took the lock while another process held it";
    if (kill) {
      holder.Kill();
    } else {
      release->Signal();
    }
    writer.join();
    EXPECT_TRUE(taken);
    if (!kill) {
      EXPECT_EQ(holder.Wait(), 0);
    }
  }
  EXPECT_EQ(FileUpdateLock::Take(TempFile("no-such-folder\\" + name)), nullptr);
}

TEST(NamedObjectsWin32, AnAutoResetEventWakesOneWaiterPerSignal) {
  const std::string name = UniqueName("event");
  auto event = NamedEvent::Open(name, OpenMode::kCreateNew);
  ASSERT_NE(event, nullptr);
  auto firstWaiting = Signal(name + "-wait-event1");
  auto secondWaiting = Signal(name + "-wait-event2");
  Helper first("wait-event1", name);
  Helper second("wait-event2", name);
  ASSERT_TRUE(first.Started() && second.Started());
  ASSERT_EQ(firstWaiting->Wait(kStepTimeoutMs), NamedEvent::WaitResult::kSignalled);
  ASSERT_EQ(secondWaiting->Wait(kStepTimeoutMs), NamedEvent::WaitResult::kSignalled);
  event->Signal();
  // Exactly one of the two wakes; the other's wait runs out.
  const int a = first.Wait();
  const int b = second.Wait();
  EXPECT_EQ((a == 1) + (b == 1), 1) << a << " " << b;
  EXPECT_EQ((a == 2) + (b == 2), 1) << a << " " << b;
  EXPECT_FALSE(event->TryWait()) << "the signal was taken";
}

TEST(NamedObjectsWin32, TheRecordIsSharedByteForByte) {
  const std::string name = UniqueName("{B0BA7E7B-3E64-4bf7-ADB8-0B6C9D528DF6}");
  auto ready = Signal(name + "-ready");
  auto release = Signal(name + "-release");
  Helper publisher("publish-record", name);
  ASSERT_TRUE(publisher.Started());
  ASSERT_EQ(ready->Wait(kStepTimeoutMs), NamedEvent::WaitResult::kSignalled);
  bool existed = false;
  auto record = SharedRecord::Open(name, kRecordSize, OpenMode::kCreateOrOpen, &existed);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(existed);
  const auto* bytes = static_cast<const unsigned char*>(record->Data());
  for (std::size_t i = 0; i < kRecordSize; ++i)
    ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7 + 1)) << i;
  static_cast<unsigned char*>(record->Data())[0] = 0xAB;
  release->Signal();
  EXPECT_EQ(publisher.Wait(), 0);
  record.reset();
  EXPECT_EQ(SharedRecord::Open(name, kRecordSize, OpenMode::kOpenExisting), nullptr)
      << "gone with its last holder";
}

TEST(NamedObjectsWin32, LocalEventsAndTheStopEventComeFirst) {
  LocalEvent stop(true);
  ASSERT_TRUE(stop.Valid());
  auto event = NamedEvent::Open(UniqueName("stop"), OpenMode::kCreateOrOpen);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->Wait(50, &stop), NamedEvent::WaitResult::kTimeout);
  event->Signal();
  stop.Set();
  EXPECT_EQ(event->Wait(50, &stop), NamedEvent::WaitResult::kStopped);
  EXPECT_TRUE(stop.TryWait()) << "a manual-reset event stays set";
  EXPECT_EQ(event->Wait(50), NamedEvent::WaitResult::kSignalled);
  LocalEvent autoReset(false, true);
  EXPECT_TRUE(autoReset.TryWait());
  EXPECT_FALSE(autoReset.TryWait());
  EXPECT_NE(autoReset.WaitHandle(), nullptr);
}

}  // namespace
}  // namespace qo::platform

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--helper") == 0)
    return qo::platform::RunHelper(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
