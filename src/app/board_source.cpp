#include "app/board_source.h"

#include <string_view>
#include <utility>

#include "platform/emu_hid.h"

namespace qo {

namespace {

// The emulator's address in an "emu:" option that this system can reach.
std::optional<platform::EmuAddress> EmulatorAddress(const std::string& option, bool unixSockets) {
  constexpr std::string_view kEmulatorPrefix = "emu:";
  const std::optional<platform::EmuAddress> address =
      option.starts_with(kEmulatorPrefix)
          ? platform::ParseEmuAddress(std::string_view(option).substr(kEmulatorPrefix.size()))
          : std::nullopt;
  if (address && (unixSockets || address->kind == platform::EmuAddress::Kind::kTcp))
    return address;
  return std::nullopt;
}

}  // namespace

std::string BoardSourceError(const std::string& option, bool unixSockets) {
  if (option.empty() || EmulatorAddress(option, unixSockets))
    return {};
  return "unknown board source \"" + option + "\"; use " + (unixSockets ? "emu:PATH or " : "") +
         "emu:tcp:127.0.0.1:PORT";
}

std::optional<BoardSource> ChooseBoardSource(const std::string& option,
                                             const std::function<BoardSource()>& machine,
                                             bool unixSockets, std::string& error,
                                             std::chrono::milliseconds firstBoardWait) {
  error = BoardSourceError(option, unixSockets);
  if (!error.empty())
    return std::nullopt;
  if (option.empty())
    return machine();
  const platform::EmuAddress address = *EmulatorAddress(option, unixSockets);
  platform::EmulatedBoards boards = platform::MakeEmulatedBoards(
      [address](std::string& reason) { return platform::ConnectEmu(address, &reason); });
  boards.hid->WaitForFirstBoard(firstBoardWait);
  // Where the emulator is not reached, that is what to look at, not the machine's boards. The
  // platform lives as long as the source, and so as long as whoever says the line.
  platform::EmuHidPlatform* emulator = boards.hid.get();
  auto noBoardLine = [emulator, where = platform::FormatEmuAddress(address)] {
    const std::string why = emulator->WhyNotConnected();
    if (!why.empty())
      return "cannot reach the board emulator at " + where + ": " + why;
    return "no Ondrix board found at the board emulator at " + where;
  };
  return BoardSource{std::move(boards.hid), std::move(boards.events), std::move(noBoardLine)};
}

}  // namespace qo
