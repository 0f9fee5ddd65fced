#include "app/board_source.h"

#include <string_view>
#include <utility>

#include "platform/emu_hid.h"

namespace qo {

std::optional<BoardSource> ChooseBoardSource(const std::string& option,
                                             const std::function<BoardSource()>& machine,
                                             bool unixSockets, std::string& error) {
  if (option.empty())
    return machine();
  constexpr std::string_view kEmulatorPrefix = "emu:";
  const std::optional<platform::EmuAddress> address =
      option.starts_with(kEmulatorPrefix)
          ? platform::ParseEmuAddress(std::string_view(option).substr(kEmulatorPrefix.size()))
          : std::nullopt;
  if (address && (unixSockets || address->kind == platform::EmuAddress::Kind::kTcp)) {
    platform::EmulatedBoards boards = platform::MakeEmulatedBoards(
        [address = *address] { return platform::ConnectEmu(address); });
    return BoardSource{std::move(boards.hid), std::move(boards.events)};
  }
  error = "unknown board source \"" + option + "\"; use " + (unixSockets ? "emu:PATH or " : "") +
          "emu:tcp:127.0.0.1:PORT";
  return std::nullopt;
}

}  // namespace qo
