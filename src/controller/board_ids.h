#pragma once
// The boards this program drives, by USB vendor and product id: the one list. The udev rule in
// packaging/linux/ must grant exactly these (a test compares them), so a new board is one edit
// here and one line there. board-emu plays the product ids of this list and no other.
#include <algorithm>
#include <cstdint>
#include <iterator>

namespace qo {

struct BoardId {
  std::uint16_t vendorId;
  std::uint16_t productId;
};

inline constexpr BoardId kOndrixBoards[] = {
    {0x1FD1, 1000}, {0x1FD1, 1002}, {0x1FD1, 5507}, {0x07C0, 1000}, {0x07C0, 1002}, {0x07C0, 5507},
};

// The product whose boards can report 128 switches instead of 64, under every vendor.
inline constexpr std::uint16_t kExtendedSwitchProductId = 1002;

// A product id some vendor of the list makes.
constexpr bool IsOndrixProductId(std::uint32_t productId) {
  return std::any_of(std::begin(kOndrixBoards), std::end(kOndrixBoards),
                     [&](const BoardId& id) { return id.productId == productId; });
}

static_assert(IsOndrixProductId(kExtendedSwitchProductId),
              "the extended-switch product is a board the program drives");

}  // namespace qo
