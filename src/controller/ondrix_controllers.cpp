#include "controller/ondrix_controllers.h"

#include "logging/controller_log.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qo {

std::string ControllerKey(std::uint32_t productId, const std::string& serial) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%.04X-", productId);
  return prefix + serial;
}

void ParseBoardTypeText(std::string_view text, int& high, int& low) {
  // Each byte is read from its own two characters, so "0x" in front of a type does not shift
  // the bytes: reading stops where strtol stops.
  auto readByte = [&](std::size_t offset) {
    if (offset >= text.size())
      return 0;
    const std::string part(text.substr(offset, 2));
    return static_cast<int>(std::strtol(part.c_str(), nullptr, 16));
  };
  high = readByte(0);
  low = readByte(2);
}

COndrixControllers::COndrixControllers(platform::HidPlatform& hid)
    : table_(hid, &ReportControllerFault) {}

COndrixControllers::~COndrixControllers() {
  if (open_)
    CloseControllers();
}

bool COndrixControllers::OpenControllers() {
  if (open_)
    return true;
  deviceTable_ = table_.OpenDeviceTable();
  if (deviceTable_ == nullptr)
    return false;
  open_ = true;
  boardCount_ = table_.GetDeviceCount();
  for (int i = 1; i <= boardCount_; ++i) {
    auto controller = std::make_unique<COndrixController>();
    controller->AttachDevice(&table_, table_.GetDeviceByIndex(i), status_);
    if (!controller->IsWriterRunning()) {
      // Nothing the modules ask of it would reach the board; the refused start was said.
      controller->Close();
      continue;
    }
    std::string key = ControllerKey(controller->GetProductId(), controller->GetSerialNumber(false));
    // Two boards with one key (no serial number, same product id): the later one takes the
    // place, and the earlier one is closed rather than left running unowned.
    controllers_[std::move(key)] = std::move(controller);
  }
  return true;
}

ControllerMap COndrixControllers::FindControllersByBoardTypes(
    const std::vector<std::string>& types) {
  ControllerMap found;
  for (const std::string& type : types) {
    int high = 0;
    int low = 0;
    ParseBoardTypeText(type, high, low);
    for (const auto& [serial, controller] : FindControllersByBoardType(high, low))
      found[serial] = controller;
  }
  return found;
}

ControllerMap COndrixControllers::FindControllersByBoardType(int high, int low) {
  ControllerMap found;
  for (const auto& [key, controller] : controllers_) {
    int boardHigh = -1;
    int boardLow = -1;
    if (controller->GetBoardTypePair(&boardHigh, &boardLow, 1, false) && boardHigh == high &&
        boardLow == low) {
      found[controller->GetSerialNumber(false)] = controller.get();
    }
  }
  return found;
}

void COndrixControllers::CloseControllers() {
  // One wait for all boards together: boards that answer take their last reports in
  // milliseconds, and those that do not are abandoned when it is over, however many there are.
  const auto flushUntil = std::chrono::steady_clock::now() + kReleaseTime;
  while (!controllers_.empty()) {
    auto first = controllers_.begin();
    first->second->Close(flushUntil);
    controllers_.erase(first);
  }
  table_.CloseDeviceTable(deviceTable_);
  deviceTable_ = nullptr;
  boardCount_ = 0;
  open_ = false;
}

std::vector<std::string> COndrixControllers::Keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : controllers_)
    keys.push_back(entry.first);
  return keys;
}

}  // namespace qo
