/*
 * Gathers the settings file, the board lines, the logs and some system facts into one zip archive
 * in memory, then writes it to disk in one go. SaveDiagnostics drives this: each piece goes
 * through CZipWriter::Add, which appends a header and the data to body_ and remembers an Entry,
 * and Finish turns those entries into the directory at the end. Whatever could not be included, or
 * only in part, becomes a note. The notes are printed in about.txt, which is why that entry is
 * added last.
 */
#include "app/diagnostics.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "logging/log_file.h"
#include "platform/system.h"
#include "qo_version.h"
#include "settings/profile_settings.h"

namespace qo {

namespace {

namespace fs = std::filesystem;

// Zip fields are little-endian, so the low byte goes first whatever the machine's own order:
// 0x0800 is written as 00 08. Bits above the lower 16 are dropped.
void PutLe16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void PutLe32(std::string& out, std::uint32_t value) {
  PutLe16(out, value & 0xFFFF);
  PutLe16(out, value >> 16);
}

// The newest `limit` bytes of the file, and whether older ones were left out.
bool ReadNewest(const fs::path& path, std::size_t limit, std::string& data, bool& cut) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  in.seekg(0, std::ios::end);
  // tellg gives -1 on failure; that becomes size 0 and so empty data instead of a huge unsigned
  // number.
  const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
  // With a limit of 1048576, a file of 1500000 bytes is read from offset 451424, which may fall in
  // the middle of a line.
  const std::size_t start = size > limit ? size - limit : 0;
  cut = start > 0;
  in.seekg(static_cast<std::streamoff>(start));
  data.assign(size - start, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // Keeps only what was really read, so a file that shrank since it was measured leaves no zero
  // bytes at the end.
  data.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return true;
}

std::string OperatingSystem() {
#if defined(_WIN32)
  std::string text = "Windows";
#if defined(_WIN64)
  text += " (64-bit program)";
#else
  text +=
      platform::RunningUnderWow64() ? " (32-bit program on 64-bit Windows)" : " (32-bit program)";
#endif
  return text;
#else
  // The distribution's own name, where it says it.
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      // 12 is the length of "PRETTY_NAME=". The value is usually quoted, so PRETTY_NAME="Example
      // 1" becomes "Linux, Example 1".
      std::string name = line.substr(12);
      name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
      return "Linux, " + name;
    }
  }
  return "Linux";
#endif
}

// Every log file of this user below `folder`, with its name in the archive below `prefix`.
void AddLogs(CZipWriter& zip, const fs::path& folder, const std::string& prefix,
             std::vector<std::string>& notes) {
  std::error_code error;
  if (!fs::is_directory(folder, error))
    return;
  std::vector<fs::path> files;
  // Failures land in `error` instead of being thrown; a step that fails ends the walk, and the
  // files found so far are still added.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".log")
      files.push_back(it->path());
  }
  // Directory order is unspecified; sorting gives the archive a stable order.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    // generic_string puts "/" between folders on Windows too, as zip names need.
    std::string name = prefix + fs::relative(file, folder, error).generic_string();
    std::string data;
    bool cut = false;
    if (!ReadNewest(file, kDiagnosticsLogLimit, data, cut)) {
      notes.push_back(name + ": could not be read");
      continue;
    }
    if (cut)
      notes.push_back(name + ": only its newest " + std::to_string(kDiagnosticsLogLimit) +
                      " bytes");
    zip.Add(name, data);
  }
}

}  // namespace

