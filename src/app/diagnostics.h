#pragma once
// "Save diagnostics": one file a person can attach to a question. A zip archive, because every
// desktop opens one without extra tools (Windows Explorer, macOS Finder, Linux file managers); its
// entries are stored, not compressed, so our own small writer makes it and anything reads it.
// It holds the version, a few facts about the system, the settings file, the boards with their
// states and the newest part of every log of this user. None of these hold a secret: the settings
// are an address, a port, a time, a switch and radio positions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qo {

// The newest part of each log that goes into the archive.
inline constexpr std::size_t kDiagnosticsLogLimit = 1024 * 1024;

// The CRC-32 of zip archives (polynomial 0xEDB88320).
std::uint32_t Crc32(std::string_view data);

// A zip archive of stored entries, built in memory.
class CZipWriter {
 public:
  // `name` with "/" between folders. The entries carry the local time of the call.
  void Add(const std::string& name, std::string_view data);
  // The whole archive: the entries, their directory and its end record.
  std::string Finish() const;
  std::size_t Count() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
  };
  std::string body_;
  std::vector<Entry> entries_;
};

// What goes in besides the files: the program's own words on the boards (one line each, as the
// tray's Boards menu says them) and on where they come from.
struct DiagnosticsFacts {
  std::string boardSource;
  std::vector<std::string> boards;
  // The running program's link to the simulator; empty from the command line.
  std::string simulator;
};

// Writes the archive to `path`. Empty on success; otherwise why not, for a person.
std::string SaveDiagnostics(const std::string& path, const DiagnosticsFacts& facts);

// The name the archive is offered under: "quenmar-orvik-diagnostics-YYYY-MM-DD.zip".
std::string DiagnosticsFileName();

}  // namespace qo
