#pragma once
// Reads back a zip archive of stored entries for the tests, on its own: the end record, the
// central directory, each local header, and every entry's CRC-32 worked out bit by bit.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace qo::test {

inline std::uint32_t Le(const std::string& data, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(data.at(at + static_cast<std::size_t>(i)));
  return value;
}

inline std::uint32_t BitwiseCrc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : data) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Name to content; `error` says what is wrong with the archive (empty when nothing is).
inline std::map<std::string, std::string> ReadZip(const std::string& path, std::string& error) {
  std::map<std::string, std::string> entries;
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), {});
  if (data.size() < 22 || Le(data, data.size() - 22, 4) != 0x06054B50) {
    error = "no end record";
    return entries;
  }
  const std::size_t end = data.size() - 22;
  const std::uint32_t count = Le(data, end + 10, 2);
  std::size_t at = Le(data, end + 16, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (Le(data, at, 4) != 0x02014B50) {
      error = "bad directory entry " + std::to_string(i);
      return entries;
    }
    const std::uint32_t method = Le(data, at + 10, 2);
    const std::uint32_t crc = Le(data, at + 16, 4);
    const std::uint32_t size = Le(data, at + 24, 4);
    const std::uint32_t nameLength = Le(data, at + 28, 2);
    const std::uint32_t skip = Le(data, at + 30, 2) + Le(data, at + 32, 2);
    const std::uint32_t local = Le(data, at + 42, 4);
    const std::string name = data.substr(at + 46, nameLength);
    at += 46 + nameLength + skip;
    if (method != 0 || Le(data, local, 4) != 0x04034B50 || Le(data, local + 26, 2) != nameLength ||
        data.substr(local + 30, nameLength) != name) {
      error = "entry " + name + " does not match its local header";
      return entries;
    }
    const std::string content =
        data.substr(local + 30 + nameLength + Le(data, local + 28, 2), size);
    if (BitwiseCrc32(content) != crc) {
      error = "entry " + name + " has a wrong CRC";
      return entries;
    }
    entries[name] = content;
  }
  return entries;
}

}  // namespace qo::test
