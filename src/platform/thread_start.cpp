/*
 * Turns a refused thread start into one line of text, sent to the installed sink or, without one,
 * to standard error. A separate atomic counter makes coming starts fail on request.
 */
#include "platform/thread_start.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace qo::platform {

namespace {

std::mutex g_sinkMutex;
ThreadFailureSink g_sink;  // guarded by g_sinkMutex
std::atomic<int> g_forcedFailures{0};

}  // namespace

void SetThreadFailureSink(ThreadFailureSink sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = std::move(sink);
}

void ReportThreadStartFailure(std::string_view what, std::string_view reason,
                              std::string_view consequence) noexcept {
  try {
    std::string line(what);
    line += " could not be started (";
    line += reason.empty() ? std::string_view("no memory for it") : reason;
    // The usual cause: the threads of all this user's programs count against one limit.
    line += "; the number of processes and threads this user may run, ulimit -u, may be reached)";
    if (!consequence.empty()) {
      line += "; ";
      line += consequence;
    }
    // Held while the sink runs, so a sink that calls SetThreadFailureSink or reports another
    // failure would deadlock.
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) {
      g_sink(line);
      return;
    }
    std::fprintf(stderr, "quenmar-orvik: %s\n", line.c_str());
  } catch (...) {
    // Fixed text needs no allocation; an exception thrown by the sink ends here too.
    std::fputs("quenmar-orvik: a thread could not be started (no memory)\n", stderr);
  }
}

namespace thread_start_detail {

bool TakeForcedFailure() noexcept {
  int left = g_forcedFailures.load();
  while (left > 0) {
    // A failed exchange reloads left, so racing starts cannot take the count below zero: from 2,
    // two calls return true and the third false.
    if (g_forcedFailures.compare_exchange_weak(left, left - 1))
      return true;
  }
  return false;
}

}  // namespace thread_start_detail

void FailNextThreadStarts(int count) {
  g_forcedFailures = count;
}

}  // namespace qo::platform
