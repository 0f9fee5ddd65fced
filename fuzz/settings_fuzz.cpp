// The settings store over an arbitrary file: parse, write one key, parse again. The value reads
// back as written (blanks around it aside), every other key reads as before, and writing the
// same value again leaves the file byte for byte as it was.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "settings/ini_file.h"

namespace qo::fuzz {
namespace {

const char* const kSections[] = {"Orvik Modules", "s", "S", "a b"};
const char* const kKeys[] = {"Server", "k", "K", "a b"};

std::string FilePath() {
  const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(folder) + "/qo-fuzz-settings-" + std::to_string(::getpid()) + ".ini";
}

void WriteRaw(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

std::string ReadRaw(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace
}  // namespace qo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qo::fuzz;
  static const std::string path = FilePath();
  Input in(data, size);
  const std::size_t section = in.Byte() % std::size(kSections);
  const std::size_t key = in.Byte() % std::size(kKeys);
  const std::string value = in.Text(40);
  WriteRaw(path, in.Rest());

  qo::IniFile ini(path);
  std::optional<std::string> before[std::size(kSections)][std::size(kKeys)];
  for (std::size_t s = 0; s < std::size(kSections); ++s) {
    for (std::size_t k = 0; k < std::size(kKeys); ++k)
      before[s][k] = ini.Find(kSections[s], kKeys[k]);
  }

  const bool written = ini.WriteString(kSections[section], kKeys[key], value);
  const bool holdable = value.find_first_of("\r\n") == std::string::npos;
  QO_FUZZ_CHECK(written == holdable);
  if (!written) {
    std::remove(path.c_str());
    return 0;
  }
  const std::string once = ReadRaw(path);
  for (std::size_t s = 0; s < std::size(kSections); ++s) {
    for (std::size_t k = 0; k < std::size(kKeys); ++k) {
      // Names are found without regard to case, so "s" and "S" are one section.
      const bool same =
          SameName(kSections[s], kSections[section]) && SameName(kKeys[k], kKeys[key]);
      const std::optional<std::string> after = ini.Find(kSections[s], kKeys[k]);
      if (same) {
        QO_FUZZ_CHECK(after.has_value() && *after == Trimmed(value));
      } else {
        QO_FUZZ_CHECK(after == before[s][k]);
      }
    }
  }
  QO_FUZZ_CHECK(ini.WriteString(kSections[section], kKeys[key], value));
  QO_FUZZ_CHECK(ReadRaw(path) == once);
  std::remove(path.c_str());
  return 0;
}
