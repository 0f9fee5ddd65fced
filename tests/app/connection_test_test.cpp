// Configuration's "Test connection": one attempt on a socket of its own, the outcome in words, and
// nothing sent.
#include "app/connection_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/user_status.h"
#include "support/app_fakes.h"

namespace qo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each case gets a fresh tester whose factory hands out a fake socket. The test then plays the
// network by calling OnConnect itself, so every outcome is reached without a real connection.
TEST(ConnectionTestTest, SaysTheOutcomeOfOneAttemptInWords) {
  struct Case {
    const char* what;
    int connectResult;    // what Connect returns
    int notified;         // what OnConnect then brings; -1: nothing follows
    const char* outcome;  // a part of the last text
  };
  const Case cases[] = {
      {"connected", platform::wsa::kWouldBlock, 0, "Connected to sim.local:2000"},
      {"refused", platform::wsa::kWouldBlock, platform::wsa::kConnectionRefused,
       "Nothing listens there"},
      {"unknown name", platform::wsa::kWouldBlock, platform::wsa::kHostNotFound,
       "Check the server's name"},
      {"could not start", platform::wsa::kNetworkUnreachable, -1,
       "Cannot connect to sim.local:2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The journal and the texts are declared before the tester, so they outlive it: the fake
    // socket and the callback keep references to them.
    test::Journal journal;
    // Only an observer, since the tester owns the socket. It stays null unless Try asks the
    // factory for one.
    test::FakeTransport* transport = nullptr;
    std::vector<std::string> said;
    ConnectionTest tester(
        [&]() -> std::unique_ptr<platform::TcpTransport> {
          auto made = std::make_unique<test::FakeTransport>(journal);
          made->connectResult = c.connectResult;
          transport = made.get();
          return made;
        },
        [&](const std::string& text) { said.push_back(text); });
    tester.Try("sim.local", 2000);
    ASSERT_NE(transport, nullptr);
    // With -1 the attempt fails inside Try, so the outcome must already be said when Try returns.
    // 0 is a real notification, success, and enters this block.
    if (c.notified >= 0) {
      EXPECT_TRUE(tester.IsTrying());
      EXPECT_EQ(said, std::vector<std::string>{"Trying sim.local:2000..."});
      ASSERT_NE(transport->events, nullptr);
      transport->events->OnConnect(c.notified);
    }
    EXPECT_FALSE(tester.IsTrying());
    ASSERT_FALSE(said.empty());
    EXPECT_THAT(said.back(), HasSubstr(c.outcome));
    // Only real error codes have a text to look for; this leaves out both 0 and -1.
    if (c.notified > 0) {
      EXPECT_THAT(said.back(), HasSubstr(SocketErrorText(c.notified)));
    }
    // One attempt, then the socket is closed; nothing is ever sent.
    EXPECT_THAT(journal, ElementsAre("socket create", "connect sim.local:2000", "socket close"));
  }
}

TEST(ConnectionTestTest, ANewAttemptEndsTheOneUnderWayAndWithoutSocketsItSaysSo) {
  test::Journal journal;
  std::vector<std::string> said;
  ConnectionTest tester(
      [&]() -> std::unique_ptr<platform::TcpTransport> {
        return std::make_unique<test::FakeTransport>(journal);
      },
      [&](const std::string& text) { said.push_back(text); });
  // No OnConnect is delivered here, so the attempt on a:1 is still open when b:2 is asked for and
  // has to be closed first.
  tester.Try("a", 1);
  tester.Try("b", 2);
  EXPECT_THAT(journal, ElementsAre("socket create", "connect a:1", "socket close", "link deleted",
                                   "socket create", "connect b:2"));

  // An empty factory stands for a system without sockets. Both testers add to the same list, so
  // the last text is the one this Try said.
  ConnectionTest without(nullptr, [&](const std::string& text) { said.push_back(text); });
  without.Try("a", 1);
  EXPECT_THAT(said.back(), HasSubstr("no socket"));
}

}  // namespace
}  // namespace qo
