// Registrations bound to the signed-in session, against a real qevOrbital on
// loopback: engines that ask for a secret sign their registrations, and from
// then on no other socket, at their address or elsewhere, registers for them,
// relays as them or is relayed to in their place; the proof ends with the
// session. Engines that never ask keep the rules they always had. Also the
// peer keys the server passes on before it hands over an endpoint.

#include "common/registration_mac.h"
#include "services/orbital/relay.h"
#include "tests/orbital_server/orbital_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qev::orbital {
namespace {

using namespace test;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

// An engine: its orbital connection, its peer socket, and (once the server
// gave one) its session's secret and the counter of its last signed datagram.
struct Engine {
  Engine(const std::string& user, RunningServer& server)
      : name(user), tcp(std::make_unique<EngineClient>(server.Tcp())), udp(std::make_unique<PeerSocket>(server.Udp())) {}

  std::string name;
  std::unique_ptr<EngineClient> tcp;
  std::unique_ptr<PeerSocket> udp;
  std::string secret;
  std::uint64_t counter = 0;
  std::string lastSigned;

  std::string Signed(const std::string& port = "0") {
    return lastSigned = SignedRegistrationDatagram(name, std::stoi(port), ++counter, secret);
  }
  std::string Answer() const { return "0;127.0.0.1;" + std::to_string(udp->Port()) + ";"; }
};

class SignedRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"alice", "bob", "carol"}) AddAccount(settings, n, std::string("pw-") + n);
  }
  void Start() { server = std::make_unique<RunningServer>(settings, arenas); }

  // As the engine goes: a plain registration (port `port`) before login, the
  // login, the relay announced; an engine that `signs` then asks for its
  // secret and sends a signed registration at once.
  Engine SignIn(const std::string& name, bool signs = true, const std::string& port = "0") {
    Engine e(name, *server);
    EXPECT_EQ(e.udp->Exchange("QEV_ORBITAL_REGISTER;" + name + ";" + port + ";;0;"), e.Answer());
    EXPECT_EQ(e.tcp->Login(name, "pw-" + name)[0], "#") << name;
    e.tcp->Send("QEV_RELAY_CAPABLE;1;");
    if (signs) {
      AskForSecret(e);
      EXPECT_EQ(e.udp->Exchange(e.Signed(port)), e.Answer());
    }
    e.tcp->Sync();
    return e;
  }
  void AskForSecret(Engine& e) {
    e.tcp->Send("QEV_REGISTER_AUTH;1;");
    const Fields line = e.tcp->Expect("QEV_REGISTER_SECRET");
    ASSERT_EQ(line.size(), 3u);
    ASSERT_EQ(line[1].size(), 64u);
    EXPECT_EQ(line[1].find_first_not_of("0123456789abcdef"), std::string::npos);
    e.secret = ParseRegistrationSecret(line[1]).value_or("");
    e.counter = 0;
  }
  void Enter(Engine& e, const std::string& arena = "Arena/XBox/Halo 2") {
    e.tcp->Send("QEV_VECTOR;" + arena + ";;");
    e.tcp->Expect("G");
  }
  // The book's entry of `key`: endpoint, source, and whether it is proven.
  struct Entry {
    std::optional<udp::endpoint> endpoint, source;
    bool authenticated = false;
    bool operator==(const Entry& o) const {
      return endpoint == o.endpoint && source == o.source && authenticated == o.authenticated;
    }
  };
  Entry BookEntry(const std::string& key) {
    Entry e;
    server->OnServer([&] {
      const EndpointBook& book = server->server().book();
      e = Entry{book.Find(key), book.SourceOf(key), book.Authenticated(key)};
    });
    return e;
  }
  static Entry At(const Engine& e, bool authenticated, unsigned short port = 0) {
    const udp::endpoint socket(make_address("127.0.0.1"), e.udp->Port());
    return Entry{udp::endpoint(socket.address(), port ? port : socket.port()), socket, authenticated};
  }
  RelayCounters Relays() {
    RelayCounters c;
    server->OnServer([&] { c = server->server().relayCounters(); });
    return c;
  }
  RegistrationCounters Registrations() {
    RegistrationCounters c;
    server->OnServer([&] { c = server->server().registrationCounters(); });
    return c;
  }
  // The endpoint the server hands out for `name`, as the "E" line a third
  // engine entering the arena gets.
  Fields JoinLineFor(Engine& watcher, const std::string& name) {
    watcher.tcp->Send("QEV_VECTOR;Arena/XBox/Halo 2;;");
    for (;;) {
      Fields e = watcher.tcp->Expect("E");
      if (e.size() < 3 || e[2] == name) return e;
    }
  }

  TempDir dir;
  Settings settings = TestSettings(dir.path());
  ArenaTree arenas = ArenaTree::Parse(kTestArenas);
  std::unique_ptr<RunningServer> server;
};

