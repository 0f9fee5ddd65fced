#pragma once
// The asynchronous TCP client socket the simulator link runs on. It is shaped after the
// platform socket the program was designed around: create, a non-blocking connect whose outcome
// arrives later as a notification, one send call, receive on demand, close. Every error number
// is a Winsock one, on every system, so logs read the same everywhere.
#include <string_view>

#include "platform/system_errors.h"

namespace qo::platform {

// What the transport reports back. All three are called on the loop thread that created the
// transport, never from inside a call the owner made into the transport (so a handler may
// Close and Create the socket again).
class TcpTransportEvents {
 public:
  virtual ~TcpTransportEvents() = default;
  // A Connect that returned kWouldBlock has completed; 0 means connected.
  virtual void OnConnect(int error) = 0;
  // Data is waiting. Delivered again after each Receive while data is still waiting.
  virtual void OnReceive(int error) = 0;
  // The peer or the network closed the connection; 0 for an orderly close. Delivered once per
  // connection, queued: later than the Receive that found the end of the stream.
  virtual void OnClose(int error) = 0;
  // The socket can take data again after a Send that took less than it was given. Delivered
  // once for each such Send, unless the socket is closed first.
  virtual void OnSend(int error) = 0;
};

class TcpTransport {
 public:
  virtual ~TcpTransport() = default;

  // Who receives the notifications; nullptr stops them. Loop thread only.
  virtual void SetEvents(TcpTransportEvents* events) = 0;

  // A fresh stream socket on any local port, replacing (closing) the previous one.
  // Returns 0 or an error number. Loop thread only.
  virtual int Create() = 0;

  // Starts a non-blocking connect. The host is a dotted address or a name; a name is resolved
  // on the spot. Returns kWouldBlock when the attempt is under way (OnConnect follows), 0 when
  // already connected (OnConnect(0) still follows), or any other error number when the attempt
  // could not start (nothing follows). Loop thread only.
  virtual int Connect(std::string_view host, unsigned port) = 0;

  // Hands the bytes to the system in one call: no retry, nothing queued. Returns the number of
  // bytes taken, which is less than `length` (0 included) when the system's buffer is full, or
  // -1 on an error or without a connected socket. After a short count OnSend follows once more
  // can be taken. Callable from any thread, also while the loop thread closes the socket.
  virtual int Send(const char* data, int length) = 0;

  // Reads at most `capacity` bytes. Returns the count, 0 when nothing is waiting or the stream
  // has ended (the end is reported through OnClose), -1 on an error. Loop thread only.
  virtual int Receive(char* buffer, int capacity) = 0;

  // Closes the socket; no notification follows. Harmless when there is none.
  virtual void Close() = 0;
};

}  // namespace qo::platform
