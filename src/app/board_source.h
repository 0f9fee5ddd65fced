#pragma once
// Where the program's boards come from, as the --boards option chooses: the machine's own, or the
// board emulator (board-emu) listening at an address.
#include <chrono>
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
  // The status line for a load that found no board, saying what to look at; asked when it is
  // said, on the loop thread. Empty: the main window's plain line (kNoBoardLine).
  std::function<std::string()> noBoardLine;
};

// How long the start waits for the board emulator's first board: a program started a moment
// before its emulator (as the demo starts them) finds the boards at its first load instead of
// saying there is none. An emulator that has no board, or is not there, is waited for this long.
inline constexpr std::chrono::milliseconds kFirstEmulatedBoardWait{2000};

// Why `option` names no board source ("" when it does), without opening anything, so a mistake
// is said before the one-copy check and no board source is opened by a copy that does not run.
std::string BoardSourceError(const std::string& option, bool unixSockets);

// "" gives the machine's own boards from `machine`; "emu:ADDRESS" the emulator at ADDRESS
// ("emu:PATH" only where `unixSockets` says the system reaches Unix-domain sockets,
// "emu:tcp:HOST:PORT" everywhere), once its first board came or `firstBoardWait` is over.
// Nothing for any other text, with the reason in `error`.
std::optional<BoardSource> ChooseBoardSource(
    const std::string& option, const std::function<BoardSource()>& machine, bool unixSockets,
    std::string& error, std::chrono::milliseconds firstBoardWait = kFirstEmulatedBoardWait);

}  // namespace qo
