#pragma once
// How the named objects are laid out on Linux; shared with the tests, which pose as another
// user or take a name first.
//
// Each object is served on an abstract Unix-domain socket whose name carries the user id, the
// kind and the object's name. The creator binds and listens on it; every process that opens
// the object receives, over that socket, a duplicate of the listening socket itself and of the
// object's payload descriptor (an eventfd for events, a sealed memfd for records). The name
// stays bound as long as any process holds a duplicate of the listening socket, so the object
// lives exactly as long as its last holder, and the kernel removes it when that holder ends,
// however it ends. Each holder runs one thread that answers newcomers on the shared socket.
// Both ends check the other's user id (SO_PEERCRED): another user's process is refused as a
// client and ignored as a server. Should another user take a name first, the object moves to
// the next of a few numbered slots of the same name.
#include <string>

namespace qo::platform::named_detail {

inline constexpr int kSlots = 8;

enum class Kind : char { kMutex = 'm', kEvent = 'e', kRecord = 'r' };

// The abstract socket name (without its leading zero byte) of one slot of an object.
std::string SocketName(Kind kind, const std::string& name, unsigned uid, int slot);

}  // namespace qo::platform::named_detail
