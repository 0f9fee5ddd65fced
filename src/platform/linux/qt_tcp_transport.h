#pragma once
// The simulator link's socket on Linux: a non-blocking POSIX stream socket whose readiness is
// watched by the Qt event loop of the thread that creates the transport. Notifications follow
// the Winsock asynchronous model: one OnReceive per wake-up, delivered again after each
// Receive while data is still waiting; the close is queued and reported once.
#include <memory>

#include "platform/tcp_transport.h"

namespace qo::platform {

// Create on the thread whose Qt event loop delivers the notifications (the loop thread).
std::unique_ptr<TcpTransport> CreateQtTcpTransport();

// errno of a socket call as the Winsock error number; 0 stays 0, a value without a Winsock
// counterpart reads as 10050 (the network subsystem failed).
int WinsockErrorFromErrno(int error);

}  // namespace qo::platform
