#pragma once
// The argument of the kernel's sched_setattr(2) and sched_getattr(2), field for field; the C
// library declares neither the calls nor the structure.
#include <cstdint>

namespace qo::platform {

struct SchedAttributes {
  std::uint32_t size = sizeof(SchedAttributes);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime = 0;
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};

}  // namespace qo::platform
