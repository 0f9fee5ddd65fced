/*
 * Gives a test its own configuration folder through a process-wide environment variable, and reads
 * back the files written there.
 */
#pragma once
// A private roaming application-data folder for one test: XDG_CONFIG_HOME points at a fresh
// temporary folder while the fixture lives and is restored afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qo::testing {

class TempConfigHome {
 public:
  TempConfigHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qo-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable copy with a terminating null.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) != nullptr)
      root_ = buf.data();
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
      saved_ = old;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  ~TempConfigHome() {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    // A test may have taken write access away, which would keep remove_all from deleting the
    // entries. The error code keeps the destructor from throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would remove the folder and restore the variable a second time.
  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;

  const std::string& Root() const { return root_; }

 private:
  std::string root_;
  // Empty when the variable was not set, so that the destructor unsets it instead of leaving an
  // empty value.
  std::optional<std::string> saved_;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A missing file gives an empty list, and a last line without a line feed still counts.
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

}  // namespace qo::testing
