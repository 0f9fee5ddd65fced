#include "platform/linux/named_objects_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/named_objects.h"
#include "platform/system.h"
#include "platform/thread_start.h"

namespace qo::platform {

namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

namespace named_detail {

namespace {

// Whether `path` is a folder only this user can reach: a real folder (not a link), owned by us,
// closed to group and others. Checked on the opened folder, so what is checked is what was
// opened. Otherwise `why` says what is wrong with it.
bool PrivateToUs(const std::string& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      *why = path + " is a symbolic link or not a folder";
    else
      *why = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!statted) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *why = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *why = path + " is open to other users (mode " + mode + ")";
    return false;
  }
  return true;
}

// Makes the folder (mode 0700) when missing; whoever made it, it must pass the checks.
bool MakePrivate(const std::string& path, std::string* why) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = "cannot make " + path + ": " + std::strerror(errno);
    return false;
  }
  return PrivateToUs(path, why);
}

// The folder for temporary files: $TMPDIR when it is a full path, else /tmp.
std::string TemporaryBase() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  return base;
}

// The file that names the folder made when the usual one was taken, so that every program of
// this user finds the same one. It lies in the user's configuration folder, where only the user
// can write, beside the family's other files.
std::string RecordFolder() {
  return RoamingAppDataFolder() + "/Halvorn Limited";
}
constexpr const char* kRecordFile = "named-objects-folder";

std::string ReadRecord(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  off_t at = 0;
  while ((n = ::pread(fd, buffer, sizeof buffer, at)) > 0 && text.size() < 4096) {
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
    text.pop_back();
  return text;
}

// The record file, open and locked (exclusively when `create`, then made when missing); invalid
// when there is none (`create` false) or it cannot be kept, `why` then saying why.
UniqueFd OpenRecord(bool create, std::string* why) {
  const std::string folder = RecordFolder();
  if (create && !CreateDirectories(folder)) {
    *why = "cannot make " + folder + ": " + std::strerror(errno);
    return UniqueFd();
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0 && !create)
    return UniqueFd();
  struct stat st {};
  if (dir < 0 || ::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    *why = folder + " is not a folder that only this user can write to";
    if (dir >= 0)
      ::close(dir);
    return UniqueFd();
  }
  const int flags = create ? O_RDWR | O_CREAT : O_RDONLY;
  const int fd = ::openat(dir, kRecordFile, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  ::close(dir);
  if (fd < 0) {
    if (create)
      *why = "cannot keep " + folder + "/" + kRecordFile + ": " + std::strerror(errno);
    return UniqueFd();
  }
  UniqueFd record(fd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    *why = folder + "/" + kRecordFile + " is not a file that only this user can write to";
    return UniqueFd();
  }
  int locked;
  do {
    locked = ::flock(fd, create ? LOCK_EX : LOCK_SH);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    *why = "cannot lock " + folder + "/" + kRecordFile + ": " + std::strerror(errno);
    return UniqueFd();
  }
  return record;
}

// The folder the record names, when it is still ours alone; empty otherwise.
std::string RecordedFolder(int fd) {
  const std::string recorded = ReadRecord(fd);
  std::string ignored;
  if (!recorded.empty() && recorded[0] == '/' && PrivateToUs(recorded, &ignored))
    return recorded;
  return {};
}

bool WriteRecord(int fd, const std::string& path) {
  const std::string text = path + "\n";
  return ::ftruncate(fd, 0) == 0 &&
         ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
         ::fsync(fd) == 0;
}

struct FolderChoice {
  std::string path;     // empty: none
  std::string problem;  // why there is none
  std::string notice;   // why the guessable folder is passed over for `path`, when it is
};

// A chosen folder in place of the guessable one; the notice says why, while that one is not ours.
FolderChoice InsteadOfGuessable(const std::string& folder, const std::string& guessable) {
  std::string why;
  if (PrivateToUs(guessable, &why))
    return {folder, {}, {}};
  return {folder, {}, why + "; the names shared with other programs are in " + folder + " instead"};
}

FolderChoice ChooseFolder() {
  std::vector<std::string> refused;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::string why;
    if (PrivateToUs(runtime, &why)) {
      std::string folder = std::string(runtime) + "/quenmar-orvik";
      if (MakePrivate(folder, &why))
        return {folder, {}, {}};
    }
    refused.push_back(why);
  }
  // Without a runtime folder of our own (a session without one, a service): a folder of our
  // own below the temporary folder. Its name can be guessed, so another user may have made it
  // first; then a fresh folder with a name nobody can take first, recorded for the next
  // program. A recorded folder that is still ours comes first, so that programs started before
  // and after the guessable one became free again keep meeting.
  const std::string prefix = TemporaryBase() + "/quenmar-orvik-" + std::to_string(::geteuid());
  std::string why;  // a record that cannot be used is said below, when it would be needed
  if (const UniqueFd record = OpenRecord(false, &why); record.Valid()) {
    if (std::string recorded = RecordedFolder(record.Get()); !recorded.empty())
      return InsteadOfGuessable(recorded, prefix);
  }
  std::string fixedWhy;
  if (MakePrivate(prefix, &fixedWhy))
    return {prefix, {}, {}};
  refused.push_back(fixedWhy);
  // Under the record's lock, so that two programs starting together make one folder.
  why.clear();
  const UniqueFd record = OpenRecord(true, &why);
  if (!record.Valid()) {
    refused.push_back(why);
  } else if (std::string recorded = RecordedFolder(record.Get()); !recorded.empty()) {
    return InsteadOfGuessable(recorded, prefix);
  } else {
    std::string pattern = prefix + "-XXXXXX";
    // mkdtemp makes it with mode 0700, under a name that did not exist.
    if (::mkdtemp(pattern.data()) == nullptr) {
      refused.push_back("cannot make a folder in " + TemporaryBase() + ": " + std::strerror(errno));
    } else if (!WriteRecord(record.Get(), pattern)) {
      refused.push_back("cannot write " + RecordFolder() + "/" + kRecordFile + ": " +
                        std::strerror(errno));
      ::rmdir(pattern.c_str());
    } else {
      return InsteadOfGuessable(pattern, prefix);
    }
  }
  std::string problem;
  for (const std::string& r : refused)
    problem += (problem.empty() ? "" : "; ") + r;
  return {{}, problem, {}};
}

}  // namespace

