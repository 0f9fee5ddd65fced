// The Windows loop: timers, posted work, the end of a run, and Ctrl-C or a close message ending
// the run through the loop thread.
#include "platform/win32/win32_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qo::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends the run after `limit` whatever happens, so a broken loop fails instead of hanging.
void QuitAfter(Win32Loop& loop, std::chrono::milliseconds limit) {
  loop.StartTimer(99, limit, [&loop] { loop.Quit(-1); });
}

TEST(Win32Loop, TimersFireOnceOnTheLoopThread) {
  Win32Loop loop;
  ASSERT_TRUE(loop.IsValid());
  const DWORD loopThread = ::GetCurrentThreadId();
  std::vector<int> fired;
  bool onLoopThread = true;
  const auto start = Clock::now();
  Clock::duration firstAt{};
  loop.StartTimer(1, 100ms, [&] {
    fired.push_back(1);
    firstAt = Clock::now() - start;
    onLoopThread = onLoopThread && ::GetCurrentThreadId() == loopThread;
  });
  loop.StartTimer(2, 50ms, [&] { fired.push_back(2); });
  loop.StopTimer(2);  // stopped: never fires
  loop.StartTimer(3, 0ms, [&] { fired.push_back(3); });
  // Restarted before it fired: only the second callback runs, after the second period.
  loop.StartTimer(4, 30ms, [&] { fired.push_back(40); });
  loop.StartTimer(4, 150ms, [&] { fired.push_back(4); });
  loop.StartTimer(5, 400ms, [&] { loop.Quit(7); });
  EXPECT_EQ(loop.Run(), 7);
  EXPECT_EQ(fired, (std::vector<int>{3, 1, 4}));
  EXPECT_TRUE(onLoopThread);
  EXPECT_GE(firstAt, 90ms);
}

TEST(Win32Loop, ATimerMayRestartItselfFromItsExpiry) {
  Win32Loop loop;
  int runs = 0;
  std::function<void()> again = [&] {
    if (++runs < 3) {
      loop.StartTimer(1, 20ms, again);
    } else {
      loop.Quit(0);
    }
  };
  loop.StartTimer(1, 20ms, again);
  QuitAfter(loop, 5000ms);
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_EQ(runs, 3);
}

TEST(Win32Loop, PostedWorkRunsInOrderOnTheLoopThread) {
  Win32Loop loop;
  const DWORD loopThread = ::GetCurrentThreadId();
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<bool> allOnLoop{true};
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        loop.Post([&, t, i] {
          if (::GetCurrentThreadId() != loopThread)
            allOnLoop = false;
          seen[t].push_back(i);
          if (++done == kThreads * kEach)
            loop.Quit(1);
        });
      }
    });
  }
  QuitAfter(loop, 20000ms);
  EXPECT_EQ(loop.Run(), 1);
  for (std::thread& p : posters)
    p.join();
  EXPECT_TRUE(allOnLoop);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << t;
    for (int i = 0; i < kEach; ++i)
      ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(Win32Loop, QuitBeforeRunEndsTheNextRunAtOnce) {
  Win32Loop loop;
  loop.Quit(5);
  EXPECT_EQ(loop.Run(), 5);
  // Work posted meanwhile waits for the next run.
  bool ran = false;
  loop.Post([&] {
    ran = true;
    loop.Quit(6);
  });
  QuitAfter(loop, 5000ms);
  EXPECT_EQ(loop.Run(), 6);
  EXPECT_TRUE(ran);
}

// The wait for the simulator to take "exit" holds nothing: posted work, timers and the end of
// the run are served inside it, inside Run and after it, and it still lasts its time.
TEST(Win32Loop, WaitServesTheLoopUntilItsTimeIsUp) {
  for (const bool insideRun : {true, false}) {
    SCOPED_TRACE(insideRun ? "inside Run" : "after Run");
    Win32Loop loop;
    std::vector<std::string> served;
    const auto wait = [&] {
      const auto start = std::chrono::steady_clock::now();
      std::thread poster([&] { loop.Post([&] { served.push_back("posted"); }); });
      loop.StartTimer(5, 20ms, [&] {
        served.push_back("timer");
        loop.Quit(3);  // the run ends once the wait is over
      });
      loop.Wait(200ms);
      poster.join();
      served.push_back("wait over");
      EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
    };
    if (insideRun) {
      QuitAfter(loop, 5000ms);
      loop.StartTimer(6, 0ms, wait);
      EXPECT_EQ(loop.Run(), 3);
    } else {
      wait();
      EXPECT_EQ(loop.Run(), 3);  // the Quit that came inside the wait ends this run at once
    }
    std::sort(served.begin(), served.end() - 1);
    EXPECT_EQ(served, (std::vector<std::string>{"posted", "timer", "wait over"}));
  }
}

TEST(Win32Termination, CloseMessageToTheProgramWindowEndsTheRunOnTheLoopThread) {
  Win32Loop loop;
  const DWORD loopThread = ::GetCurrentThreadId();
  DWORD endedOn = 0;
  Win32Termination termination(
      loop,
      [&] {
        endedOn = ::GetCurrentThreadId();
        loop.Quit(3);
      },
      "qo termination test");
  // Under Wine a top-level window needs a display (scripts/test gives it a virtual one).
  if (termination.Window() == nullptr && ::GetEnvironmentVariableA("DISPLAY", nullptr, 0) == 0)
    GTEST_SKIP() << "no display for the program's window";
  ASSERT_NE(termination.Window(), nullptr);
  // Another program finds the window by its title and asks it to close, as taskkill does.
  std::thread other([] {
    const HWND found = ::FindWindowA(nullptr, "qo termination test");
    if (found != nullptr)
      ::PostMessageA(found, WM_CLOSE, 0, 0);
  });
  QuitAfter(loop, 5000ms);
  EXPECT_EQ(loop.Run(), 3);
  other.join();
  EXPECT_EQ(endedOn, loopThread);
  EXPECT_TRUE(::IsWindow(termination.Window())) << "the window stays until the run is over";
}

}  // namespace
}  // namespace qo::platform
