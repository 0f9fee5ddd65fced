#pragma once
// A private roaming application-data folder for one test: XDG_CONFIG_HOME (on Windows the
// platform layer's QO_APPDATA_FOLDER) points at a fresh temporary folder while the fixture lives
// and is restored afterwards.
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qo::testing {

#if defined(_WIN32)
inline constexpr const char* kConfigHomeVariable = "QO_APPDATA_FOLDER";
#else
inline constexpr const char* kConfigHomeVariable = "XDG_CONFIG_HOME";
#endif

inline void SetTestVariable(const char* name, const char* value) {
#if defined(_WIN32)
  ::SetEnvironmentVariableA(name, value);
#else
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
#endif
}

// A new empty folder below the system's temporary folder.
inline std::string MakeTempFolder(const std::string& prefix) {
#if defined(_WIN32)
  static std::atomic<int> counter{0};
  for (;;) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() /
        (prefix + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec))
      return candidate.string();
    if (ec)
      return {};
  }
#else
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr)
    return {};
  return buf.data();
#endif
}

class TempConfigHome {
 public:
  TempConfigHome() {
    root_ = MakeTempFolder("qo-test-");
    if (const char* old = std::getenv(kConfigHomeVariable))
      saved_ = old;
    SetTestVariable(kConfigHomeVariable, root_.c_str());
  }
  ~TempConfigHome() {
    SetTestVariable(kConfigHomeVariable, saved_ ? saved_->c_str() : nullptr);
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;

  const std::string& Root() const { return root_; }

 private:
  std::string root_;
  std::optional<std::string> saved_;
};

// The local time now, from the C library: a source of its own beside the platform layer's.
inline std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  ::localtime_s(&local, &now);
#else
  ::localtime_r(&now, &local);
#endif
  return local;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
#if defined(_WIN32)
    // Text files end their lines with CR LF here.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
#endif
    lines.push_back(line);
  }
  return lines;
}

}  // namespace qo::testing