std::string PrivateFolder() {
  return ChooseFolder().path;
}

std::string PrivateFolderProblem() {
  return ChooseFolder().problem;
}

std::string PrivateFolderNotice() {
  return ChooseFolder().notice;
}

std::string SocketPath(Kind kind, const std::string& name) {
  std::string folder = PrivateFolder();
  if (folder.empty())
    return {};
  // A file name keeps the characters that are safe in one; when any had to be replaced, or
  // the name is too long for a socket address, a hash of the whole name keeps names apart.
  std::string part;
  bool changed = false;
  for (char c : name) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == ':' || c == '{' || c == '}';
    part += safe ? c : '_';
    changed = changed || !safe;
  }
  constexpr std::size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;
  constexpr std::size_t kHashPart = 17;         // "~" and 16 hex digits
  const std::size_t fixed = folder.size() + 3;  // "/", the kind, "-"
  if (fixed + kHashPart + 8 > kMaxPath)
    return {};
  if (changed || part.empty() || fixed + part.size() > kMaxPath) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : name) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    char hex[17];
    for (int i = 15; i >= 0; --i) {
      hex[i] = "0123456789abcdef"[hash & 0xF];
      hash >>= 4;
    }
    hex[16] = '\0';
    part.resize(std::min(part.size(), kMaxPath - fixed - kHashPart));
    part += '~';
    part += hex;
  }
  return folder + "/" + static_cast<char>(kind) + "-" + part;
}

}  // namespace named_detail

using named_detail::Kind;
using named_detail::SocketPath;

