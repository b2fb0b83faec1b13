// The UI server's sockets, framing and attachment, over real loopback
// sockets: discovery and its rate limit on the engine's stepped clock,
// attach, takeover, detach and restart commands, the stream client's framing
// and takeover, the web UI's attachment and the sending forms.

#include "tests/ui/ui_fixture.h"

namespace qev {
namespace {

using testing::Lines;
using testing::TcpUi;
using testing::UdpUi;
using std::chrono::milliseconds;

class Listener : public testing::UiServerFixture {};

TEST_F(Listener, CommandTableHoldsEveryCommand) {
  Start();
  EXPECT_EQ(server->CommandCount(), 42u);
}

TEST_F(Listener, DiscoveryIsAnsweredAtMostOnceInTwoSeconds) {
  Start();
  UdpUi ui(h.io);
  struct Step {
    milliseconds advance;  // since the step before
    bool answered;
  };
  // The second asks 1500 ms after the first answer, the third 2500 ms after it.
  const Step steps[] = {{milliseconds(0), true}, {milliseconds(1500), false}, {milliseconds(1000), true},
                        {milliseconds(2000), false}, {milliseconds(1), true}};
  for (const Step& step : steps) {
    h.time.Advance(step.advance);
    Say(ui, "QEV_CLIENT_DISCOVER;");
    EXPECT_EQ(ui.Take(), step.answered ? Lines{L"QEV_CLIENT_ENGINE_HERE;"} : Lines{})
        << "after " << step.advance.count() << " ms";
  }
  EXPECT_FALSE(server->IsAttached()) << "discovery changes nothing else";
}

TEST_F(Listener, DiscoveryFromAnotherAddressNeedsRemoteAccess) {
  struct Case {
    const char* from;
    bool acceptRemote;
    bool answered;
  };
  const Case cases[] = {{"127.0.0.1", false, true}, {"127.0.0.2", false, false}, {"127.0.0.2", true, true}};
  for (const Case& c : cases) {
    config.qevAcceptRemote = c.acceptRemote;
    server.reset();
    Start("0.0.0.0");
    UdpUi ui(h.io, c.from);
    Say(ui, "QEV_CLIENT_DISCOVER;");
    EXPECT_EQ(ui.Take().size(), c.answered ? 1u : 0u) << c.from << " remote " << c.acceptRemote;
  }
}

TEST_F(Listener, AttachWhileAttachedAnswersInUseOnlyToTheAsker) {
  Start();
  UdpUi first(h.io), second(h.io);
  AttachUdp(first);
  EXPECT_TRUE(server->IsAttached());
  Say(second, "QEV_CLIENT_ATTACH;");
  EXPECT_EQ(second.Take(), Lines{L"QEV_CLIENT_ENGINE_IN_USE;"});
  EXPECT_EQ(first.Take(), Lines{});
  // Lines still go to the first UI only.
  server->SendClientStatus(L"hello");
  EXPECT_EQ(first.Take(), Lines{L"QEV_CLIENT_STATUS;hello;"});
  EXPECT_EQ(second.Take(), Lines{});
}

TEST_F(Listener, TakeoverMovesTheEngineToTheNewUi) {
  Start();
  UdpUi first(h.io), second(h.io);
  AttachUdp(first);
  server->ProcessCommand({L"QEV_CLIENT_CAPS", L"7"});
  Say(second, "QEV_CLIENT_TAKEOVER;");
  EXPECT_EQ(first.Take(), Lines{L"QEV_CLIENT_DETACH;"});
  EXPECT_EQ(second.Take(), Lines{L"QEV_CLIENT_ATTACH;"});
  EXPECT_EQ(server->Capabilities(), 0u);
  ASSERT_EQ(rec.notices.size(), 2u);
  EXPECT_EQ(rec.notices.back(), std::make_pair(std::wstring(L"<ID_STATUS_UI_ATTACHED>"), std::wstring(L"127.0.0.1")));
  // The holder asking again changes nothing.
  Say(second, "QEV_CLIENT_TAKEOVER;");
  EXPECT_EQ(second.Take(), Lines{});
  server->SendClientStatus(L"x");
  EXPECT_EQ(first.Take(), Lines{});
  EXPECT_EQ(second.Take(), Lines{L"QEV_CLIENT_STATUS;x;"});
}

TEST_F(Listener, DatagramFieldsLoseOnlyOneTrailingSeparator) {
  Start();
  UdpUi ui(h.io);
  AttachUdp(ui);
  Say(ui, "QEV_CLIENT_CAPS;03;");
  EXPECT_EQ(server->Capabilities(), 3u);
  // ";;" keeps one empty field, enough for a command that needs one.
  Say(ui, "QEV_CLIENT_GET_PENDING_FRIEND_REQ_LIST;");
  EXPECT_EQ(h.orbital.lines, Lines{});
  Say(ui, "QEV_CLIENT_GET_PENDING_FRIEND_REQ_LIST;;");
  EXPECT_EQ(h.orbital.lines, Lines{L"QEV_GET_PENDING_FRIEND_REQ_LIST;"});
  // Not UTF-8: dropped; the next datagram is handled.
  h.ClearRecords();
  Say(ui, "QEV_CLIENT_ADD_CONTACT;\xff\xfe;");
  Say(ui, "QEV_CLIENT_ADD_CONTACT;J\xc3\xbcrgen;");
  EXPECT_EQ(h.orbital.lines, Lines{L"QEV_ADD_CONTACT;J\u00fcrgen;"});
}

TEST_F(Listener, NothingGoesOutWhileDetached) {
  Start();
  UdpUi ui(h.io);
  server->SendChat(L"bob", L"hi");
  server->Send(std::string("QEV_CLIENT_STATUS;8bit;"));
  EXPECT_EQ(ui.Take(), Lines{});
  AttachUdp(ui);
  Say(ui, "QEV_CLIENT_DETACH;");
  EXPECT_EQ(ui.Take(), Lines{L"QEV_CLIENT_DETACH;"});
  EXPECT_FALSE(server->IsAttached());
  server->SendChat(L"bob", L"hi");
  EXPECT_EQ(ui.Take(), Lines{});
  EXPECT_EQ(rec.closes, 0) << "qevUIClose is off";
}

TEST_F(Listener, SessionCommandsDetachAndCloseOrRestart) {
  struct Case {
    const char* command;
    bool uiClose;
    int closes;
    Lines restarts;
    bool detached;
  };
  const Case cases[] = {
      {"QEV_CLIENT_DETACH;", true, 1, {}, true},
      {"QEV_CLIENT_LOGOUT;", false, 0, {L""}, true},
      {"QEV_CLIENT_SELECT_ORB;orb2;", false, 0, {L"orb2"}, true},
      {"QEV_CLIENT_SELECT_ORB;nowhere;", false, 0, {}, false},
      {"QEV_CLIENT_SELECT_ORB;", false, 0, {}, false},
  };
  for (const Case& c : cases) {
    server.reset();
    rec = {};
    config.qevUIClose = c.uiClose;
    Start();
    UdpUi ui(h.io);
    AttachUdp(ui);
    Say(ui, c.command);
    EXPECT_EQ(ui.Take(), c.detached ? Lines{L"QEV_CLIENT_DETACH;"} : Lines{}) << c.command;
    EXPECT_EQ(server->IsAttached(), !c.detached) << c.command;
    EXPECT_EQ(rec.closes, c.closes) << c.command;
    EXPECT_EQ(rec.restarts, c.restarts) << c.command;
  }
}

TEST_F(Listener, DisconnectDetachesTheUi) {
  Start();
  UdpUi ui(h.io);
  server->Disconnect();
  AttachUdp(ui);
  server->Disconnect();
  EXPECT_EQ(ui.Take(), Lines{L"QEV_CLIENT_DETACH;"});
  EXPECT_FALSE(server->IsAttached());
}

TEST_F(Listener, StreamCommandsAreTabSeparatedAndRepliesLengthPrefixed) {
  Start();
  TcpUi ui(h.io, server->TcpPort());
  ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
  EXPECT_EQ(ui.Read(), L"QEV_CLIENT_ATTACH;");
  ASSERT_EQ(rec.notices.size(), 1u);
  EXPECT_EQ(rec.notices[0].second, L"TCP");

  h.engine.chatMode = L"Lobby";
  // Two commands in one write, a ";" inside a field, a third split over writes.
  ui.Send("QEV_CLIENT_CHAT\tsemi;colon; text\x01QEV_CLIENT_ARENA_STATUS\t3\t4\x01QEV_CLIENT_PM\tbob\tpart");
  ui.Send(" two\x01");
  ASSERT_TRUE(PumpUntil([&] { return h.orbital.lines.size() == 2; }));
  EXPECT_EQ(h.orbital.lines, (Lines{L"QEV_CHAT;Lobby;semi;colon; text;", L"QEV_PM;bob;part two;"}));
  EXPECT_EQ(ui.Read(), L"QEV_CLIENT_ARENA_STATUS;3;4;");
  EXPECT_EQ(h.engine.arenaStatus, 3);

  // Replies carry UTF-8; the prefix counts bytes.
  server->SendClientStatus(L"\u00e4\u20ac");
  EXPECT_EQ(ui.Read(), L"QEV_CLIENT_STATUS;\u00e4\u20ac;");
}

// The stream's framing without the timing of TCP: the client's bytes handed
// over in two reads cut at every byte.
TEST_F(Listener, StreamReadsCutAtEveryByteRunEachCommandOnce) {
  Start();
  TcpUi ui(h.io, server->TcpPort());
  ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
  const std::string bytes = "QEV_CLIENT_ADD_CONTACT\tbob\x01\x01QEV_CLIENT_PM\tann\thi;there\x01QEV_CLIENT_ADD_CONTACT\tcid";
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    h.ClearRecords();
    server->HandleStreamBytes(std::string_view(bytes).substr(0, cut));
    server->HandleStreamBytes(std::string_view(bytes).substr(cut));
    EXPECT_EQ(h.orbital.lines, (Lines{L"QEV_ADD_CONTACT;bob;", L"QEV_PM;ann;hi;there;"})) << "cut at " << cut;
    server->HandleStreamBytes("\x01");  // completes the third command
    EXPECT_EQ(h.orbital.lines.back(), L"QEV_ADD_CONTACT;cid;") << "cut at " << cut;
  }
}

TEST_F(Listener, AStreamCommandBeyondTheLimitClosesTheConnection) {
  Start();
  TcpUi ui(h.io, server->TcpPort());
  ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
  EXPECT_EQ(ui.Read(), L"QEV_CLIENT_ATTACH;");
  server->HandleStreamBytes(std::string(_uihandler::kMaxStreamCommand, 'x'));
  EXPECT_TRUE(server->IsStreamAttached()) << "exactly the limit is still taken";
  server->HandleStreamBytes("x");
  EXPECT_FALSE(server->IsAttached());
  bool ok = true;
  ui.Read(&ok);
  EXPECT_FALSE(ok) << "the connection is closed";
  // The next client is accepted.
  TcpUi again(h.io, server->TcpPort());
  ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
  EXPECT_EQ(again.Read(), L"QEV_CLIENT_ATTACH;");
}

// A sender outside this computer, without a network of the test's own.
TEST_F(Listener, DatagramsFromOutsideRunOnlyWithRemoteAccess) {
  const auto outside = testing::Ep("192.0.2.7", 34522);
  for (bool acceptRemote : {false, true}) {
    config.qevAcceptRemote = acceptRemote;
    server.reset();
    Start();
    h.ClearRecords();
    server->HandleDatagram("QEV_CLIENT_ADD_CONTACT;bob;", outside);
    EXPECT_EQ(h.orbital.lines, acceptRemote ? Lines{L"QEV_ADD_CONTACT;bob;"} : Lines{}) << acceptRemote;
  }
}

TEST_F(Listener, StreamClientTakesOverAndItsEndDetachesSilently) {
  Start();
  UdpUi udpUi(h.io);
  AttachUdp(udpUi);
  {
    TcpUi stream(h.io, server->TcpPort());
    ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
    EXPECT_EQ(udpUi.Take(), Lines{L"QEV_CLIENT_DETACH;"});
    EXPECT_EQ(stream.Read(), L"QEV_CLIENT_ATTACH;");
    // Discovery still answers the UDP asker.
    Say(udpUi, "QEV_CLIENT_DISCOVER;");
    EXPECT_EQ(udpUi.Take(), Lines{L"QEV_CLIENT_ENGINE_HERE;"});
    EXPECT_EQ(stream.Available(), 0u);
    stream.Close();
    ASSERT_TRUE(PumpUntil([&] { return !server->IsAttached(); }));
  }
  server->SendChat(L"bob", L"hi");
  EXPECT_EQ(udpUi.Take(), Lines{});
  // The next connection is accepted.
  TcpUi again(h.io, server->TcpPort());
  ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
  EXPECT_EQ(again.Read(), L"QEV_CLIENT_ATTACH;");
}

// A stream client that attaches and then never reads, while the engine
// keeps sending it lines: Send never waits for it, datagrams keep being
// answered, and once its lines outgrow the queue it is dropped and detached.
TEST_F(Listener, AStreamClientThatNeverReadsIsDroppedWhileOthersAreAnswered) {
  Start();
  TcpUi stream(h.io, server->TcpPort());
  ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
  EXPECT_EQ(stream.Read(), L"QEV_CLIENT_ATTACH;");
  UdpUi other(h.io);
  const std::wstring status(60000, L's');
  int rounds = 0;
  // Each round about 1 MB; the system's buffers and the queue's cap together
  // hold a few dozen.
  for (; rounds < 1000 && server->IsStreamAttached(); ++rounds) {
    for (int i = 0; i < 16; ++i) server->SendClientStatus(status);
    // Discovery is answered once in two seconds of the engine's clock.
    h.time.Advance(std::chrono::seconds(3));
    Say(other, "QEV_CLIENT_DISCOVER;");
    ASSERT_EQ(other.Take(), Lines{L"QEV_CLIENT_ENGINE_HERE;"}) << "round " << rounds;
  }
  ASSERT_FALSE(server->IsAttached()) << "still attached after " << rounds << " MB";
  // Dropped silently: a UDP UI may attach now.
  Say(other, "QEV_CLIENT_ATTACH;");
  EXPECT_EQ(other.Take(), Lines{L"QEV_CLIENT_ATTACH;"});
  // The client finds its connection ended once it reads what reached it.
  bool ok = true;
  for (int i = 0; i < 100000 && ok; ++i) stream.Read(&ok);
  EXPECT_FALSE(ok);
  // And the next stream client is accepted.
  TcpUi again(h.io, server->TcpPort());
  ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
  EXPECT_EQ(again.Read(), L"QEV_CLIENT_ATTACH;");
  EXPECT_EQ(other.Take(), Lines{L"QEV_CLIENT_DETACH;"});
}

TEST_F(Listener, UdpAttachAfterTheStreamClientDetachedItKeepsTheEngine) {
  Start();
  TcpUi stream(h.io, server->TcpPort());
  ASSERT_TRUE(PumpUntil([&] { return server->IsStreamAttached(); }));
  EXPECT_EQ(stream.Read(), L"QEV_CLIENT_ATTACH;");
  UdpUi udpUi(h.io);
  Say(udpUi, "QEV_CLIENT_TAKEOVER;");
  EXPECT_EQ(stream.Read(), L"QEV_CLIENT_DETACH;");
  EXPECT_EQ(udpUi.Take(), Lines{L"QEV_CLIENT_ATTACH;"});
  // The stream's end no longer detaches anybody.
  stream.Close();
  Pump();
  server->SendClientStatus(L"still");
  ASSERT_TRUE(server->IsAttached());
  EXPECT_EQ(udpUi.Take(), Lines{L"QEV_CLIENT_STATUS;still;"});
}

// Stands in for the web subsystem's server: it takes the outbox over at
// birth, as the real one does, and tells when it goes.
struct WebStandIn : UiWebServer {
  WebStandIn(_uihandler& ui, Lines& outbox, bool& gone) : gone(gone) {
    ui.SetWebOutbox([&outbox](std::wstring line) { outbox.push_back(std::move(line)); });
  }
  ~WebStandIn() override { gone = true; }
  bool& gone;
};

TEST_F(Listener, WebUiLinesGoToTheOutbox) {
  Lines outbox;
  bool webGone = false;
  std::uint16_t webPort = 0;
  customize = [&](UiServerServices& s) {
    s.createWebServer = [&](_uihandler& ui, std::uint16_t port) {
      webPort = port;
      return std::make_unique<WebStandIn>(ui, outbox, webGone);
    };
  };
  Start();
  EXPECT_EQ(webPort, 34522);
  UdpUi ui(h.io);
  AttachUdp(ui);
  server->AttachWeb();
  EXPECT_EQ(ui.Take(), Lines{L"QEV_CLIENT_DETACH;"});
  EXPECT_TRUE(server->IsWebAttached());
  server->SendClientStatus(L"\u20ac");
  server->Send(std::string("QEV_CLIENT_X;\xe9;"));
  EXPECT_EQ(outbox, (Lines{L"QEV_CLIENT_STATUS;\u20ac;", L"QEV_CLIENT_X;\u00e9;"}));
  EXPECT_EQ(ui.Take(), Lines{});
  // The web UI's commands run through the same table.
  server->ProcessCommand({L"QEV_CLIENT_ADD_CONTACT", L"bob"});
  EXPECT_EQ(h.orbital.lines, Lines{L"QEV_ADD_CONTACT;bob;"});
  server->Detach();
  EXPECT_FALSE(server->IsAttached());
  server.reset();
  EXPECT_TRUE(webGone);
}

TEST_F(Listener, SendFormsAndChatText) {
  Start();
  UdpUi ui(h.io);
  AttachUdp(ui);
  server->SendFormat(std::wstring(L"QEV_CLIENT_A;%1%;%2%;"), L"x", 5);
  server->SendFormat(std::string("QEV_CLIENT_B;%1%;"), "y");
  server->SendUserSubVector(L"Arena/Sub", 1, 2, true, 3, L"t");
  server->SendUserSubVector(L"Arena/Sub", 1, 2, false, 3, L"t");
  // UTF-8 bytes held one per character are shown decoded; wide text as it is.
  server->SendChat(L"bob", WidenBytes("gr\xc3\xbc\xc3\x9f"));
  h.engine.currentArena = L"Arena/Sub";
  server->SendChat(L"bob", L"\u20ac \u00e9");
  EXPECT_EQ(ui.Take(), (Lines{L"QEV_CLIENT_A;x;5;", L"QEV_CLIENT_B;y;",
                              L"QEV_CLIENT_USER_SUB_VECTOR;Arena/Sub;1;2;1;3;t;",
                              L"QEV_CLIENT_USER_SUB_VECTOR;Arena/Sub;1;2;0;3;t;",
                              L"QEV_CLIENT_CHAT;General Chat;bob;gr\u00fc\u00df;",
                              L"QEV_CLIENT_CHAT;Arena/Sub;bob;\u20ac \u00e9;"}));
}

TEST_F(Listener, PortInUseNamesTheStep) {
  Start();
  UiServerOptions options;
  options.bindAddress = "127.0.0.1";
  options.udpPort = server->UdpPort();
  options.tcpPort = 0;
  try {
    _uihandler second(h.io, h.engine, config, {}, options);
    FAIL() << "a second server bound the same port";
  } catch (const boost::system::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("bind"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qev
