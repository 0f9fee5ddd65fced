/*
 * Maps a string id to its fixed English text; the literals it returns last for the whole run and
 * must not be freed, and an id without a case gives nullptr.
 */
#include "app/resource_ids.h"

namespace qo::res {

const char* LoadString(int id) {
  switch (id) {
    case kStrSocketsInitFailed:
      return "Windows sockets initialization failed.";
    case kStrNotConnected:
      return "Quenmar Orvik 10 Module - Not Connected";
    case kStrConnected:
      return "Quenmar Orvik 10 Module - Connected";
    case kStrNoModules:
      return "Quenmar Orvik 10 Module - No Modules";
    case kStrLoading:
      return "Quenmar Orvik 10 Module - Loading...";
    case kStrConnecting:
      return "Quenmar Orvik 10 Module - Connecting...";
    default:
      return nullptr;
  }
}

}  // namespace qo::res
