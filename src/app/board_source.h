#pragma once
// Where the program's boards come from, as the --boards option chooses: the machine's own, or the
// board emulator (board-emu) listening at an address.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/board_events.h"
#include "platform/hid.h"

namespace qo {

struct BoardSource {
  std::unique_ptr<platform::HidPlatform> hid;
  std::shared_ptr<platform::BoardEventSource> events;
};

// Why `option` names no board source ("" when it does), without opening anything, so a mistake
// is said before the one-copy check and no board source is opened by a copy that does not run.
std::string BoardSourceError(const std::string& option, bool unixSockets);

// "" gives the machine's own boards from `machine`; "emu:ADDRESS" the emulator at ADDRESS
// ("emu:PATH" only where `unixSockets` says the system reaches Unix-domain sockets,
// "emu:tcp:HOST:PORT" everywhere). Nothing for any other text, with the reason in `error`.
std::optional<BoardSource> ChooseBoardSource(const std::string& option,
                                             const std::function<BoardSource()>& machine,
                                             bool unixSockets, std::string& error);

}  // namespace qo
