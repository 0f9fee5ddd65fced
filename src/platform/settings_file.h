#pragma once
// What a settings file needs from the system so that writers do not lose each other's updates
// and an interrupted save leaves nothing behind. The settings store reads and rewrites the
// whole file; these keep that read-modify-write whole across processes.
#include <cstddef>
#include <memory>
#include <random>
#include <string>

namespace qo::platform {

// The right to rewrite one file, held across processes from Take until destruction; the
// system drops it with a holder that is killed.
class FileUpdateLock {
 public:
  virtual ~FileUpdateLock() = default;
  // Waits for writers of the same file in other processes; nullptr when the lock cannot be had
  // (for instance a folder that does not exist).
  static std::unique_ptr<FileUpdateLock> Take(const std::string& path);
};

// The file a path stands for once every symbolic link on the way is followed, so a save
// replaces the file the link points to rather than the link. The file need not exist; a link
// that cannot be followed gives the path as it is.
std::string ResolveFileLinks(const std::string& path);

// Removes the temporary files a save of `path` that was interrupted (a killed writer) left
// beside it. Call with the file's FileUpdateLock held, so no save in progress loses its own.
void RemoveStaleReplaceFiles(const std::string& path);

// The name a save of `path` writes first, before it takes the file's place: the folder, ".",
// the file name, "." and `suffix`. RemoveStaleReplaceFiles knows the files by this form.
std::string ReplaceFileName(const std::string& path, const std::string& suffix);

// Six letters and digits for ReplaceFileName: a name no other save is using.
inline std::string RandomReplaceSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string suffix(6, 'x');
  for (char& c : suffix)
    c = kChars[pick(generator)];
  return suffix;
}

}  // namespace qo::platform
