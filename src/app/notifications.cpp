/*
 * Hands a notice to show_ unless its kind is still in its quiet time.
 */
#include "app/notifications.h"

namespace qo {

bool CNotifications::Notify(NoticeKind kind, const std::string& title, const std::string& text,
                            std::chrono::steady_clock::time_point now) {
  if (!enabled_ || !show_)
    return false;
  auto& last = lastShown_[static_cast<std::size_t>(kind)];
  if (last && now - *last < kQuietTime)
    return false;
  // Suppressed notices leave this time alone, so they cannot prolong it.
  last = now;
  show_(title, text);
  return true;
}

}  // namespace qo
