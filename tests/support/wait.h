#pragma once
// Waiting for a condition that nothing signals: a file another process appends to, a window
// another program maps, a named object another process lets go, a counter a fault handler bumps.
// Where the code under test offers an event (a condition variable, a future, a descriptor), wait
// on that instead; this is for the rest.
#include <chrono>
#include <thread>

namespace qo::testing {

// Checks `done` until it holds, every `every`, for up to `timeout`. True when it held (checked
// once more at the deadline, so a condition that became true in the last interval counts).
template <class Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return done();
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace qo::testing
