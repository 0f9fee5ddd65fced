#pragma once
// The boards this program drives, by USB vendor and product id: the one list. The udev rule in
// packaging/linux/ must grant exactly these (a test compares them), so a new board is one edit
// here and one line there.
#include <cstdint>

namespace qo {

struct BoardId {
  std::uint16_t vendorId;
  std::uint16_t productId;
};

inline constexpr BoardId kOndrixBoards[] = {
    {0x1FD1, 1000}, {0x1FD1, 1002}, {0x1FD1, 5507}, {0x07C0, 1000}, {0x07C0, 1002}, {0x07C0, 5507},
};

}  // namespace qo
