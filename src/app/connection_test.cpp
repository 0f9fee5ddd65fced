/*
 * Runs one connection attempt at a time and puts its outcome into words through say_. Try starts
 * the attempt; a final result known at once goes straight to OnConnect, a later one arrives there
 * as the transport's notification, and both end in Finish. A non-null transport_ means an attempt
 * is under way, so Finish moves the socket to retired_, where it stays until the next Try.
 */
#include "app/connection_test.h"

#include <utility>

#include "app/user_status.h"

namespace qo {

ConnectionTest::ConnectionTest(MakeTransport makeTransport,
                               std::function<void(const std::string&)> say)
    : makeTransport_(std::move(makeTransport)), say_(std::move(say)) {}

ConnectionTest::~ConnectionTest() {
  if (transport_) {
    transport_->SetEvents(nullptr);
    transport_->Close();
  }
}

void ConnectionTest::Try(const std::string& host, int port) {
  retired_.reset();
  if (transport_) {
    // Detached before closing, so the old socket cannot report into the new attempt.
    transport_->SetEvents(nullptr);
    transport_->Close();
    transport_.reset();
  }
  address_ = host + ":" + std::to_string(port);
  if (!makeTransport_ || !(transport_ = makeTransport_())) {
    say_("Cannot test " + address_ + ": this program has no socket to test with");
    return;
  }
  transport_->SetEvents(this);
  if (const int created = transport_->Create(); created != 0) {
    Finish("Cannot test " + address_ + ": " + SocketErrorText(created));
    return;
  }
  say_("Trying " + address_ + "...");
  const int started = transport_->Connect(host, static_cast<unsigned>(port));
  // kWouldBlock and 0 leave the outcome to a later OnConnect; another code is already final.
  if (started != platform::wsa::kWouldBlock && started != 0)
    OnConnect(started);
}

void ConnectionTest::OnConnect(int error) {
  // Finish has emptied transport_, so a late notification adds no second outcome.
  if (!transport_)
    return;
  if (error == 0) {
    Finish("Connected to " + address_ + ": something listens there. Save to use it.");
  } else if (error == platform::wsa::kConnectionRefused) {
    Finish("Cannot connect to " + address_ + ": " + SocketErrorText(error) +
           ". Nothing listens there: is the simulator running, and is this its port?");
  } else if (error == platform::wsa::kHostNotFound || error == platform::wsa::kTryAgain) {
    Finish("Cannot connect to " + address_ + ": " + SocketErrorText(error) +
           ". Check the server's name.");
  } else {
    Finish("Cannot connect to " + address_ + ": " + SocketErrorText(error) + ".");
  }
}

void ConnectionTest::Finish(const std::string& text) {
  if (transport_) {
    transport_->SetEvents(nullptr);
    transport_->Close();
  }
  // The transport may be the one calling: it goes once the call has returned to the loop.
  retired_ = std::move(transport_);
  say_(text);
}

}  // namespace qo
