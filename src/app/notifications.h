#pragma once
// The desktop notifications of the main window: a board plugged in or removed, the link lost and
// back, a radio board waiting for its position. Each kind is shown at most once in kQuietTime, so
// a flapping cable or a burst of boards costs a person one message, and none at all when the
// "Notifications" setting is 0.
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace qo {

enum class NoticeKind { kBoardPlugged, kBoardRemoved, kLinkLost, kLinkBack, kPositionWanted };

class CNotifications {
 public:
  using Show = std::function<void(const std::string& title, const std::string& text)>;
  static constexpr std::chrono::seconds kQuietTime{10};

  explicit CNotifications(Show show) : show_(std::move(show)) {}

  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool IsEnabled() const { return enabled_; }

  // Shows the message unless notifications are off or one of the same kind was shown less than
  // kQuietTime before `now`. True when it was shown.
  bool Notify(NoticeKind kind, const std::string& title, const std::string& text,
              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  Show show_;
  bool enabled_ = true;
  std::array<std::optional<std::chrono::steady_clock::time_point>, 5> lastShown_{};
};

}  // namespace qo
