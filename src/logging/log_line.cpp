#include "logging/log_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace qo::logline {
namespace {

// "aa/bb/cc": the last two decimal digits of each value.
void WriteTriple(char (&out)[9], int a, int b, int c, char separator) {
  const int values[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    const unsigned v = static_cast<unsigned>(values[i] < 0 ? -values[i] : values[i]) % 100u;
    out[i * 3] = static_cast<char>('0' + v / 10);
    out[i * 3 + 1] = static_cast<char>('0' + v % 10);
    if (i < 2)
      out[i * 3 + 2] = separator;
  }
  out[8] = '\0';
}

}  // namespace

void LocalDateTime(char (&date)[9], char (&time)[9]) {
  // A zone changed while the program runs shows up in the next line, not after a restart.
  // The C library already serialises its zone data internally; taking our own lock around the
  // same two calls waits no longer than the library would, and lets thread checkers see it.
  static std::mutex zoneLock;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  bool converted;
  {
    std::lock_guard<std::mutex> guard(zoneLock);
    ::tzset();
    converted = ::localtime_r(&now, &local) != nullptr;
  }
  if (!converted) {
    date[0] = '\0';
    time[0] = '\0';
    return;
  }
  // Two-digit years are the layout the log readers expect.
  WriteTriple(date, local.tm_mon + 1, local.tm_mday, local.tm_year, '/');
  WriteTriple(time, local.tm_hour, local.tm_min, local.tm_sec, ':');
}

std::size_t EndWithLineFeed(char* line, std::size_t len, std::size_t capacity) {
  if (capacity < 2)
    return len;
  if (len >= capacity)
    len = capacity - 1;
  if (len > 0 && line[len - 1] == '\n')
    return len;
  if (len == capacity - 1)
    --len;
  line[len++] = '\n';
  line[len] = '\0';
  return len;
}

bool AppendToFile(const char* path, const char* data, std::size_t len) {
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return false;
  bool whole = true;
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd, data + done, len - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      whole = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return whole;
}

}  // namespace qo::logline
