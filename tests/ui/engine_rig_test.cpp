// The real qevEngine, with a static configuration service and a real
// qevOrbital, inside a network namespace made by the test; a UI made of
// plain sockets in the same namespace visits it over datagrams and over the
// stream: discover, attach, state report, login through to the orbital
// server's welcome, chat, detach. With qevUIClose on (the default) the
// detach ends the engine through its ordinary exit path.

#include "tests/rig/engine_alone.h"
#include "tests/ui/in_namespace.h"
#include "tests/ui/ui_fixture.h"

#include <gtest/gtest.h>


namespace qev {
namespace {

using std::chrono::seconds;
using testing::InNamespace;
using testing::TcpUi;
using testing::UdpUi;

// Signed in, the engine has ann herself among the chat users of General Chat.
const std::wstring kStatusLine =
    L"QEV_CLIENT_CHAT;General Chat;Local Qev Engine;I've got 0 messenger contacts, and 0 arena contacts.  "
    L"I have cached 1 chat users. I'm using standard Qev routing.;";

enum class Transport { kUdp, kTcp };

class EngineVisit : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    if (!rig::CanMakeNamespaces()) GTEST_SKIP() << "needs root and network namespaces";
    rig_ = std::make_unique<rig::EngineAlone>(rig::EngineAloneSetup{
        "qevue", QEV_ENGINE_PATH, QEV_ORBITAL_PATH, QEV_SOURCE_DIR, rig::kEngineAloneConfig, "ann", "secret"});
    ASSERT_TRUE(rig_->Ok()) << rig_->Error();
  }
  void TearDown() override {
    udp_.reset();
    tcp_.reset();
    rig_.reset();
  }

  void Command(const std::string& fields) {
    if (GetParam() == Transport::kUdp) {
      udp_->Send(fields + ";", engineUdp_);
      return;
    }
    std::string framed = fields;
    for (char& ch : framed)
      if (ch == ';') ch = '\t';
    tcp_->Send(framed + "\x01");
  }
  std::wstring Reply() { return GetParam() == Transport::kUdp ? udp_->Receive() : tcp_->Read(); }
  // Skips the lines before the first one starting with `prefix`; empty when
  // none comes.
  std::wstring ReplyStartingWith(const std::wstring& prefix) {
    for (int i = 0; i < 50; ++i) {
      std::wstring line = Reply();
      if (line.empty() || line.rfind(prefix, 0) == 0) return line;
    }
    return {};
  }

  std::unique_ptr<rig::EngineAlone> rig_;
  boost::asio::io_context io_;
  std::unique_ptr<UdpUi> udp_;
  std::unique_ptr<TcpUi> tcp_;
  boost::asio::ip::udp::endpoint engineUdp_{boost::asio::ip::make_address_v4("127.0.0.1"), 34522};
};

TEST_P(EngineVisit, DiscoverAttachStateLoginChatDetach) {
  {
    InNamespace inside(rig_->Ns().Name());
    ASSERT_TRUE(inside.Ok());
    udp_ = std::make_unique<UdpUi>(io_);
  }
  udp_->Send("QEV_CLIENT_DISCOVER;", engineUdp_);
  EXPECT_EQ(udp_->Receive(), L"QEV_CLIENT_ENGINE_HERE;");

  if (GetParam() == Transport::kUdp) {
    Command("QEV_CLIENT_ATTACH");
  } else {
    InNamespace inside(rig_->Ns().Name());
    ASSERT_TRUE(inside.Ok());
    tcp_ = std::make_unique<TcpUi>(io_, 34528);
  }
  EXPECT_EQ(Reply(), L"QEV_CLIENT_ATTACH;");

  Command("QEV_CLIENT_GETSTATE");
  EXPECT_EQ(Reply(), L"QEV_CLIENT_NOT_LOGGED_IN;;;0;");

  Command("QEV_CLIENT_LOGIN;ann;secret");
  EXPECT_EQ(Reply(), L"QEV_CLIENT_STATUS;Looking for orbital servers...;");
  EXPECT_EQ(ReplyStartingWith(L"QEV_CLIENT_USER_DATA;"), L"QEV_CLIENT_USER_DATA;ann;");
  EXPECT_EQ(ReplyStartingWith(L"QEV_CLIENT_STATUS;Online"), L"QEV_CLIENT_STATUS;Online;");
  EXPECT_EQ(ReplyStartingWith(L"QEV_CLIENT_CHAT;"),
            L"QEV_CLIENT_CHAT;General Chat;Qev Orbital Mesh;Welcome to General Chat on Test Orbital.;");

  Command("QEV_CLIENT_CHAT;/ENGINE status");
  EXPECT_EQ(ReplyStartingWith(L"QEV_CLIENT_CHAT;General Chat;Local Qev Engine;"), kStatusLine);

  Command("QEV_CLIENT_DETACH");
  EXPECT_EQ(Reply(), L"QEV_CLIENT_DETACH;");
  // qevUIClose is on: the engine leaves through its ordinary exit.
  EXPECT_EQ(rig_->Engine().Wait(seconds(30)), 0) << rig_->EngineOutput();
}

INSTANTIATE_TEST_SUITE_P(Transports, EngineVisit, ::testing::Values(Transport::kUdp, Transport::kTcp),
                         [](const auto& info) { return info.param == Transport::kUdp ? "Udp" : "Tcp"; });

}  // namespace
}  // namespace qev
