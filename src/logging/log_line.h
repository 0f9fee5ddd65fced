#pragma once
// Pieces shared by the application log and the controller log: the local date and time as the
// lines show them, and the append of one finished line. Neither allocates.
#include <cstddef>

namespace qo::logline {

// Refreshes the time-zone information, then fills date with MM/DD/YY and time with HH:MM:SS
// (local time). Both buffers hold at least 9 bytes.
void LocalDateTime(char (&date)[9], char (&time)[9]);

// Ends the line of length len (in a buffer of capacity bytes) with one line feed unless it has
// one; a line at the capacity's limit gives up its last character for it. Returns the new length.
std::size_t EndWithLineFeed(char* line, std::size_t len, std::size_t capacity);

// Opens path for appending (creating it), writes the bytes, closes it. False when the file
// cannot be opened or not everything was written.
bool AppendToFile(const char* path, const char* data, std::size_t len);

}  // namespace qo::logline
