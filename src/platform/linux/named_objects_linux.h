#pragma once
// How the named objects are laid out on Linux; shared with the tests, which pose as another
// user.
//
// Each object is served on a Unix-domain socket in the user's private folder (below), named
// after the kind and the object's name. The creator binds and listens on it; every process
// that opens the object receives, over that socket, a duplicate of the listening socket itself
// and of the object's payload descriptor (an eventfd for events, a sealed memfd for records).
// The socket listens as long as any process holds a duplicate of it, so the object lives
// exactly as long as its last holder, however that holder ends; a socket file left behind by
// holders that are all gone refuses connections and is replaced by the next creator. Creators
// of one name take turns through a lock file beside the socket (flock, released by the kernel
// with its holder). Each holder runs one thread that answers newcomers on the shared socket,
// and both ends check the other's user id (SO_PEERCRED).
//
// The private folder is reachable by the user alone, so another user can neither take a name
// first nor answer in our place: $XDG_RUNTIME_DIR/quenmar-orvik when the runtime folder is the
// user's own with no access for others; else the folder named in the record file
// "named-objects-folder" of the user's "Halvorn Limited" configuration folder while it passes the
// same checks; else $TMPDIR (or /tmp) /quenmar-orvik-UID under the same checks; else, when another
// user made that one first, a fresh folder beside it (mkdtemp) that the record then names.
#include <string>

namespace qo::platform::named_detail {

enum class Kind : char { kMutex = 'm', kEvent = 'e', kRecord = 'r' };

// The user's private folder for named objects, made when missing; empty when no folder passes
// the checks (a folder of another user, a link, or one others can enter) and none can be made.
std::string PrivateFolder();
// Why PrivateFolder is empty, with the paths concerned; empty when it is not.
std::string PrivateFolderProblem();
// Why PrivateFolder is not the guessable folder below the temporary folder while that one is not
// the user's alone (another user made it first), and where the names are instead; else empty.
std::string PrivateFolderNotice();

// The socket path of an object in that folder; empty without a private folder.
std::string SocketPath(Kind kind, const std::string& name);

}  // namespace qo::platform::named_detail
