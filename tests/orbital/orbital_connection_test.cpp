// The orbital connection over a real loopback socket to the scripted server:
// line framing both ways, decoding, the traffic counters, the login answer,
// and loss of the server.

#include "common/text.h"
#include "engine/orbital/orbital_connection.h"
#include "tests/orbital/orbital_fixture.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qev {
namespace {

using testing::OrbitalHarness;
using Lines = std::vector<std::wstring>;

// Each test starts connected through the link with the server's copy of the engine's opening
// status line already taken. ASSERT_NO_FATAL_FAILURE is needed because Connect's own ASSERTs only
// return from Connect; wrapping it makes SetUp fail too, so the test body is skipped instead of
// running unconnected.
class OrbitalConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(h.Connect()); }
  OrbitalHarness h;
};

TEST_F(OrbitalConnectionTest, LinesAreCutAtTheTerminatorWhateverTheReadsBring) {
  // The cases run one after another on the same connection, and each case ends its last write with
  // a terminator. No partial line is left over to run into the next case.
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // each one write of the server, handled before the next
    // An empty afterFirst checks that an incomplete line, an empty line or an unknown code gives
    // the UI nothing.
    Lines afterFirst;                 // UI lines once the first write was handled
    Lines atEnd;
  } cases[] = {
      {"two lines in one read",
       {"K;a;b;c;\x01K;d;e;f;\x01"},
       {L"QEV_CLIENT_SPECIFIC_COUNT;a;b;c;", L"QEV_CLIENT_SPECIFIC_COUNT;d;e;f;"},
       {L"QEV_CLIENT_SPECIFIC_COUNT;a;b;c;", L"QEV_CLIENT_SPECIFIC_COUNT;d;e;f;"}},
      {"one line over two reads",
       {"K;a;b", ";c;\x01"},
       {},
       {L"QEV_CLIENT_SPECIFIC_COUNT;a;b;c;"}},
      {"a bare terminator is an empty line, ignored",
       {"\x01", "K;a;b;c;\x01"},
       {},
       {L"QEV_CLIENT_SPECIFIC_COUNT;a;b;c;"}},
      {"an unknown code is ignored and the next line still arrives",
       {"ZZ;a;b;c;\x01", "K;a;b;c;\x01"},
       {},
       {L"QEV_CLIENT_SPECIFIC_COUNT;a;b;c;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // UI lines build up across cases, so they are cleared here. Only the lines of the current case
    // are compared.
    h.ui.lines.clear();
    h.server.SendRaw(c.writes[0]);
    h.Settle();
    EXPECT_EQ(h.ui.lines, c.afterFirst);
    for (std::size_t i = 1; i < c.writes.size(); ++i) {
      h.server.SendRaw(c.writes[i]);
      h.Settle();
    }
    EXPECT_EQ(h.ui.lines, c.atEnd);
  }
  // An empty line, an unknown code and a line split over two reads all leave the connection up.
  EXPECT_TRUE(h.link.IsConnected());
}

// The same framing without a socket: a stream of lines, the bytes of a line
// that is still coming kept whole, handed over in two reads cut at every
// byte.
TEST(OrbitalFraming, ReadsCutAtEveryByteGiveTheSameLines) {
  // The stream holds, in order, a "K" line, a bare terminator, an unknown "ZZ" line, a "K" line
  // with the byte 0xE9, and the unterminated "K;g". Only the two "K" lines reach the UI, and the 3
  // bytes of "K;g" stay pending. The cut runs from 0 to the full size, so an empty first read and
  // an empty second read are both covered.
  const std::string stream = "K;a;b;c;\x01\x01ZZ;x;\x01K;d;\xe9;f;\x01K;g";
  const Lines expected = {L"QEV_CLIENT_SPECIFIC_COUNT;a;b;c;", L"QEV_CLIENT_SPECIFIC_COUNT;d;\u00e9;f;"};
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Each cut uses a fresh harness and connection, so lines and pending bytes from an earlier cut
    // cannot count. OnBytes is fed directly, without any socket.
    testing::EngineHarness h;
    auto conn = std::make_shared<OrbitalConnection>(h.io, h.engine);
    EXPECT_TRUE(conn->OnBytes(std::string_view(stream).substr(0, cut)));
    EXPECT_TRUE(conn->OnBytes(std::string_view(stream).substr(cut)));
    EXPECT_EQ(h.ui.lines, expected);
    EXPECT_EQ(conn->PendingLineBytes(), 3u) << "\"K;g\" waits for its terminator";
  }
}