TEST_F(SignedRegistrationTest, AnotherSocketAtHerAddressNeitherRegistersNorRelaysAsHer) {
  Start();
  Engine alice = SignIn("alice"), bob = SignIn("bob");
  Enter(alice);
  Enter(bob);
  ASSERT_EQ(BookEntry("alice"), At(alice, true));

  // Each of these is answered as any registration is, and changes nothing.
  PeerSocket intruder(server->Udp());
  const std::string answer = "0;127.0.0.1;" + std::to_string(intruder.Port()) + ";";
  const std::string replay = alice.lastSigned;  // counter 1, accepted
  std::string flipped = SignedRegistrationDatagram("alice", 0, 2, alice.secret);
  flipped[flipped.size() - 2] ^= 1;
  const std::vector<std::string> attempts = {
      "QEV_ORBITAL_REGISTER;alice;0;;0;",
      "QEV_ORBITAL_REGISTER;ALICE;" + std::to_string(alice.udp->Port()) + ";;0;",  // her endpoint's port
      replay,
      flipped,                                                              // a MAC digit off
      SignedRegistrationDatagram("alice", 0, 1000, std::string(32, 'x')),   // another secret
      SignedRegistrationDatagram("alice", 0, 1001, bob.secret),             // another session's secret
      "QEV_ORBITAL_REGISTER;alice;0;;0;1002;" + std::string(32, 'A') + ";",  // not even hex
  };
  for (const std::string& d : attempts) {
    EXPECT_EQ(intruder.Exchange(d), answer) << d;
    EXPECT_EQ(BookEntry("alice"), At(alice, true)) << d;
  }
  // Her own socket may not replay an old counter either; a later one is
  // hers, gaps allowed.
  EXPECT_EQ(alice.udp->Exchange(replay), alice.Answer());
  EXPECT_EQ(alice.udp->Exchange(SignedRegistrationDatagram("alice", 0, 3, alice.secret)), alice.Answer());
  EXPECT_EQ(BookEntry("alice"), At(alice, true));

  // Nothing the intruder sends is relayed as hers, nor does anything meant
  // for her reach it. A datagram relayed after shows the server has taken
  // the ones before.
  intruder.Send("QEV_RELAY;bob;spoofed");
  alice.udp->Send("QEV_RELAY;bob;mark");
  EXPECT_EQ(bob.udp->Receive(), "QEV_RELAYED;alice;mark");
  bob.udp->Send("QEV_RELAY;alice;for alice");
  EXPECT_EQ(alice.udp->Receive(), "QEV_RELAYED;bob;for alice");
  EXPECT_FALSE(intruder.Receive(200ms));

  const RegistrationCounters r = Registrations();
  EXPECT_EQ(r.signedAccepted, 3u);  // alice twice, bob once
  EXPECT_EQ(r.signedRefused, 6u);   // five from the intruder, her own replay
  EXPECT_EQ(Relays().droppedUnknownSender, 1u);
}

