#include "controller/change_monitor.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qo {
namespace {

constexpr unsigned kVendorIds[] = {0x1FD1, 0x07C0};
constexpr unsigned kProductIds[] = {1000, 1002, 5507};

// The hex number after `label` up to `end` (exclusive); 0 when the label is missing.
unsigned long NumberAfter(const std::string& upper, const char* label, char end) {
  const std::size_t start = upper.find(label);
  if (start == std::string::npos)
    return 0;
  const std::size_t from = start + std::char_traits<char>::length(label);
  const std::size_t to = upper.find(end, from);
  const std::string field = upper.substr(from, to == std::string::npos ? to : to - from);
  return std::strtoul(field.c_str(), nullptr, 16);
}

}  // namespace

bool IsControllerInterface(std::string_view name, int interfaceNumber) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const unsigned long vendor = NumberAfter(upper, "VID_", '&');
  const unsigned long product = NumberAfter(upper, "PID_", '&');
  const unsigned long interface = NumberAfter(upper, "MI_", '#');
  return std::find(std::begin(kVendorIds), std::end(kVendorIds), vendor) != std::end(kVendorIds) &&
         std::find(std::begin(kProductIds), std::end(kProductIds), product) !=
             std::end(kProductIds) &&
         interface == static_cast<unsigned long>(interfaceNumber);
}

void QueuedInterfaceEvents::Push(int eventCode, std::string interfaceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.emplace_back(eventCode, std::move(interfaceName));
  changed_.notify_all();
}

void QueuedInterfaceEvents::Run(const Sink& sink) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return interrupted_ || !queue_.empty(); });
    if (interrupted_)
      return;
    auto [eventCode, interfaceName] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    sink(eventCode, interfaceName);
    lock.lock();
  }
}

void QueuedInterfaceEvents::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  changed_.notify_all();
}

ControllerChangeMonitor::ControllerChangeMonitor(std::unique_ptr<DeviceInterfaceEvents> source)
    : source_(std::move(source)) {}

ControllerChangeMonitor::~ControllerChangeMonitor() {
  Stop();
}

int ControllerChangeMonitor::Start(Callback callback, void* context) {
  callback_ = callback;
  context_ = context;
  thread_ = std::thread([this] {
    if (source_) {
      source_->Run([this](int eventCode, const std::string& interfaceName) {
        OnDeviceChange(eventCode, interfaceName);
      });
    }
  });
  return 0;
}

int ControllerChangeMonitor::Stop() {
  if (thread_.joinable()) {
    if (source_)
      source_->Interrupt();
    thread_.join();
  }
  return 0;
}

int ControllerChangeMonitor::OnDeviceChange(int eventCode, const std::string& interfaceName) {
  // A board announces two interfaces; it counts as arrived once its second is there, and as
  // gone once its first has left.
  int interfaceNumber = -1;
  if (eventCode == kDbtDeviceArrival)
    interfaceNumber = 1;
  else if (eventCode == kDbtDeviceRemoveComplete)
    interfaceNumber = 0;
  if (interfaceNumber >= 0 && IsControllerInterface(interfaceName, interfaceNumber) &&
      callback_ != nullptr) {
    callback_(eventCode, context_);
  }
  return 1;
}

}  // namespace qo