namespace {

constexpr int kAnswerTimeoutMs = 2000;  // a live holder answers within this time
constexpr int kOpenAttempts = 200;      // rounds through the slots while names change hands
constexpr int kContendedPauseMs = 1;    // between such rounds
constexpr int kResourcePauseMs = 10;
constexpr int kListenBacklog = 64;
constexpr std::size_t kMaxConnections = 128;  // per holder; more are turned away
constexpr char kRequestOpen = 'O';
constexpr char kRequestWatch = 'W';
constexpr char kAnswer = 'K';

std::int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Milliseconds left until deadline for poll(); -1 for no deadline.
int Remaining(std::optional<std::int64_t> deadline) {
  if (!deadline)
    return -1;
  const std::int64_t left = *deadline - NowMs();
  return left <= 0 ? 0 : static_cast<int>(left);
}

std::optional<std::int64_t> DeadlineAfter(int timeoutMs) {
  if (timeoutMs < 0)
    return std::nullopt;
  return NowMs() + timeoutMs;
}

void Pause(int ms) {
  ::poll(nullptr, 0, ms);
}

unsigned OwnUid() {
  return static_cast<unsigned>(::geteuid());
}

socklen_t MakeAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  const std::size_t len = std::min(path.size(), sizeof(addr->sun_path) - 1);
  std::memcpy(addr->sun_path, path.data(), len);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + 1);
}

// Creators of one name take turns: between finding the socket dead and listening on a new
// one, nobody else may remove or bind the file. The kernel drops the lock with its holder.
UniqueFd LockCreation(const std::string& socketPath) {
  const std::size_t slash = socketPath.rfind('/');
  const std::string lockPath = socketPath.substr(0, slash + 1) + "l" + socketPath.substr(slash + 1);
  UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid())
    return fd;
  int result;
  do {
    result = ::flock(fd.Get(), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0)
    return UniqueFd();
  return fd;
}

bool PeerIsOwnUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return false;
  return cred.uid == OwnUid();
}

enum class Probe { kOurs, kForeign, kFree, kBusy };

// Connects to an object's socket. kOurs hands back the connection to a holder of this user.
Probe ProbeSlot(const std::string& socketPath, UniqueFd* connection) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid())
    return Probe::kBusy;
  sockaddr_un addr{};
  const socklen_t len = MakeAddress(socketPath, &addr);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    // Nobody listens: no file, or one its holders left behind.
    if (errno == ECONNREFUSED || errno == ENOENT)
      return Probe::kFree;
    return Probe::kBusy;  // a full backlog or a transient failure
  }
  if (!PeerIsOwnUser(fd.Get()))
    return Probe::kForeign;
  *connection = std::move(fd);
  return Probe::kOurs;
}

bool SendByte(int fd, char byte) {
  for (;;) {
    const ssize_t n = ::send(fd, &byte, 1, MSG_NOSIGNAL);
    if (n == 1)
      return true;
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, kAnswerTimeoutMs) <= 0)
        return false;
      continue;
    }
    return false;
  }
}

// Waits until fd is readable or closed by its peer; false on time-out, or when `stop` (-1:
// none) became readable first.
bool WaitReadable(int fd, std::optional<std::int64_t> deadline, int stop = -1) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    const int r = ::poll(p, stop >= 0 ? 2 : 1, Remaining(deadline));
    if (r > 0)
      return (p[1].revents & POLLIN) == 0;
    if (r == 0)
      return false;
    if (errno != EINTR)
      return false;
  }
}

bool IsListeningSocket(int fd) {
  int listening = 0;
  socklen_t len = sizeof(listening);
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening == 1;
}