TEST_F(SignedRegistrationTest, RegistrationsUnderHerNameFromAnotherAddressChangeNothing) {
  Start();
  Engine alice = SignIn("alice"), bob = SignIn("bob"), carol = SignIn("carol");
  Enter(alice);
  Enter(bob);
  PeerSocket elsewhere(server->Udp(), "127.0.0.2");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(elsewhere.Exchange("QEV_ORBITAL_REGISTER;alice;0;;0;"),
              "0;127.0.0.2;" + std::to_string(elsewhere.Port()) + ";");
  }
  EXPECT_EQ(BookEntry("alice"), At(alice, true));
  // Her relay goes on, and peers are still handed her own endpoint.
  bob.udp->Send("QEV_RELAY;alice;still yours");
  EXPECT_EQ(alice.udp->Receive(), "QEV_RELAYED;bob;still yours");
  EXPECT_EQ(JoinLineFor(carol, "alice"),
            (Fields{"E", "Arena/XBox/Halo 2", "alice", "127.0.0.1", std::to_string(alice.udp->Port()), ""}));
  EXPECT_FALSE(elsewhere.Receive(200ms));
}

TEST_F(SignedRegistrationTest, AnEngineThatSignsRelaysAndIsRelayedToOnlyFromItsProvenRegistration) {
  Start();
  // Both asked for a secret but have signed nothing yet: their plain
  // registrations from before the login do not carry the relay.
  Engine alice = SignIn("alice", false), bob = SignIn("bob", false);
  AskForSecret(alice);
  AskForSecret(bob);
  Enter(alice);
  Enter(bob);
  alice.udp->Send("QEV_RELAY;bob;unproven sender");
  alice.tcp->Send("QEV_RELAY_QUERY;bob;");
  EXPECT_EQ(alice.tcp->Expect("QEV_RELAY_PEER"), (Fields{"QEV_RELAY_PEER", "bob", "0", ""}));
  EXPECT_EQ(Relays().droppedRefused, 1u);

  EXPECT_EQ(alice.udp->Exchange(alice.Signed()), alice.Answer());
  alice.udp->Send("QEV_RELAY;bob;unproven recipient");
  alice.tcp->Send("QEV_RELAY_QUERY;bob;");
  EXPECT_EQ(alice.tcp->Expect("QEV_RELAY_PEER"), (Fields{"QEV_RELAY_PEER", "bob", "0", ""}));
  EXPECT_EQ(Relays().droppedRefused, 2u);

  EXPECT_EQ(bob.udp->Exchange(bob.Signed()), bob.Answer());
  alice.udp->Send("QEV_RELAY;bob;both proven");
  EXPECT_EQ(bob.udp->Receive(), "QEV_RELAYED;alice;both proven");
  EXPECT_EQ(Relays().relayed, 1u);
}

TEST_F(SignedRegistrationTest, TheProofEndsWithTheSessionThatMadeIt) {
  Start();
  Engine alice = SignIn("alice"), bob = SignIn("bob");
  bob.tcp->Send("QEV_ADD_CONTACT;alice;");
  bob.tcp->Expect("/");
  ASSERT_TRUE(BookEntry("alice").authenticated);

  // A new login of hers: the later session wins, and the earlier one's
  // secret proves nothing any more.
  Engine again("alice", *server);
  EXPECT_EQ(again.tcp->Login("alice", "pw-alice")[0], "#");
  EXPECT_TRUE(alice.tcp->Closed());
  EXPECT_EQ(bob.tcp->Expect("8")[1], "alice");  // the earlier session is over
  again.tcp->Sync();
  EXPECT_EQ(BookEntry("alice"), At(alice, false));
  EXPECT_EQ(alice.udp->Exchange(alice.Signed()), alice.Answer());
  EXPECT_FALSE(BookEntry("alice").authenticated);

  AskForSecret(again);
  EXPECT_EQ(again.udp->Exchange(again.Signed()), again.Answer());
  EXPECT_EQ(BookEntry("alice"), At(again, true));

  // She signs out: her contact hears it, and the entry is a plain one, which
  // a plain registration replaces as it always did.
  again.tcp.reset();
  EXPECT_EQ(bob.tcp->Expect("8")[1], "alice");
  EXPECT_EQ(BookEntry("alice"), At(again, false));
  PeerSocket later(server->Udp());
  later.Register("alice");
  EXPECT_EQ(BookEntry("alice").source, udp::endpoint(make_address("127.0.0.1"), later.Port()));
}

