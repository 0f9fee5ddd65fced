#pragma once
// Pieces shared by the application log and the controller log: the local date and time as the
// lines show them, and the end of one finished line. Neither allocates.
#include <cstddef>

namespace qo::logline {

// Refreshes the time-zone information, then fills date with MM/DD/YY and time with HH:MM:SS
// (local time). Both buffers hold at least 9 bytes.
void LocalDateTime(char (&date)[9], char (&time)[9]);

// Ends the line of length len (in a buffer of capacity bytes) with one line feed unless it has
// one; a line at the capacity's limit gives up its last character for it. Returns the new length.
std::size_t EndWithLineFeed(char* line, std::size_t len, std::size_t capacity);

}  // namespace qo::logline
