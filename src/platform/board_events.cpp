/*
 * Turns a device-interface name into a BoardEvent and passes events from one thread to another.
 * Push adds to a queue under the mutex and wakes Run, which takes the events out in order and
 * calls the sink on its own thread. Interrupt sets a flag that is not reset, so it ends the
 * current Run and later ones, and Push then discards what it is given.
 */
#include "platform/board_events.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <utility>

namespace qo::platform {
namespace {

// The hex number after `label` up to `end` (exclusive); nothing when the label is missing.
std::optional<unsigned long> NumberAfter(const std::string& upper, std::string_view label,
                                         char end) {
  const std::size_t start = upper.find(label);
  if (start == std::string::npos)
    return std::nullopt;
  const std::size_t from = start + label.size();
  const std::size_t to = upper.find(end, from);
  const std::string field = upper.substr(from, to == std::string::npos ? to : to - from);
  return std::strtoul(field.c_str(), nullptr, 16);
}

}  // namespace

BoardEvent BoardEventFromInterfaceName(BoardEvent::Kind kind, std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  BoardEvent event;
  event.kind = kind;
  // Ids beyond 16 bits are no ids of ours; they must not wrap round onto one.
  const unsigned long vendor = NumberAfter(upper, "VID_", '&').value_or(0);
  const unsigned long product = NumberAfter(upper, "PID_", '&').value_or(0);
  event.vendorId = vendor <= 0xFFFF ? static_cast<std::uint16_t>(vendor) : 0;
  event.productId = product <= 0xFFFF ? static_cast<std::uint16_t>(product) : 0;
  const std::optional<unsigned long> interface = NumberAfter(upper, "MI_", '#');
  // Interface 0 is a real one, so a missing number or one above 0xFF becomes -1 instead of 0.
  event.interfaceNumber = interface && *interface <= 0xFF ? static_cast<int>(*interface) : -1;
  event.path = std::string(name);
  return event;
}

void QueuedBoardEvents::Push(BoardEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (interrupted_)
    return;
  queue_.push_back(std::move(event));
  changed_.notify_all();
}

void QueuedBoardEvents::Run(const Sink& sink) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return interrupted_ || !queue_.empty(); });
    // Checked before the queue, so events still waiting at the interrupt are not delivered.
    if (interrupted_)
      return;
    BoardEvent event = std::move(queue_.front());
    queue_.pop_front();
    // The sink runs without the mutex, so it may itself call Push or Interrupt, and a slow sink
    // does not block them.
    lock.unlock();
    sink(event);
    lock.lock();
  }
}

void QueuedBoardEvents::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  changed_.notify_all();
}

}  // namespace qo::platform
