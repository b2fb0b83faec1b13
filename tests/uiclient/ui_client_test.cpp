// The engine link over real loopback datagrams against a scripted engine,
// and the dispatcher fed lines directly.

#include "ui/ui_client.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include <chrono>

#include "common/text.h"
#include "tests/uiclient/recording_listener.h"
#include "ui/engine_line.h"

namespace qev {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using std::chrono::milliseconds;

const asio::ip::address_v4 kLoopback = asio::ip::address_v4::loopback();

// An engine that answers only what the test tells it to. It shares the
// client's io_context and turns it while waiting for the client's lines.
class ScriptedEngine {
 public:
  explicit ScriptedEngine(asio::io_context& io) : io_(io), socket_(io, udp::endpoint(kLoopback, 0)) {}
  unsigned short Port() const { return socket_.local_endpoint().port(); }

  // The next line the client sent, as bytes; empty when none comes in a
  // generous while.
  std::string Next() {
    for (int i = 0; i < 500 && socket_.available() == 0; ++i) {
      io_.run_for(milliseconds(10));
      io_.restart();
    }
    if (socket_.available() == 0) return {};
    char buffer[20000];
    const size_t n = socket_.receive_from(asio::buffer(buffer), client_);
    return std::string(buffer, n);
  }
  // Sends to the client that spoke last and lets the client handle it.
  void Say(const std::string& bytes) {
    socket_.send_to(asio::buffer(bytes), client_);
    io_.poll();
    io_.restart();
  }

 private:
  asio::io_context& io_;
  udp::socket socket_;
  udp::endpoint client_;
};

class EngineLink : public ::testing::Test {
 protected:
  EngineLink() : engine_(io_) {
    options_.enginePort = engine_.Port();
    options_.broadcast.reset();  // discovery stays on loopback
    options_.discoveryInterval = milliseconds(50);
    client_ = std::make_unique<UiClient>(io_, listener_, options_);
  }
  // Brings the client to attached, the engine having seen CAPS and GETSTATE.
  void Attach() {
    client_->Start();
    ASSERT_EQ(engine_.Next(), "QEV_CLIENT_DISCOVER;");
    engine_.Say("QEV_CLIENT_ENGINE_HERE;");
    std::string line;
    while ((line = engine_.Next()) == "QEV_CLIENT_DISCOVER;") {
    }
    ASSERT_EQ(line, "QEV_CLIENT_ATTACH;");
    engine_.Say("QEV_CLIENT_ATTACH;");
    ASSERT_EQ(engine_.Next(), "QEV_CLIENT_CAPS;03;");
    ASSERT_EQ(engine_.Next(), "QEV_CLIENT_GETSTATE;");
  }
  // A datagram from another socket, queued at the engine behind whatever the
  // client has sent so far: reading it next proves the client sent nothing.
  void Mark() {
    udp::socket probe(io_, udp::endpoint(kLoopback, 0));
    probe.send_to(asio::buffer(std::string("MARK")), udp::endpoint(kLoopback, engine_.Port()));
  }

