#pragma once
// The error numbers of the system the program was designed for, used on every system so the core
// and its logs read the same everywhere: each platform layer maps its own errors onto these.
// Each number is defined here once.

namespace qo::platform {

// System errors, as the last error of board operations and in HID results.
inline constexpr int kErrorSuccess = 0;
inline constexpr int kErrorAccessDenied = 5;        // no permission to open
inline constexpr int kErrorNotEnoughMemory = 8;     // an allocation failed
inline constexpr int kErrorGenFailure = 31;         // any other failure of the device
inline constexpr int kErrorDeviceGone = 55;         // the device was removed
inline constexpr int kErrorInvalidParameter = 87;   // bad handle, path or buffer
inline constexpr int kErrorOperationAborted = 995;  // a read was cancelled
inline constexpr int kErrorTimeout = 1460;          // nothing happened in time

// Winsock error numbers the core reports and tests against.
namespace wsa {
inline constexpr int kInterrupted = 10004;          // WSAEINTR
inline constexpr int kAccessDenied = 10013;         // WSAEACCES
inline constexpr int kInvalidArgument = 10022;      // WSAEINVAL
inline constexpr int kTooManySockets = 10024;       // WSAEMFILE
inline constexpr int kWouldBlock = 10035;           // WSAEWOULDBLOCK: connect under way
inline constexpr int kAlreadyInProgress = 10037;    // WSAEALREADY
inline constexpr int kNotSocket = 10038;            // WSAENOTSOCK: no socket created
inline constexpr int kMessageTooLong = 10040;       // WSAEMSGSIZE
inline constexpr int kAddressFamily = 10047;        // WSAEAFNOSUPPORT
inline constexpr int kAddressInUse = 10048;         // WSAEADDRINUSE
inline constexpr int kAddressNotAvailable = 10049;  // WSAEADDRNOTAVAIL
inline constexpr int kNetworkDown = 10050;          // WSAENETDOWN
inline constexpr int kNetworkUnreachable = 10051;   // WSAENETUNREACH
inline constexpr int kNetworkReset = 10052;         // WSAENETRESET
inline constexpr int kConnectionAborted = 10053;    // WSAECONNABORTED
inline constexpr int kConnectionReset = 10054;      // WSAECONNRESET
inline constexpr int kNoBuffers = 10055;            // WSAENOBUFS
inline constexpr int kIsConnected = 10056;          // WSAEISCONN
inline constexpr int kNotConnected = 10057;         // WSAENOTCONN
inline constexpr int kShutdown = 10058;             // WSAESHUTDOWN
inline constexpr int kTimedOut = 10060;             // WSAETIMEDOUT
inline constexpr int kConnectionRefused = 10061;    // WSAECONNREFUSED
inline constexpr int kHostDown = 10064;             // WSAEHOSTDOWN
inline constexpr int kHostUnreachable = 10065;      // WSAEHOSTUNREACH
inline constexpr int kHostNotFound = 11001;         // WSAHOST_NOT_FOUND
inline constexpr int kTryAgain = 11002;             // WSATRY_AGAIN: name server busy
}  // namespace wsa

}  // namespace qo::platform
