#include "platform/named_objects.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/named_objects_linux.h"
#include "support/forked_child.h"

namespace qo::platform {
namespace {

constexpr int kStepTimeoutMs = 10000;  // generous: only reached when something is broken
constexpr std::size_t kRecordSize = 108;

// Names unique to this test process, so parallel test runs do not meet.
std::string UniqueName(const std::string& what) {
  static std::atomic<int> counter{0};
  return "qo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + what;
}

using qo::testing::Channel;
using Child = qo::testing::ForkedChild;

// Child bodies report with these bytes.
constexpr char kReady = 'r';
constexpr char kYes = 'y';
constexpr char kNo = 'n';
constexpr char kGo = 'g';

TEST(NamedMutex, ExistsForOtherProcessesAndEndsWithAKilledHolder) {
  const std::string name = UniqueName("mutex");
  EXPECT_FALSE(NamedMutexExists(name));
  Child holder([&](const Channel& ch) {
    auto mutex = NamedMutex::Create(name, true);
    ch.Send(mutex && !mutex->AlreadyExisted() ? kReady : kNo);
    ch.Receive(-1);  // held until killed
    return 0;
  });
  ASSERT_TRUE(holder.Started());
  ASSERT_EQ(holder.channel().Receive(), kReady);

  EXPECT_TRUE(NamedMutexExists(name));
  Child observer([&](const Channel&) { return NamedMutexExists(name) ? 0 : 1; });
  EXPECT_EQ(observer.Wait(), 0);

  holder.Kill();
  EXPECT_EQ(holder.Wait(), 1000 + SIGKILL);
  EXPECT_FALSE(NamedMutexExists(name));
  // The name is free again for a new creator.
  auto again = NamedMutex::Create(name, false, OpenMode::kCreateNew);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->AlreadyExisted());
}

TEST(NamedMutex, WaitingForItToGoIsWokenByTheReleaseOrByAStop) {
  const std::string name = UniqueName("lock");
  Child holder([&](const Channel& ch) {
    auto mutex = NamedMutex::Create(name, false);
    ch.Send(mutex ? kReady : kNo);
    if (ch.Receive(-1) != kGo)
      return 2;
    mutex.reset();
    ch.Send(kYes);
    ch.Receive(-1);  // stays alive: the release, not the process's end, must wake the waiter
    return 0;
  });
  ASSERT_EQ(holder.channel().Receive(), kReady);
  EXPECT_FALSE(WaitNamedMutexGone(name, 0));

  // A stop ends a wait without limit while the other process still holds the mutex.
  LocalEvent stop(true);
  auto stopped =
      std::async(std::launch::async, [&] { return WaitNamedMutexGone(name, -1, &stop); });
  stop.Set();
  ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(kStepTimeoutMs)), std::future_status::ready);
  EXPECT_FALSE(stopped.get());
  EXPECT_TRUE(NamedMutexExists(name));

  auto gone = std::async(std::launch::async, [&] { return WaitNamedMutexGone(name, -1); });
  holder.channel().Send(kGo);
  ASSERT_EQ(holder.channel().Receive(), kYes);
  ASSERT_EQ(gone.wait_for(std::chrono::milliseconds(kStepTimeoutMs)), std::future_status::ready);
  EXPECT_TRUE(gone.get());
  EXPECT_FALSE(NamedMutexExists(name));
}

