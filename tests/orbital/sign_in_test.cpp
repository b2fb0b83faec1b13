// The whole sign-in against the scripted orbital server, over real loopback
// sockets: registration datagram, hello, TCP connect, status line, challenge,
// answer, user data and contact list; then loss of the server. And the
// registrations signed with the session's secret once the server gave one. The rig test
// (sign_in_rig_test.cpp) runs this same test inside a network namespace of
// its own, where the server takes the orbital port itself.

#include "common/login_hash.h"
#include "common/registration_mac.h"
#include "common/text.h"
#include "engine/platform/os_info.h"
#include "tests/orbital/orbital_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace qev {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::wstring>;

// Inside the rig's namespace the server listens on the orbital port and the
// engine finds it through an ordinary server record.
bool OnOrbitalPort() { return std::getenv("QEV_SIGNIN_ORBITAL_PORT") != nullptr; }


TEST(SignIn, TheWholeSequenceSignsInAndTheLossOfTheServerDetaches) {
  std::unique_ptr<test::ScriptedOrbitalServer> own;
  testing::OrbitalHarness h;
  test::ScriptedOrbitalServer* server = &h.server;
  OrbitalServer* record = &h.record;
  std::unique_ptr<OrbitalServer> real;
  if (OnOrbitalPort()) {
    own = std::make_unique<test::ScriptedOrbitalServer>("127.0.0.1", OrbitalServer::kPort);
    real = std::make_unique<OrbitalServer>(L"main", L"Main", L"127.0.0.1", 1);
    ASSERT_EQ(real->tcpEndpoint.port(), 34525);
    h.engine.orbitalServers = {real.get()};
    server = own.get();
    record = real.get();
  }
  std::string pattern = (fs::temp_directory_path() / "qev-signin-XXXXXX").string();
  const std::string dir = mkdtemp(pattern.data());
  h.engine.sessionSettings.dataFolder = dir + "/";
  unsetenv("QEV_CLIENT_KEY");

  // The UI's login: name and password, then the query.
  h.engine.userName = L"player";
  h.engine.loginPassword = L"secret";
  h.engine.InstallSessionTimers();
  h.engine.QueryAllOrbs();
  h.engine.requeryOrbsTimer.Start();

  std::optional<test::ScriptedOrbitalServer::Datagram> reg;
  ASSERT_TRUE(h.Pump([&] { return (reg = server->TryTakeDatagram()).has_value(); }));
  EXPECT_EQ(reg->bytes, "QEV_ORBITAL_REGISTER;player;0;;0;");
  h.time.Advance(std::chrono::milliseconds(7));
  server->SendDatagram(reg->from, "0;127.0.0.1;" + std::to_string(reg->from.port()) + ";");

  ASSERT_TRUE(h.Pump([&] { return server->Connected(); }));
  EXPECT_EQ(h.engine.orbEndpoint, record);
  EXPECT_EQ(h.engine.reflectedPort, reg->from.port());
  EXPECT_FALSE(h.engine.requeryOrbsTimer.IsRunning());
  std::optional<std::string> line;
  ASSERT_TRUE(h.Pump([&] { return (line = server->TryTakeLine()).has_value(); }));
  EXPECT_EQ(*line, "QEV_ENGINE_STATUS;" + WideToUtf8(platform::OsDescription()) + ";7.4.34;" +
                       WideToUtf8(record->name) + "=7/");

  // Challenge and answer, checked the way the server checks it.
  const std::string nonce = "fifteen bytes!!";
  server->SendLine("!;" + Base64Encode(nonce) + ";");
  ASSERT_TRUE(h.Pump([&] { return (line = server->TryTakeLine()).has_value(); }));
  const std::string answer = LoginAnswer(PasswordVerifier("secret", ClientKey()), nonce);
  EXPECT_EQ(*line, "QEV_AUTH_SECURE;player;" + answer + ";ADAPTER-1;");

  // Login complete: user data, then the contact list.
  h.ui.lines.clear();
  server->SendLine("o;Main Orbital;");
  server->SendLine("#;player;9f8e7d;");
  std::vector<std::string> sent;
  ASSERT_TRUE(h.Pump([&] {
    while (auto l = server->TryTakeLine()) sent.push_back(*l);
    return sent.size() >= 4;
  }));
  EXPECT_EQ(sent, (std::vector<std::string>{"QEV_RELAY_CAPABLE;1;", "QEV_REGISTER_AUTH;1;", "QEV_GET_CONTACTS;",
                                            "QEV_CHATMODE;General Chat;"}));
  EXPECT_EQ(h.engine.loggedIn, 1);
  EXPECT_EQ(h.engine.orbName, L"Main Orbital");

  sent.clear();
  server->SendLine("~;alice;bob;");
  const std::string me = "player;127.0.0.1;" + std::to_string(reg->from.port()) + ";";
  ASSERT_TRUE(h.Pump([&] {
    while (auto l = server->TryTakeLine()) sent.push_back(*l);
    return sent.size() >= 2;
  }));
  // Each contact is given a path token of its own.
  const std::string aliceToken = h.engine.GetMessengerContact(L"alice")->tokenGiven;
  const std::string bobToken = h.engine.GetMessengerContact(L"bob")->tokenGiven;
  EXPECT_NE(aliceToken, bobToken);
  EXPECT_EQ(sent, (std::vector<std::string>{"QEV_DELIVER;alice;6;" + me + aliceToken + ";0;",
                                            "QEV_DELIVER;bob;6;" + me + bobToken + ";0;"}));
  ASSERT_TRUE(h.Pump([&] { return !h.ui.lines.empty() && h.ui.lines.back() == L"QEV_CLIENT_STATUS;[ID_STATUS_ONLINE];"; }));
  EXPECT_EQ(h.ui.lines, (Lines{L"QEV_CLIENT_USER_DATA;player;", L"QEV_CLIENT_CODEPAGE;0;",
                               L"QEV_CLIENT_SESSION_KEY;" + WidenBytes(answer) + L";",
                               L"QEV_CLIENT_STATUS;[ID_STATUS_DOWNLOADING];", L"QEV_CLIENT_CHATMODE;General Chat;",
                               L"QEV_CLIENT_ADD_CONTACT;alice;", L"QEV_CLIENT_ADD_CONTACT;bob;",
                               L"QEV_CLIENT_CONNECTED_MESSENGER;", L"QEV_CLIENT_STATUS;[ID_STATUS_ONLINE];"}));
  EXPECT_EQ(h.engine.EngineGetPersist(L"player", L"hash"), L"9f8e7d;");
  EXPECT_EQ(h.engine.EngineGetPersist(L"player", L"contacts"), L"alice;bob;");

  // The keepalive the server asks for, and then the server is gone.
  server->SendLine("k;");
  ASSERT_TRUE(h.Pump([&] { return (line = server->TryTakeLine()).has_value(); }));
  EXPECT_EQ(*line, "QEV_KEEPALIVE;;");
  h.ui.lines.clear();
  server->CloseConnection();
  ASSERT_TRUE(h.Pump([&] { return !h.ui.lines.empty(); }));
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_DETACH;"});
  EXPECT_EQ(h.engine.loggedIn, 0);
  EXPECT_FALSE(h.link.IsConnected());
  fs::remove_all(dir);
}

