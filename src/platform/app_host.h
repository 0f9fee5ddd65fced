#pragma once
// What the main window needs from the event loop it runs on: timers, a thread-safe inbox, the
// end of the run, and the one wait for the simulator to take "exit" (injected so tests do not
// wait).
#include <chrono>
#include <functional>

#include "platform/event_loop.h"

namespace qo {

class IAppHost : public platform::EventLoop {
 public:
  // Starts (or restarts) timer `id`; `expired` runs once on the loop thread after `period`,
  // unless the timer is stopped or restarted first. A period of 0 fires as soon as the loop
  // gets to it.
  virtual void StartTimer(int id, std::chrono::milliseconds period,
                          std::function<void()> expired) = 0;
  virtual void StopTimer(int id) = 0;
  // Runs the loop until Quit; returns the result given to Quit.
  virtual int Run() = 0;
  // Ends Run with `result`. Called on the loop thread.
  virtual void Quit(int result) = 0;
  // Returns after `duration`, the loop going on serving meanwhile: timers, sockets, posted work
  // and commands run inside the call (also after Run has ended). Called on the loop thread.
  virtual void Wait(std::chrono::milliseconds duration) = 0;
};

}  // namespace qo
