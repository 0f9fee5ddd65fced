#pragma once
// The about box's texts: the program's name, "Version " with the build's four-part file version,
// and the legal notice, all taken from the program's version block.
#include <string>

namespace qo {

// Control ids of the about box.
inline constexpr int kIdcAboutVersion = 1006;
inline constexpr int kIdcAboutLegal = 1007;

inline constexpr const char* kAboutCaption = "About...";
inline constexpr const char* kAboutTitle = "Quenmar Orvik 10 Module";

// The value of `key` in the program's version block ("FileVersion", "LegalCopyright", ...), or
// "N/A" when the block has no such key.
std::string GetVersionString(const std::string& key);

// "Version " followed by the file version with every "," made "." and every blank removed:
// "1, 0, 0, 0" becomes "Version 1.0.0.0".
std::string FormatVersionLine(const std::string& fileVersion);

struct AboutTexts {
  std::string version;  // control 1006
  std::string legal;    // control 1007
};

AboutTexts LoadAboutTexts();

}  // namespace qo
