#pragma once
// Work that must not outlive its owner. An object that hands work to the loop (or to a timer, or
// to a window's callback) may be gone by the time that work runs; the work then must not touch
// it. The owner keeps an OwnerLife as a member and wraps such work with WhileAlive (or posts it
// with PostWhileAlive): the wrapped work holds only a weak reference to the owner's life, so it
// does nothing once the owner has ended it (End) or the member is destroyed.
//
// Work may be wrapped and posted from any thread (a board's reader, a file watch) while the owner
// ends on its own. The wrapped work runs on the thread the owner ends on (the loop thread), so the
// owner cannot go between the check and the work.
#include <memory>
#include <mutex>
#include <utility>

#include "platform/event_loop.h"

namespace qo::platform {

class OwnerLife {
 public:
  OwnerLife() = default;
  OwnerLife(const OwnerLife&) = delete;
  OwnerLife& operator=(const OwnerLife&) = delete;
  ~OwnerLife() = default;

  // `work`, called with whatever arguments the caller gives, only while the owner lives.
  template <class Work>
  [[nodiscard]] auto WhileAlive(Work work) const {
    return [life = Weak(), work = std::move(work)](auto&&... args) mutable {
      if (life.lock())
        work(std::forward<decltype(args)>(args)...);
    };
  }

  // Posts `work` to `loop`; it runs there only if the owner still lives when its turn comes.
  template <class Work>
  void PostWhileAlive(EventLoop& loop, Work work) const {
    loop.Post(WhileAlive(std::move(work)));
  }

  // From here on no wrapped work runs; the owner calls it first thing in its destructor when
  // its members must not be reached by work that is already queued.
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    life_.reset();
  }

  [[nodiscard]] bool Alive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return life_ != nullptr;
  }

 private:
  std::weak_ptr<const int> Weak() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return life_;
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const int> life_ = std::make_shared<const int>(0);
};

}  // namespace qo::platform
