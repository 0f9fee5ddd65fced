#pragma once
// Private configuration folders for tests: a roaming application-data folder that XDG_CONFIG_HOME
// (on Windows the platform layer's QO_APPDATA_FOLDER) points at, for the test's own process
// (TempConfigHome) or for the programs it starts (ConfigFolder), and files read back.
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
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

// A fresh folder that stands in for the user's configuration folder, removed with the object (its
// write permission given back first, for tests that took it away). For a program a test starts,
// EnvEntry() is the variable that points it there.
class ConfigFolder {
 public:
  enum class ProgramFolderMade { kNo, kYes };
  explicit ConfigFolder(ProgramFolderMade made = ProgramFolderMade::kYes,
                        const std::string& prefix = "qo-system-")
      : root_(MakeTempFolder(prefix)) {
    // Without it the program would use the user's own folder: the test must not go on.
    if (root_.empty())
      throw std::runtime_error("no temporary folder for the test's configuration folder");
    if (made == ProgramFolderMade::kNo)
      return;
    // Open to others' reading, as a folder the user makes is (a new temporary folder is private):
    // the programs a system test starts as another user must reach the folders it makes inside.
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(root_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ignored);
    fs::create_directories(ProgramFolder(), ignored);
  }
  ~ConfigFolder() {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;

  const std::string& Root() const { return root_; }
  std::string EnvEntry() const { return std::string(kConfigHomeVariable) + "=" + root_; }
  // Where the program keeps its settings file and logs below the folder.
  std::filesystem::path ProgramFolder() const {
    return std::filesystem::path(root_) / "Halvorn Limited" / "Quenmar Module";
  }
  void WriteSettings(const std::string& section, const std::string& keys) const {
    std::ofstream(ProgramFolder() / "QUENMAR.INI") << "[" << section << "]\n" << keys;
  }
  // The main window's log of the process.
  std::filesystem::path MainLog(long pid) const {
    return ProgramFolder() / (std::to_string(pid) + "-Quenmar.log");
  }

 private:
  std::string root_;
};

// A configuration folder for the test's own process: the variable points at it while the object
// lives and is restored afterwards. The program's folder below it is left for the code to make.
class TempConfigHome : public ConfigFolder {
 public:
  TempConfigHome() : ConfigFolder(ProgramFolderMade::kNo, "qo-test-") {
    if (const char* old = std::getenv(kConfigHomeVariable))
      saved_ = old;
    SetTestVariable(kConfigHomeVariable, Root().c_str());
  }
  ~TempConfigHome() { SetTestVariable(kConfigHomeVariable, saved_ ? saved_->c_str() : nullptr); }

 private:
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
