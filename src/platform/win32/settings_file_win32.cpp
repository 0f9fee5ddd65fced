// The settings file's update lock and save clean-up on Windows.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/settings_file.h"
#include "platform/system.h"

namespace qo::platform {
namespace {

constexpr std::size_t kSuffixLength = 6;

std::size_t LastSeparator(const std::string& path) {
  return path.find_last_of("\\/");
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A mutex of the session stands for the file: names of kernel objects cannot hold the path's
// backslashes, so the name carries a hash of the full path, folded to lower case as Windows
// compares file names.
std::string LockName(const std::string& path) {
  char full[MAX_PATH * 2];
  const DWORD n = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  std::string name = n > 0 && n < sizeof full ? std::string(full, n) : path;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : name) {
    if (c == '/')
      c = '\\';
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  char text[64];
  std::snprintf(text, sizeof text, "QUENMAR-ORVIK-SETTINGS-%016llx",
                static_cast<unsigned long long>(hash));
  return text;
}

class MutexLock final : public FileUpdateLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
  ~MutexLock() override {
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  HANDLE mutex_;
};

}  // namespace

std::unique_ptr<FileUpdateLock> FileUpdateLock::Take(const std::string& path) {
  // The folder must be there, as for the lock on the folder elsewhere.
  const DWORD attributes = ::GetFileAttributesA(FolderOf(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return nullptr;
  const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, LockName(path).c_str());
  if (mutex == nullptr)
    return nullptr;
  // A holder that was killed leaves the mutex abandoned: the next writer gets it all the same.
  const DWORD result = ::WaitForSingleObject(mutex, INFINITE);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    return nullptr;
  }
  return std::make_unique<MutexLock>(mutex);
}

std::string ResolveFileLinks(const std::string& path) {
  // The file calls follow a link themselves, and the move that replaces a file replaces a link
  // with it; links to settings files are not followed here.
  return path;
}

std::string ReplaceFileName(const std::string& path, const std::string& suffix) {
  return FolderOf(path) + kPathSeparator + "." + NameOf(path) + "." + suffix;
}

void RemoveStaleReplaceFiles(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string prefix = "." + NameOf(path) + ".";
  WIN32_FIND_DATAA found{};
  const HANDLE search = ::FindFirstFileA((folder + "\\" + prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  std::vector<std::string> stale;
  do {
    const std::string name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        name.size() == prefix.size() + kSuffixLength && name.compare(0, prefix.size(), prefix) == 0)
      stale.push_back(folder + "\\" + name);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  for (const std::string& file : stale)
    ::DeleteFileA(file.c_str());
}

}  // namespace qo::platform
