/*
 * Builds the about box's texts from a table fixed at compile time, so no version resource is read
 * while the program runs. LoadAboutTexts looks up two keys through GetVersionString and sends the
 * file version, but not the legal notice, through FormatVersionLine.
 */
#include "app/about_box.h"

#include <string_view>

#include "qo_version.h"

namespace qo {

namespace {

struct VersionEntry {
  std::string_view key;
  std::string_view value;
};

// The build's version block: what a Windows build carries in its version resource, made here
// from the project version.
constexpr VersionEntry kVersionBlock[] = {
    {"CompanyName", QO_COMPANY_NAME},       {"FileDescription", QO_PRODUCT_NAME},
    {"FileVersion", QO_FILE_VERSION_BLOCK}, {"InternalName", "quenmar-orvik"},
    {"LegalCopyright", QO_LEGAL_COPYRIGHT}, {"OriginalFilename", "quenmar-orvik"},
    {"ProductName", QO_PRODUCT_NAME},       {"ProductVersion", QO_FILE_VERSION_BLOCK},
};

}  // namespace

std::string GetVersionString(const std::string& key) {
  for (const VersionEntry& entry : kVersionBlock) {
    // Keys are compared with their case, so "fileversion" falls through to "N/A".
    if (entry.key == key)
      return std::string(entry.value);
  }
  return "N/A";
}

std::string FormatVersionLine(const std::string& fileVersion) {
  std::string line = "Version ";
  for (char c : fileVersion) {
    if (c == ' ')
      continue;
    line += c == ',' ? '.' : c;
  }
  return line;
}

AboutTexts LoadAboutTexts() {
  return AboutTexts{FormatVersionLine(GetVersionString("FileVersion")),
                    GetVersionString("LegalCopyright")};
}

}  // namespace qo
