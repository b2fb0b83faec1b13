// The UDP registrar's datagrams and the endpoint book behind it, without
// sockets: AnswerDatagram is what the registration port runs per datagram.
// (signed_registration_test.cpp has the real server verify signed ones.)
#include "services/orbital/registrar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qev::orbital::test {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

std::string Times(int n, const std::string& text) {
  std::string out;
  while (n-- > 0) out += text;
  return out;
}

TEST(Registrar, RecordsWellFormedRegistrationsOnlyAndAnswersTheSendersAddress) {
  const udp::endpoint sender(make_address("198.51.100.7"), 40000);
  struct Case {
    std::string datagram;
    std::optional<std::string> key;   // the book's entry, when recorded
    unsigned short port = 0;          // its port
  };
  const std::vector<Case> cases = {
      {"QEV_ORBITAL_REGISTER;alice;5000;;0;", "alice", 5000},
      {"QEV_ORBITAL_REGISTER;Alice;0;;0;", "alice", 40000},  // 0: the port it came from
      {"QEV_ORBITAL_REGISTER;bob;;;", "bob", 40000},
      {"QEV_ORBITAL_REGISTER;Zo\xEB;65535;;0;", "zo\xC3\xAB", 65535},  // one byte per character
      {"QEV_ORBITAL_REGISTER;carol;65536;;0;", std::nullopt},
      {"QEV_ORBITAL_REGISTER;carol;123456;;0;", std::nullopt},
      {"QEV_ORBITAL_REGISTER;carol;-1;;0;", std::nullopt},
      {"QEV_ORBITAL_REGISTER;carol;+1;;0;", std::nullopt},
      {"QEV_ORBITAL_REGISTER;carol;5000", std::nullopt},  // too few fields
      {"QEV_ORBITAL_REGISTER;;5000;;0;", std::nullopt},
      {"QEV_ORBITAL_REGISTER;car\nol;5000;;0;", std::nullopt},
      // Names no account can have are not kept: at most 64 bytes in UTF-8,
      // no blank at either end, no "**" in front, no "/" or "\".
      {"QEV_ORBITAL_REGISTER;" + std::string(64, 'n') + ";1;;", std::string(64, 'n'), 1},
      {"QEV_ORBITAL_REGISTER;" + std::string(65, 'n') + ";1;;", std::nullopt},
      {"QEV_ORBITAL_REGISTER;" + Times(32, "\xE9") + ";1;;", Times(32, "\xC3\xA9"), 1},
      {"QEV_ORBITAL_REGISTER;" + Times(33, "\xE9") + ";1;;", std::nullopt},
      {"QEV_ORBITAL_REGISTER; alice;1;;", std::nullopt},
      {"QEV_ORBITAL_REGISTER;alice ;1;;", std::nullopt},
      {"QEV_ORBITAL_REGISTER;**GAMECHANNEL;1;;", std::nullopt},
      {"QEV_ORBITAL_REGISTER;a/b;1;;", std::nullopt},
      {"QEV_ORBITAL_REGISTER;a\\b;1;;", std::nullopt},
      {"QEV_ORBITAL_REGISTER;a\x7F;1;;", std::nullopt},
      {"qev_orbital_register;carol;5000;;0;", std::nullopt},
      {"K;carol;", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EndpointBook book;
    auto answer = AnswerDatagram(book, c.datagram, sender);
    if (c.key) {
      EXPECT_EQ(answer, "0;198.51.100.7;40000;") << c.datagram;
      EXPECT_EQ(book.size(), 1u) << c.datagram;
      EXPECT_EQ(book.Find(*c.key), udp::endpoint(sender.address(), c.port)) << c.datagram;
    } else {
      EXPECT_FALSE(answer) << c.datagram;
      EXPECT_EQ(book.size(), 0u) << c.datagram;
    }
  }
}

TEST(Registrar, TheBookStaysBoundedAndForgetsWhatIsNotKeptAlive) {
  const auto t0 = EndpointBook::Clock::time_point() + 1h;
  EndpointBook book(2);
  auto from = [](unsigned short port) { return udp::endpoint(make_address("192.0.2.1"), port); };
  AnswerDatagram(book, "QEV_ORBITAL_REGISTER;a;;;", from(1), t0);
  AnswerDatagram(book, "QEV_ORBITAL_REGISTER;b;;;", from(2), t0);
  // Full: a third name waits until an entry has gone quiet.
  EXPECT_TRUE(AnswerDatagram(book, "QEV_ORBITAL_REGISTER;c;;;", from(3), t0 + 1min));
  EXPECT_EQ(book.size(), 2u);
  EXPECT_FALSE(book.Find("c"));
  // Re-registering a known name is not a new entry.
  AnswerDatagram(book, "QEV_ORBITAL_REGISTER;a;7;;", from(1), t0 + 1min);
  EXPECT_EQ(book.Find("a"), from(7));

  // "b" keeps alive from its endpoint; "a" stays silent and is forgotten.
  EXPECT_FALSE(AnswerDatagram(book, "K;", from(2), t0 + 9min));
  AnswerDatagram(book, "QEV_ORBITAL_REGISTER;c;;;", from(3), t0 + 12min);
  EXPECT_FALSE(book.Find("a"));
  EXPECT_EQ(book.Find("b"), from(2));
  EXPECT_EQ(book.Find("c"), from(3));

  // One endpoint belongs to one name: a later name from it takes it over.
  AnswerDatagram(book, "QEV_ORBITAL_REGISTER;d;;;", from(3), t0 + 12min);
  EXPECT_FALSE(book.Find("c"));
  EXPECT_EQ(book.Find("d"), from(3));
  EXPECT_EQ(book.size(), 2u);
}

TEST(Registrar, NoPlainRegistrationReplacesRemovesOrSharesAnAuthenticatedEntry) {
  const auto t0 = EndpointBook::Clock::time_point() + 1h;
  const udp::endpoint alice(make_address("198.51.100.7"), 40000);
  struct Case {
    const char* what;
    std::string key;
    udp::endpoint endpoint;
    udp::endpoint source;
  };
  const udp::endpoint sameAddress(alice.address(), 40001), elsewhere(make_address("203.0.113.9"), 40000);
  const std::vector<Case> cases = {
      {"her name from another socket at her address", "alice", sameAddress, sameAddress},
      {"her name from another address", "alice", elsewhere, elsewhere},
      {"her name from her own socket", "alice", alice, alice},
      {"another name claiming her endpoint", "mallory", alice, sameAddress},
      {"another name from her socket", "mallory", sameAddress, alice},
  };
  for (const Case& c : cases) {
    EndpointBook book;
    ASSERT_TRUE(book.Register("alice", alice, t0, alice, /*authenticated=*/true));
    EXPECT_FALSE(book.Register(c.key, c.endpoint, t0, c.source)) << c.what;
    EXPECT_EQ(book.Find("alice"), alice) << c.what;
    EXPECT_EQ(book.SourceOf("alice"), alice) << c.what;
    EXPECT_EQ(book.KeyAtSource(alice), "alice") << c.what;
    EXPECT_TRUE(book.Authenticated("alice")) << c.what;
    EXPECT_EQ(book.size(), 1u) << c.what;

    // Once her session is over, the same registration counts as it always did.
    book.Deauthenticate("alice");
    EXPECT_TRUE(book.Register(c.key, c.endpoint, t0, c.source)) << c.what;
    EXPECT_EQ(book.Find(c.key), c.endpoint) << c.what;
    EXPECT_EQ(book.KeyAtSource(c.source), c.key) << c.what;
  }
}

TEST(Registrar, TwoAuthenticatedHomesBehindOneAddressShareAnEndpointWithoutDisplacingEachOther) {
  const auto t0 = EndpointBook::Clock::time_point() + 1h;
  // Both engines give the same port; only their sockets differ.
  const udp::endpoint given(make_address("198.51.100.7"), 34523);
  const udp::endpoint aliceSocket(given.address(), 40000), bobSocket(given.address(), 40001);
  EndpointBook book;
  ASSERT_TRUE(book.Register("alice", given, t0, aliceSocket, true));
  EXPECT_FALSE(book.Register("bob", given, t0, bobSocket)) << "bob's registration before his login";
  ASSERT_TRUE(book.Register("bob", given, t0, bobSocket, true));
  ASSERT_TRUE(book.Register("alice", given, t0 + 1min, aliceSocket, true));
  for (const auto& [key, socket] : {std::pair{"alice", aliceSocket}, std::pair{"bob", bobSocket}}) {
    EXPECT_EQ(book.Find(key), given) << key;
    EXPECT_EQ(book.SourceOf(key), socket) << key;
    EXPECT_EQ(book.KeyAtSource(socket), key) << key;
    EXPECT_TRUE(book.Authenticated(key)) << key;
  }
  // Either one keeps alive from its own socket, and goes on its own.
  book.Refresh(bobSocket, t0 + 9min);
  book.Prune(t0 + 12min);
  EXPECT_FALSE(book.Find("alice"));
  EXPECT_EQ(book.Find("bob"), given);
  // A plain newcomer at that endpoint may not take it from bob either.
  EXPECT_FALSE(book.Register("carol", given, t0 + 12min, udp::endpoint(given.address(), 40002)));
  EXPECT_EQ(book.Find("bob"), given);
}

TEST(Registrar, ASignedRegistrationNoOneVerifiesIsAnsweredCountedAndKeptAsAPlainOne) {
  const udp::endpoint sender(make_address("198.51.100.7"), 40000);
  const std::string secret(32, 's');
  const std::string signedOne = SignedRegistrationDatagram("alice", 0, 1, secret);
  struct Case {
    std::string datagram;
    bool counted;
  };
  const std::vector<Case> cases = {
      {signedOne, true},
      {"QEV_ORBITAL_REGISTER;alice;0;;0;1;nothex;", true},
      {"QEV_ORBITAL_REGISTER;alice;0;;0;", false},
  };
  for (const Case& c : cases) {
    EndpointBook book;
    RegistrationCounters counters;
    EXPECT_EQ(AnswerDatagram(book, c.datagram, sender, EndpointBook::Clock::now(), nullptr, &counters),
              "0;198.51.100.7;40000;")
        << c.datagram;
    EXPECT_EQ(book.Find("alice"), sender) << c.datagram;
    EXPECT_FALSE(book.Authenticated("alice")) << c.datagram;
    EXPECT_EQ(counters.signedRefused, c.counted ? 1u : 0u) << c.datagram;
    EXPECT_EQ(counters.signedAccepted, 0u) << c.datagram;
  }
}

}  // namespace
}  // namespace qev::orbital::test