TEST_F(OrbitalConnectionTest, ATerminatorInsideALineIsLeftOutSoTheServerSeesOneLine) {
  // Chat text a UI sent with the terminator in it.
  h.engine.SendOrbitalLine(L"QEV_CHAT;General Chat;a\x01QEV_ORB_COMMAND;kick bob;");
  h.engine.SendOrbitalLine(L"QEV_KEEPALIVE;;");
  // The 0x01 inside the chat text is dropped, so "a" and "QEV_ORB_COMMAND" join into one line. Had
  // it gone out, the server would read the rest as a second line of its own.
  EXPECT_EQ(h.NextLine(), "QEV_CHAT;General Chat;aQEV_ORB_COMMAND;kick bob;");
  EXPECT_EQ(h.NextLine(), "QEV_KEEPALIVE;;");
}

// A lowercase "k" from the server asks for a keepalive, and the engine answers with the same line
// it sends as its own keepalive.
TEST_F(OrbitalConnectionTest, AKeepaliveRequestIsAnswered) {
  h.server.SendRaw("k;\x01");
  EXPECT_EQ(h.NextLine(), "QEV_KEEPALIVE;;");
}

// A code page of 1252 does not change what goes out: é, € and U+5F20 leave as their 2-, 3- and
// 3-byte UTF-8 forms.
TEST_F(OrbitalConnectionTest, LinesGoOutAsUtf8WhateverTheCodePage) {
  h.engine.sessionSettings.codePage = 1252;
  h.engine.SendOrbitalLine(L"QEV_CHAT;caf\u00e9 \u20ac \u5f20;");
  EXPECT_EQ(h.NextLine(), "QEV_CHAT;caf\xc3\xa9 \xe2\x82\xac \xe5\xbc\xa0;");
}

// Incoming bytes use the code page: under 1252, 0x80 becomes € and 0xE9 becomes é.
TEST_F(OrbitalConnectionTest, ReceivedLinesAreDecodedWithTheConfiguredCodePage) {
  h.engine.sessionSettings.codePage = 1252;
  h.ServerSends("K;\x80;caf\xe9;x;");
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_SPECIFIC_COUNT;\u20ac;caf\u00e9;x;"});
}

// With code page 0, UTF-8 is tried first. Whenever decoding fails (invalid UTF-8, a cut
// double-byte character, a byte undefined in the code page, or an unknown code page), every byte
// of the line becomes the character with the same value. This also covers the bytes before the bad
// one, as the "a\x82" case shows.
TEST(OrbitalDecoding, CodePageOrOneCharacterPerByte) {
  struct Case {
    int codePage;
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {0, "caf\xc3\xa9", L"caf\u00e9"},
      {0, "caf\xe9", L"caf\u00e9"},                  // not UTF-8: widened
      {1252, "\x80", L"\u20ac"},
      {1252, "caf\xc3\xa9", L"caf\u00c3\u00a9"},     // the code page, not UTF-8
      {932, "\x82\xa0", L"\u3042"},
      {932, "a\x82", L"a\u0082"},                    // cut double-byte character: widened
      {1252, "\x81", L"\u0081"},                     // undefined in the code page: widened
      {99999, "\xc3\xa9", L"\u00c3\u00a9"},          // unknown code page: widened
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.bytes);
    EXPECT_EQ(DecodeOrbitalLine(c.bytes, c.codePage), c.text);
  }
}

