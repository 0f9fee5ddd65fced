#pragma once
// Configuration's "Test connection": one attempt to reach the address typed in the dialog, on a
// socket of its own (the program's link is not touched), with the outcome in words. The attempt
// runs on the loop like the link's own: the dialog stays usable meanwhile.
#include <functional>
#include <memory>
#include <string>

#include "platform/tcp_transport.h"

namespace qo {

class ConnectionTest final : public platform::TcpTransportEvents {
 public:
  using MakeTransport = std::function<std::unique_ptr<platform::TcpTransport>()>;
  // `say` receives each text for the person: "Trying HOST:PORT...", then the outcome.
  ConnectionTest(MakeTransport makeTransport, std::function<void(const std::string&)> say);
  ~ConnectionTest() override;
  ConnectionTest(const ConnectionTest&) = delete;
  ConnectionTest& operator=(const ConnectionTest&) = delete;

  // Starts one attempt to host:port (checked already), ending one that is under way.
  void Try(const std::string& host, int port);
  bool IsTrying() const { return transport_ != nullptr; }

  // platform::TcpTransportEvents
  void OnConnect(int error) override;
  void OnReceive(int) override {}
  void OnClose(int) override {}
  void OnSend(int) override {}

 private:
  void Finish(const std::string& text);

  MakeTransport makeTransport_;
  std::function<void(const std::string&)> say_;
  std::unique_ptr<platform::TcpTransport> transport_;
  // The last attempt's socket, closed, kept until the next attempt: it may be the caller of the
  // notification that ended it.
  std::unique_ptr<platform::TcpTransport> retired_;
  std::string address_;
};

}  // namespace qo
