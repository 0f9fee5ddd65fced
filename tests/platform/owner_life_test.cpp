#include "platform/owner_life.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/thread_start.h"

namespace qo::platform {
namespace {

// An owner as the program has them: state that posted work touches, and a life that ends with
// it (or earlier, when its destructor must not be reached by queued work).
struct Owner {
  std::vector<std::string> seen;
  OwnerLife life;
};

TEST(OwnerLifeTest, WorkRunsOnlyWhileTheOwnerLives) {
  enum class Ending { kNone, kEnd, kDestroyed };
  struct Case {
    const char* name;
    Ending beforeRunning;
    int expectedRuns;
  };
  const Case cases[] = {
      {"owner alive when the work's turn comes", Ending::kNone, 1},
      {"owner ended between posting and running", Ending::kEnd, 0},
      {"owner destroyed between posting and running", Ending::kDestroyed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueLoop loop;
    int runs = 0;
    auto owner = std::make_unique<Owner>();
    owner->life.PostWhileAlive(loop, [&runs, o = owner.get()] {
      ++runs;
      o->seen.push_back("posted");
    });
    auto wrapped = owner->life.WhileAlive([&runs] { ++runs; });
    if (c.beforeRunning == Ending::kEnd)
      owner->life.End();
    if (c.beforeRunning == Ending::kDestroyed)
      owner.reset();
    EXPECT_EQ(loop.RunPending(), 1);  // the posted wrapper itself always runs
    EXPECT_EQ(runs, c.expectedRuns);
    wrapped();
    EXPECT_EQ(runs, 2 * c.expectedRuns);
    if (owner != nullptr) {
      EXPECT_EQ(owner->life.Alive(), c.beforeRunning == Ending::kNone);
      EXPECT_EQ(owner->seen.size(), static_cast<std::size_t>(c.expectedRuns));
    }
  }
}

TEST(OwnerLifeTest, ArgumentsReachTheWorkAndMoveOnlyStateIsKept) {
  OwnerLife life;
  std::optional<bool> answer;
  auto closed = life.WhileAlive([&answer](bool saved) { answer = saved; });
  closed(true);
  EXPECT_EQ(answer, true);

  // A timer's resume (a std::function given by someone else) wraps as it is.
  int resumed = 0;
  std::function<void()> resume = [&resumed] { ++resumed; };
  std::function<void()> timer = life.WhileAlive(std::move(resume));
  timer();
  EXPECT_EQ(resumed, 1);

  life.End();
  closed(false);
  timer();
  EXPECT_EQ(answer, true);
  EXPECT_EQ(resumed, 1);
  // Wrapping after the end gives work that never runs.
  int late = 0;
  life.WhileAlive([&late] { ++late; })();
  EXPECT_EQ(late, 0);
}

// Other threads post while the loop thread runs the work and, midway, ends the owner: every piece
// that runs sees the owner alive, none runs after the end, and the owner's state is touched on the
// loop thread only (the sanitizer build checks the last).
TEST(OwnerLifeTest, WorkPostedFromOtherThreadsNeverRunsAfterTheEnd) {
  constexpr int kThreads = 4;
  constexpr int kPostsEach = 2000;
  QueueLoop loop;
  auto owner = std::make_unique<Owner>();
  Owner* const target = owner.get();
  int ranWhileAlive = 0;
  int ranAfterEnd = 0;
  bool ended = false;
  std::atomic<int> posted{0};
  std::vector<std::thread> threads(kThreads);
  for (std::thread& thread : threads) {
    ASSERT_TRUE(StartThread(thread, "a poster", "the test cannot run", [&] {
      for (int i = 0; i < kPostsEach; ++i) {
        target->life.PostWhileAlive(loop, [&, target] {
          if (ended)
            ++ranAfterEnd;
          else
            ++ranWhileAlive;
          target->seen.push_back("x");
        });
        posted.fetch_add(1);
      }
    }));
  }
  // Run until about half has been posted, then end the owner on the loop thread.
  while (posted.load() < kThreads * kPostsEach / 2)
    loop.RunFor(std::chrono::milliseconds(50));
  loop.RunPending();
  target->life.End();
  ended = true;
  for (std::thread& thread : threads)
    thread.join();
  loop.RunPending();
  EXPECT_EQ(ranAfterEnd, 0);
  EXPECT_GT(ranWhileAlive, 0);
  EXPECT_EQ(owner->seen.size(), static_cast<std::size_t>(ranWhileAlive));
}

}  // namespace
}  // namespace qo::platform