// Asks a holder for the object's descriptors: the shared listening socket and the payload.
bool RequestDescriptors(int connection, bool wantPayload, UniqueFd* listenFd, UniqueFd* payload) {
  if (!SendByte(connection, kRequestOpen))
    return false;
  if (!WaitReadable(connection, DeadlineAfter(kAnswerTimeoutMs)))
    return false;
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  do {
    n = ::recvmsg(connection, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  std::vector<UniqueFd> received;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
      continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      received.emplace_back(fd);
    }
  }
  if (n != 1 || byte != kAnswer || (msg.msg_flags & MSG_CTRUNC) != 0)
    return false;
  const std::size_t expected = wantPayload ? 2 : 1;
  if (received.size() != expected || !IsListeningSocket(received[0].Get()))
    return false;
  *listenFd = std::move(received[0]);
  if (wantPayload)
    *payload = std::move(received[1]);
  return true;
}

bool SendDescriptors(int connection, int listenFd, int payload) {
  char byte = kAnswer;
  iovec iov{&byte, 1};
  const int fds[2] = {listenFd, payload};
  const std::size_t count = payload >= 0 ? 2 : 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * count);
  std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
  ssize_t n;
  do {
    n = ::sendmsg(connection, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

// What an object carries besides its name.
struct PayloadShape {
  Kind kind;
  std::size_t recordSize = 0;
};

UniqueFd MakePayload(const PayloadShape& desc) {
  switch (desc.kind) {
    case Kind::kMutex:
      return UniqueFd();
    case Kind::kEvent:
      return UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    case Kind::kRecord: {
      UniqueFd fd(::memfd_create("qo-shared-record", MFD_CLOEXEC | MFD_ALLOW_SEALING));
      if (!fd.Valid())
        return fd;
      // Sealed at its size, so no holder can shrink it under another's mapping.
      if (::ftruncate(fd.Get(), static_cast<off_t>(desc.recordSize)) != 0 ||
          ::fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        return UniqueFd();
      }
      return fd;
    }
  }
  return UniqueFd();
}

bool PayloadFits(const PayloadShape& desc, int fd) {
  switch (desc.kind) {
    case Kind::kMutex:
      return true;
    case Kind::kEvent:
      return fd >= 0;
    case Kind::kRecord: {
      struct stat st {};
      if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
      const int seals = ::fcntl(fd, F_GET_SEALS);
      return seals >= 0 && (seals & F_SEAL_SHRINK) != 0 &&
             static_cast<std::size_t>(st.st_size) >= desc.recordSize;
    }
  }
  return false;
}

}  // namespace

// One process's hold on a named object: duplicates of the shared listening socket and of the
// payload, and the thread that answers newcomers until the hold is released.
class NamedObjectHandle {
 public:
  NamedObjectHandle(UniqueFd listenFd, UniqueFd payload)
      : listenFd_(std::move(listenFd)),
        payload_(std::move(payload)),
        stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~NamedObjectHandle() {
    if (server_.joinable()) {
      const std::uint64_t one = 1;
      ssize_t ignored = ::write(stop_.Get(), &one, sizeof(one));
      (void)ignored;
      server_.join();
    }
  }

  NamedObjectHandle(const NamedObjectHandle&) = delete;
  NamedObjectHandle& operator=(const NamedObjectHandle&) = delete;

  // False when the thread that answers other holders cannot run; the object is then not had.
  bool Start(const std::string& name) {
    if (!stop_.Valid())
      return false;
    return StartThread(server_, "the thread that shares \"" + name + "\" with other programs",
                       "that object is not used", [this] { Serve(); });
  }

  int Payload() const { return payload_.Get(); }

  struct Opened {
    std::unique_ptr<NamedObjectHandle> handle;
    bool existed = false;
  };
  static Opened Open(const PayloadShape& desc, const std::string& name, OpenMode mode);

 private:
  struct Connection {
    UniqueFd fd;
    bool watching = false;
  };

  void Serve();
  void AcceptNewcomers(std::vector<Connection>* connections);
  // False when the connection is done with.
  bool Answer(Connection* connection);

  UniqueFd listenFd_;
  UniqueFd payload_;
  UniqueFd stop_;
  std::thread server_;
};

void NamedObjectHandle::Serve() {
  std::vector<Connection> connections;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({stop_.Get(), POLLIN, 0});
    fds.push_back({listenFd_.Get(), POLLIN, 0});
    for (const Connection& c : connections)
      fds.push_back({c.fd.Get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[0].revents != 0)
      break;
    // Answer the connections polled in this round before new ones join the list.
    std::vector<Connection> kept;
    kept.reserve(connections.size());
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (fds[i + 2].revents == 0 || Answer(&connections[i])) {
        kept.push_back(std::move(connections[i]));
      }
    }
    connections = std::move(kept);
    if (fds[1].revents != 0)
      AcceptNewcomers(&connections);
  }
}