  asio::io_context io_;
  ScriptedEngine engine_;
  UiClientOptions options_;
  testing::RecordingListener listener_;
  std::unique_ptr<UiClient> client_;
};

TEST_F(EngineLink, DiscoversAgainUntilAnEngineAnswersThenAttaches) {
  client_->Start();
  EXPECT_EQ(listener_.links.back(), L"Looking for Qev Engine..");
  // One round sends two datagrams to loopback; the fifth can only come from
  // the timer firing a second time.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(engine_.Next(), "QEV_CLIENT_DISCOVER;") << i;
  EXPECT_TRUE(client_->engineAddress().empty());

  engine_.Say("QEV_CLIENT_ENGINE_HERE;");
  std::string line;
  while ((line = engine_.Next()) == "QEV_CLIENT_DISCOVER;") {
  }
  EXPECT_EQ(line, "QEV_CLIENT_ATTACH;");
  EXPECT_EQ(client_->engineAddress(), L"127.0.0.1");
  EXPECT_EQ(client_->State(), LinkState::kAttaching);

  engine_.Say("QEV_CLIENT_ATTACH;");
  EXPECT_EQ(engine_.Next(), "QEV_CLIENT_CAPS;03;");
  EXPECT_EQ(engine_.Next(), "QEV_CLIENT_GETSTATE;");
  EXPECT_EQ(client_->State(), LinkState::kAttached);
  EXPECT_EQ(listener_.links.back(), L"Downloading engine state from: 127.0.0.1");
}

TEST_F(EngineLink, EngineInUseIsTakenOver) {
  client_->Start();
  ASSERT_EQ(engine_.Next(), "QEV_CLIENT_DISCOVER;");
  engine_.Say("QEV_CLIENT_ENGINE_HERE;");
  std::string line;
  while ((line = engine_.Next()) == "QEV_CLIENT_DISCOVER;") {
  }
  ASSERT_EQ(line, "QEV_CLIENT_ATTACH;");
  engine_.Say("QEV_CLIENT_ENGINE_IN_USE;");
  EXPECT_EQ(engine_.Next(), "QEV_CLIENT_TAKEOVER;");
  EXPECT_EQ(listener_.links.back(), L"Attempting engine takeover..");
  engine_.Say("QEV_CLIENT_ATTACH;");
  EXPECT_EQ(engine_.Next(), "QEV_CLIENT_CAPS;03;");
  EXPECT_EQ(engine_.Next(), "QEV_CLIENT_GETSTATE;");
}

// However the window closes, at most one detach line leaves, and none when
// the engine released the client first.
TEST_F(EngineLink, DetachesOnlyOnce) {
  struct Case {
    const char* name;
    bool engineDetachesFirst;
    int closes;
    const char* expected;
  };
  for (const Case& c : {Case{"closed by the user", false, 1, "QEV_CLIENT_DETACH;"},
                        Case{"closed twice", false, 2, "QEV_CLIENT_DETACH;"},
                        Case{"released by the engine", true, 1, "MARK"}}) {
    SCOPED_TRACE(c.name);
    listener_ = {};
    client_ = std::make_unique<UiClient>(io_, listener_, options_);
    Attach();
    if (c.engineDetachesFirst) {
      engine_.Say("QEV_CLIENT_DETACH;");
      EXPECT_EQ(listener_.closeRequests, 1);
      EXPECT_TRUE(client_->detachReceived());
    }
    for (int i = 0; i < c.closes; ++i) client_->Close();
    Mark();
    EXPECT_EQ(engine_.Next(), c.expected);
    if (std::string(c.expected) != "MARK") {
      EXPECT_EQ(engine_.Next(), "MARK");
    }
  }
}

TEST_F(EngineLink, CodePageLineSwitchesBothDirections) {
  Attach();
  // 950 at first: Big5 both ways; ";" in a private message travels as code 2.
  engine_.Say("QEV_CLIENT_STATUS;\xA4\xA4;");
  EXPECT_EQ(listener_.statuses.back(), L"\u4E2D");
  client_->SendPrivateMessage(L"bob", L"\u4E2D;caf\u00E9", false);
  EXPECT_EQ(engine_.Next(), "QEV_CLIENT_PM;bob;\xA4\xA4\x02" "caf?;");

  engine_.Say("QEV_CLIENT_CODEPAGE;1252;");
  EXPECT_EQ(client_->uiCodePage(), 1252);
  engine_.Say("QEV_CLIENT_STATUS;caf\xE9;");
  EXPECT_EQ(listener_.statuses.back(), L"caf\u00E9");
  client_->SendPrivateMessage(L"bob", L"\u4E2D;caf\u00E9", true);
  EXPECT_EQ(engine_.Next(), "QEV_CLIENT_ARENA_PM;bob;?\x02" "caf\xE9;");
}

// Whoever else reaches the client's port is not its engine: a stranger can
// neither close the window nor write into it.
TEST_F(EngineLink, IgnoresLinesFromAnyoneButItsEngine) {
  udp::socket stranger(io_, udp::endpoint(kLoopback, 0));
  const udp::endpoint client(kLoopback, client_->LocalPort());
  stranger.send_to(asio::buffer(std::string("QEV_CLIENT_ENGINE_HERE;")), client);
  Attach();
  EXPECT_EQ(client_->engineAddress(), L"127.0.0.1");
  for (const char* line : {"QEV_CLIENT_DETACH;", "QEV_CLIENT_STATUS;from a stranger;", "QEV_CLIENT_CODEPAGE;1252;"})
    stranger.send_to(asio::buffer(std::string(line)), client);
  engine_.Say("QEV_CLIENT_STATUS;from the engine;");
  EXPECT_EQ(listener_.statuses, std::vector<std::wstring>{L"from the engine"});
  EXPECT_EQ(listener_.closeRequests, 0);
  EXPECT_EQ(client_->uiCodePage(), UiClient::kInitialCodePage);
}

// The dispatcher alone: lines handed in as if received from the engine.
class Dispatcher : public ::testing::Test {
 protected:
  void Feed(const std::wstring& line) { client_.HandleEngineLine(line, kLoopback); }

