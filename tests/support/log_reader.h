#pragma once
// Reading back the log files the program writes: "MM/DD/YY HH:MM:SS level thread [function]
// message" lines (the function right-aligned in its field), split into their parts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qo::testing {

struct LogLine {
  int level = 0;
  std::string function;
  std::string message;
};

// The lines of the log that have that form, in order; others are passed over.
inline std::vector<LogLine> ReadLog(const std::filesystem::path& path) {
  std::vector<LogLine> lines;
  std::ifstream in(path, std::ios::binary);
  std::string text;
  while (std::getline(in, text)) {
    if (!text.empty() && text.back() == '\r')
      text.pop_back();
    const auto open = text.find('[');
    const auto close = text.find("] ", open);
    if (open == std::string::npos || close == std::string::npos)
      continue;
    // Fields before the bracket: date, time, level, thread.
    std::vector<std::string> fields;
    std::size_t pos = 0;
    const std::string head = text.substr(0, open);
    while (pos < head.size()) {
      const auto end = head.find(' ', pos);
      if (end != pos)
        fields.push_back(head.substr(pos, end - pos));
      if (end == std::string::npos)
        break;
      pos = end + 1;
    }
    if (fields.size() < 4)
      continue;
    std::string function = text.substr(open + 1, close - open - 1);
    function.erase(0, function.find_first_not_of(' '));
    lines.push_back({std::atoi(fields[2].c_str()), function, text.substr(close + 2)});
  }
  return lines;
}

// The messages one function ("Class::Method") wrote, in order.
inline std::vector<std::string> MessagesOf(const std::vector<LogLine>& lines,
                                           const std::string& function) {
  std::vector<std::string> messages;
  for (const LogLine& line : lines) {
    if (line.function == function)
      messages.push_back(line.message);
  }
  return messages;
}
inline std::vector<std::string> LogMessages(const std::filesystem::path& path,
                                            const std::string& function) {
  return MessagesOf(ReadLog(path), function);
}

}  // namespace qo::testing
