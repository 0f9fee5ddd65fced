#include "settings/ini_file.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "platform/settings_file.h"
#include "platform/system.h"

namespace qo {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  }
  return true;
}

// One line of the file with its own line ending, so unchanged lines are written back as read.
struct Line {
  std::string text;  // without the line ending
  std::string ending;
};

enum class Kind { kOther, kSection, kKey };

struct Classified {
  Kind kind = Kind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
};

Classified Classify(std::string_view text) {
  Classified c;
  const std::string_view body = Trim(text);
  if (!body.empty() && body.front() == '[') {
    const std::size_t close = body.rfind(']');
    if (close != std::string_view::npos && close > 0) {
      c.kind = Kind::kSection;
      c.name = Trim(body.substr(1, close - 1));
    }
    return c;
  }
  const std::size_t equals = body.find('=');
  if (equals == std::string_view::npos)
    return c;
  const std::string_view name = Trim(body.substr(0, equals));
  if (name.empty())
    return c;
  c.kind = Kind::kKey;
  c.name = name;
  c.value = Trim(body.substr(equals + 1));
  return c;
}

std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    Line line;
    if (end == std::string::npos) {
      line.text = content.substr(start);
      start = content.size();
    } else {
      std::size_t textEnd = end;
      if (textEnd > start && content[textEnd - 1] == '\r')
        --textEnd;
      line.text = content.substr(start, textEnd - start);
      line.ending = content.substr(textEnd, end + 1 - textEnd);
      start = end + 1;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

struct SectionRange {
  std::size_t header;  // index of the section's header line
  std::size_t end;     // index of the next section's header, or the line count
};

std::optional<SectionRange> FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Classified c = Classify(lines[i].text);
    if (c.kind != Kind::kSection || !SameName(c.name, section))
      continue;
    std::size_t end = i + 1;
    while (end < lines.size() && Classify(lines[end].text).kind != Kind::kSection)
      ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
  std::string content;
  if (platform::ReadWholeFile(path_, &content) != platform::ReadResult::kRead)
    return std::nullopt;
  return FindIniValue(content, section, key);
}

std::optional<std::string> FindIniValue(const std::string& content, std::string_view section,
                                        std::string_view key) {
  // Read in place, line by line: every setting the program reads comes through here, and a
  // copy of each line would cost more than the search itself. Only the first section of the
  // name counts, up to the next section's header.
  bool inSection = false;
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const Classified c = Classify(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (c.kind == Kind::kSection) {
      if (inSection)
        return std::nullopt;
      inSection = SameName(c.name, section);
    } else if (inSection && c.kind == Kind::kKey && SameName(c.name, key)) {
      return std::string(c.value);
    }
  }
  return std::nullopt;
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view defaultValue) const {
  std::optional<std::string> value = Find(section, key);
  std::string result;
  if (value) {
    result = std::move(*value);
    // A value in matching quotes (double or single) is read without them.
    if (result.size() >= 2 && (result.front() == '"' || result.front() == '\'') &&
        result.back() == result.front()) {
      result = result.substr(1, result.size() - 2);
    }
  } else {
    // The default loses its trailing blanks, as the platform's read treats it.
    std::string_view d = defaultValue;
    while (!d.empty() && d.back() == ' ')
      d.remove_suffix(1);
    result = std::string(d);
  }
  if (result.size() > kValueBufferSize - 1)
    result.resize(kValueBufferSize - 1);
  return result;
}

int IniFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
  // The platform reads the value as text first (quotes removed) into a small buffer; an empty
  // text, like a missing key, gives the default.
  std::string text = GetString(section, key, "");
  if (text.empty())
    return defaultValue;
  if (text.size() > kIntBufferSize - 1)
    text.resize(kIntBufferSize - 1);
  return ParseProfileInt(text);
}

bool IniFile::WriteString(std::string_view section, std::string_view key,
                          std::string_view value) const {
  // A line end inside a name or a value would split its line: the file cannot hold it, and
  // what was written would not read back.
  constexpr std::string_view kLineEnds = "\r\n";
  if (section.find_first_of(kLineEnds) != std::string_view::npos ||
      key.find_first_of(kLineEnds) != std::string_view::npos ||
      value.find_first_of(kLineEnds) != std::string_view::npos) {
    return false;
  }
  // A link is kept and the file it points to updated.
  const std::string target = platform::ResolveFileLinks(path_);
  // One writer at a time from reading the file to replacing it, or a writer in another process
  // would replace the file with a copy that lacks this process's change.
  const std::unique_ptr<platform::FileUpdateLock> lock = platform::FileUpdateLock::Take(target);
  if (!lock)
    return false;
  platform::RemoveStaleReplaceFiles(target);
  std::string content;
  // A file that exists but cannot be read must not be replaced by one holding only this key.
  if (platform::ReadWholeFile(target, &content) == platform::ReadResult::kFailed)
    return false;
  return platform::ReplaceFileContents(target, WithIniValue(content, section, key, value));
}

std::string WithIniValue(const std::string& content, std::string_view section, std::string_view key,
                         std::string_view value) {
  std::vector<Line> lines = SplitLines(content);
  // New lines follow the file's own line ending; a new file gets the platform's CR LF.
  const std::string eol = (!lines.empty() && lines.front().ending == "\n") ? "\n" : "\r\n";
  const std::string newLine = std::string(key) + "=" + std::string(value);

  if (const std::optional<SectionRange> range = FindSection(lines, section)) {
    std::optional<std::size_t> existing;
    std::size_t insertAt = range->header + 1;
    for (std::size_t i = range->header + 1; i < range->end && !existing; ++i) {
      const Classified c = Classify(lines[i].text);
      if (c.kind == Kind::kKey && SameName(c.name, key))
        existing = i;
      if (!Trim(lines[i].text).empty())
        insertAt = i + 1;
    }
    if (existing) {
      // The key keeps the spelling it has in the file.
      const Classified c = Classify(lines[*existing].text);
      lines[*existing].text = std::string(c.name) + "=" + std::string(value);
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), Line{newLine, eol});
    }
  } else {
    // The new section follows the last line directly, as the platform adds it.
    lines.push_back(Line{"[" + std::string(section) + "]", eol});
    lines.push_back(Line{newLine, eol});
  }

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i].text;
    // Only the file's last line may go without a line ending.
    out += (lines[i].ending.empty() && i + 1 < lines.size()) ? eol : lines[i].ending;
  }
  return out;
}

int ParseProfileInt(std::string_view text) {
  text = Trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // "0x", "0o" and "0b" choose the base, as the platform's string-to-integer conversion does.
  std::uint32_t base = 10;
  if (i + 1 < text.size() && text[i] == '0') {
    const char prefix = text[i + 1];
    base = prefix == 'x' ? 16u : prefix == 'o' ? 8u : prefix == 'b' ? 2u : 10u;
    if (base != 10)
      i += 2;
  }
  std::uint32_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<std::uint32_t>(c - 'a') + 10u;
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<std::uint32_t>(c - 'A') + 10u;
    } else {
      break;
    }
    if (digit >= base)
      break;
    magnitude = magnitude * base + digit;
  }
  if (negative)
    magnitude = 0u - magnitude;
  return static_cast<int>(magnitude);
}

}  // namespace qo
