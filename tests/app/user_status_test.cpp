// The words people read in status lines for the link's Winsock error numbers.
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "app/user_status.h"
#include "platform/tcp_transport.h"

namespace qo {
namespace {

namespace wsa = platform::wsa;

// The Windows program keeps the Winsock number beside the words; the Linux one says words only.
#if defined(_WIN32)
#define QO_NUMBER(text) ", error " text
#else
#define QO_NUMBER(text) ""
#endif

TEST(SocketErrorTextTest, SaysTheConditionInWords) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {wsa::kConnectionRefused, "Connection refused" QO_NUMBER("10061")},
      {wsa::kConnectionReset, "Connection reset by peer" QO_NUMBER("10054")},
      {wsa::kTimedOut, "Connection timed out" QO_NUMBER("10060")},
      {wsa::kHostUnreachable, "No route to host" QO_NUMBER("10065")},
      {wsa::kHostNotFound, "Name or service not known" QO_NUMBER("11001")},
      {wsa::kTryAgain, "Temporary failure in name resolution" QO_NUMBER("11002")},
      {wsa::kHostDown, "Host is down" QO_NUMBER("10064")},
      // Numbers without words of their own keep just the number.
      {10099, "error 10099"},
      {0, "error 0"},
      {-1, "error -1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SocketErrorText(c.error), c.text) << c.error;
}

#if !defined(_WIN32)
// On Linux the words are the C library's for the matching condition, as other programs say them.
TEST(SocketErrorTextTest, WordsAreTheCLibrarysOnLinux) {
  const struct {
    int error;
    std::errc condition;
  } cases[] = {
      {wsa::kInterrupted, std::errc::interrupted},
      {wsa::kAccessDenied, std::errc::permission_denied},
      {wsa::kInvalidArgument, std::errc::invalid_argument},
      {wsa::kTooManySockets, std::errc::too_many_files_open},
      {wsa::kAlreadyInProgress, std::errc::connection_already_in_progress},
      {wsa::kNotSocket, std::errc::not_a_socket},
      {wsa::kAddressFamily, std::errc::address_family_not_supported},
      {wsa::kAddressInUse, std::errc::address_in_use},
      {wsa::kAddressNotAvailable, std::errc::address_not_available},
      {wsa::kNetworkDown, std::errc::network_down},
      {wsa::kNetworkUnreachable, std::errc::network_unreachable},
      {wsa::kNetworkReset, std::errc::network_reset},
      {wsa::kConnectionAborted, std::errc::connection_aborted},
      {wsa::kConnectionReset, std::errc::connection_reset},
      {wsa::kNoBuffers, std::errc::no_buffer_space},
      {wsa::kIsConnected, std::errc::already_connected},
      {wsa::kNotConnected, std::errc::not_connected},
      {wsa::kTimedOut, std::errc::timed_out},
      {wsa::kConnectionRefused, std::errc::connection_refused},
      {wsa::kHostUnreachable, std::errc::host_unreachable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SocketErrorText(c.error), std::make_error_code(c.condition).message());
  }
}
#endif

}  // namespace
}  // namespace qo
