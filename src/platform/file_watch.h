#pragma once
// Tells when a file may have changed: written, replaced (the settings store writes a new file
// beside it and renames that over the old one), created or removed. A person who edits the
// settings file by hand expects the running program to notice.
#include <functional>
#include <memory>
#include <string>

namespace qo::platform {

// Watching lasts as long as the object; destroying it stops and joins its thread, after which
// `changed` is not called again.
class FileWatch {
 public:
  virtual ~FileWatch() = default;
};

// Watches `path` (its folder must exist). `changed` runs on the watch's own thread, once for
// each burst of changes the system reports, possibly for changes that leave the content as it
// was: the owner posts it to its loop and compares. Null when the system cannot watch (no
// folder, no watch left, no thread): the program then runs without noticing edits.
std::unique_ptr<FileWatch> WatchFile(const std::string& path, std::function<void()> changed);

}  // namespace qo::platform
