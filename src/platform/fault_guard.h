#pragma once
// Runs an operation so that a processor fault inside it (an access violation or a stack
// overflow) is caught, reported and turned into the result -1, with the process and the
// calling thread staying usable. Faults outside a guarded operation keep the behaviour they
// had before (the previous handler, or the process ends).
//
// The guarded operation is left where it faulted: objects on its stack are not destroyed and
// locks it took are not released, so guard only code that holds none when it can fault.
#include <cstdint>
#include <type_traits>

namespace qo::platform {

// Windows exception codes; logs and callers use them on every system.
inline constexpr std::uint32_t kAccessViolation = 0xC0000005u;
inline constexpr std::uint32_t kStackOverflow = 0xC00000FDu;

struct FaultRecord {
  std::uint32_t code;          // kAccessViolation or kStackOverflow
  std::uintptr_t address;      // address of the faulting instruction, when known
  int parameterCount;          // as the platform's exception record counts them (2)
  std::uintptr_t dataAddress;  // the address whose access faulted
};

// Called on the guarded thread after the fault, back on its normal stack and outside any
// signal handler, so it may log freely.
using FaultReporter = void (*)(const FaultRecord& record, const char* function);

// Runs fn(arg). Returns its result, or -1 after a fault (reporter, when given, is called first
// with the fault and the function name). Guarded operations may nest.
int RunGuarded(const char* function, int (*fn)(void*), void* arg, FaultReporter reporter);

// The same for any callable returning int, without allocating.
template <class F>
int RunGuardedCall(const char* function, F& callable, FaultReporter reporter) {
  static_assert(std::is_convertible_v<std::invoke_result_t<F&>, int>);
  return RunGuarded(
      function, [](void* p) -> int { return static_cast<int>((*static_cast<F*>(p))()); }, &callable,
      reporter);
}

}  // namespace qo::platform
