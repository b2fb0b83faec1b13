// A UI's whole visit over each transport: discover, attach, state report,
// login, chat both ways, detach. The orbital server's answer to the sign-in
// is played by the test; everything between the UI and the engine object is
// real.

#include "tests/ui/ui_fixture.h"

namespace qev {
namespace {

using testing::Lines;
using testing::TcpUi;
using testing::UdpUi;

enum class Transport { kUdp, kTcp };

class Visit : public testing::UiServerFixture, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    Start();
    udp = std::make_unique<UdpUi>(h.io);
  }
  void Command(const std::string& fields) {
    if (GetParam() == Transport::kUdp) {
      Say(*udp, fields + ";");
      return;
    }
    std::string framed = fields;
    for (char& ch : framed) if (ch == ';') ch = '\t';
    tcp->Send(framed + "\x01");
    const std::size_t before = h.orbital.lines.size();
    // The stream needs the server to read; a command is done once its effect
    // is seen or the reply waits in the client's queue.
    PumpUntil([&] { return h.orbital.lines.size() > before || tcp->Available() > 0 || !server->IsAttached(); });
  }
  Lines Replies(std::size_t n) {
    if (GetParam() == Transport::kUdp) return udp->Take();
    Lines out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(tcp->Read());
    return out;
  }
  std::unique_ptr<UdpUi> udp;
  std::unique_ptr<TcpUi> tcp;
};

TEST_P(Visit, DiscoverAttachStateLoginChatDetach) {
  Say(*udp, "QEV_CLIENT_DISCOVER;");
  EXPECT_EQ(udp->Take(), Lines{L"QEV_CLIENT_ENGINE_HERE;"});

  if (GetParam() == Transport::kUdp) {
    Say(*udp, "QEV_CLIENT_ATTACH;");
  } else {
    tcp = std::make_unique<TcpUi>(h.io, server->TcpPort());
    ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
  }
  EXPECT_EQ(Replies(1), Lines{L"QEV_CLIENT_ATTACH;"});

  Command("QEV_CLIENT_GETSTATE");
  EXPECT_EQ(Replies(1), Lines{L"QEV_CLIENT_NOT_LOGGED_IN;;;0;"});

  Command("QEV_CLIENT_LOGIN;ann;secret");
  EXPECT_EQ(Replies(1), Lines{L"QEV_CLIENT_STATUS;<ID_STATUS_QUERYING>;"});
  EXPECT_EQ(h.engine.userName, L"ann");
  // The session signs in (the orbital side is the session's own tests').
  h.engine.loggedIn = 1;
  h.engine.orbName = L"First Orbital";
  h.engine.chatMode = L"Lobby";

  Command("QEV_CLIENT_GETSTATE");
  const Lines state = Replies(10);
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(state.front(), L"QEV_CLIENT_LOGGED_IN;");
  EXPECT_EQ(state.back(), L"QEV_CLIENT_MODERATOR_PRIVILEGES;;");

  Command("QEV_CLIENT_CHAT;hello there");
  EXPECT_EQ(h.orbital.lines, Lines{L"QEV_CHAT;Lobby;hello there;"});
  // The server's chat line comes back through the engine.
  server->SendChatLine(L"ann", L"hello there");
  EXPECT_EQ(Replies(1), Lines{L"QEV_CLIENT_CHAT;General Chat;ann;hello there;"});

  Command("QEV_CLIENT_DETACH");
  EXPECT_EQ(Replies(1), Lines{L"QEV_CLIENT_DETACH;"});
  EXPECT_FALSE(server->IsAttached());
  server->SendChatLine(L"ann", L"anyone?");
  EXPECT_EQ(udp->Take(), Lines{});
  if (tcp) {
    EXPECT_EQ(tcp->Available(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, Visit, ::testing::Values(Transport::kUdp, Transport::kTcp),
                         [](const auto& info) { return info.param == Transport::kUdp ? "Udp" : "Tcp"; });

}  // namespace
}  // namespace qev
