// The real qevEngine, with a static configuration service and a real
// qevOrbital, inside a network namespace made by the test; a UI made of
// plain sockets in the same namespace visits it over datagrams and over the
// stream: discover, attach, state report, login through to the orbital
// server's welcome, chat, detach. With qevUIClose on (the default) the
// detach ends the engine through its ordinary exit path. A stream client
// that stops reading is dropped while the engine goes on answering others.

#include "tests/rig/engine_alone.h"
#include "tests/ui/ui_fixture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <vector>


namespace qev {
namespace {

using std::chrono::seconds;
using test::InNamespace;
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
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    rig_ = std::make_unique<rig::EngineAlone>(
        rig::EngineAloneSetup{"qevue", QEV_ENGINE_PATH, QEV_ORBITAL_PATH, QEV_SOURCE_DIR});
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

// A stream client that attaches, reads the attach line and then never reads
// again, while it keeps asking the engine's chat console for long answers.
// The engine's I/O thread must go on: a UDP UI keeps being answered, and once
// the answers waiting for the stream client outgrow the engine's queue, the
// client is dropped and the engine is free for another UI.
class NeverReadingStream : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    rig_ = std::make_unique<rig::EngineAlone>(
        rig::EngineAloneSetup{"qevus", QEV_ENGINE_PATH, QEV_ORBITAL_PATH, QEV_SOURCE_DIR});
    ASSERT_TRUE(rig_->Ok()) << rig_->Error();
  }
  void TearDown() override {
    udp_.reset();
    stream_.reset();
    rig_.reset();
  }

  // Sends what the engine takes of `pending` within a generous while, up to
  // `budget` bytes; false once the connection has failed (the engine dropped
  // it).
  bool Flood(std::string& pending, const std::string& command, std::size_t budget) {
    std::size_t sent = 0;
    while (sent < budget) {
      if (pending.empty()) pending = command;
      boost::system::error_code ec;
      const std::size_t n = stream_->send(boost::asio::buffer(pending), 0, ec);
      if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
        // The engine reads no more just now; its answers to datagrams tell
        // whether it still runs.
        pollfd p{stream_->native_handle(), POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return true;
        continue;
      }
      if (ec) return false;
      pending.erase(0, n);
      sent += n;
    }
    return true;
  }

  std::unique_ptr<rig::EngineAlone> rig_;
  boost::asio::io_context io_;
  std::unique_ptr<UdpUi> udp_;
  std::unique_ptr<boost::asio::ip::tcp::socket> stream_;
  boost::asio::ip::udp::endpoint engineUdp_{boost::asio::ip::make_address_v4("127.0.0.1"), 34522};
};

TEST_F(NeverReadingStream, IsDroppedWhileDatagramsKeepBeingAnswered) {
  {
    InNamespace inside(rig_->Ns().Name());
    ASSERT_TRUE(inside.Ok());
    udp_ = std::make_unique<UdpUi>(io_);
    stream_ = std::make_unique<boost::asio::ip::tcp::socket>(io_);
    stream_->connect({boost::asio::ip::make_address_v4("127.0.0.1"), 34528});
  }
  stream_->non_blocking(true);
  std::string attach;
  std::vector<char> buffer(65536);
  while (attach.size() < 2 + 18 && testing::WaitReadable(stream_->native_handle())) {
    boost::system::error_code ec;
    attach.append(buffer.data(), stream_->read_some(boost::asio::buffer(buffer.data(), 2 + 18 - attach.size()), ec));
    if (ec) break;
  }
  ASSERT_EQ(attach.substr(2), "QEV_CLIENT_ATTACH;");

  // Each asks for an answer of about 1.2 KB ("Unknown command ..." with the
  // text and the list of commands).
  const std::string command = "QEV_CLIENT_CHAT\t/engine " + std::string(1000, 'x') + "\x01";
  std::string pending;
  bool dropped = false;
  int rounds = 0;
  // About 1 MB of commands a round; the answers fill the system's buffers
  // and the engine's queue within a few dozen.
  for (; rounds < 400 && !dropped; ++rounds) {
    const bool open = Flood(pending, command, 1024 * 1024);
    udp_->Send("QEV_CLIENT_ATTACH;", engineUdp_);
    std::wstring answer;
    for (int i = 0; i < 6 && answer.empty(); ++i) answer = udp_->Receive();
    ASSERT_FALSE(answer.empty()) << "the engine stopped answering datagrams in round " << rounds << "\n"
                                 << rig_->EngineOutput();
    if (answer == L"QEV_CLIENT_ATTACH;") {
      dropped = true;
    } else {
      ASSERT_EQ(answer, L"QEV_CLIENT_ENGINE_IN_USE;") << "round " << rounds;
      ASSERT_TRUE(open) << "the connection failed while the stream client still held the engine";
    }
  }
  ASSERT_TRUE(dropped) << "still attached after " << rounds << " rounds";

  // The client finds its connection ended: what reached it, then the end.
  boost::system::error_code ec;
  while (!ec && testing::WaitReadable(stream_->native_handle())) stream_->read_some(boost::asio::buffer(buffer), ec);
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset)
      << (ec ? ec.message() : "the connection is still open");
}

INSTANTIATE_TEST_SUITE_P(Transports, EngineVisit, ::testing::Values(Transport::kUdp, Transport::kTcp),
                         [](const auto& info) { return info.param == Transport::kUdp ? "Udp" : "Tcp"; });

}  // namespace
}  // namespace qev
