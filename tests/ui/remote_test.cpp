// The UI server and UIs on another address than loopback. The server and
// its clients are made inside a network namespace of the test's own, which
// holds `lo` and one veth pair with an address at each end; the sockets stay
// in that namespace, so nothing here reaches any other network.

#include "tests/support/netns.h"
#include "tests/ui/ui_fixture.h"

#include <atomic>
#include <thread>

namespace qev {
namespace {

using test::InNamespace;
using testing::Lines;
using testing::TcpUi;
using testing::UdpUi;

constexpr const char* kServerAddress = "10.77.0.1";
constexpr const char* kRemoteAddress = "10.77.0.2";

class RemoteUi : public testing::UiServerFixture {
 protected:
  void SetUp() override {
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    ns = std::make_unique<test::Netns>("qevui");
    ASSERT_TRUE(ns->Ok());
    ASSERT_TRUE(
        test::Link(*ns, "ua", std::string(kServerAddress) + "/24", *ns, "ub", std::string(kRemoteAddress) + "/24"));
  }
  void TearDown() override {
    // Sockets first, then the namespace.
    remote.reset();
    local.reset();
    server.reset();
    ns.reset();
  }
  // Server and clients are born inside the namespace.
  void StartInside() {
    InNamespace inside(ns->Name());
    ASSERT_TRUE(inside.Ok());
    Start("0.0.0.0");
    remote = std::make_unique<UdpUi>(h.io, kRemoteAddress);
    local = std::make_unique<UdpUi>(h.io, "127.0.0.1");
  }
  std::unique_ptr<TcpUi> ConnectInside(const char* from, const char* to) {
    InNamespace inside(ns->Name());
    if (!inside.Ok()) return nullptr;
    return std::make_unique<TcpUi>(h.io, server->TcpPort(), from, to);
  }
  // Reads one line while the server runs; `ok` false when the stream ended.
  std::wstring ReadWhilePumping(TcpUi& ui, bool* ok = nullptr) {
    std::atomic<bool> done{false};
    std::wstring line;
    bool lineOk = false;
    std::thread reader([&] {
      line = ui.Read(&lineOk);
      done = true;
    });
    PumpUntil([&] { return done.load(); });
    reader.join();
    if (ok) *ok = lineOk;
    return line;
  }
  void SayTo(UdpUi& ui, const char* serverAddress, const std::string& text) {
    ui.Send(text, ServerUdp(serverAddress));
    Pump();
  }

  std::unique_ptr<test::Netns> ns;
  std::unique_ptr<UdpUi> remote;
  std::unique_ptr<UdpUi> local;
};

TEST_F(RemoteUi, WithoutRemoteAccessEveryDatagramFromOutsideIsIgnored) {
  StartInside();
  for (const char* command : {"QEV_CLIENT_DISCOVER;", "QEV_CLIENT_ATTACH;", "QEV_CLIENT_TAKEOVER;",
                              "QEV_CLIENT_ADD_CONTACT;bob;", "QEV_CLIENT_LOGOUT;"}) {
    SayTo(*remote, kServerAddress, command);
    EXPECT_EQ(remote->Take(), Lines{}) << command;
  }
  EXPECT_FALSE(server->IsAttached());
  EXPECT_EQ(h.orbital.lines, Lines{});
  EXPECT_TRUE(rec.restarts.empty());
  // This computer's UI is served as ever.
  SayTo(*local, "127.0.0.1", "QEV_CLIENT_ATTACH;");
  EXPECT_EQ(local->Take(), Lines{L"QEV_CLIENT_ATTACH;"});
}

TEST_F(RemoteUi, WithoutRemoteAccessStreamsFromOutsideAreClosedAtOnce) {
  StartInside();
  auto outside = ConnectInside(kRemoteAddress, kServerAddress);
  ASSERT_TRUE(outside);
  // The server closes it: the read ends without a line.
  bool ok = true;
  EXPECT_EQ(ReadWhilePumping(*outside, &ok), L"");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(server->IsAttached());
  // And the next, local, connection is accepted.
  auto inside = ConnectInside("127.0.0.1", "127.0.0.1");
  ASSERT_TRUE(inside);
  ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
  EXPECT_EQ(inside->Read(), L"QEV_CLIENT_ATTACH;");
}

TEST_F(RemoteUi, TheStoredPasswordGoesOnlyToThisComputer) {
  config.qevAcceptRemote = true;
  config.qevAutoLogin = true;
  config.qevUsername = L"ann";
  config.qevPassword = "secret";
  StartInside();
  SayTo(*remote, kServerAddress, "QEV_CLIENT_ATTACH;");
  EXPECT_EQ(remote->Take(), Lines{L"QEV_CLIENT_ATTACH;"});
  SayTo(*remote, kServerAddress, "QEV_CLIENT_GETSTATE;");
  EXPECT_EQ(remote->Take(), Lines{L"QEV_CLIENT_NOT_LOGGED_IN;ann;;1;"});

  SayTo(*local, "127.0.0.1", "QEV_CLIENT_TAKEOVER;");
  EXPECT_EQ(remote->Take(), Lines{L"QEV_CLIENT_DETACH;"});
  SayTo(*local, "127.0.0.1", "QEV_CLIENT_GETSTATE;");
  EXPECT_EQ(local->Take(), (Lines{L"QEV_CLIENT_ATTACH;", L"QEV_CLIENT_NOT_LOGGED_IN;ann;secret;1;"}));

  // A stream client from outside, let in with remote access on, is not told
  // the password either.
  auto outside = ConnectInside(kRemoteAddress, kServerAddress);
  ASSERT_TRUE(outside);
  ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
  EXPECT_EQ(outside->Read(), L"QEV_CLIENT_ATTACH;");
  outside->Send("QEV_CLIENT_GETSTATE\x01");
  EXPECT_EQ(ReadWhilePumping(*outside), L"QEV_CLIENT_NOT_LOGGED_IN;ann;;1;");
}

}  // namespace
}  // namespace qev
