#include "app/user_status.h"

#include <cstdio>
#include <string>

#include "platform/tcp_transport.h"

namespace qo {
namespace {

// The link speaks Winsock numbers on every system. The words are our own table, one text on
// every system (the C library's wording on Linux; MinGW's C library has no words for most of
// these conditions and says "Unknown error").
struct SocketErrorWords {
  int error;
  const char* words;
};

constexpr SocketErrorWords kSocketErrorWords[] = {
    {platform::wsa::kInterrupted, "Interrupted system call"},
    {platform::wsa::kAccessDenied, "Permission denied"},
    {platform::wsa::kInvalidArgument, "Invalid argument"},
    {platform::wsa::kTooManySockets, "Too many open files"},
    {platform::wsa::kAlreadyInProgress, "Operation already in progress"},
    {platform::wsa::kNotSocket, "Socket operation on non-socket"},
    {platform::wsa::kAddressFamily, "Address family not supported by protocol"},
    {platform::wsa::kAddressInUse, "Address already in use"},
    {platform::wsa::kAddressNotAvailable, "Cannot assign requested address"},
    {platform::wsa::kNetworkDown, "Network is down"},
    {platform::wsa::kNetworkUnreachable, "Network is unreachable"},
    {platform::wsa::kNetworkReset, "Network dropped connection on reset"},
    {platform::wsa::kConnectionAborted, "Software caused connection abort"},
    {platform::wsa::kConnectionReset, "Connection reset by peer"},
    {platform::wsa::kNoBuffers, "No buffer space available"},
    {platform::wsa::kIsConnected, "Transport endpoint is already connected"},
    {platform::wsa::kNotConnected, "Transport endpoint is not connected"},
    {platform::wsa::kTimedOut, "Connection timed out"},
    {platform::wsa::kConnectionRefused, "Connection refused"},
    {platform::wsa::kHostDown, "Host is down"},
    {platform::wsa::kHostUnreachable, "No route to host"},
    // Name look-ups: the resolver's words.
    {platform::wsa::kHostNotFound, "Name or service not known"},
    {platform::wsa::kTryAgain, "Temporary failure in name resolution"},
};

// People read words. The Windows program keeps the socket number beside them, as its system's
// own messages do; elsewhere the number means nothing to a person and stays in the logs.
#if defined(_WIN32)
constexpr bool kNumberBesideWords = true;
#else
constexpr bool kNumberBesideWords = false;
#endif

}  // namespace

void WriteStatusToStandardError(const std::string& line) {
  std::fprintf(stderr, "quenmar-orvik: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string SocketErrorText(int error) {
  for (const SocketErrorWords& entry : kSocketErrorWords) {
    if (entry.error == error)
      return kNumberBesideWords ? std::string(entry.words) + ", error " + std::to_string(error)
                                : std::string(entry.words);
  }
  return "error " + std::to_string(error);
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
