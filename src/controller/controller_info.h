// The capability record of one board. Other programs of the same family share these exact 108
// bytes through a named mapping, so the layout is fixed to the byte and checked below.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qo {

struct ControllerInfo {
  std::int32_t LedCount = 0;  // LedLast - LedFirst + 1 when LedLast is not 0
  std::int32_t LedFirst = 0;
  std::int32_t LedLast = 0;  // 1..256
  std::int32_t SwitchCount = 0;
  std::int32_t SwitchFirst = 0;
  std::int32_t SwitchLast = 0;
  std::int32_t DigitCount = 0;
  std::int32_t DigitFirst = 0;
  std::int32_t DigitLast = 0;
  // Counted when DatalineFirst (not DatalineLast) is non-zero: that is how the boards' own
  // software has always done it, and other programs read the record that way.
  std::int32_t DatalineCount = 0;
  std::int32_t DatalineFirst = 0;
  std::int32_t DatalineLast = 0;
  std::uint8_t Reserved[36] = {};
  char BoardType[5] = {};  // four upper-case hex digits, empty until the record has been read
  char BoardDate[9] = {};  // "dd/dd/dd", empty when the board memory holds no usable date
  std::uint8_t Padding[2] = {};
  std::uint32_t Features = 0;  // bit 0 switches, bit 8 LEDs, bit 10 digits, bit 13 datalines
  std::int32_t UpdateLevel = 0;
};

// The bytes are shared as little-endian 32-bit integers; the in-memory record is that image.
static_assert(std::endian::native == std::endian::little);
static_assert(std::is_standard_layout_v<ControllerInfo>);
static_assert(std::is_trivially_copyable_v<ControllerInfo>);
static_assert(sizeof(ControllerInfo) == 108);
static_assert(offsetof(ControllerInfo, LedCount) == 0);
static_assert(offsetof(ControllerInfo, LedFirst) == 4);
static_assert(offsetof(ControllerInfo, LedLast) == 8);
static_assert(offsetof(ControllerInfo, SwitchCount) == 12);
static_assert(offsetof(ControllerInfo, SwitchFirst) == 16);
static_assert(offsetof(ControllerInfo, SwitchLast) == 20);
static_assert(offsetof(ControllerInfo, DigitCount) == 24);
static_assert(offsetof(ControllerInfo, DigitFirst) == 28);
static_assert(offsetof(ControllerInfo, DigitLast) == 32);
static_assert(offsetof(ControllerInfo, DatalineCount) == 36);
static_assert(offsetof(ControllerInfo, DatalineFirst) == 40);
static_assert(offsetof(ControllerInfo, DatalineLast) == 44);
static_assert(offsetof(ControllerInfo, Reserved) == 48);
static_assert(offsetof(ControllerInfo, BoardType) == 84);
static_assert(offsetof(ControllerInfo, BoardDate) == 89);
static_assert(offsetof(ControllerInfo, Padding) == 98);
static_assert(offsetof(ControllerInfo, Features) == 100);
static_assert(offsetof(ControllerInfo, UpdateLevel) == 104);

}  // namespace qo