void NamedObjectHandle::AcceptNewcomers(std::vector<Connection>* connections) {
  for (;;) {
    // Every holder of the object shares this socket; whoever accepts first answers.
    UniqueFd fd(::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.Valid()) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      // Out of descriptors or memory: the newcomer stays queued for another holder or a later
      // round; the pause keeps this thread from spinning on a socket it cannot serve now.
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        Pause(kResourcePauseMs);
      return;
    }
    if (!PeerIsOwnUser(fd.Get()) || connections->size() >= kMaxConnections)
      continue;
    connections->push_back(Connection{std::move(fd), false});
  }
}

bool NamedObjectHandle::Answer(Connection* connection) {
  char byte = 0;
  const ssize_t n = ::recv(connection->fd.Get(), &byte, 1, 0);
  if (n < 0)
    return errno == EAGAIN || errno == EINTR;
  if (n == 0)
    return false;  // the peer is done (an existence check, or a watcher leaving)
  if (connection->watching)
    return true;
  if (byte == kRequestOpen) {
    SendDescriptors(connection->fd.Get(), listenFd_.Get(), payload_.Get());
    return false;  // the answer stays readable for the peer after this end closes
  }
  if (byte == kRequestWatch) {
    // Kept open until this hold is released; the watcher then sees the connection close.
    connection->watching = true;
    return true;
  }
  return false;
}

NamedObjectHandle::Opened NamedObjectHandle::Open(const PayloadShape& desc, const std::string& name,
                                                  OpenMode mode) {
  const std::string path = SocketPath(desc.kind, name);
  if (path.empty())
    return Opened{nullptr, false};
  const UniqueFd turn = LockCreation(path);
  if (!turn.Valid())
    return Opened{nullptr, false};
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    UniqueFd connection;
    const Probe probe = ProbeSlot(path, &connection);
    if (probe == Probe::kOurs) {
      if (mode == OpenMode::kCreateNew)
        return Opened{nullptr, true};
      UniqueFd listenFd;
      UniqueFd payload;
      if (!RequestDescriptors(connection.Get(), desc.kind != Kind::kMutex, &listenFd, &payload)) {
        Pause(kContendedPauseMs);  // the last holder went away while answering; look again
        continue;
      }
      if (!PayloadFits(desc, payload.Get()))
        return Opened{nullptr, true};
      auto handle = std::make_unique<NamedObjectHandle>(std::move(listenFd), std::move(payload));
      if (!handle->Start(name))
        return Opened{nullptr, true};
      return Opened{std::move(handle), true};
    }
    if (probe == Probe::kForeign)
      return Opened{nullptr, false};  // only root can place one in our folder
    if (probe == Probe::kBusy) {
      Pause(kContendedPauseMs);
      continue;
    }
    if (mode == OpenMode::kOpenExisting)
      return Opened{nullptr, false};

    // Free: no file, or one whose holders are all gone. Under the lock nobody else binds it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return Opened{nullptr, false};
    UniqueFd listenFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listenFd.Valid())
      return Opened{nullptr, false};
    sockaddr_un addr{};
    const socklen_t len = MakeAddress(path, &addr);
    if (::bind(listenFd.Get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
        ::listen(listenFd.Get(), kListenBacklog) != 0) {
      return Opened{nullptr, false};
    }
    UniqueFd payload = MakePayload(desc);
    if (desc.kind != Kind::kMutex && !payload.Valid())
      return Opened{nullptr, false};
    auto handle = std::make_unique<NamedObjectHandle>(std::move(listenFd), std::move(payload));
    if (!handle->Start(name))
      return Opened{nullptr, false};
    return Opened{std::move(handle), false};
  }
  return Opened{nullptr, false};
}

