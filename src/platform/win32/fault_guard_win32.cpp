// The fault guard on Windows: a vectored exception handler takes access violations and stack
// overflows raised inside a guarded operation. It does not unwind from inside the exception
// dispatch: it points the faulting thread at a landing routine on the guarded call's own stack
// and lets the system resume it there; the landing routine jumps back into RunGuarded, which
// restores the stack's guard page after an overflow and reports the fault.
#include <malloc.h>
#include <windows.h>

#include <cstdint>
#include <mutex>

#include "platform/fault_guard.h"

namespace qo::platform {
namespace {

// One guarded call on the stack of its thread; the innermost is the one a fault returns to.
struct GuardFrame {
  void* jump[5];  // __builtin_setjmp's buffer
  FaultRecord record;
  GuardFrame* outer;
  std::uintptr_t landingStack;
};

thread_local GuardFrame* t_frame = nullptr;

std::once_flag g_installed;

[[noreturn]] __attribute__((noinline)) void Landing() {
  __builtin_longjmp(t_frame->jump, 1);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  GuardFrame* frame = t_frame;
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  if (frame == nullptr || (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_STACK_OVERFLOW))
    return EXCEPTION_CONTINUE_SEARCH;
  frame->record.code = code;
  frame->record.address = reinterpret_cast<std::uintptr_t>(record->ExceptionAddress);
  frame->record.parameterCount = static_cast<int>(record->NumberParameters);
  frame->record.dataAddress = record->NumberParameters >= 2
                                  ? static_cast<std::uintptr_t>(record->ExceptionInformation[1])
                                  : 0;
  CONTEXT* context = info->ContextRecord;
#if defined(__x86_64__)
  context->Rsp = frame->landingStack;
  context->Rip = reinterpret_cast<DWORD64>(&Landing);
#elif defined(__i386__)
  context->Esp = static_cast<DWORD>(frame->landingStack);
  context->Eip = reinterpret_cast<DWORD>(&Landing);
#else
#error "the fault guard knows x86 and x64 only"
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

int RunGuarded(const char* function, int (*fn)(void*), void* arg, FaultReporter reporter) {
  std::call_once(g_installed, [] { ::AddVectoredExceptionHandler(1, OnException); });

  GuardFrame frame{};
  // Room for the landing routine, in this call's own frame: whatever the guarded operation did
  // to the stack below, this part is intact and committed.
  alignas(16) volatile unsigned char landingArea[512];
  landingArea[0] = 0;
  const auto top = reinterpret_cast<std::uintptr_t>(&landingArea[sizeof(landingArea) - 64]);
  // As if the landing routine had been called: the return address slot below an aligned stack.
  frame.landingStack = (top & ~static_cast<std::uintptr_t>(15)) - sizeof(void*);
  frame.outer = t_frame;
  t_frame = &frame;

  if (__builtin_setjmp(frame.jump) == 0) {
    const int result = fn(arg);
    t_frame = frame.outer;
    return result;
  }
  t_frame = frame.outer;
  // After an overflow the stack has lost its guard page; without it the next overflow would end
  // the process.
  if (frame.record.code == kStackOverflow)
    (void)::_resetstkoflw();
  if (reporter != nullptr)
    reporter(frame.record, function);
  return -1;
}

}  // namespace qo::platform