TEST(NamedMutex, OpenModesAndEveryHandleKeepingItAlive) {
  const std::string name = UniqueName("modes");
  bool existed = true;
  EXPECT_EQ(NamedMutex::Create(name, false, OpenMode::kOpenExisting, &existed), nullptr);
  EXPECT_FALSE(existed);

  auto first = NamedMutex::Create(name, true, OpenMode::kCreateNew, &existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(first->InitiallyOwned());

  EXPECT_EQ(NamedMutex::Create(name, false, OpenMode::kCreateNew, &existed), nullptr);
  EXPECT_TRUE(existed);

  auto second = NamedMutex::Create(name, false, OpenMode::kCreateOrOpen, &existed);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_TRUE(second->AlreadyExisted());

  first.reset();
  EXPECT_TRUE(NamedMutexExists(name));  // the second handle keeps it
  second.reset();
  EXPECT_FALSE(NamedMutexExists(name));
  EXPECT_TRUE(WaitNamedMutexGone(name, 0));
}

TEST(NamedMutex, KindsAndNamesDoNotMeet) {
  const std::string name = UniqueName("kinds");
  auto mutex = NamedMutex::Create(name, false);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(NamedEvent::Open(name, OpenMode::kOpenExisting), nullptr);
  EXPECT_EQ(SharedRecord::Open(name, kRecordSize, OpenMode::kOpenExisting), nullptr);
  EXPECT_FALSE(NamedMutexExists(name + "x"));
  const std::string longName = name + std::string(200, 'L');
  auto longMutex = NamedMutex::Create(longName, false);
  ASSERT_NE(longMutex, nullptr);
  EXPECT_TRUE(NamedMutexExists(longName));
  EXPECT_FALSE(NamedMutexExists(longName.substr(0, longName.size() - 1) + "M"));
}

TEST(NamedEvent, SignalsCoalesceAndWaitsStopOrTimeOut) {
  const std::string name = UniqueName("event");
  EXPECT_EQ(NamedEvent::Open(name, OpenMode::kOpenExisting), nullptr);
  auto event = NamedEvent::Open(name, OpenMode::kCreateOrOpen);
  ASSERT_NE(event, nullptr);
  auto other = NamedEvent::Open(name, OpenMode::kOpenExisting);
  ASSERT_NE(other, nullptr);

  EXPECT_FALSE(event->TryWait());
  other->Signal();
  other->Signal();
  EXPECT_TRUE(event->TryWait());
  EXPECT_FALSE(other->TryWait());  // two signals before a waiter count as one

  LocalEvent stop(/*manualReset=*/true);
  EXPECT_EQ(event->Wait(0, &stop), NamedEvent::WaitResult::kTimeout);
  stop.Set();
  other->Signal();
  EXPECT_EQ(event->Wait(-1, &stop), NamedEvent::WaitResult::kStopped);
  EXPECT_EQ(event->Wait(-1, &stop), NamedEvent::WaitResult::kStopped);  // manual: stays set
  stop.Reset();
  EXPECT_EQ(event->Wait(-1, &stop), NamedEvent::WaitResult::kSignalled);

  // The descriptor is readable exactly while a signal is pending.
  pollfd p{event->WaitHandle(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  other->Signal();
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(event->TryWait());
}

TEST(NamedEvent, OneSignalWakesExactlyOneOfTwoWaitingProcesses) {
  const std::string name = UniqueName("resend");
  // Each waiter takes every signal it can until told to stop, then reports how many it took.
  auto waiter = [&](const Channel& ch) {
    auto event = NamedEvent::Open(name, OpenMode::kCreateOrOpen);
    if (!event)
      return 100;
    ch.Send(kReady);
    int taken = 0;
    for (;;) {
      pollfd fds[2] = {{event->WaitHandle(), POLLIN, 0}, {ch.read, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0)
        return 101;
      if ((fds[0].revents & POLLIN) != 0 && event->TryWait()) {
        ++taken;
        ch.Send(kYes);
      }
      if (fds[1].revents != 0)
        return taken;
    }
  };
  Child a(waiter);
  Child b(waiter);
  ASSERT_EQ(a.channel().Receive(), kReady);
  ASSERT_EQ(b.channel().Receive(), kReady);

  auto signaller = NamedEvent::Open(name, OpenMode::kOpenExisting);
  ASSERT_NE(signaller, nullptr);
  signaller->Signal();
  // Wait for the first taker to report, then end both.
  pollfd reports[2] = {{a.channel().read, POLLIN, 0}, {b.channel().read, POLLIN, 0}};
  ASSERT_GT(::poll(reports, 2, kStepTimeoutMs), 0);
  signaller.reset();
  a.channel().Send(kGo);
  b.channel().Send(kGo);
  const int takenA = a.Wait();
  const int takenB = b.Wait();
  EXPECT_EQ(takenA + takenB, 1) << "a took " << takenA << ", b took " << takenB;
}

TEST(NamedEvent, LivesWhileAnyHolderLivesAndEndsWithTheLast) {
  const std::string name = UniqueName("holders");
  Child creator([&](const Channel& ch) {
    auto event = NamedEvent::Open(name, OpenMode::kCreateNew);
    ch.Send(event ? kReady : kNo);
    ch.Receive(-1);
    return 0;
  });
  ASSERT_EQ(creator.channel().Receive(), kReady);
  Child opener([&](const Channel& ch) {
    auto event = NamedEvent::Open(name, OpenMode::kOpenExisting);
    ch.Send(event ? kReady : kNo);
    if (!event)
      return 2;
    // Reports each signal it takes.
    for (;;) {
      if (event->Wait(-1) == NamedEvent::WaitResult::kSignalled)
        ch.Send(kYes);
    }
  });
  ASSERT_EQ(opener.channel().Receive(), kReady);

  creator.Kill();
  creator.Wait();
  // The creator is gone, the opener still holds the event: a signal by name reaches it.
  auto signaller = NamedEvent::Open(name, OpenMode::kOpenExisting);
  ASSERT_NE(signaller, nullptr);
  signaller->Signal();
  EXPECT_EQ(opener.channel().Receive(), kYes);
  signaller.reset();

  opener.Kill();
  opener.Wait();
  EXPECT_EQ(NamedEvent::Open(name, OpenMode::kOpenExisting), nullptr);
}

TEST(SharedRecord, SecondProcessCopiesTheRecordThePublisherWroteOnce) {
  const std::string name = UniqueName("record");
  Child publisher([&](const Channel& ch) {
    bool existed = true;
    auto record = SharedRecord::Open(name, kRecordSize, OpenMode::kCreateOrOpen, &existed);
    if (!record || existed || record->Size() != kRecordSize)
      return 2;
    auto* bytes = static_cast<unsigned char*>(record->Data());
    for (std::size_t i = 0; i < kRecordSize; ++i)
      bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    ch.Send(kReady);
    ch.Receive(-1);  // writes nothing more; held until killed
    return 0;
  });
  ASSERT_EQ(publisher.channel().Receive(), kReady);

  Child copier([&](const Channel& ch) {
    bool existed = false;
    auto record = SharedRecord::Open(name, kRecordSize, OpenMode::kCreateOrOpen, &existed);
    if (!record || !existed)
      return 2;
    const auto* bytes = static_cast<const unsigned char*>(record->Data());
    for (std::size_t i = 0; i < kRecordSize; ++i) {
      if (bytes[i] != static_cast<unsigned char>(i * 7 + 1))
        return 3;
    }
    ch.Send(kReady);
    ch.Receive(-1);
    return 0;
  });
  ASSERT_EQ(copier.channel().Receive(), kReady);

  // With the publisher gone the copier's hold keeps the bytes available.
  publisher.Kill();
  publisher.Wait();
  {
    bool existed = false;
    auto record = SharedRecord::Open(name, kRecordSize, OpenMode::kOpenExisting, &existed);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(existed);
    EXPECT_EQ(static_cast<const unsigned char*>(record->Data())[107],
              static_cast<unsigned char>(107 * 7 + 1));
    // A larger record than the one published cannot be opened over it.
    EXPECT_EQ(SharedRecord::Open(name, kRecordSize + 1, OpenMode::kOpenExisting), nullptr);
  }
  copier.Kill();
  copier.Wait();
  EXPECT_EQ(SharedRecord::Open(name, kRecordSize, OpenMode::kOpenExisting), nullptr);
}

TEST(SharedRecord, FreshRecordIsZeroAndSharedWithinAProcess) {
  const std::string name = UniqueName("fresh");
  auto a = SharedRecord::Open(name, kRecordSize, OpenMode::kCreateNew);
  ASSERT_NE(a, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(a->Data());
  for (std::size_t i = 0; i < kRecordSize; ++i)
    EXPECT_EQ(bytes[i], 0) << i;
  auto b = SharedRecord::Open(name, kRecordSize, OpenMode::kOpenExisting);
  ASSERT_NE(b, nullptr);
  static_cast<unsigned char*>(b->Data())[5] = 0x5A;
  EXPECT_EQ(bytes[5], 0x5A);
}

TEST(LocalEvent, AutoAndManualReset) {
  LocalEvent automatic(false);
  EXPECT_FALSE(automatic.TryWait());
  automatic.Set();
  EXPECT_TRUE(automatic.Wait(-1));
  EXPECT_FALSE(automatic.TryWait());

  LocalEvent manual(true, true);
  EXPECT_TRUE(manual.TryWait());
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  // Set from another thread wakes a waiter without a limit.
  std::thread setter([&] { automatic.Set(); });
  EXPECT_TRUE(automatic.Wait(-1));
  setter.join();
}

// ---------------------------------------------------------------------------------------------
// Another user's processes: only meaningful as root, which can become "nobody" in a child.

constexpr uid_t kNobody = 65534;

bool BecomeNobody() {
  return ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// What another user can do with one of our object's paths: 0 when it could bind or connect.
int ReachPath(const std::string& path, bool bindIt) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  const auto len = static_cast<socklen_t>(sizeof addr);
  const int result = bindIt ? ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len)
                            : ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

class OtherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root to run a child as another user";
  }
};

TEST_F(OtherUser, SeesNoneOfOurObjectsAndCannotReachTheirSockets) {
  const std::string name = UniqueName("private");
  const std::string ourEvent = named_detail::SocketPath(named_detail::Kind::kEvent, name);
  ASSERT_FALSE(ourEvent.empty());
  Child stranger([&](const Channel& ch) {
    if (!BecomeNobody())
      return 2;
    ch.Send(kReady);
    if (ch.Receive(-1) != kGo)
      return 3;
    int failures = 0;
    if (NamedMutexExists(name))
      failures |= 1;
    if (NamedEvent::Open(name, OpenMode::kOpenExisting))
      failures |= 2;
    if (SharedRecord::Open(name, kRecordSize, OpenMode::kOpenExisting))
      failures |= 4;
    // Its own objects of the same names live apart from ours.
    auto own = NamedMutex::Create(name, false, OpenMode::kCreateNew);
    if (!own || !NamedMutexExists(name))
      failures |= 8;
    // Our socket cannot even be reached to speak our protocol to it.
    if (ReachPath(ourEvent, false) != EACCES)
      failures |= 16;
    return failures;
  });
  ASSERT_EQ(stranger.channel().Receive(), kReady);

  auto mutex = NamedMutex::Create(name, true);
  auto event = NamedEvent::Open(name, OpenMode::kCreateNew);
  auto record = SharedRecord::Open(name, kRecordSize, OpenMode::kCreateNew);
  ASSERT_TRUE(mutex && event && record);
  stranger.channel().Send(kGo);
  EXPECT_EQ(stranger.Wait(), 0);
  EXPECT_TRUE(NamedMutexExists(name));
}

// The two ways another user used to stop us: taking the board's memory-lock name first, so a
// board was never loaded, and taking the one-copy name first. Neither name can be taken now,
// and both keep working between our own processes.
TEST_F(OtherUser, CanNeitherTakeOurNamesFirstNorPoseAsTheirHolder) {
  const std::string copyName = UniqueName("QUENMAR-ORVIK-RADIOS");
  const std::string boardLock = "GlobalLock:" + UniqueName("0000082E");
  const std::string paths[] = {named_detail::SocketPath(named_detail::Kind::kMutex, copyName),
                               named_detail::SocketPath(named_detail::Kind::kMutex, boardLock)};
  Child squatter([&](const Channel& ch) {
    if (!BecomeNobody())
      return 2;
    int failures = 0;
    for (const std::string& path : paths) {
      if (ReachPath(path, true) != EACCES)
        failures |= 4;  // a socket of its own at our name
      const int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
      if (file >= 0 || errno != EACCES)
        failures |= 8;
      if (file >= 0)
        ::close(file);
    }
    // What it can do: hold the same names among its own objects.
    auto copy = NamedMutex::Create(copyName, true, OpenMode::kCreateNew);
    auto lock = NamedMutex::Create(boardLock, false, OpenMode::kCreateNew);
    if (!copy || !lock)
      failures |= 16;
    ch.Send(failures == 0 ? kReady : kNo);
    ch.Receive(-1);
    return failures;
  });
  ASSERT_EQ(squatter.channel().Receive(), kReady);
  // Started before this process holds anything, so the fork copies no serving threads.
  Child secondCopy([&](const Channel& ch) {
    if (ch.Receive(-1) != kGo)
      return 4;
    bool existed = false;
    auto copy = NamedMutex::Create(copyName, true, OpenMode::kCreateNew, &existed);
    return (copy == nullptr && existed && NamedMutexExists(boardLock)) ? 0 : 1;
  });

  // The squatter's objects are not ours: both names are free for us and the memory lock can
  // be taken, as a board load does.
  EXPECT_FALSE(NamedMutexExists(copyName));
  EXPECT_FALSE(NamedMutexExists(boardLock));
  bool existed = true;
  auto copy = NamedMutex::Create(copyName, true, OpenMode::kCreateNew, &existed);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(existed);
  auto lock = NamedMutex::Create(boardLock, false, OpenMode::kCreateOrOpen, &existed);
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(existed);
  // A second copy of ours still sees the first.
  secondCopy.channel().Send(kGo);
  EXPECT_EQ(secondCopy.Wait(), 0);
  lock.reset();
  EXPECT_TRUE(WaitNamedMutexGone(boardLock, kStepTimeoutMs));
  squatter.channel().Send(kGo);
  EXPECT_EQ(squatter.Wait(), 0);
}

// The folder must be the user's alone; anything else is passed over for the fallback.
TEST_F(OtherUser, PrivateFolderRefusesFoldersOthersCouldReach) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedValue = saved ? saved : "";
  const std::string base = "/tmp/qo-runtime-test-" + std::to_string(::getpid());
  const std::string fallback = "/tmp/quenmar-orvik-0";
  ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
  struct Case {
    const char* label;
    std::function<std::string()> make;  // returns the XDG_RUNTIME_DIR to set
    bool usesRuntime;
  };
  int made = 0;
  auto fresh = [&](mode_t mode) {
    std::string dir = base + "/r" + std::to_string(made++);
    EXPECT_EQ(::mkdir(dir.c_str(), mode), 0);
    EXPECT_EQ(::chmod(dir.c_str(), mode), 0);
    return dir;
  };
  const Case cases[] = {
      {"our own, closed", [&] { return fresh(0700); }, true},
      {"open to others", [&] { return fresh(0755); }, false},
      {"another user's",
       [&] {
         std::string dir = fresh(0700);
         EXPECT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
         return dir;
       },
       false},
      {"a link to our folder",
       [&] {
         std::string dir = fresh(0700);
         std::string link = base + "/link" + std::to_string(made);
         EXPECT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
         return link;
       },
       false},
      {"its folder for us a link",
       [&] {
         std::string dir = fresh(0700);
         std::string target = fresh(0700);
         EXPECT_EQ(::symlink(target.c_str(), (dir + "/quenmar-orvik").c_str()), 0);
         return dir;
       },
       false},
      {"relative", [] { return std::string("run/user/0"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string runtime = c.make();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string folder = named_detail::PrivateFolder();
    EXPECT_EQ(folder, c.usesRuntime ? runtime + "/quenmar-orvik" : fallback);
    // Objects work wherever they landed.
    auto probe = NamedMutex::Create(UniqueName("folder"), false, OpenMode::kCreateNew);
    EXPECT_NE(probe, nullptr);
  }
  if (saved != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::string remove = "rm -rf '" + base + "'";
  EXPECT_EQ(std::system(remove.c_str()), 0);
}

// Without a runtime folder the guessable folder in the temporary folder is used only when it is
// ours alone; when another user made it first, a fresh folder that nobody could name in advance
// is made and recorded, and every later program of ours finds the same one.
TEST_F(OtherUser, AGuessableFolderTakenFirstGivesWayToAFreshRecordedOne) {
  const char* names[] = {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CONFIG_HOME"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  const std::string root = "/tmp/qo-fallback-test-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  int made = 0;
  struct Case {
    const char* label;
    std::function<void(const std::string& guessable)> prepare;
    bool guessableUsed;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, true},
      {"ours, closed", [](const std::string& g) { ASSERT_EQ(::mkdir(g.c_str(), 0700), 0); }, true},
      {"ours, open to others",
       [](const std::string& g) {
         ASSERT_EQ(::mkdir(g.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(g.c_str(), 0755), 0);
       },
       false},
      {"another user's, open to all",
       [](const std::string& g) {
         ASSERT_EQ(::mkdir(g.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(g.c_str(), 0777), 0);
         ASSERT_EQ(::chown(g.c_str(), kNobody, kNobody), 0);
       },
       false},
      {"another user's link to its own folder",
       [](const std::string& g) {
         const std::string target = g + "-target";
         ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
         ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
         ASSERT_EQ(::symlink(target.c_str(), g.c_str()), 0);
         ASSERT_EQ(::lchown(g.c_str(), kNobody, kNobody), 0);
       },
       false},
      {"a link to a folder of ours",
       [](const std::string& g) {
         const std::string target = g + "-target";
         ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(target.c_str(), g.c_str()), 0);
       },
       false},
  };
  ::unsetenv("XDG_RUNTIME_DIR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A temporary folder as /tmp is (everyone may write, the sticky bit keeps names apart) and
    // a configuration folder of this case's own.
    const std::string tmp = root + "/tmp" + std::to_string(made);
    const std::string config = root + "/config" + std::to_string(made++);
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string guessable = tmp + "/quenmar-orvik-0";
    c.prepare(guessable);

    const std::string folder = named_detail::PrivateFolder();
    EXPECT_EQ(named_detail::PrivateFolderProblem(), "");
    EXPECT_EQ(NamedObjectsUnavailable(), "");
    const std::string notice = NamedObjectsNotice();
    if (c.guessableUsed) {
      EXPECT_EQ(folder, guessable);
      EXPECT_EQ(notice, "");
    } else {
      // Why the usual folder was passed over, and where the names are instead.
      EXPECT_EQ(notice.rfind(guessable + " ", 0), 0u) << notice;
      EXPECT_NE(notice.find("; the names shared with other programs are in " + folder + " instead"),
                std::string::npos)
          << notice;
      ASSERT_EQ(folder.rfind(guessable + "-", 0), 0u) << folder;
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(st.st_uid, 0u);
      // Recorded where only we can write, so the next program meets this one there.
      std::ifstream record(config + "/Halvorn Limited/named-objects-folder");
      std::string line;
      ASSERT_TRUE(std::getline(record, line));
      EXPECT_EQ(line, folder);
      EXPECT_EQ(named_detail::PrivateFolder(), folder);
    }
    // Objects work there, and a second holder of ours sees them.
    const std::string name = UniqueName("fallback");
    auto first = NamedMutex::Create(name, true, OpenMode::kCreateNew);
    ASSERT_NE(first, nullptr);
    bool existed = false;
    EXPECT_EQ(NamedMutex::Create(name, true, OpenMode::kCreateNew, &existed), nullptr);
    EXPECT_TRUE(existed);
    EXPECT_TRUE(NamedMutexExists(name));
  }

  // No folder at all: neither the temporary folder nor the configuration folder can hold one.
  // Nothing is then said to exist, nothing opens, and why is given with the paths.
  const std::string file = root + "/a-file";
  std::ofstream(file) << "x";
  ::setenv("TMPDIR", file.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", file.c_str(), 1);
  EXPECT_EQ(named_detail::PrivateFolder(), "");
  const std::string problem = NamedObjectsUnavailable();
  EXPECT_NE(problem.find(file + "/quenmar-orvik-0"), std::string::npos) << problem;
  EXPECT_NE(problem.find(file + "/Halvorn Limited"), std::string::npos) << problem;
  EXPECT_EQ(NamedMutex::Create(UniqueName("none"), true, OpenMode::kCreateNew), nullptr);

  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i])
      ::setenv(names[i], saved[i]->c_str(), 1);
    else
      ::unsetenv(names[i]);
  }
  std::string remove = "rm -rf '" + root + "'";
  EXPECT_EQ(std::system(remove.c_str()), 0);
}

}  // namespace
}  // namespace qo::platform