TEST_F(SignedRegistrationTest, EnginesThatNeverAskKeepTheRulesTheyHad) {
  Start();
  // alice's engine never signs; bob's does. Each is relayed to the other.
  Engine alice = SignIn("alice", false), bob = SignIn("bob");
  Enter(alice);
  Enter(bob);
  EXPECT_EQ(BookEntry("alice"), At(alice, false));
  alice.udp->Send("QEV_RELAY;bob;from plain");
  EXPECT_EQ(bob.udp->Receive(), "QEV_RELAYED;alice;from plain");
  bob.udp->Send("QEV_RELAY;alice;to plain");
  EXPECT_EQ(alice.udp->Receive(), "QEV_RELAYED;bob;to plain");

  // Her registrations stay plain: the latest from her address is hers, and
  // a signed one proves nothing without a secret of her session.
  PeerSocket moved(server->Udp());
  moved.Register("alice");
  EXPECT_EQ(moved.Exchange(SignedRegistrationDatagram("alice", 0, 1, std::string(32, 'k'))),
            "0;127.0.0.1;" + std::to_string(moved.Port()) + ";");
  EXPECT_EQ(BookEntry("alice").source, udp::endpoint(make_address("127.0.0.1"), moved.Port()));
  EXPECT_FALSE(BookEntry("alice").authenticated);
  moved.Send("QEV_RELAY;bob;from her new socket");
  EXPECT_EQ(bob.udp->Receive(), "QEV_RELAYED;alice;from her new socket");
}

TEST_F(SignedRegistrationTest, TwoHomesBehindOneAddressNeitherDisplacesTheOther) {
  Start();
  // Both engines give the same port (one carrier-grade NAT in front of two
  // homes); only their sockets differ.
  Engine alice = SignIn("alice", true, "34523"), bob = SignIn("bob", true, "34523");
  Engine carol = SignIn("carol", false, "34523");
  Enter(alice);
  Enter(bob);
  EXPECT_EQ(BookEntry("alice"), At(alice, true, 34523));
  EXPECT_EQ(BookEntry("bob"), At(bob, true, 34523));
  // Each keeps signing from its own socket.
  EXPECT_EQ(alice.udp->Exchange(alice.Signed("34523")), alice.Answer());
  EXPECT_EQ(bob.udp->Exchange(bob.Signed("34523")), bob.Answer());
  EXPECT_EQ(BookEntry("alice"), At(alice, true, 34523));
  EXPECT_EQ(BookEntry("bob"), At(bob, true, 34523));

  alice.udp->Send("QEV_RELAY;bob;to bob");
  EXPECT_EQ(bob.udp->Receive(), "QEV_RELAYED;alice;to bob");
  bob.udp->Send("QEV_RELAY;alice;to alice");
  EXPECT_EQ(alice.udp->Receive(), "QEV_RELAYED;bob;to alice");
  EXPECT_EQ(JoinLineFor(carol, "alice")[4], "34523");
}

