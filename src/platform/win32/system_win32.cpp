// Process facts, folders and files on Windows, through the calls the program was designed with.
#include <shlobj.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/settings_file.h"
#include "platform/system.h"

namespace qo::platform {
namespace {

// Forward slashes are accepted by the file calls but not by every shell call.
std::string WithBackslashes(std::string path) {
  for (char& c : path) {
    if (c == '/')
      c = '\\';
  }
  return path;
}

std::string TrimTrailingSeparators(std::string folder) {
  while (folder.size() > 3 && IsPathSeparator(folder.back()))
    folder.pop_back();
  return folder;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::uint32_t CurrentProcessId() {
  return ::GetCurrentProcessId();
}

std::uint32_t CurrentThreadId() {
  return ::GetCurrentThreadId();
}

std::string ComputerName() {
  char name[1024] = {};
  DWORD size = sizeof(name);
  if (!::GetComputerNameA(name, &size))
    return {};
  return std::string(name, size);
}

bool GetEnvironmentValue(const char* name, char* buf, std::size_t size) {
  if (size == 0)
    return false;
  buf[0] = '\0';
  ::SetLastError(ERROR_SUCCESS);
  const DWORD n = ::GetEnvironmentVariableA(name, buf, static_cast<DWORD>(size));
  if (n == 0) {
    // An empty value exists; a missing one says so.
    buf[0] = '\0';
    return ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  }
  if (n >= size) {
    // Too long: the call gave the size it needs and left the buffer alone.
    buf[0] = '\0';
    return false;
  }
  return true;
}

bool RunningUnderWow64() {
  // Looked up at run time: systems before Windows XP SP2 do not have the call.
  using IsWow64Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
  const HMODULE kernel = ::GetModuleHandleA("kernel32");
  if (kernel == nullptr)
    return false;
  const FARPROC proc = ::GetProcAddress(kernel, "IsWow64Process");
  if (proc == nullptr)
    return false;
  IsWow64Fn isWow64 = nullptr;
  static_assert(sizeof(isWow64) == sizeof(proc));
  std::memcpy(&isWow64, &proc, sizeof(proc));
  BOOL wow64 = FALSE;
  if (!isWow64(::GetCurrentProcess(), &wow64))
    return false;
  return wow64 != FALSE;
}

std::string RoamingAppDataFolder() {
  char override[MAX_PATH + 1];
  if (GetEnvironmentValue("QO_APPDATA_FOLDER", override, sizeof(override)) && override[0] != '\0') {
    return TrimTrailingSeparators(WithBackslashes(override));
  }
  char folder[MAX_PATH + 1] = {};
  // The folder is not created here: the callers create the program's folders below it.
  if (!::SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, FALSE))
    return {};
  return TrimTrailingSeparators(folder);
}

bool CreateDirectories(const std::string& path) {
  if (path.empty())
    return false;
  // The shell call wants a full path with backslashes.
  const std::string native = WithBackslashes(path);
  char full[MAX_PATH * 4];
  const DWORD n = ::GetFullPathNameA(native.c_str(), sizeof(full), full, nullptr);
  if (n == 0 || n >= sizeof(full))
    return false;
  const int result = ::SHCreateDirectoryExA(nullptr, full, nullptr);
  if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS && result != ERROR_FILE_EXISTS)
    return false;
  return IsFolder(full);
}

std::string ExecutablePath() {
  std::vector<char> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0)
      return {};
    if (n < buf.size())
      return std::string(buf.data(), n);
    if (buf.size() > 32768)
      return {};
    buf.resize(buf.size() * 2);
  }
}

std::uint32_t LastSystemError() {
  return ::GetLastError();
}

bool CurrentLocalTime(LocalTime* out) {
  // The system applies the current time zone itself; there is nothing to refresh.
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  out->year = now.wYear;
  out->month = now.wMonth;
  out->day = now.wDay;
  out->hour = now.wHour;
  out->minute = now.wMinute;
  out->second = now.wSecond;
  return true;
}

std::string UrgeCurrentThread(ThreadUrgency urgency) {
  // Within the normal priority class any program may raise its own threads; the board threads
  // above the loop, which does more (drawing, settings) and must not hold them up.
  const int priority =
      urgency == ThreadUrgency::kBoard ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_ABOVE_NORMAL;
  if (!SetThreadPriority(GetCurrentThread(), priority))
    return std::string();
  return urgency == ThreadUrgency::kBoard ? "thread priority highest"
                                          : "thread priority above normal";
}

void DebugOutput(const char* text) {
  ::OutputDebugStringA(text);
}

bool AppendText(const char* path, const char* data, std::size_t len) {
  // Shared with readers and other writers, as a file opened for appending in text mode is.
  const HANDLE file =
      ::CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // The callers tell the reason as the C library words it.
    const DWORD error = ::GetLastError();
    errno = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)     ? ENOENT
            : (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) ? EACCES
                                                                                 : EIO;
    return false;
  }
  // Text mode on Windows ends lines with CR LF: translate through a small buffer so that a
  // line needs no allocation.
  char chunk[1024];
  std::size_t used = 0;
  bool whole = true;
  const auto flush = [&]() {
    std::size_t done = 0;
    while (done < used) {
      DWORD written = 0;
      if (!::WriteFile(file, chunk + done, static_cast<DWORD>(used - done), &written, nullptr) ||
          written == 0) {
        whole = false;
        break;
      }
      done += written;
    }
    used = 0;
  };
  for (std::size_t i = 0; i < len && whole; ++i) {
    if (used + 2 > sizeof(chunk))
      flush();
    if (data[i] == '\n')
      chunk[used++] = '\r';
    chunk[used++] = data[i];
  }
  if (whole)
    flush();
  ::CloseHandle(file);
  return whole;
}

FileState GetFileState(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExA(path, GetFileExInfoStandard, &data))
    return FileState::kExists;
  const DWORD error = ::GetLastError();
  return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? FileState::kMissing
                                                                          : FileState::kUnknown;
}

ReadResult ReadWholeFile(const std::string& path, std::string* content) {
  content->clear();
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? ReadResult::kMissing
                                                                            : ReadResult::kFailed;
  }
  ReadResult result = ReadResult::kRead;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buf, sizeof(buf), &n, nullptr)) {
      result = ReadResult::kFailed;
      break;
    }
    if (n == 0)
      break;
    content->append(buf, n);
  }
  ::CloseHandle(file);
  return result;
}

bool ReplaceFileContents(const std::string& path, std::string_view content) {
  const std::string native = WithBackslashes(path);
  std::string temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    // The name form RemoveStaleReplaceFiles knows, so a killed save's file can be cleared away.
    temp = ReplaceFileName(native, RandomReplaceSuffix());
    file = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
      return false;
  }
  if (file == INVALID_HANDLE_VALUE)
    return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    DWORD written = 0;
    ok = ::WriteFile(file, content.data() + done, static_cast<DWORD>(content.size() - done),
                     &written, nullptr) &&
         written > 0;
    done += written;
  }
  ok = ::FlushFileBuffers(file) && ok;
  ok = ::CloseHandle(file) && ok;
  // The old file's attributes (read-only aside, which would refuse the replace) go on.
  const DWORD oldAttributes = ::GetFileAttributesA(native.c_str());
  if (ok && oldAttributes != INVALID_FILE_ATTRIBUTES) {
    (void)::SetFileAttributesA(temp.c_str(),
                               oldAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (ok) {
    ok = ::MoveFileExA(temp.c_str(), native.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  }
  if (!ok)
    (void)::DeleteFileA(temp.c_str());
  return ok;
}

}  // namespace qo::platform