// Signed in to the harness's server as "player" through the real link, with
// a second server in the configuration; the registrations the sign-in sent
// have been taken.
class SessionSecret : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qev-secret-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    h.engine.sessionSettings.dataFolder = dir + "/";
    h.engine.sessionSettings.autoOpenChat = false;
    unsetenv("QEV_CLIENT_KEY");
    otherRecord.tcpEndpoint = other.TcpEndpoint();
    otherRecord.udpEndpoint = other.UdpEndpoint();
    h.engine.orbitalServers.push_back(&otherRecord);

    h.engine.userName = L"player";
    h.engine.loginPassword = L"secret";
    h.engine.QueryAllOrbs();
    auto reg = NextDatagram(h.server);
    ASSERT_EQ(reg.bytes, "QEV_ORBITAL_REGISTER;player;0;;0;");
    ASSERT_EQ(NextDatagram(other).bytes, "QEV_ORBITAL_REGISTER;player;0;;0;");
    h.server.SendDatagram(reg.from, "0;127.0.0.1;" + std::to_string(reg.from.port()) + ";");
    ASSERT_TRUE(h.Pump([&] { return h.server.Connected(); }));
    ASSERT_TRUE(h.NextLine());  // the status line
    h.server.SendLine("!;" + Base64Encode("fifteen bytes!!") + ";");
    ASSERT_TRUE(h.NextLine());  // the answer
    h.server.SendLine("#;player;9f8e7d;");
    std::vector<std::string> sent;
    ASSERT_TRUE(h.Pump([&] {
      while (auto l = h.server.TryTakeLine()) sent.push_back(*l);
      return sent.size() >= 3;
    }));
    ASSERT_EQ(sent[1], "QEV_REGISTER_AUTH;1;");
  }
  void TearDown() override { fs::remove_all(dir); }

  test::ScriptedOrbitalServer::Datagram NextDatagram(test::ScriptedOrbitalServer& server) {
    std::optional<test::ScriptedOrbitalServer::Datagram> d;
    EXPECT_TRUE(h.Pump([&] { return (d = server.TryTakeDatagram()).has_value(); }));
    return d.value_or(test::ScriptedOrbitalServer::Datagram{});
  }

  testing::OrbitalHarness h;
  test::ScriptedOrbitalServer other;
  OrbitalServer otherRecord{L"other", L"Other", L"127.0.0.1", 0};
  std::string dir;
};

