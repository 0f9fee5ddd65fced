// The settings file's watch: it tells of a file written in place, replaced by a rename (as the
// settings store writes), created and removed, says nothing of other files in the folder, and
// says nothing more once it is gone.
#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "support/config_home.h"
#include "support/event_count.h"

namespace qo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Calls = testing::EventCount;

TEST(FileWatchTest, TellsOfEveryWayTheFileChangesAndNothingElse) {
  testing::TempConfigHome home;
  const fs::path folder = fs::path(home.Root());
  const fs::path file = folder / "QUENMAR.INI";
  std::ofstream(file) << "[Orvik Modules]\n";
  Calls calls;
  auto watch = WatchFile(file.string(), [&calls] { calls.Add(); });
  ASSERT_NE(watch, nullptr);

  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"written in place", [&] { std::ofstream(file, std::ios::app) << "Port=2000\n"; }},
      {"replaced by a rename",
       [&] {
         std::ofstream(folder / "QUENMAR.INI.new") << "[Orvik Modules]\nPort=3000\n";
         fs::rename(folder / "QUENMAR.INI.new", file);
       }},
      {"removed", [&] { fs::remove(file); }},
      {"created", [&] { std::ofstream(file) << "[Orvik Modules]\n"; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int before = calls.Count();
    step.act();
    EXPECT_GT(calls.WaitBeyond(before, 5s), before);
    // Let the burst of one change settle before the next.
    std::this_thread::sleep_for(100ms);
  }
#if !defined(_WIN32)
  // Another file of the folder is no change of this one (Windows says only that the folder
  // changed, and the owner compares).
  const int before = calls.Count();
  std::ofstream(folder / "other.log") << "x\n";
  EXPECT_EQ(calls.WaitBeyond(before, 300ms), before);
#endif
  // Gone, it says nothing more.
  watch.reset();
  const int atEnd = calls.Count();
  std::ofstream(file, std::ios::app) << "Logging=1\n";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.Count(), atEnd);
}

TEST(FileWatchTest, AFolderThatIsNotThereCannotBeWatched) {
  testing::TempConfigHome home;
  EXPECT_EQ(WatchFile((fs::path(home.Root()) / "none" / "QUENMAR.INI").string(), [] {}), nullptr);
}

}  // namespace
}  // namespace qo::platform
