#pragma once
// The few facts a person starting the program needs without opening a log: where it connects,
// why it cannot, what was lost, which boards it found and what it made of them. They are rare,
// so they are always written: to standard error, and beside the diagnostic lines in the main
// window's log when logging is on.
#include <functional>
#include <string>

namespace qo {

// Receives one finished line of text (no line end).
using StatusSink = std::function<void(const std::string& line)>;

// Writes "quenmar-orvik: <line>" and a line end to standard error at once.
void WriteStatusToStandardError(const std::string& line);

// The words for a socket error number (a Winsock number, as the link reports every error):
// "Connection refused"; the Windows program adds the number ("Connection refused, error 10061").
// Numbers without words of their own read "error N".
std::string SocketErrorText(int error);

// A period for people: "10 s", "1.5 s", "0.25 s".
std::string FormatSeconds(int milliseconds);

// "left", "center", "right" for 1, 2, 3; "" otherwise.
const char* PositionWord(int position);

}  // namespace qo
