// A stand-in for RealtimeKit on a bus of the test's own (DBUS_SYSTEM_BUS_ADDRESS): it owns the
// service's name, offers its properties and its MakeThreadRealtime, and prints each request with
// the asking thread's RLIMIT_RTTIME at that moment.
//   fake_realtime_kit MAX_PRIORITY RTTIME_USEC_MAX yes|refuse|silent
// Prints "ready" once it owns the name, then one line per request:
//   request thread=TID process=TGID priority=P rttime=SOFT/HARD applied=yes|no
// "yes" answers yes, and makes the thread round-robin where this process may (as root);
// "refuse" answers with an error; "silent" never answers.
#include <sched.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/sched_attributes.h"

namespace {

std::int32_t g_maxPriority = 20;
std::int64_t g_rttimeMax = 200000;
std::string g_answer = "yes";
std::vector<sd_bus_message*> g_unanswered;  // "silent" keeps them, so no error reply goes out

// A line of /proc/TID/FILE that starts with `key`, without the key.
std::string ProcLine(std::uint64_t thread, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(thread) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0)
      return line.substr(key.size());
  }
  return "?";
}

int MakeThreadRealtime(sd_bus_message* call, void*, sd_bus_error* error) {
  std::uint64_t thread = 0;
  std::uint32_t priority = 0;
  int r = sd_bus_message_read(call, "tu", &thread, &priority);
  if (r < 0)
    return r;
  // "Max realtime timeout      SOFT      HARD      us"
  char soft[32] = "?", hard[32] = "?";
  std::sscanf(ProcLine(thread, "limits", "Max realtime timeout").c_str(), "%31s %31s", soft, hard);
  std::string tgid = ProcLine(thread, "status", "Tgid:");
  tgid.erase(0, tgid.find_first_not_of(" \t"));
  bool applied = false;
  if (g_answer == "yes") {
    qo::platform::SchedAttributes attributes;
    attributes.policy = SCHED_RR;
    attributes.flags = 0x01;  // reset on fork, as the real service does
    attributes.priority = priority;
    applied = ::syscall(SYS_sched_setattr, static_cast<pid_t>(thread), &attributes, 0) == 0;
  }
  std::printf("request thread=%llu process=%s priority=%u rttime=%s/%s applied=%s\n",
              static_cast<unsigned long long>(thread), tgid.c_str(), priority, soft, hard,
              applied ? "yes" : "no");
  std::fflush(stdout);
  if (g_answer == "refuse")
    return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Operation not permitted (test)");
  if (g_answer == "silent") {
    g_unanswered.push_back(sd_bus_message_ref(call));
    return 1;
  }
  return sd_bus_reply_method_return(call, nullptr);
}

int GetInt(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
           sd_bus_error*) {
  if (std::strcmp(property, "RTTimeUSecMax") == 0)
    return sd_bus_message_append(reply, "x", g_rttimeMax);
  if (std::strcmp(property, "MaxRealtimePriority") == 0)
    return sd_bus_message_append(reply, "i", g_maxPriority);
  return sd_bus_message_append(reply, "i", static_cast<std::int32_t>(-15));  // MinNiceLevel
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("MakeThreadRealtime", "tu", "", MakeThreadRealtime, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("MaxRealtimePriority", "i", GetInt, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("RTTimeUSecMax", "x", GetInt, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MinNiceLevel", "i", GetInt, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: fake_realtime_kit MAX_PRIORITY RTTIME_USEC_MAX yes|refuse|silent\n");
    return 2;
  }
  g_maxPriority = std::atoi(argv[1]);
  g_rttimeMax = std::atoll(argv[2]);
  g_answer = argv[3];
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/RealtimeKit1",
                                 "org.freedesktop.RealtimeKit1", kVtable, nullptr);
  if (r >= 0)
    r = sd_bus_request_name(bus, "org.freedesktop.RealtimeKit1", 0);
  if (r < 0) {
    std::fprintf(stderr, "fake_realtime_kit: %s\n", std::strerror(-r));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  // Until the test ends it (or the bus goes).
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0)
      return 1;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0)
      return 1;
  }
}
