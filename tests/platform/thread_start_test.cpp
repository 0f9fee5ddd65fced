// Starting threads that the system may refuse: a refusal is a result and one line, never an
// exception.
#include "platform/thread_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qo::platform {
namespace {

// Exercises both outcomes of StartThread, forcing refusals with FailNextThreadStarts and reading
// what was reported. SetUp installs a sink that appends each reported line to lines_, which the
// tests then inspect. The forced failures and the sink are set through free functions rather than
// held in the fixture, so TearDown clears both before the next test.
class ThreadStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThreadFailureSink([this](const std::string& line) { lines_.push_back(line); });
  }
  void TearDown() override {
    FailNextThreadStarts(0);
    // The sink captures this, so it must be gone before the fixture is; a later report would
    // otherwise write to a destroyed lines_.
    SetThreadFailureSink(nullptr);
  }
  std::vector<std::string> lines_;
};

TEST_F(ThreadStartTest, AStartedThreadRunsAndSaysNothing) {
  std::atomic<bool> ran{false};
  std::thread thread;
  ASSERT_TRUE(StartThread(thread, "the worker", "nothing works", [&] { ran = true; }));
  ASSERT_TRUE(thread.joinable());
  thread.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ThreadStartTest, ARefusedStartLeavesNoThreadAndSaysWhatIsLeftOutInOneLine) {
  struct Case {
    const char* what;
    const char* consequence;
  };
  const Case cases[] = {
      {"the switch reader of board 1234ABCD", "its switches are not read"},
      {"a reader of board -", "the board is not used"},
      {"the thread that watches for boards being plugged in", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same sink serves the whole loop, so without this the second case would find two lines
    // instead of one.
    lines_.clear();
    FailNextThreadStarts(1);
    bool ran = false;
    std::thread thread;
    EXPECT_FALSE(StartThread(thread, c.what, c.consequence, [&] { ran = true; }));
    EXPECT_FALSE(thread.joinable());
    EXPECT_FALSE(ran);
    ASSERT_EQ(lines_.size(), 1u);
    const std::string& line = lines_[0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind(std::string(c.what) + " could not be started (", 0), 0u) << line;
    EXPECT_NE(line.find("ulimit -u"), std::string::npos) << line;
    // The third case has an empty consequence, which leaves no clause to look for.
    if (c.consequence[0] != '\0') {
      EXPECT_NE(line.find(std::string("; ") + c.consequence), std::string::npos) << line;
    }
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  // Only as many starts fail as were asked for.
  std::thread thread;
  ASSERT_TRUE(StartThread(thread, "the worker", "", [] {}));
  thread.join();
}

TEST_F(ThreadStartTest, WithoutASinkTheLineGoesToStandardError) {
  // Takes away the sink that SetUp installed.
  SetThreadFailureSink(nullptr);
  FailNextThreadStarts(1);
  std::thread thread;
  ::testing::internal::CaptureStderr();
  const bool started = StartThread(thread, "the worker", "work waits", [] {});
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(started);
  EXPECT_EQ(said.rfind("quenmar-orvik: the worker could not be started (", 0), 0u) << said;
  EXPECT_NE(said.find("; work waits\n"), std::string::npos) << said;
}

}  // namespace
}  // namespace qo::platform
