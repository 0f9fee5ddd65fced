#pragma once
// One INI file read and written the way the Windows private-profile functions treat it, so a
// settings file moves between the systems unchanged: sections in square brackets, one
// key=value per line, names found without regard to case, blanks around keys and values
// ignored on read, and every line the program does not change kept exactly as it was.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qo {

class IniFile {
 public:
  // Reads of string values go through a buffer of this size, terminator included.
  static constexpr std::size_t kValueBufferSize = 260;
  // The platform reads integers through a text buffer of this size.
  static constexpr std::size_t kIntBufferSize = 30;

  explicit IniFile(std::string path);

  const std::string& Path() const { return path_; }

  // The value of the first key of that name in the first section of that name, with the blanks
  // around it removed; nothing when the file, the section or the key is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // The value, without the quotes when it is in matching double or single quotes, or the default
  // without trailing blanks when the key is missing; either is cut to kValueBufferSize - 1.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view defaultValue) const;
  // The default when the key is missing or its value empty, otherwise the number the value
  // (quotes removed, cut to kIntBufferSize - 1) starts with.
  int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
  // Replaces the key's value in place, or adds the key at the end of its section, or adds the
  // section at the end of the file. Added lines end as the file's first line does; a new file's
  // lines end with CR LF, as the platform writes them. The file is replaced as a whole (temporary
  // file, flushed to disk, renamed over the old one), so it is never left half written; false when
  // that failed, in which case the old file is untouched. Writers in other processes wait for each
  // other from reading the file to replacing it, temporary files of a killed writer are removed, a
  // symbolic link is kept and the file it points to written, and a new file gets the permissions
  // the user's umask gives. A section, key or value holding CR or LF is refused (false, nothing
  // written): the file has no way to hold it.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value) const;

 private:
  std::string path_;
};

// The text side of IniFile, on a file's content held in memory, so tests and fuzzing can drive
// it without files: what Find reads from the content, and the content WriteString puts in the
// file's place (WriteString refuses CR and LF and takes its lock before it gets this far).
std::optional<std::string> FindIniValue(const std::string& content, std::string_view section,
                                        std::string_view key);
std::string WithIniValue(const std::string& content, std::string_view section, std::string_view key,
                         std::string_view value);

// An integer read from the start of text, as the platform reads profile integers: an optional
// sign, then digits, hexadecimal after "0x" (octal after "0o", binary after "0b"); 0 when the
// text does not start with a number. A number beyond the range of int wraps around in 32 bits.
int ParseProfileInt(std::string_view text);

}  // namespace qo