// "A;room;bob;hi;" plus its terminator is 15 bytes, counted once and also counted as chat. The
// second write is 18 bytes and completes two "K" lines. Each of those lines adds the whole read,
// so the total grows by 18 twice, while the chat count stays at 15.
TEST_F(OrbitalConnectionTest, EveryLineCountsTheSizeOfTheReadThatCompletedIt) {
  h.server.SendRaw("A;room;bob;hi;\x01");
  h.Settle();
  EXPECT_EQ(h.engine.traffic.bytesFromOrbital, 15u);
  EXPECT_EQ(h.engine.traffic.chatBytesFromOrbital, 15u);
  h.server.SendRaw("K;a;b;c;\x01K;d;e;f;\x01");
  h.Settle();
  EXPECT_EQ(h.engine.traffic.bytesFromOrbital, 15u + 18u + 18u);
  EXPECT_EQ(h.engine.traffic.chatBytesFromOrbital, 15u);
}

// SHA-1 and base64 straight from libcrypto, independently of the engine's
// helpers.
std::string Sha1Of(const std::string& bytes) {
  // The raw 20-byte digest, not hex.
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}
std::string Base64Of(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters for every 3 input bytes, counting a final partial group,
  // and then a NUL. The buffer has room for that NUL, and the string is then cut to the length
  // returned. For 20 bytes, that is 28 characters in a 29-byte buffer.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

TEST_F(OrbitalConnectionTest, TheChallengeIsAnsweredWithTheSecureHash) {
  unsetenv("QEV_CLIENT_KEY");
  h.engine.userName = L"player";
  h.engine.loginPassword = L"s\u00e9cret";  // narrowed to one byte per character
  const std::string nonce = "0123456789abcde";
  const std::string key = Sha1Of("Selvo Qev Orbital");
  // The answer is base64(SHA1(SHA1(SHA1(password bytes) + key) + nonce)), with a 15-byte nonce and
  // a 20-byte digest. That always gives 28 base64 characters.
  const std::string expected = Base64Of(Sha1Of(Sha1Of(Sha1Of("s\xe9" "cret") + key) + nonce));
  ASSERT_EQ(expected.size(), 28u);

  // The "!" challenge carries the nonce in base64. The answer also becomes the engine's session
  // key, as text.
  h.server.SendLine("!;" + Base64Of(nonce) + ";");
  EXPECT_EQ(h.NextLine(), "QEV_AUTH_SECURE;player;" + expected + ";ADAPTER-1;");
  EXPECT_EQ(h.engine.sessionKey, WidenBytes(expected));

  // A short challenge is completed with zero bytes.
  const std::string shortNonce = "abc";
  h.server.SendLine("!;" + Base64Of(shortNonce) + ";");
  // A 3-byte nonce is hashed as if it were 15 bytes long, with 12 zero bytes added after it.
  const std::string padded = shortNonce + std::string(12, '\0');
  EXPECT_EQ(h.NextLine(), "QEV_AUTH_SECURE;player;" +
                              Base64Of(Sha1Of(Sha1Of(Sha1Of("s\xe9" "cret") + key) + padded)) + ";ADAPTER-1;");
}

// Losing the server sends two notices to the host, sends one detach to the UI and clears the
// login. The link is also left holding a new, unconnected connection object.
TEST_F(OrbitalConnectionTest, LossOfTheServerReachesTheUiAsDetachAndLeavesAFreshConnection) {
  h.engine.loggedIn = 1;
  h.engine.userName = L"player";
  OrbitalConnection* before = h.link.Current();
  h.server.CloseConnection();
  // The test waits for the first notice, then lets the engine finish handling the loss before
  // checking.
  ASSERT_TRUE(h.Pump([&] { return !h.host.notices.empty(); }));
  h.Settle();
  EXPECT_EQ(h.host.notices, (std::vector<std::pair<std::wstring, std::wstring>>{
                                {L"Orbital read error", L"Error"}, {L"[ID_STATUS_SYNC_LOST]", L"[ID_QEVENGINE]"}}));
  EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_DETACH;"});
  EXPECT_EQ(h.host.detaches, 1);
  EXPECT_EQ(h.engine.loggedIn, 0);
  EXPECT_NE(h.link.Current(), before);
  EXPECT_FALSE(h.link.IsConnected());

  // The fresh object connects again when asked.
  h.engine.SendOrbitalLine(L"QEV_KEEPALIVE;;");  // dropped: not connected
  ASSERT_NO_FATAL_FAILURE(h.Connect());
  // A second accepted connection shows the new object really connected, and the keepalive sent
  // while disconnected never reached the server.
  EXPECT_EQ(h.server.Connections(), 2);
}

TEST_F(OrbitalConnectionTest, ALineOverOneMebibyteWithoutTerminatorIsALoss) {
  struct Case {
    std::size_t bytes;
    bool lost;
  } cases[] = {{OrbitalConnection::kMaxLineBytes, false}, {OrbitalConnection::kMaxLineBytes + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    h.ui.lines.clear();
    // "]" and two fields: the first one fills the line up to the size.
    const std::string tail = ";b;";
    // The lengths add up to exactly c.bytes: 2 bytes for "];", c.bytes − 5 bytes of 'a', and 3
    // bytes for ";b;".
    std::string line = "];" + std::string(c.bytes - 2 - tail.size(), 'a') + tail;
    h.server.SendRaw(line);
    // The wait is short when no loss is expected, because nothing should happen then. The longer
    // wait gives a real loss time to show.
    h.Pump([&] { return !h.host.notices.empty(); }, std::chrono::milliseconds(c.lost ? 10000 : 300));
    EXPECT_EQ(!h.host.notices.empty(), c.lost);
    if (c.lost) {
      EXPECT_TRUE(h.server.WaitForPeerClosed());
      EXPECT_EQ(h.ui.lines, Lines{L"QEV_CLIENT_DETACH;"});
    } else {
      h.server.SendRaw("\x01");
      ASSERT_TRUE(h.Pump([&] { return !h.ui.lines.empty(); }));
      // The "];" code is replaced by the UI's "QEV_CLIENT_APP_SPECIFIC;". Everything after it
      // reaches the UI, which is c.bytes − 2 characters.
      EXPECT_EQ(h.ui.lines[0].size(), std::wstring(L"QEV_CLIENT_APP_SPECIFIC;").size() + c.bytes - 2);
    }
  }
}

// Renew drops the old connection without any notice or detach, yet the server still sees its end
// closed.
TEST_F(OrbitalConnectionTest, ReplacingTheConnectionIsSilent) {
  h.link.Renew();
  h.Settle(std::chrono::milliseconds(100));
  EXPECT_TRUE(h.host.notices.empty());
  EXPECT_TRUE(h.ui.lines.empty());
  EXPECT_TRUE(h.server.WaitForPeerClosed());
}

TEST(OrbitalConnect, SendingBeforeConnectingAndAFailedConnectAreSilent) {
  OrbitalHarness h;
  // Nothing is connected yet, so this line is dropped and is never queued for later.
  h.engine.SendOrbitalLine(L"QEV_KEEPALIVE;;");  // not connected: dropped

  // A port where nothing listens.
  OrbitalServer nowhere(L"x", L"Nowhere", L"127.0.0.1", 0);
  {
    boost::asio::io_context scratch;
    // An acceptor takes a free loopback port and closes it when the block ends. After that,
    // nothing listens on the port, so the connect is refused.
    boost::asio::ip::tcp::acceptor probe(scratch, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    nowhere.tcpEndpoint = probe.local_endpoint();
  }
  h.link.Connect(nowhere);
  h.Settle(std::chrono::milliseconds(200));
  EXPECT_FALSE(h.link.IsConnected());
  EXPECT_TRUE(h.host.notices.empty());
  EXPECT_TRUE(h.ui.lines.empty());

  // The same object may try again.
  ASSERT_NO_FATAL_FAILURE(h.Connect());
  // Neither the early keepalive nor anything from the failed attempt arrives after a successful
  // connect; only the status line already taken by Connect does.
  EXPECT_FALSE(h.server.TryTakeLine()) << "nothing sent before the connect reached the server";
}

}  // namespace
}  // namespace qev