  asio::io_context io_;
  testing::RecordingListener listener_;
  UiClient client_{io_, listener_, UiClientOptions{34522, std::nullopt, milliseconds(2000)}};
};

std::wstring LineOfTokens(const std::wstring& name, size_t tokens) {
  std::wstring line = name + L";";
  for (size_t i = 1; i < tokens; ++i) line += L"1;";
  return line;
}

TEST_F(Dispatcher, AcceptsOnlyTheTokenCountOfItsRow) {
  struct Case {
    std::wstring line;
    bool accepted;
  };
  const Case cases[] = {
      {L"QEV_CLIENT_STATUS;Online;", true},
      {L"QEV_CLIENT_STATUS;Online;trailing text", true},
      {L"QEV_CLIENT_STATUS;Online; with a ; inside;", false},
      {L"QEV_CLIENT_STATUS;Online", false},
      {L"QEV_CLIENT_ATTACH", false},
      {L"qev_client_status;Online;", false},
      {L"QEV_CLIENT_STATUSES;Online;", false},
      {L"QEV_CLIENT_METRICS;" + std::wstring(20, L'x'), false},
      {LineOfTokens(L"QEV_CLIENT_METRICS", 21), false},
      {LineOfTokens(L"QEV_CLIENT_METRICS", 22), true},
      {LineOfTokens(L"QEV_CLIENT_CONTACT_PING", kMaxLineTokens), true},
      {LineOfTokens(L"QEV_CLIENT_CONTACT_PING", kMaxLineTokens + 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    listener_.accepted.clear();
    Feed(c.line);
    EXPECT_EQ(listener_.accepted.size(), c.accepted ? 1u : 0u);
  }
  EXPECT_EQ(listener_.statuses, (std::vector<std::wstring>{L"Online", L"Online"}));
}

TEST_F(Dispatcher, ChatAndPrivateMessagesTurnCodeTwoBackIntoSemicolons) {
  Feed(L"QEV_CLIENT_CHATMODE;General Chat;");
  EXPECT_EQ(client_.currentChatRoom(), L"General Chat");
  Feed(L"QEV_CLIENT_CHAT;General Chat;bob;a\x02z;");
  Feed(L"QEV_CLIENT_CHAT;Other Room;bob;not shown;");
  Feed(L"QEV_CLIENT_CHAT2;General Chat;ann;b\x02y;1;0;");
  Feed(L"QEV_CLIENT_PM;bob;c\x02x;");
  Feed(L"QEV_CLIENT_ARENA_PM;ann;d\x02w;");
  EXPECT_EQ(listener_.chats, (std::vector<std::wstring>{L"General Chat|bob|a;z", L"General Chat|ann|b;y",
                                                         L"pm|bob|c;x", L"arena pm|ann|d;w"}));
}

TEST_F(Dispatcher, InvitationQueueHoldsFifteenAndShowsTheNewestNext) {
  auto invite = [](int i) { return Fmt(L"QEV_CLIENT_INVITE;user%1%;Arena/Halo;12:00;come;", i); };
  for (int i = 1; i <= 17; ++i) Feed(invite(i));
  // The first is shown at once; fifteen wait; the seventeenth is dropped.
  EXPECT_EQ(listener_.invitations, std::vector<std::wstring>{invite(1)});
  ASSERT_EQ(client_.inviteQueue().size(), UiClient::kInviteQueueLimit);
  EXPECT_EQ(client_.inviteQueue().back(), invite(16));

  client_.ShowNextInfo();
  EXPECT_EQ(listener_.invitations.back(), invite(16));
  Feed(invite(18));  // room again, and a panel is showing: queued, not shown
  EXPECT_EQ(listener_.invitations.back(), invite(16));
  EXPECT_EQ(client_.inviteQueue().back(), invite(18));
}

// What the engine held while no interface was attached reaches the window
// as ordinary messages and invitations, marked as received while away.
TEST_F(Dispatcher, HeldMessagesAndInvitationsAreShownMarkedAsAway) {
  Feed(L"QEV_CLIENT_PM_BACKLOG;bob;see you at\x02 eight;");
  Feed(L"QEV_CLIENT_INVITE_BACKLOG;ann;Arena/XBox 360/Halo 3;come play;");
  EXPECT_EQ(listener_.chats, std::vector<std::wstring>{L"pm|bob|see you at; eight|away"});
  EXPECT_EQ(listener_.invitations,
            std::vector<std::wstring>{L"QEV_CLIENT_INVITE;ann;Arena/XBox 360/Halo 3;received while you were away;"
                                      L"come play;"});
}

// What the engine says of its link to each user holds for that user until
// it says otherwise, and goes with the session. A malformed line changes
// nothing; a state this client does not know reads as the usual one.
TEST_F(Dispatcher, KeepsEachUsersLinkPathAndSeal) {
  struct Step {
    std::wstring line;
    bool accepted;
    LinkSeal bob;
    bool bobRelayed;
    LinkSeal ann;
  };
  const Step steps[] = {
      {L"QEV_CLIENT_LINK_SEAL;bob;0;", true, LinkSeal::kOpen, false, LinkSeal::kSealed},
      {L"QEV_CLIENT_LINK_PATH;bob;1;", true, LinkSeal::kOpen, true, LinkSeal::kSealed},
      {L"QEV_CLIENT_LINK_SEAL;ann;2;", true, LinkSeal::kOpen, true, LinkSeal::kKeyChanged},
      {L"QEV_CLIENT_LINK_SEAL;bob;2;", true, LinkSeal::kKeyChanged, true, LinkSeal::kKeyChanged},
      {L"QEV_CLIENT_LINK_SEAL;Bob;1;", true, LinkSeal::kKeyChanged, true, LinkSeal::kKeyChanged},
      {L"QEV_CLIENT_LINK_SEAL;bob;1;extra;", false, LinkSeal::kKeyChanged, true, LinkSeal::kKeyChanged},
      {L"QEV_CLIENT_LINK_SEAL;bob;", false, LinkSeal::kKeyChanged, true, LinkSeal::kKeyChanged},
      {L"QEV_CLIENT_LINK_PATH;bob;", false, LinkSeal::kKeyChanged, true, LinkSeal::kKeyChanged},
      {L"QEV_CLIENT_LINK_SEAL;bob;7;", true, LinkSeal::kSealed, true, LinkSeal::kKeyChanged},
      {L"QEV_CLIENT_LINK_SEAL;bob;0;", true, LinkSeal::kOpen, true, LinkSeal::kKeyChanged},
      {L"QEV_CLIENT_LINK_SEAL;bob;1;", true, LinkSeal::kSealed, true, LinkSeal::kKeyChanged},
      {L"QEV_CLIENT_LINK_PATH;bob;0;", true, LinkSeal::kSealed, false, LinkSeal::kKeyChanged},
      {L"QEV_CLIENT_LINK_PATH;bob;1;", true, LinkSeal::kSealed, true, LinkSeal::kKeyChanged},
      // Signed out: whatever comes next is another session's.
      {L"QEV_CLIENT_NOT_LOGGED_IN;ann;;0;", true, LinkSeal::kSealed, false, LinkSeal::kSealed},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    listener_.accepted.clear();
    Feed(s.line);
    // The views read the line too, to redraw the user's rows.
    EXPECT_EQ(listener_.accepted.size(), s.accepted ? 1u : 0u);
    EXPECT_EQ(client_.linkSeal(L"bob"), s.bob);
    EXPECT_EQ(client_.relayed(L"bob"), s.bobRelayed);
    EXPECT_EQ(client_.linkSeal(L"ann"), s.ann);
  }
}

TEST_F(Dispatcher, KeepsTheSessionValues) {
  Feed(L"QEV_CLIENT_NOT_LOGGED_IN;ann;;0;");
  EXPECT_EQ(listener_.signIns, std::vector<std::wstring>{L"ann/"});
  EXPECT_EQ(listener_.statuses.back(), L"Please sign in to Qev..");
  client_.SignIn(L"ann", L"wrong");
  Feed(L"QEV_CLIENT_AUTHENTICATION_FAILED;");
  EXPECT_EQ(listener_.signIns.back(), L"ann//locked");

  Feed(L"QEV_CLIENT_USER_DATA;ann;");
  Feed(L"QEV_CLIENT_CONNECTED_MESSENGER;");
  Feed(L"QEV_CLIENT_MODERATOR_PRIVILEGES;;bob,carl;");
  Feed(L"QEV_CLIENT_ADMIN_PRIVILEGES;dave;");
  EXPECT_EQ(client_.Mode(), UiMode::kMessenger);
  EXPECT_EQ(client_.userName(), L"ann");
  EXPECT_EQ(client_.moderatorList(), L"bob,carl");
  EXPECT_EQ(client_.adminList(), L"dave");

  Feed(L"QEV_CLIENT_CONNECTED_ARENA;");
  Feed(L"QEV_CLIENT_VECTOR;Arena/Halo;1;");
  Feed(L"QEV_CLIENT_MODERATOR_PRIVILEGES;Arena/Other;eve;");
  Feed(L"QEV_CLIENT_ARENA_STATUS;2; 4;");
  EXPECT_EQ(client_.Mode(), UiMode::kArena);
  EXPECT_EQ(client_.currentArena(), L"Arena/Halo");
  EXPECT_TRUE(client_.userArenasAllowed());
  EXPECT_EQ(client_.moderatorList(), L"bob,carl");  // another arena's list
  EXPECT_EQ(client_.hostingIndex(), 1);
  EXPECT_EQ(client_.playersIndex(), 3);
}

}  // namespace
}  // namespace qev
