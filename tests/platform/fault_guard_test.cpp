#include "platform/fault_guard.h"

#include <gtest/gtest.h>
#include <signal.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "logging/controller_log.h"
#include "platform/system.h"
#include "support/config_home.h"

// Under sanitizers the guard must see the faults this test provokes, so the sanitizers leave
// SIGSEGV and SIGBUS alone here. Without sanitizers these functions are never called.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0";
}
extern "C" const char* __ubsan_default_options() {
  return "handle_segv=0:handle_sigbus=0";
}
extern "C" const char* __tsan_default_options() {
  return "handle_segv=0:handle_sigbus=0";
}

namespace qo::platform {
namespace {

using qo::testing::ReadLines;
using qo::testing::TempConfigHome;

// A page that exists but may not be touched: writing to it is a sure access violation.
class ForbiddenPage {
 public:
#if defined(_WIN32)
  ForbiddenPage() {
    page_ = ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
  }
  ~ForbiddenPage() {
    ::VirtualFree(page_, 0, MEM_RELEASE);
  }
#else
  ForbiddenPage() {
    page_ = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~ForbiddenPage() {
    ::munmap(page_, 4096);
  }
#endif
  volatile int* Address() const {
    return static_cast<volatile int*>(page_);
  }

 private:
  void* page_;
};

int WriteThroughBadPointer(void* page) {
  *static_cast<volatile int*>(page) = 1;
  return 0;
}

// Never reached; keeps the compiler from treating the recursion below as endless.
volatile int g_depthLimit = 1 << 30;

// Deep enough to use up any thread's stack; each frame keeps a buffer that is really used.
__attribute__((noinline)) int Recurse(int depth) {
  if (depth == g_depthLimit)
    return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  frame[sizeof(frame) - 1] = frame[0];
  return Recurse(depth + 1) + frame[sizeof(frame) - 1];
}

int OverflowTheStack(void*) {
  return Recurse(0);
}

int Answer(void* value) {
  return *static_cast<int*>(value);
}

std::string ControllerLogPath(const TempConfigHome& home) {
  LocalTime local;
  CurrentLocalTime(&local);
  char date[64];
  std::snprintf(date, sizeof(date), "%02u-%02u-%02u", unsigned(local.month) % 100u,
                unsigned(local.day) % 100u, unsigned(local.year) % 100u);
  char name[64];
  std::snprintf(name, sizeof(name), "Ondrix Controller - %X.log", CurrentThreadId());
  const char sep = kPathSeparator;
  return home.Root() + sep + "Halvorn Limited" + sep + "Controller Logs" + sep + date + sep + name;
}

// The messages of the log's lines for one function, in order.
std::vector<std::string> Messages(const std::string& path, const std::string& function) {
  std::vector<std::string> messages;
  const std::string marker = function + "]: ";
  for (const std::string& line : ReadLines(path)) {
    const std::size_t at = line.find(marker);
    if (at != std::string::npos)
      messages.push_back(line.substr(at + marker.size()));
  }
  return messages;
}

bool IsFaultLine(const std::string& message, const char* code) {
  return message.starts_with(std::string("Code: Address: ") + code + ", Parameters: ") &&
         message.ends_with(", Read/Write: 2");
}

const std::string kAccessText =
    "The thread tried to read from or write to a virtual address for which it does not have the "
    "appropriate access.";
const std::string kStackText = "The thread used up its stack.";

// Runs the whole sequence on the calling thread: an access violation, a normal call, a stack
// overflow and another normal call, each checked in the thread's controller log.
void FaultSequence(const TempConfigHome& home) {
  ForbiddenPage page;
  void* target = const_cast<int*>(page.Address());
  EXPECT_EQ(
      RunGuarded("COndrixController::Write", WriteThroughBadPointer, target, ReportControllerFault),
      -1);
  int value = 42;
  EXPECT_EQ(RunGuarded("COndrixController::Write", Answer, &value, ReportControllerFault), 42);
  EXPECT_EQ(RunGuarded("COndrixController::ReadWithQueue", OverflowTheStack, nullptr,
                       ReportControllerFault),
            -1);
  auto lambda = [&value] { return value + 1; };
  EXPECT_EQ(RunGuardedCall("COndrixController::ReadWithQueue", lambda, ReportControllerFault), 43);

  const std::string path = ControllerLogPath(home);
  const std::vector<std::string> write = Messages(path, "COndrixController::Write");
  ASSERT_EQ(write.size(), 2u);
  EXPECT_TRUE(IsFaultLine(write[0], "C0000005")) << write[0];
  EXPECT_EQ(write[1], kAccessText);
  const std::vector<std::string> read = Messages(path, "COndrixController::ReadWithQueue");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(IsFaultLine(read[0], "C00000FD")) << read[0];
  EXPECT_EQ(read[1], kStackText);
  // One header for both faults: the file starts with it and holds it once.
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], std::string(80, '*'));
  int headers = 0;
  for (const std::string& line : lines)
    headers += line == "** Ondrix Controller Log";
  EXPECT_EQ(headers, 1);
}

TEST(FaultGuard, FaultsOnTheMainThreadAreLoggedAndTurnedIntoMinusOne) {
  TempConfigHome home;
  FaultSequence(home);
}

TEST(FaultGuard, FaultsOnAnotherThreadLeaveThatThreadUsable) {
  TempConfigHome home;
  std::thread worker([&] {
    FaultSequence(home);
    // Still usable after its faults: one more of each.
    ForbiddenPage page;
    EXPECT_EQ(RunGuarded("F", WriteThroughBadPointer, const_cast<int*>(page.Address()), nullptr),
              -1);
    EXPECT_EQ(RunGuarded("F", OverflowTheStack, nullptr, nullptr), -1);
  });
  worker.join();
}

TEST(FaultGuard, NestedGuardsReturnToTheInnermost) {
  struct Context {
    ForbiddenPage page;
    int inner = 0;
  } context;
  const int outer = RunGuarded(
      "Outer",
      [](void* p) {
        auto* c = static_cast<Context*>(p);
        c->inner = RunGuarded("Inner", WriteThroughBadPointer, const_cast<int*>(c->page.Address()),
                              nullptr);
        return 7;
      },
      &context, nullptr);
  EXPECT_EQ(context.inner, -1);
  EXPECT_EQ(outer, 7);
}

TEST(FaultGuard, ReporterGetsTheFaultRecord) {
  static FaultRecord seen{};
  static std::string seenFunction;
  ForbiddenPage page;
  const int result = RunGuarded("Probe", WriteThroughBadPointer, const_cast<int*>(page.Address()),
                                [](const FaultRecord& record, const char* function) {
                                  seen = record;
                                  seenFunction = function;
                                });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(seen.code, kAccessViolation);
  EXPECT_EQ(seen.parameterCount, 2);
  EXPECT_EQ(seen.dataAddress, reinterpret_cast<std::uintptr_t>(page.Address()));
  EXPECT_NE(seen.address, 0u);
  EXPECT_EQ(seenFunction, "Probe");
}

// Faults outside a guarded operation behave as they would without the guard.
class FaultGuardDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void UnguardedFaultAfterGuardedUse() {
  int value = 1;
  RunGuarded("F", Answer, &value, nullptr);  // installs the guard's handlers
  ForbiddenPage page;
  *page.Address() = 1;
}

#if defined(_WIN32)
LONG WINAPI OnOwnUnhandled(EXCEPTION_POINTERS* info) {
  ::ExitProcess(info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? 77 : 78);
}

TEST_F(FaultGuardDeathTest, FaultOutsideTheGuardReachesTheEarlierHandler) {
  EXPECT_EXIT(
      {
        ::SetUnhandledExceptionFilter(OnOwnUnhandled);
        UnguardedFaultAfterGuardedUse();
      },
      ::testing::ExitedWithCode(77), "");
}
#else
TEST_F(FaultGuardDeathTest, FaultOutsideTheGuardStillEndsTheProcess) {
  EXPECT_EXIT(UnguardedFaultAfterGuardedUse(), ::testing::KilledBySignal(SIGSEGV), "");
}

void OnOwnSegv(int) {
  ::_exit(77);
}

TEST_F(FaultGuardDeathTest, FaultOutsideTheGuardReachesTheEarlierHandler) {
  EXPECT_EXIT(
      {
        ::signal(SIGSEGV, OnOwnSegv);
        UnguardedFaultAfterGuardedUse();
      },
      ::testing::ExitedWithCode(77), "");
}
#endif

}  // namespace
}  // namespace qo::platform
