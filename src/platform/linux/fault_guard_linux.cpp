#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/fault_guard.h"

namespace qo::platform {
namespace {

// One guarded call on the stack of its thread; the innermost is the one a fault returns to.
struct GuardFrame {
  sigjmp_buf jump;
  FaultRecord record;
  GuardFrame* outer;
  const char* function;
  FaultReporter reporter;
};

// Read by the signal handler: plain values with constant initialisation, so reading them there
// needs no lazy set-up.
thread_local GuardFrame* t_frame = nullptr;
thread_local std::uintptr_t t_stackLow = 0;   // lowest usable address of this thread's stack
thread_local std::uintptr_t t_guardSize = 0;  // size of the guard area below it

// A fault this close to the stack's lower end (or in the guard area below it) is an overflow.
constexpr std::uintptr_t kOverflowSlack = 64 * 1024;
constexpr std::size_t kMinAltStackSize = 64 * 1024;

struct sigaction g_previousSegv;
struct sigaction g_previousBus;
std::once_flag g_installed;

// The alternate stack that lets the handler run when the thread's own stack is used up.
// Released when the thread ends.
class AltStack {
 public:
  void Ensure() {
    if (memory_ != nullptr)
      return;
    stack_t current{};
    // A stack installed by someone else (a sanitizer, the program) is kept.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
      return;
    const long configured = ::sysconf(_SC_SIGSTKSZ);
    size_ = std::max<std::size_t>(kMinAltStackSize,
                                  configured > 0 ? static_cast<std::size_t>(configured) : 0);
    void* memory =
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
      return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size_;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, size_);
      return;
    }
    memory_ = memory;
  }
  ~AltStack() {
    if (memory_ == nullptr)
      return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, size_);
  }

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
};

thread_local AltStack t_altStack;

std::uintptr_t InstructionAddress(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

bool IsStackOverflow(std::uintptr_t dataAddress) {
  if (t_stackLow == 0)
    return false;
  const std::uintptr_t floor =
      t_stackLow > t_guardSize + kOverflowSlack ? t_stackLow - t_guardSize - kOverflowSlack : 0;
  return dataAddress >= floor && dataAddress < t_stackLow + kOverflowSlack;
}

void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = signal == SIGSEGV ? g_previousSegv : g_previousBus;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
      previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: ends the process as it would have without the guard.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  ::raise(signal);
}

void OnFault(int signal, siginfo_t* info, void* context) {
  GuardFrame* frame = t_frame;
  if (frame == nullptr) {
    PassOn(signal, info, context);
    return;
  }
  const auto dataAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
  frame->record.code =
      (signal == SIGSEGV && IsStackOverflow(dataAddress)) ? kStackOverflow : kAccessViolation;
  frame->record.address = InstructionAddress(context);
  frame->record.parameterCount = 2;  // read/write flag and data address, as the platform counts
  frame->record.dataAddress = dataAddress;
  siglongjmp(frame->jump, 1);
}

void InstallHandlers() {
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, &g_previousSegv);
  ::sigaction(SIGBUS, &action, &g_previousBus);
}

void PrepareThread() {
  std::call_once(g_installed, InstallHandlers);
  t_altStack.Ensure();
  if (t_stackLow != 0)
    return;
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0)
    return;
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (::pthread_attr_getstack(&attr, &low, &size) == 0) {
    ::pthread_attr_getguardsize(&attr, &guard);
    t_guardSize = guard;
    t_stackLow = reinterpret_cast<std::uintptr_t>(low);
  }
  ::pthread_attr_destroy(&attr);
}

}  // namespace

int RunGuarded(const char* function, int (*fn)(void*), void* arg, FaultReporter reporter) {
  PrepareThread();
  GuardFrame frame;
  frame.outer = t_frame;
  frame.function = function;
  frame.reporter = reporter;
  frame.record = FaultRecord{};
  if (sigsetjmp(frame.jump, 1) != 0) {
    // Back from the handler on this thread's own stack, with the signal mask restored.
    t_frame = frame.outer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (frame.reporter != nullptr)
      frame.reporter(frame.record, frame.function);
    return -1;
  }
  t_frame = &frame;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int result = fn(arg);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_frame = frame.outer;
  return result;
}

}  // namespace qo::platform
