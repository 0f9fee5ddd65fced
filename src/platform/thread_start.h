#pragma once
// Starting a thread that the system may refuse. A user's process limit (ulimit -u) counts
// threads, so a program with many boards can meet it; std::thread then throws, and an exception
// that nobody catches aborts the program with its boards lit. Every thread of the program is
// started through StartThread instead: the caller learns that it failed, leaves out whatever
// needed the thread, and one line says so.
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace qo::platform {

// Where the lines about refused threads go: the program points it at its status (standard error
// and the main window's log). Empty (the start): standard error only. The sink is called on the
// thread that tried the start, never two calls at once; setting it waits for a call in progress.
using ThreadFailureSink = std::function<void(const std::string& line)>;
void SetThreadFailureSink(ThreadFailureSink sink);

// Says that `what` could not be started, why (`reason`, the system's words) and what the program
// does without it (`consequence`), as one line through the sink. Never throws.
void ReportThreadStartFailure(std::string_view what, std::string_view reason,
                              std::string_view consequence) noexcept;

namespace thread_start_detail {
// True when a start is to fail as if the system had refused it (see FailNextThreadStarts).
bool TakeForcedFailure() noexcept;
}  // namespace thread_start_detail

// Starts `fn` on `thread`, which must not hold a running thread. When the system refuses
// (process limit, memory), `thread` stays empty, the line of ReportThreadStartFailure is said
// with `what` and `consequence`, and the result is false. Never throws.
template <typename Fn>
[[nodiscard]] bool StartThread(std::thread& thread, std::string_view what,
                               std::string_view consequence, Fn&& fn) noexcept {
  std::string reason;
  try {
    if (thread_start_detail::TakeForcedFailure())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    thread = std::thread(std::forward<Fn>(fn));
    return true;
  } catch (const std::system_error& e) {
    try {
      reason = e.code().message();
    } catch (...) {
    }
  } catch (...) {
    // Out of memory for the thread's own state; the same for the caller.
  }
  ReportThreadStartFailure(what, reason, consequence);
  return false;
}

// For tests: the next `count` calls of StartThread fail as a refused start does.
void FailNextThreadStarts(int count);

}  // namespace qo::platform
