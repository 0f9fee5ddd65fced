// The Qt loop the program runs on: posted work, one-shot timers, the end of the run, and
// termination signals turned into calls on the loop thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/qt_loop.h"

namespace qo::platform {
namespace {

using namespace std::chrono_literals;

// Ends a loop that would otherwise hang a broken test.
constexpr int kSafetyTimer = 99;
constexpr auto kSafetyTime = 10s;

class QtLoopTest : public ::testing::Test {
 protected:
  int argc_ = 1;
  char name_[16] = "qt_loop_test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  QtLoop loop_;

  void ArmSafety() {
    loop_.StartTimer(kSafetyTimer, kSafetyTime, [this] { loop_.Quit(-1); });
  }
};

TEST_F(QtLoopTest, PostedWorkRunsOnTheLoopThreadInPostingOrder) {
  ArmSafety();
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> order;
  bool allOnLoop = true;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      loop_.Post([&, i] {
        allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
        order.push_back(i);
      });
    }
    loop_.Post([&] { loop_.Quit(5); });
  });
  EXPECT_EQ(loop_.Run(), 5);
  poster.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(allOnLoop);
}

TEST_F(QtLoopTest, TimersFireOnceAndObeyStopAndRestart) {
  ArmSafety();
  int stopped = 0;
  int once = 0;
  int restarts = 0;
  // Stopped before it can fire.
  loop_.StartTimer(2, 1ms, [&] { ++stopped; });
  loop_.StopTimer(2);
  // Fires once, although the loop goes on long after.
  loop_.StartTimer(1, 0ms, [&] { ++once; });
  // Restarts itself from its own expiry with a new callback, which ends the run.
  loop_.StartTimer(3, 5ms, [&] {
    ++restarts;
    loop_.StartTimer(3, 5ms, [&] {
      ++restarts;
      loop_.StartTimer(4, 30ms, [&] { loop_.Quit(0); });
    });
  });
  EXPECT_EQ(loop_.Run(), 0);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(restarts, 2);
}

TEST_F(QtLoopTest, QuitBeforeRunEndsTheNextRunAtOnce) {
  loop_.Quit(7);
  EXPECT_EQ(loop_.Run(), 7);
  // Only that one run.
  ArmSafety();
  loop_.Post([this] { loop_.Quit(8); });
  EXPECT_EQ(loop_.Run(), 8);
}

// The wait for the simulator to take "exit" holds nothing: posted work, timers and the end of
// the run are served inside it, inside Run and after it, and it still lasts its time.
TEST_F(QtLoopTest, WaitServesTheLoopUntilItsTimeIsUp) {
  for (const bool insideRun : {true, false}) {
    SCOPED_TRACE(insideRun ? "inside Run" : "after Run");
    std::vector<std::string> served;
    const auto wait = [&] {
      const auto start = std::chrono::steady_clock::now();
      std::thread poster([&] { loop_.Post([&] { served.push_back("posted"); }); });
      loop_.StartTimer(5, 20ms, [&] {
        served.push_back("timer");
        loop_.Quit(3);  // the run ends once the wait is over
      });
      loop_.Wait(200ms);
      poster.join();
      served.push_back("wait over");
      EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    };
    if (insideRun) {
      ArmSafety();
      loop_.StartTimer(6, 0ms, wait);
      EXPECT_EQ(loop_.Run(), 3);
    } else {
      wait();
      loop_.Run();  // the Quit that came inside the wait ends this run at once
    }
    std::sort(served.begin(), served.end() - 1);
    EXPECT_EQ(served, (std::vector<std::string>{"posted", "timer", "wait over"}));
  }
}

TEST_F(QtLoopTest, TerminationSignalsBecomeACallOnTheLoop) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ArmSafety();
    int calls = 0;
    {
      QtTerminationSignals watcher([&] {
        ++calls;
        loop_.Quit(3);
      });
      ASSERT_TRUE(watcher.IsActive());
      ASSERT_EQ(::raise(signal), 0);  // the process lives on
      EXPECT_EQ(loop_.Run(), 3);
      EXPECT_EQ(calls, 1);
    }
    // Afterwards the signal has its former disposition again.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
}

// Started with nohup, SIGHUP is ignored: the person asked the program to outlive its terminal.
TEST_F(QtLoopTest, AnIgnoredHangUpStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  {
    int calls = 0;
    QtTerminationSignals watcher([&] { ++calls; });
    ASSERT_TRUE(watcher.IsActive());
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ASSERT_EQ(::raise(SIGHUP), 0);
    ArmSafety();
    loop_.Post([this] { loop_.Quit(0); });
    EXPECT_EQ(loop_.Run(), 0);
    EXPECT_EQ(calls, 0);
  }
  ASSERT_EQ(::sigaction(SIGHUP, &before, nullptr), 0);
}

}  // namespace
}  // namespace qo::platform
