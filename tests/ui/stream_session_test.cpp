// The stream client's session on a real loopback connection whose buffers
// the test keeps small, so that a client that does not read fills them at
// once: lines that wait arrive later whole and in order, a client that
// stops reading is dropped exactly past the queue's cap and its end is
// reported once, from a completion of its own; the owner's Close is silent.

#include "engine/ui/ui_stream_session.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qev {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr int kSmallBuffer = 4096;

class StreamSession : public ::testing::Test {
 protected:
  // A connection on loopback: the session owns the server's end, the test
  // holds the client's. Both ends buffer little.
  void Connect() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    client.open(tcp::v4());
    client.set_option(asio::socket_base::receive_buffer_size(kSmallBuffer));
    client.connect(acceptor.local_endpoint());
    timeval tv{5, 0};
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    tcp::socket accepted(io);
    acceptor.accept(accepted);
    accepted.set_option(asio::socket_base::send_buffer_size(kSmallBuffer));
    session = std::make_shared<UiStreamSession>(
        std::move(accepted), [this](std::string_view bytes) { received.append(bytes); }, [this] { ++ends; });
    session->Start();
  }

  // Runs the session's completions until `done` holds or a generous while
  // has passed.
  template <class P>
  bool PumpUntil(P done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io.restart();
      io.run_one_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Reads what has arrived without waiting, cut into length-prefixed lines.
  void ReadAvailable() {
    boost::system::error_code ec;
    while (client.available(ec) > 0) {
      std::vector<char> buffer(client.available(ec));
      const std::size_t n = client.read_some(asio::buffer(buffer), ec);
      if (ec) return;
      stream.append(buffer.data(), n);
    }
    while (stream.size() >= 2) {
      const std::size_t length = (static_cast<unsigned char>(stream[0]) << 8) | static_cast<unsigned char>(stream[1]);
      if (stream.size() < 2 + length) break;
      lines.push_back(stream.substr(2, length));
      stream.erase(0, 2 + length);
    }
  }

  // True once the client's end of the connection has ended (end of stream
  // or reset); what was still on its way is read and dropped.
  bool ClientSeesTheEnd() {
    std::vector<char> buffer(65536);
    for (;;) {
      boost::system::error_code ec;
      client.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
      if (ec) return false;  // the receive time-out: still open
    }
  }

  asio::io_context io;
  tcp::socket client{io};
  std::shared_ptr<UiStreamSession> session;
  std::string received;
  int ends = 0;
  std::string stream;               // bytes at the client, not yet a whole line
  std::vector<std::string> lines;  // whole lines at the client
};

TEST_F(StreamSession, LinesThatWaitForTheClientArriveWholeAndInOrder) {
  Connect();
  // About 2.8 MB, below the cap even if the system took none of it; one line
  // too long to frame in the middle is dropped alone.
  const std::size_t lengths[] = {0, 1, 300, UiStreamSession::kMaxLine, 5000};
  std::vector<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    std::string line = std::to_string(i) + std::string(lengths[i % 5], static_cast<char>('a' + i % 26));
    line.resize(lengths[i % 5]);
    session->Send(line);
    sent.push_back(line);
    if (i == 100) session->Send(std::string(UiStreamSession::kMaxLine + 1, 'z'));
  }
  EXPECT_GT(session->QueuedBytes(), 0u) << "the client's small window leaves lines waiting";
  EXPECT_TRUE(session->IsOpen());

  ASSERT_TRUE(PumpUntil([&] {
    ReadAvailable();
    return lines.size() >= sent.size();
  })) << lines.size() << " of " << sent.size() << " lines arrived";
  ReadAvailable();
  ASSERT_EQ(lines.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(lines[i], sent[i]) << "line " << i;
  EXPECT_TRUE(stream.empty()) << "nothing after the last line";
  EXPECT_EQ(session->QueuedBytes(), 0u);
  EXPECT_EQ(ends, 0);
}

TEST_F(StreamSession, AClientThatStopsReadingIsDroppedPastTheCap) {
  Connect();
  const std::string line(UiStreamSession::kMaxLine, 'x');
  bool dropped = false;
  // Far more than the cap and the system's buffers together.
  for (int i = 0; i < 4 * 1024 && !dropped; ++i) {
    const std::size_t before = session->QueuedBytes();
    session->Send(line);
    if (!session->IsOpen()) {
      dropped = true;
      EXPECT_GT(before + 2 + line.size(), UiStreamSession::kMaxQueuedBytes) << "dropped before the cap";
    } else {
      ASSERT_LE(session->QueuedBytes(), UiStreamSession::kMaxQueuedBytes);
    }
  }
  ASSERT_TRUE(dropped);
  EXPECT_EQ(session->QueuedBytes(), 0u) << "the queue goes with the client";
  // The end is told from a completion of its own, not from inside Send.
  EXPECT_EQ(ends, 0);
  ASSERT_TRUE(PumpUntil([&] { return ends > 0; }));
  session->Send("more");
  EXPECT_EQ(session->QueuedBytes(), 0u);
  io.restart();
  io.poll();
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(ClientSeesTheEnd());
}

TEST_F(StreamSession, TheEndIsReportedOnceAndNeverAfterClose) {
  enum class How { kClientCloses, kClientResets, kOwnerCloses };
  struct Case {
    How how;
    int ends;
  };
  const Case cases[] = {{How::kClientCloses, 1}, {How::kClientResets, 1}, {How::kOwnerCloses, 0}};
  for (const Case& c : cases) {
    client = tcp::socket(io);
    ends = 0;
    received.clear();
    Connect();
    asio::write(client, asio::buffer(std::string("abc")));
    ASSERT_TRUE(PumpUntil([&] { return received == "abc"; }));
    if (c.how == How::kOwnerCloses) session->Close();
    if (c.how == How::kClientResets) client.set_option(asio::socket_base::linger(true, 0));
    client.close();
    // Until no operation of the session is pending any more.
    ASSERT_TRUE(PumpUntil([&] { return session.use_count() == 1; }));
    EXPECT_EQ(ends, c.ends) << static_cast<int>(c.how);
    EXPECT_FALSE(session->IsOpen());
  }
}

}  // namespace
}  // namespace qev
