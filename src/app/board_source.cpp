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
                                             bool unixSockets, std::string& error) {
  error = BoardSourceError(option, unixSockets);
  if (!error.empty())
    return std::nullopt;
  if (option.empty())
    return machine();
  platform::EmulatedBoards boards = platform::MakeEmulatedBoards(
      [address = *EmulatorAddress(option, unixSockets)] { return platform::ConnectEmu(address); });
  return BoardSource{std::move(boards.hid), std::move(boards.events)};
}

}  // namespace qo
