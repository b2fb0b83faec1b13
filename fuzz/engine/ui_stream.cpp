// The UI protocol's stream path as the UI server takes it in: the client's
// bytes cut into reads, framed into commands at 0x01, split at TAB and run
// by the real command table in front of an engine object with recording
// fakes. The client is a real TCP connection on loopback, so the replies
// are read as a UI reads them.
//
// Input: byte 0 picks the settings and engine state (see UiRig; 32 also
// starts the stream with a command just short of the size limit), byte 1
// the size of the reads, the rest is what the client sends.
//
// Properties: the replies parse as length-prefixed UI lines
// ("QEV_CLIENT_...;") with nothing left over, and reach the client only
// while it is attached; the connection is closed exactly when an unfinished
// command grows beyond kMaxStreamCommand, and stays open otherwise; every
// orbital line a command sends frames as one line; the backlog keeps its
// limit.

#include "fuzz/engine/ui_rig.h"

#include <boost/asio/ip/tcp.hpp>

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qev::fuzz {
namespace {

using tcp = boost::asio::ip::tcp;

// The stream client's end: what the server wrote, as length-prefixed lines.
class StreamUi {
 public:
  // Connects without blocking, so that a signal cannot cut the connect short.
  StreamUi(boost::asio::io_context& io, std::uint16_t port) : socket_(io) {
    socket_.open(tcp::v4());
    socket_.non_blocking(true);
    boost::system::error_code ec;
    socket_.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec == boost::asio::error::in_progress || ec == boost::asio::error::would_block) {
      pollfd p{socket_.native_handle(), POLLOUT, 0};
      Require(PollThroughSignals(&p, 1, 5000) == 1, "the connection is made");
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size);
      Require(error == 0, "the connection is made");
    } else {
      Require(!ec, "the connection is made");
    }
  }
  // Ends with a reset, so that no connection lingers in TIME_WAIT after
  // millions of inputs.
  ~StreamUi() {
    boost::system::error_code ignored;
    socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

  // Every whole line that has arrived; waits for the rest of a line already
  // begun (the server writes each one whole). With `toEnd`, reads until the
  // server closes the connection; with `wait`, until a line has come.
  std::vector<std::string> Take(bool toEnd = false, bool wait = false) {
    std::vector<std::string> lines;
    for (;;) {
      if (wait && !lines.empty()) wait = false;
      std::array<char, 65536> buffer;
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(boost::asio::buffer(buffer), ec);
      if (!ec) {
        bytes_.append(buffer.data(), n);
      } else if (ec == boost::asio::error::eof) {
        ended_ = true;
      } else if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
        if (bytes_.empty() && !toEnd && !wait) break;
        pollfd p{socket_.native_handle(), POLLIN, 0};
        Require(PollThroughSignals(&p, 1, 5000) == 1, "what the server wrote arrives");
        continue;
      } else {
        Require(false, "the connection ends cleanly");
      }
      while (bytes_.size() >= 2) {
        const std::size_t length = (static_cast<std::uint8_t>(bytes_[0]) << 8) | static_cast<std::uint8_t>(bytes_[1]);
        if (bytes_.size() < 2 + length) break;
        lines.push_back(bytes_.substr(2, length));
        bytes_.erase(0, 2 + length);
      }
      if (ended_) {
        Require(bytes_.empty(), "no line is cut off by the end of the connection");
        break;
      }
    }
    return lines;
  }
  bool Ended() const { return ended_; }

 private:
  tcp::socket socket_;
  std::string bytes_;
  bool ended_ = false;
};

}  // namespace
}  // namespace qev::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qev;
  using namespace qev::fuzz;
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t readSize = std::size_t{data[1]} + 1;
  std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  UiRig rig(mode);
  boost::asio::io_context clientIo;
  StreamUi ui(clientIo, rig.Server().TcpPort());
  for (int i = 0; i < 1000 && !rig.Server().IsStreamAttached(); ++i) {
    rig.Io().restart();
    rig.Io().run_one_for(std::chrono::milliseconds(5));
  }
  Require(rig.Server().IsStreamAttached(), "the stream client is accepted");
  Require(ui.Take() == std::vector<std::string>{"QEV_CLIENT_ATTACH;"}, "the stream client is told it attached");
  rig.TakeEffects();

  bool open = true;
  bool attached = true;  // as the client saw it
  std::size_t unfinished = 0;
  if (mode & 32) {
    unfinished = _uihandler::kMaxStreamCommand - 64;
    rig.Server().HandleStreamBytes(std::string(unfinished, 'x'));
  }
  while (!stream.empty()) {
    const std::string_view read = stream.substr(0, readSize);
    stream.remove_prefix(read.size());
    for (char c : read) {
      if (!open) break;
      if (c == static_cast<char>(_uihandler::kStreamTerminator)) {
        unfinished = 0;
      } else if (++unfinished > _uihandler::kMaxStreamCommand) {
        open = false;
      }
    }
    rig.Server().HandleStreamBytes(read);
    rig.Pump();
    auto takeReplies = [&](bool wait) {
      for (const std::string& line : ui.Take(!open, wait)) {
        Require(line.rfind("QEV_CLIENT_", 0) == 0 && line.back() == ';', "replies are UI lines");
        Require(attached, "lines reach the stream client only while it is attached");
        if (line == "QEV_CLIENT_DETACH;") attached = false;
      }
    };
    takeReplies(false);
    // Loopback hands bytes over before the write returns, unless the system
    // is busy: a detach the server made may still be on its way.
    if (open && attached && !rig.Server().IsStreamAttached()) takeReplies(true);
    Require(ui.Ended() == !open, "the connection closes exactly when a command outgrows the limit");
    Require(rig.Server().IsStreamAttached() == (attached && open), "the server knows whether the client is attached");
    rig.TakeEffects();
    if (!open) break;
  }
  return 0;
}
