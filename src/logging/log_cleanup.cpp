/*
 * Deletes old log files by age and number. Gather lists the candidates with their last write
 * times, and RemoveBeyond sorts that list and deletes from it. RemoveOldControllerLogs gathers
 * every day's folder into one list first, so that the count spans all days, and looks for empty
 * folders only after the files are gone. IsOwnLogFileName decides which names may be touched at
 * all.
 */
#include "logging/log_cleanup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qo {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Entry {
  fs::path path;
  fs::file_time_type written;
};

void Gather(const fs::path& folder, const std::string& keepPrefix, std::vector<Entry>& entries) {
  std::error_code error;
  // A folder that cannot be opened yields no entries; an error midway ends the listing but keeps
  // what was found.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The empty prefix needs its own test: every name starts with it, so all files would be kept.
    if (!IsOwnLogFileName(name) || (!keepPrefix.empty() && name.rfind(keepPrefix, 0) == 0))
      continue;
    // Kept apart from error, so one unreadable file is skipped without ending the loop.
    std::error_code statError;
    if (!it->is_regular_file(statError))
      continue;
    const fs::file_time_type written = it->last_write_time(statError);
    if (!statError)
      entries.push_back({it->path(), written});
  }
}

std::size_t RemoveBeyond(std::vector<Entry>& entries, const LogRetention& retention) {
  // Newest first: what lies beyond the count is the oldest.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.written > b.written; });
  const fs::file_time_type oldest = fs::file_time_type::clock::now() - retention.maxAge;
  std::size_t removed = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A file must pass both tests to stay. With maxFiles 100 and 130 recent files, indexes 0 to 99
    // stay and 100 to 129 go.
    if (i < retention.maxFiles && entries[i].written >= oldest)
      continue;
    std::error_code removeError;
    if (fs::remove(entries[i].path, removeError))
      ++removed;
  }
  return removed;
}

// "MM-DD-YY", the name the controller log gives a day's folder.
bool IsDayFolderName(const std::string& name) {
  if (name.size() != 8 || name[2] != '-' || name[5] != '-')
    return false;
  for (std::size_t i : {0, 1, 3, 4, 6, 7}) {
    if (name[i] < '0' || name[i] > '9')
      return false;
  }
  return true;
}

}  // namespace

bool IsOwnLogFileName(const std::string& name) {
  if (!EndsWith(name, ".log"))
    return false;
  static const std::string kControllerPrefix = "Ondrix Controller - ";
  if (name.rfind(kControllerPrefix, 0) == 0) {
    // The prefix has 20 characters and ".log" has 4, so a 28-character name leaves a 4-digit id.
    // Prefix and ending cannot overlap, so the length never drops below zero.
    const std::string id =
        name.substr(kControllerPrefix.size(), name.size() - kControllerPrefix.size() - 4);
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
  }
  const std::size_t dash = name.find('-');
  // Demands text on both sides of the dash: "4312-main.log" passes, while "4312-.log" fails
  // because 5 >= 9 - 4.
  if (dash == 0 || dash == std::string::npos || dash + 1 >= name.size() - 4)
    return false;
  return std::all_of(name.begin(), name.begin() + static_cast<long>(dash),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t RemoveOldLogFiles(const std::string& folder, const LogRetention& retention,
                              const std::string& keepPrefix) {
  std::vector<Entry> entries;
  Gather(fs::path(folder), keepPrefix, entries);
  return RemoveBeyond(entries, retention);
}

std::size_t RemoveOldControllerLogs(const std::string& controllerLogsFolder,
                                    const LogRetention& retention) {
  std::vector<fs::path> days;
  std::error_code error;
  for (fs::directory_iterator it(fs::path(controllerLogsFolder), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code statError;
    if (IsDayFolderName(it->path().filename().string()) && it->is_directory(statError))
      days.push_back(it->path());
  }
  std::vector<Entry> entries;
  for (const fs::path& day : days)
    Gather(day, "", entries);
  const std::size_t removed = RemoveBeyond(entries, retention);
  for (const fs::path& day : days) {
    // Other files in a day's folder keep it in place.
    std::error_code removeError;
    if (fs::is_empty(day, removeError) && !removeError)
      fs::remove(day, removeError);
  }
  return removed;
}

}  // namespace qo