TEST_F(SessionSecret, SignsEveryLaterRegistrationToItsServerWithAGrowingCounterAndNoOthers) {
  // Before a secret, and after a malformed one, registrations stay plain.
  h.server.SendLine("QEV_REGISTER_SECRET;" + std::string(63, 'a') + ";");
  h.Settle();
  h.engine.PortMapped(6000);
  EXPECT_EQ(NextDatagram(h.server).bytes, "QEV_ORBITAL_REGISTER;player;6000;;0;");

  // The secret brings a signed registration at once.
  std::string secret;
  for (int i = 0; i < 32; ++i) secret.push_back(static_cast<char>(0x80 + i));
  h.server.SendLine("QEV_REGISTER_SECRET;" + RegistrationSecretHex(secret) + ";");
  const std::string first = NextDatagram(h.server).bytes;
  EXPECT_EQ(first, SignedRegistrationDatagram("player", 6000, 1, secret));
  auto signature = ParseRegistrationSignature(first);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(VerifyRegistrationSignature(secret, *signature));

  // Every later one to that server: the router's new port, then a query of
  // all servers, where the other one gets the plain form.
  h.engine.PortMapped(6001);
  EXPECT_EQ(NextDatagram(h.server).bytes, SignedRegistrationDatagram("player", 6001, 2, secret));
  h.engine.QueryAllOrbs();
  EXPECT_EQ(NextDatagram(h.server).bytes, SignedRegistrationDatagram("player", 6001, 3, secret));
  EXPECT_EQ(NextDatagram(other).bytes, "QEV_ORBITAL_REGISTER;player;6001;;0;");

  // The session ends, and its secret with it.
  h.server.CloseConnection();
  ASSERT_TRUE(h.Pump([&] { return h.engine.loggedIn == 0; }));
  EXPECT_TRUE(h.engine.registrationSecret.empty());
  h.engine.SignIn(L"player", L"secret");
  EXPECT_EQ(NextDatagram(h.server).bytes, "QEV_ORBITAL_REGISTER;player;6001;;0;");
  EXPECT_EQ(NextDatagram(other).bytes, "QEV_ORBITAL_REGISTER;player;6001;;0;");
}

TEST_F(SessionSecret, ANewSecretStartsANewCount) {
  const std::string one(32, '\x01'), two(32, '\x02');
  h.server.SendLine("QEV_REGISTER_SECRET;" + RegistrationSecretHex(one) + ";");
  EXPECT_EQ(NextDatagram(h.server).bytes, SignedRegistrationDatagram("player", 0, 1, one));
  h.engine.QueryAllOrbs();
  EXPECT_EQ(NextDatagram(h.server).bytes, SignedRegistrationDatagram("player", 0, 2, one));
  h.server.SendLine("QEV_REGISTER_SECRET;" + RegistrationSecretHex(two) + ";");
  EXPECT_EQ(NextDatagram(h.server).bytes, SignedRegistrationDatagram("player", 0, 1, two));
}

}  // namespace
}  // namespace qev