TEST_F(SignedRegistrationTest, PeerKeysGoBeforeEveryEndpointToEnginesThatAnnouncedOneOnly) {
  Start();
  const std::string aliceKey(64, 'a'), bobKey = std::string(63, 'B') + "0";
  Engine alice = SignIn("alice"), bob = SignIn("bob"), carol = SignIn("carol");
  alice.tcp->Send("QEV_PEER_KEY;" + aliceKey + ";");
  bob.tcp->Send("QEV_PEER_KEY;" + bobKey + ";");
  // Not keys: carol announces none.
  for (const std::string& bad : {std::string(63, 'c'), std::string(65, 'c'), std::string(63, 'c') + "g", std::string()})
    carol.tcp->Send("QEV_PEER_KEY;" + bad + ";");
  for (Engine* e : {&alice, &bob, &carol}) e->tcp->Sync();
  const Fields aliceKeyLine{"QEV_PEER_KEY_OF", "alice", aliceKey, ""};
  const Fields bobKeyLine{"QEV_PEER_KEY_OF", "bob", std::string(63, 'b') + "0", ""};
  auto keyLines = [](const std::vector<Fields>& lines) {
    std::vector<Fields> out;
    for (const auto& l : lines)
      if (l[0] == "QEV_PEER_KEY_OF") out.push_back(l);
    return out;
  };
  // The key line comes right before the line that hands over the endpoint.
  auto keyBefore = [](const std::vector<Fields>& lines, const Fields& key, const std::string& code,
                      const std::string& name, std::size_t nameField) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i][0] == code && lines[i].size() > nameField && lines[i][nameField] == name)
        return lines[i - 1] == key;
    }
    return false;
  };

  // Arena arrivals: both ways between alice and bob; none to or about carol.
  Enter(alice);
  alice.tcp->Sync();
  bob.tcp->Send("QEV_VECTOR;Arena/XBox/Halo 2;;");
  auto toBob = bob.tcp->Sync();
  EXPECT_TRUE(keyBefore(toBob, aliceKeyLine, "E", "alice", 2));
  auto toAlice = alice.tcp->Sync();
  EXPECT_TRUE(keyBefore(toAlice, bobKeyLine, "E", "bob", 2));
  carol.tcp->Send("QEV_VECTOR;Arena/XBox/Halo 2;;");
  auto toCarolInArena = carol.tcp->Sync();
  EXPECT_TRUE(Has(toCarolInArena, "E"));
  EXPECT_EQ(keyLines(toCarolInArena), std::vector<Fields>{});
  EXPECT_EQ(keyLines(alice.tcp->Sync()), std::vector<Fields>{});
  EXPECT_EQ(keyLines(bob.tcp->Sync()), std::vector<Fields>{});
  // Asking again for the arena one is in repeats the arrivals, keys too.
  bob.tcp->Send("QEV_VECTOR;Arena/XBox/Halo 2;;");
  EXPECT_TRUE(keyBefore(bob.tcp->Sync(), aliceKeyLine, "E", "alice", 2));

  // Address deliveries "6" and "7": the same. (Each sender's own round trip
  // first: the server has then passed its line on.)
  alice.tcp->Send("QEV_DELIVER;bob;6;alice;192.0.2.1;5000;;0;");
  alice.tcp->Sync();
  EXPECT_TRUE(keyBefore(bob.tcp->Sync(), aliceKeyLine, "6", "alice", 1));
  bob.tcp->Send("QEV_DELIVER;alice;7;bob;192.0.2.1;5000;;0;");
  bob.tcp->Sync();
  EXPECT_TRUE(keyBefore(alice.tcp->Sync(), bobKeyLine, "7", "bob", 1));
  carol.tcp->Send("QEV_DELIVER;alice;6;carol;192.0.2.1;5000;;0;");
  carol.tcp->Sync();
  auto toAliceFromCarol = alice.tcp->Sync();
  EXPECT_TRUE(Has(toAliceFromCarol, "6"));
  EXPECT_EQ(keyLines(toAliceFromCarol), std::vector<Fields>{});
  alice.tcp->Send("QEV_DELIVER;carol;6;alice;192.0.2.1;5000;;0;");
  alice.tcp->Sync();
  auto toCarol = carol.tcp->Sync();
  EXPECT_TRUE(Has(toCarol, "6"));
  EXPECT_EQ(keyLines(toCarol), std::vector<Fields>{});
}

}  // namespace
}  // namespace qev::orbital
