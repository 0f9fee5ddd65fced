#pragma once
// The small settings store over QUENMAR.INI. Short-lived: construct one when you need to read
// or write, so every read sees the file as it is at that moment.
#include <string>

namespace qo {

class ProfileSettings {
 public:
  ProfileSettings();  // section "Orvik Modules"
  explicit ProfileSettings(const std::string& section);

  std::string ReadString(const std::string& key, const std::string& defaultValue) const;
  int ReadInt(const std::string& key, int defaultValue) const;
  // True when the value is in the file. Most callers need not look: a failed write leaves the
  // file with its old values.
  bool WriteInt(const std::string& key, int value) const;
  bool WriteString(const std::string& key, const std::string& value) const;

  const std::string& Path() const { return path_; }
  const std::string& Section() const { return section_; }

 private:
  std::string path_;
  std::string section_;
};

}  // namespace qo
