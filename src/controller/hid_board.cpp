#include <algorithm>
#include <string>

#include "controller/ondrix_controller.h"

namespace qo {

CHidBoard::~CHidBoard() {
  // Boards of the registry share the registry's table; only a board that opened its own
  // table closes it.
  if (table_ && !handle_not_owned_)
    table_->CloseDeviceTable(device_);
}

std::string CHidBoard::GetSerialNumber(bool force) {
  if ((force || serial_[0] == u'\0') && table_) {
    char16_t fresh[9] = {};
    bool known = table_->GetDeviceSerial(device_, fresh);
    // An unknown handle leaves the cached value alone; a board without a serial number
    // clears it.
    if (known || GetLastDeviceError() == 0)
      std::copy(std::begin(fresh), std::end(fresh), serial_);
    serial_[8] = u'\0';
  }
  std::string text;
  for (int i = 0; i < 8 && serial_[i] != u'\0'; ++i) {
    char16_t unit = serial_[i];
    // Serial numbers are plain ASCII; anything else could not be part of an object name
    // that other programs form the same way.
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return text;
}

std::uint32_t CHidBoard::GetProductId() {
  if (product_id_ == 0 && table_)
    product_id_ = table_->GetDeviceProductId(device_);
  return product_id_;
}

int CHidBoard::Write(int pipe, const std::uint8_t* data, int length) {
  if (!table_) {
    SetLastDeviceError(platform::kErrorInvalidParameter);
    return 0;
  }
  // The board's operations leave the error for their callers' logs.
  const PipeResult result = table_->WritePipe(device_, pipe, data, length);
  SetLastDeviceError(result.error);
  return result.bytes;
}

}  // namespace qo
