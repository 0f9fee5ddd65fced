// The system's INI functions, as the program was designed to use them. Each call reads or writes
// the file as it is at that moment.
#include <windows.h>

#include "platform/system_profile.h"

namespace qo::platform {
namespace {
constexpr DWORD kValueBufferSize = 260;
}

std::string SystemProfileReadString(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& defaultValue) {
  char buf[kValueBufferSize] = {};
  const DWORD n = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(),
                                             buf, kValueBufferSize, path.c_str());
  return std::string(buf, n);
}

int SystemProfileReadInt(const std::string& path, const std::string& section,
                         const std::string& key, int defaultValue) {
  return static_cast<int>(
      ::GetPrivateProfileIntA(section.c_str(), key.c_str(), defaultValue, path.c_str()));
}

bool SystemProfileWriteString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& value) {
  return ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()) !=
         FALSE;
}

}  // namespace qo::platform
