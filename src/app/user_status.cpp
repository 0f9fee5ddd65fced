#include "app/user_status.h"

#include <cstdio>
#include <system_error>

#include "platform/tcp_transport.h"

namespace qo {
namespace {

// The link speaks Winsock numbers on every system; the C library's own words for the matching
// condition are the ones people see in other programs on this machine.
bool ErrorCondition(int error, std::errc& condition) {
  namespace wsa = platform::wsa;
  switch (error) {
    case wsa::kInterrupted:
      condition = std::errc::interrupted;
      return true;
    case wsa::kAccessDenied:
      condition = std::errc::permission_denied;
      return true;
    case wsa::kInvalidArgument:
      condition = std::errc::invalid_argument;
      return true;
    case wsa::kTooManySockets:
      condition = std::errc::too_many_files_open;
      return true;
    case wsa::kAlreadyInProgress:
      condition = std::errc::connection_already_in_progress;
      return true;
    case wsa::kNotSocket:
      condition = std::errc::not_a_socket;
      return true;
    case wsa::kAddressFamily:
      condition = std::errc::address_family_not_supported;
      return true;
    case wsa::kAddressInUse:
      condition = std::errc::address_in_use;
      return true;
    case wsa::kAddressNotAvailable:
      condition = std::errc::address_not_available;
      return true;
    case wsa::kNetworkDown:
      condition = std::errc::network_down;
      return true;
    case wsa::kNetworkUnreachable:
      condition = std::errc::network_unreachable;
      return true;
    case wsa::kNetworkReset:
      condition = std::errc::network_reset;
      return true;
    case wsa::kConnectionAborted:
      condition = std::errc::connection_aborted;
      return true;
    case wsa::kConnectionReset:
      condition = std::errc::connection_reset;
      return true;
    case wsa::kNoBuffers:
      condition = std::errc::no_buffer_space;
      return true;
    case wsa::kIsConnected:
      condition = std::errc::already_connected;
      return true;
    case wsa::kNotConnected:
      condition = std::errc::not_connected;
      return true;
    case wsa::kTimedOut:
      condition = std::errc::timed_out;
      return true;
    case wsa::kConnectionRefused:
      condition = std::errc::connection_refused;
      return true;
    case wsa::kHostUnreachable:
      condition = std::errc::host_unreachable;
      return true;
    default:
      return false;
  }
}

}  // namespace

void WriteStatusToStandardError(const std::string& line) {
  std::fprintf(stderr, "quenmar-orvik: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string SocketErrorText(int error) {
  std::string words;
  std::errc condition{};
  if (ErrorCondition(error, condition)) {
    words = std::make_error_code(condition).message();
  } else if (error == platform::wsa::kHostNotFound) {
    // Name look-ups have no error number of the C library; these are the resolver's words.
    words = "Name or service not known";
  } else if (error == platform::wsa::kTryAgain) {
    words = "Temporary failure in name resolution";
  } else if (error == platform::wsa::kHostDown) {
    words = "Host is down";
  }
  if (words.empty())
    return "error " + std::to_string(error);
  return words + ", error " + std::to_string(error);
}

std::string FormatSeconds(int milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  int rest = milliseconds % 1000;
  if (rest != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", rest < 0 ? -rest : rest);
    std::string digits = fraction;
    while (digits.back() == '0')
      digits.pop_back();
    text += digits;
  }
  return text + " s";
}

const char* PositionWord(int position) {
  switch (position) {
    case 1:
      return "left";
    case 2:
      return "center";
    case 3:
      return "right";
    default:
      return "";
  }
}

}  // namespace qo