std::uint32_t Crc32(std::string_view data) {
  // Built once, on the first call. Each slot holds the effect of eight single-bit steps on one
  // byte value, so the loop below can take a whole byte at a time.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // The register starts as all ones and is inverted at the end; empty data therefore gives 0.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : data)
    crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void CZipWriter::Add(const std::string& name, std::string_view data) {
  Entry entry;
  entry.name = name;
  entry.crc = Crc32(data);
  entry.size = static_cast<std::uint32_t>(data.size());
  // Taken before anything is appended: the directory must point at the start of this entry's local
  // header.
  entry.offset = static_cast<std::uint32_t>(body_.size());
  platform::LocalTime now;
  if (platform::CurrentLocalTime(&now) && now.year >= 1980) {
    // Five bits of hour, six of minute, five of second halved, so times are exact to two seconds:
    // 13:45:30 becomes 26624 + 1440 + 15 = 0x6DAF.
    entry.time =
        static_cast<std::uint16_t>((now.hour << 11) | (now.minute << 5) | (now.second / 2));
    // The year is counted from 1980, hence the check above: 17 May 2024 becomes (44 << 9) | (5 <<
    // 5) | 17 = 0x58B1.
    entry.date = static_cast<std::uint16_t>(((now.year - 1980) << 9) | (now.month << 5) | now.day);
  } else {
    entry.date = (1 << 5) | 1;  // 1 January 1980, the format's first day
  }
  PutLe32(body_, 0x04034B50);  // local file header
  PutLe16(body_, 10);          // version 1.0 reads it: stored entries
  PutLe16(body_, 0x0800);      // names in UTF-8
  PutLe16(body_, 0);           // stored
  PutLe16(body_, entry.time);
  PutLe16(body_, entry.date);
  PutLe32(body_, entry.crc);
  // Written twice, as compressed and as uncompressed size; for a stored entry they are equal.
  PutLe32(body_, entry.size);
  PutLe32(body_, entry.size);
  PutLe16(body_, static_cast<std::uint32_t>(name.size()));
  PutLe16(body_, 0);
  body_ += name;
  body_.append(data.data(), data.size());
  entries_.push_back(std::move(entry));
}

std::string CZipWriter::Finish() const {
  // Works on a copy, so body_ stays as it is and more entries can be added after a call.
  std::string out = body_;
  const auto directoryStart = static_cast<std::uint32_t>(out.size());
  for (const Entry& entry : entries_) {
    PutLe32(out, 0x02014B50);  // central directory header
    // From here the fields repeat those of the local header in Add; the two must agree, or
    // unpackers may reject the entry.
    PutLe16(out, 20);          // made by: version 2.0, MS-DOS attributes
    PutLe16(out, 10);
    PutLe16(out, 0x0800);
    PutLe16(out, 0);
    PutLe16(out, entry.time);
    PutLe16(out, entry.date);
    PutLe32(out, entry.crc);
    PutLe32(out, entry.size);
    PutLe32(out, entry.size);
    PutLe16(out, static_cast<std::uint32_t>(entry.name.size()));
    PutLe16(out, 0);  // extra
    PutLe16(out, 0);  // comment
    PutLe16(out, 0);  // disk
    PutLe16(out, 0);  // internal attributes
    PutLe32(out, 0);  // external attributes
    PutLe32(out, entry.offset);
    out += entry.name;
  }
  // Measured before the end record is appended, since that record is not part of the directory.
  const auto directorySize = static_cast<std::uint32_t>(out.size()) - directoryStart;
  PutLe32(out, 0x06054B50);  // end of central directory
  // This disk and the disk where the directory starts: both 0, as the archive is a single file.
  PutLe16(out, 0);
  PutLe16(out, 0);
  // The entry count on this disk, then in total; the same for one file.
  PutLe16(out, static_cast<std::uint32_t>(entries_.size()));
  PutLe16(out, static_cast<std::uint32_t>(entries_.size()));
  PutLe32(out, directorySize);
  PutLe32(out, directoryStart);
  PutLe16(out, 0);
  return out;
}

std::string DiagnosticsFileName() {
  platform::LocalTime now;
  if (!platform::CurrentLocalTime(&now))
    return "quenmar-orvik-diagnostics.zip";
  char name[64];
  std::snprintf(name, sizeof(name), "quenmar-orvik-diagnostics-%04d-%02d-%02d.zip", now.year,
                now.month, now.day);
  return name;
}

std::string SaveDiagnostics(const std::string& path, const DiagnosticsFacts& facts) {
  CZipWriter zip;
  std::vector<std::string> notes;
  const std::string settingsPath = ProfileSettings().Path();
  const std::string logFolder = GetLogFolder();
  const fs::path controllerLogs =
      fs::path(platform::RoamingAppDataFolder()) / "Halvorn Limited" / "Controller Logs";

  std::string settings;
  const bool haveSettings =
      platform::ReadWholeFile(settingsPath, &settings) == platform::ReadResult::kRead;
  if (haveSettings)
    zip.Add("QUENMAR.INI", settings);
  else
    notes.push_back("QUENMAR.INI: not there (every setting has its default)");

  std::string boards = "Board source: " + facts.boardSource + "\n";
  if (facts.boards.empty())
    boards += "No board found.\n";
  for (const std::string& line : facts.boards)
    boards += line + "\n";
  zip.Add("boards.txt", boards);

  AddLogs(zip, logFolder, "logs/", notes);
  AddLogs(zip, controllerLogs, "logs/Controller Logs/", notes);

  std::string about = QO_PRODUCT_NAME " " QO_VERSION_TEXT "\n";
  about += "System: " + OperatingSystem() + "\n";
  about += "Program: " + platform::ExecutablePath() + "\n";
  if (!facts.simulator.empty())
    about += "Simulator: " + facts.simulator + "\n";
  about += "Settings file: " + settingsPath + "\n";
  about += "Log folder: " + logFolder + "\n";
  about += "Controller logs: " + controllerLogs.string() + "\n";
  platform::LocalTime now;
  if (platform::CurrentLocalTime(&now)) {
    char when[32];
    std::snprintf(when, sizeof(when), "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    about += std::string("Saved: ") + when + " (local time)\n";
  }
  for (const std::string& note : notes)
    about += "Note: " + note + "\n";
  zip.Add("about.txt", about);

  const std::string archive = zip.Finish();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return "cannot write " + path + " (" +
           std::error_code(errno, std::generic_category()).message() +
           "); choose a folder you may write to";
  out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  // Closing flushes the buffer, and a full disk may show only then, so the stream is checked after
  // it.
  out.close();
  if (!out)
    return "cannot write " + path + "; is the disk full?";
  return {};
}

}  // namespace qo
