#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/settings_file.h"

namespace qo::platform {
namespace {

constexpr std::size_t kSuffixLength = 6;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file is replaced by a rename, so a lock on the file itself would be left behind on the
// old copy; the folder stays, and its lock covers every save into it.
class FolderLock final : public FileUpdateLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {}
  ~FolderLock() override { ::close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FileUpdateLock> FileUpdateLock::Take(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  int result;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FolderLock>(fd);
}

std::string ResolveFileLinks(const std::string& path) {
  std::string current = path;
  // As many links as the system follows itself before it gives up on a loop.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return current;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
      return path;
    std::string next(target.data(), static_cast<std::size_t>(n));
    current = next.front() == '/' ? next : FolderOf(current) + "/" + next;
  }
  return path;
}

std::string ReplaceFileName(const std::string& path, const std::string& suffix) {
  return FolderOf(path) + "/." + NameOf(path) + "." + suffix;
}

void RemoveStaleReplaceFiles(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string prefix = "." + NameOf(path) + ".";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() == prefix.size() + kSuffixLength && name.compare(0, prefix.size(), prefix) == 0)
      stale.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  for (const std::string& file : stale) {
    struct stat st {};
    // Only regular files: a name of that form that is something else is not ours.
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      ::unlink(file.c_str());
  }
}

}  // namespace qo::platform