// ---------------------------------------------------------------------------------------------

LocalEvent::LocalEvent(bool manualReset, bool initiallySet)
    : handle_(::eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)),
      manualReset_(manualReset) {}

bool LocalEvent::Valid() const {
  return handle_ >= 0;
}

LocalEvent::~LocalEvent() {
  if (handle_ >= 0)
    ::close(handle_);
}

void LocalEvent::Set() {
  const std::uint64_t one = 1;
  ssize_t ignored = ::write(handle_, &one, sizeof(one));
  (void)ignored;
}

void LocalEvent::Reset() {
  std::uint64_t value = 0;
  ssize_t ignored = ::read(handle_, &value, sizeof(value));
  (void)ignored;
}

bool LocalEvent::TryWait() {
  if (manualReset_) {
    pollfd p{handle_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
  }
  std::uint64_t value = 0;
  return ::read(handle_, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}

bool LocalEvent::Wait(int timeoutMs) {
  const std::optional<std::int64_t> deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    if (TryWait())
      return true;
    pollfd p{handle_, POLLIN, 0};
    const int r = ::poll(&p, 1, Remaining(deadline));
    if (r == 0)
      return TryWait();
    if (r < 0 && errno != EINTR)
      return false;
  }
}

// ---------------------------------------------------------------------------------------------

NamedMutex::NamedMutex(std::unique_ptr<NamedObjectHandle> handle, bool existed, bool owned)
    : handle_(std::move(handle)), alreadyExisted_(existed), owned_(owned) {}

NamedMutex::~NamedMutex() = default;

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool initiallyOwned,
                                               OpenMode mode, bool* alreadyExisted) {
  NamedObjectHandle::Opened opened =
      NamedObjectHandle::Open(PayloadShape{Kind::kMutex}, name, mode);
  if (alreadyExisted != nullptr)
    *alreadyExisted = opened.existed;
  if (!opened.handle)
    return nullptr;
  return std::unique_ptr<NamedMutex>(
      new NamedMutex(std::move(opened.handle), opened.existed, initiallyOwned));
}

std::string NamedObjectsUnavailable() {
  const std::string problem = named_detail::PrivateFolderProblem();
  if (problem.empty())
    return {};
  return "no folder that only this user can reach holds the names shared with other programs (" +
         problem + ")";
}

std::string NamedObjectsNotice() {
  return named_detail::PrivateFolderNotice();
}

bool NamedMutexExists(const std::string& name) {
  const std::string path = SocketPath(Kind::kMutex, name);
  if (path.empty())
    return false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    UniqueFd connection;
    const Probe probe = ProbeSlot(path, &connection);
    if (probe != Probe::kBusy)
      return probe == Probe::kOurs;
    Pause(kContendedPauseMs);
  }
  return false;
}

unsigned NamedMutexHolderProcessId(const std::string& name) {
  const std::string path = SocketPath(Kind::kMutex, name);
  UniqueFd connection;
  if (path.empty() || ProbeSlot(path, &connection) != Probe::kOurs)
    return 0;
  // The holder is the process that listens on the name; the connection tells its id.
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(connection.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid > 0)
    return static_cast<unsigned>(cred.pid);
  return 0;
}

