// The settings store's text over arbitrary file content, in memory: parse, write one key, parse
// again. The value reads back as written (blanks around it aside), every other key reads as
// before, and writing the same value again leaves the content byte for byte as it was. A value
// holding CR or LF is refused by the store before it touches any file. The file reads and writes
// around this text logic pass the bytes through unchanged; the settings tests cover them.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "settings/ini_file.h"

namespace qo::fuzz {
namespace {

const char* const kSections[] = {"Orvik Modules", "s", "S", "a b"};
const char* const kKeys[] = {"Server", "k", "K", "a b"};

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

// Where a write that must be refused would leave a file if it were not: a folder of this
// process's own, removed at exit.
class RefusalFolder {
 public:
  RefusalFolder() {
    char name[] = "/tmp/qo-fuzz-settings-XXXXXX";
    if (::mkdtemp(name) == nullptr)
      Fail("cannot make a temporary folder");
    folder_ = name;
  }
  ~RefusalFolder() { ::rmdir(folder_.c_str()); }
  std::string File() const { return folder_ + "/QUENMAR.INI"; }

 private:
  std::string folder_;
};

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
  Input in(data, size);
  const std::size_t section = in.Byte() % std::size(kSections);
  const std::size_t key = in.Byte() % std::size(kKeys);
  const std::string value = in.Text(40);
  const std::string content = in.Rest();

  if (value.find_first_of("\r\n") != std::string::npos) {
    // Refused before any file is touched, so this costs no file access.
    static const RefusalFolder folder;
    const qo::IniFile ini(folder.File());
    QO_FUZZ_CHECK(!ini.WriteString(kSections[section], kKeys[key], value));
    QO_FUZZ_CHECK(::access(folder.File().c_str(), F_OK) != 0);
    return 0;
  }

  const std::string once = qo::WithIniValue(content, kSections[section], kKeys[key], value);
  for (std::size_t s = 0; s < std::size(kSections); ++s) {
    for (std::size_t k = 0; k < std::size(kKeys); ++k) {
      // Names are found without regard to case, so "s" and "S" are one section.
      const bool same =
          SameName(kSections[s], kSections[section]) && SameName(kKeys[k], kKeys[key]);
      const std::optional<std::string> after = qo::FindIniValue(once, kSections[s], kKeys[k]);
      if (same) {
        QO_FUZZ_CHECK(after.has_value() && *after == Trimmed(value));
      } else {
        QO_FUZZ_CHECK(after == qo::FindIniValue(content, kSections[s], kKeys[k]));
      }
    }
  }
  QO_FUZZ_CHECK(qo::WithIniValue(once, kSections[section], kKeys[key], value) == once);
  return 0;
}
