#pragma once
// Serial numbers for the emulated boards of a system test.
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qo::systest {

// Serial numbers name objects every process of this user shares, so each board of each test
// run gets its own: the kind letter, the process id and a count, eight characters in all.
inline std::string UniqueSerial(char kind) {
  static unsigned counter = 0;
  char text[16];
  std::snprintf(text, sizeof text, "%c%04X%03X", kind, static_cast<unsigned>(::getpid()) & 0xFFFF,
                ++counter & 0xFFF);
  return text;
}

}  // namespace qo::systest
