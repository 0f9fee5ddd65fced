#pragma once
// What makes a value of section "Orvik Modules" one that can never work: an empty server name, a
// port outside 1..65535, a reconnect time that is no number or shorter than the program takes.
// The file's format stays the platform's; these checks only decide what the program says and
// which value it uses instead.
#include <optional>
#include <string>
#include <string_view>

namespace qo {

inline constexpr const char* kDefaultServerText = "127.0.0.1";
inline constexpr int kDefaultPortNumber = 10747;
inline constexpr int kDefaultReconnectMsNumber = 10000;
inline constexpr int kShortestReconnectMs = 1000;

// Why the text cannot be used, as a phrase that follows the value ("is empty", "is not a port
// number from 1 to 65535"); empty when it can.
std::string ServerProblem(std::string_view text);
std::string PortProblem(std::string_view text);
std::string ReconnectProblem(std::string_view text);

// A value of the file after the check: the one to use, and, when the file's text could not be
// used as it stands, the one line that says so ("Port=\"abc\" in FILE is not ...; using 10747").
struct CheckedSetting {
  std::string text;  // the value used, as text
  int number = 0;    // the same as a number, for Port and Reconnect
  std::optional<std::string> warning;
};

// `raw` is the file's text for the key, or nullopt when the key is not there (the default is
// then used without a word).
CheckedSetting CheckServerSetting(const std::optional<std::string>& raw, const std::string& file);
CheckedSetting CheckPortSetting(const std::optional<std::string>& raw, const std::string& file);
CheckedSetting CheckReconnectSetting(const std::optional<std::string>& raw,
                                     const std::string& file);

}  // namespace qo
