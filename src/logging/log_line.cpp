/*
 * Builds the date and time texts for log lines from a single clock reading, and closes a finished
 * line in the caller's own buffer.
 */
#include "logging/log_line.h"

#include "platform/system.h"

namespace qo::logline {
namespace {

// "aa/bb/cc": the last two decimal digits of each value.
void WriteTriple(char (&out)[9], int a, int b, int c, char separator) {
  const int values[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    // The remainder keeps two digits: 2024 gives "24" and 7 gives "07".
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
  platform::LocalTime local;
  if (!platform::CurrentLocalTime(&local)) {
    date[0] = '\0';
    time[0] = '\0';
    return;
  }
  // Two-digit years are the layout the log readers expect.
  WriteTriple(date, local.month, local.day, local.year, '/');
  WriteTriple(time, local.hour, local.minute, local.second, ':');
}

std::size_t EndWithLineFeed(char* line, std::size_t len, std::size_t capacity) {
  if (capacity < 2)
    return len;
  // len may be the length snprintf wanted: 3000 with capacity 2048 becomes 2047, and the line feed
  // then replaces the character at index 2046.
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

}  // namespace qo::logline
