/*
 * Turns the raw text of a setting into a value that can be used, with a warning when the text had
 * to be replaced. Each Check function starts from the default, returns it silently for a missing
 * key, and otherwise asks the matching Problem function for a phrase; an empty phrase means the
 * text is accepted. Accepted text is trimmed or rewritten from its number, so " 080" for a port
 * comes back as "80".
 */
#include "app/settings_check.h"

#include <algorithm>
#include <cctype>

namespace qo {
namespace {

std::string_view Trimmed(std::string_view text) {
  // The cast matters: isspace takes an unsigned char value, and a plain char above 127 may be
  // negative.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

// A whole decimal number of at most nine digits (so it fits an int), or nullopt.
std::optional<int> WholeNumber(std::string_view text) {
  text = Trimmed(text);
  // The limit counts digits after trimming, leading zeros included: " 080 " passes and gives 80,
  // ten zeros do not. A sign is no digit, so "-5" gives nullopt and the callers need not expect
  // negative numbers.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      }))
    return std::nullopt;
  int value = 0;
  for (char c : text)
    value = value * 10 + (c - '0');
  return value;
}

std::string Quoted(const std::string& key, const std::string& raw, const std::string& file) {
  return key + "=\"" + raw + "\" in " + file + " ";
}

}  // namespace

std::string ServerProblem(std::string_view text) {
  return Trimmed(text).empty() ? "is empty" : "";
}

std::string PortProblem(std::string_view text) {
  const std::optional<int> port = WholeNumber(text);
  if (!port || *port < 1 || *port > 65535)
    return "is not a port number from 1 to 65535";
  return "";
}

std::string ReconnectProblem(std::string_view text) {
  const std::optional<int> ms = WholeNumber(text);
  if (!ms)
    return "is not a number of milliseconds";
  if (*ms < kShortestReconnectMs)
    return "is below " + std::to_string(kShortestReconnectMs) + " (milliseconds)";
  return "";
}

CheckedSetting CheckServerSetting(const std::optional<std::string>& raw, const std::string& file) {
  CheckedSetting result{kDefaultServerText, 0, std::nullopt};
  if (!raw)
    return result;
  if (const std::string problem = ServerProblem(*raw); !problem.empty()) {
    result.warning = Quoted("Server", *raw, file) + problem + "; using " + result.text;
    return result;
  }
  result.text = std::string(Trimmed(*raw));
  return result;
}

CheckedSetting CheckPortSetting(const std::optional<std::string>& raw, const std::string& file) {
  CheckedSetting result{std::to_string(kDefaultPortNumber), kDefaultPortNumber, std::nullopt};
  if (!raw)
    return result;
  if (const std::string problem = PortProblem(*raw); !problem.empty()) {
    result.warning = Quoted("Port", *raw, file) + problem + "; using " + result.text;
    return result;
  }
  // PortProblem found nothing, so WholeNumber has a value here and can be dereferenced.
  result.number = *WholeNumber(*raw);
  result.text = std::to_string(result.number);
  return result;
}

CheckedSetting CheckReconnectSetting(const std::optional<std::string>& raw,
                                     const std::string& file) {
  CheckedSetting result{std::to_string(kDefaultReconnectMsNumber), kDefaultReconnectMsNumber,
                        std::nullopt};
  if (!raw)
    return result;
  if (const std::string problem = ReconnectProblem(*raw); !problem.empty()) {
    // Raised to the shortest time, also when it is no number at all: the platform reads such a
    // value as 0, and a retry every second is what the program does with a time of 0.
    result.number = kShortestReconnectMs;
    // The text is set before the warning, which quotes it. "500" gives 1000 here, while a missing
    // key gives 10000.
    result.text = std::to_string(kShortestReconnectMs);
    result.warning = Quoted("Reconnect", *raw, file) + problem + "; using " + result.text;
    return result;
  }
  result.number = *WholeNumber(*raw);
  result.text = std::to_string(result.number);
  return result;
}

}  // namespace qo