bool WaitNamedMutexGone(const std::string& name, int timeoutMs, LocalEvent* stop) {
  const std::string path = SocketPath(Kind::kMutex, name);
  if (path.empty())
    return true;
  const std::optional<std::int64_t> deadline = DeadlineAfter(timeoutMs);
  const int stopFd = stop != nullptr ? stop->WaitHandle() : -1;
  for (;;) {
    UniqueFd connection;
    const Probe probe = ProbeSlot(path, &connection);
    if (probe == Probe::kFree || probe == Probe::kForeign)
      return true;
    if (probe == Probe::kBusy) {
      if (Remaining(deadline) == 0)
        return false;
      // The holder is busy answering another process: a short pause, cut short by `stop`.
      if (stopFd >= 0) {
        pollfd p{stopFd, POLLIN, 0};
        if (::poll(&p, 1, kContendedPauseMs) > 0)
          return false;
      } else {
        Pause(kContendedPauseMs);
      }
      continue;
    }
    // The holder keeps a watcher's connection until it lets go; then look again, since
    // another process may still hold the mutex.
    if (!SendByte(connection.Get(), kRequestWatch))
      continue;
    for (;;) {
      if (!WaitReadable(connection.Get(), deadline, stopFd))
        return false;
      char byte;
      const ssize_t n = ::recv(connection.Get(), &byte, 1, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------------

NamedEvent::NamedEvent(std::unique_ptr<NamedObjectHandle> handle, bool existed)
    : handle_(std::move(handle)), alreadyExisted_(existed) {}

NamedEvent::~NamedEvent() = default;

std::unique_ptr<NamedEvent> NamedEvent::Open(const std::string& name, OpenMode mode,
                                             bool* alreadyExisted) {
  NamedObjectHandle::Opened opened =
      NamedObjectHandle::Open(PayloadShape{Kind::kEvent}, name, mode);
  if (alreadyExisted != nullptr)
    *alreadyExisted = opened.existed;
  if (!opened.handle)
    return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(opened.handle), opened.existed));
}

NativeWaitHandle NamedEvent::WaitHandle() const {
  return handle_->Payload();
}

void NamedEvent::Signal() {
  // The counter only matters as zero or not: signals before a waiter takes one count as one.
  const std::uint64_t one = 1;
  ssize_t ignored = ::write(handle_->Payload(), &one, sizeof(one));
  (void)ignored;
}

bool NamedEvent::TryWait() {
  // Reading resets the counter at once, so of several waiters exactly one reads it.
  std::uint64_t value = 0;
  return ::read(handle_->Payload(), &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}

NamedEvent::WaitResult NamedEvent::Wait(int timeoutMs, LocalEvent* stop) {
  const std::optional<std::int64_t> deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    if (stop != nullptr && stop->TryWait())
      return WaitResult::kStopped;
    if (TryWait())
      return WaitResult::kSignalled;
    pollfd fds[2] = {{handle_->Payload(), POLLIN, 0}, {stop ? stop->WaitHandle() : -1, POLLIN, 0}};
    const int r = ::poll(fds, stop ? 2 : 1, Remaining(deadline));
    if (r == 0) {
      if (stop != nullptr && stop->TryWait())
        return WaitResult::kStopped;
      return TryWait() ? WaitResult::kSignalled : WaitResult::kTimeout;
    }
    if (r < 0 && errno != EINTR)
      return WaitResult::kTimeout;
  }
}

// ---------------------------------------------------------------------------------------------

SharedRecord::SharedRecord(std::unique_ptr<NamedObjectHandle> handle, bool existed, void* data,
                           std::size_t size)
    : handle_(std::move(handle)), alreadyExisted_(existed), data_(data), size_(size) {}

SharedRecord::~SharedRecord() {
  if (data_ != nullptr)
    ::munmap(data_, size_);
}

std::unique_ptr<SharedRecord> SharedRecord::Open(const std::string& name, std::size_t size,
                                                 OpenMode mode, bool* alreadyExisted) {
  if (alreadyExisted != nullptr)
    *alreadyExisted = false;
  if (size == 0)
    return nullptr;
  NamedObjectHandle::Opened opened =
      NamedObjectHandle::Open(PayloadShape{Kind::kRecord, size}, name, mode);
  if (alreadyExisted != nullptr)
    *alreadyExisted = opened.existed;
  if (!opened.handle)
    return nullptr;
  void* data =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, opened.handle->Payload(), 0);
  if (data == MAP_FAILED)
    return nullptr;
  return std::unique_ptr<SharedRecord>(
      new SharedRecord(std::move(opened.handle), opened.existed, data, size));
}

}  // namespace qo::platform
