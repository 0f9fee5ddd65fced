#pragma once
// Keeping the programs a test or benchmark starts apart from other copies on the machine: a
// runtime folder of their own for the named objects, and a network namespace of their own. POSIX
// only: the Windows build leaves it out.
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace qo::testing {

// Gives the calling process, and every program it starts afterwards, a runtime folder of its
// own (XDG_RUNTIME_DIR). Programs of the family find each other through the named objects in
// that folder (the single-instance mutex among them), so a copy of the program running
// elsewhere on the machine for the same user does not meet the copies a test starts. The folder
// goes when the process ends.
inline bool IsolateNamedObjects() {
  static std::string folder;
  if (!folder.empty())
    return true;
  char name[] = "/tmp/qo-run-XXXXXX";
  if (::mkdtemp(name) == nullptr)
    return false;
  folder = name;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1) == 0;
}

// Gives the calling process, and every program it starts afterwards, a network of its own (its
// own loopback, up). Must be called while the process has one thread. False when the system
// allows no network namespace, even in a user namespace that maps the user onto itself.
inline bool IsolateNetworkNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Without the privilege for that, a user namespace that maps the user onto itself.
    const unsigned uid = ::getuid();
    const unsigned gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// Both: named objects and a network of the process's own. Must be called while the process has
// one thread. False when the system does not allow either.
inline bool IsolateNetwork() {
  return IsolateNamedObjects() && IsolateNetworkNamespace();
}

}  // namespace qo::testing
