#pragma once
// A user interface made of one plain socket, opened inside a home's network
// namespace and talking the UI protocol to that home's engine the way a UI
// does: datagrams to 127.0.0.1:34522, or the stream on 127.0.0.1:34528
// (which attaches on connect). It keeps every line the engine sent, so a
// test waits for "a line beginning with ..." however the engine interleaves
// its other lines.

#include "tests/support/netns.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qev::e2e {

class UiLink {
 public:
  enum class Over { kUdp, kTcp };

  UiLink(const std::string& netns, Over over) : over_(over) {
    test::InNamespace inside(netns);
    if (!inside.Ok()) return;
    // Close-on-exec: programs the rig starts later must not keep a UI's
    // connection open after the test has closed it.
    fd_ = ::socket(AF_INET, (over == Over::kUdp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in engine = Loopback(over == Over::kUdp ? 34522 : 34528);
    if (over == Over::kUdp) {
      sockaddr_in any = Loopback(0);
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
      engine_ = engine;
    } else {
      ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&engine), sizeof engine) == 0;
    }
  }
  ~UiLink() {
    if (fd_ >= 0) ::close(fd_);
  }
  UiLink(const UiLink&) = delete;
  UiLink& operator=(const UiLink&) = delete;

  bool Ok() const { return ok_; }

  // `line` in the datagram form, e.g. "QEV_CLIENT_LOGIN;alice;alice;". Over
  // the stream the fields are TAB-separated and the command ends in 0x01.
  void Send(const std::string& line) {
    if (over_ == Over::kUdp) {
      ::sendto(fd_, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&engine_), sizeof engine_);
      return;
    }
    std::string framed = line;
    if (!framed.empty() && framed.back() == ';') framed.pop_back();
    for (char& c : framed)
      if (c == ';') c = '\t';
    framed.push_back('\x01');
    ::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL);
  }

  // The first line kept since the last Forget that begins with `prefix`,
  // waiting for more lines until `timeout` passes.
  std::optional<std::string> WaitFor(const std::string& prefix,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t checked = 0;
    for (;;) {
      for (; checked < lines_.size(); ++checked)
        if (lines_[checked].compare(0, prefix.size(), prefix) == 0) return lines_[checked];
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                             std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(left)) return std::nullopt;
    }
  }
  bool Saw(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return WaitFor(prefix, timeout).has_value();
  }

  // Lines kept so far stop counting: later waits see only newer lines.
  void Forget() { lines_.clear(); }

  // Everything kept, one line each, for failure messages.
  std::string Transcript() const {
    std::string out;
    for (const auto& l : lines_) out += "  " + l + "\n";
    return out;
  }

 private:
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  // Reads what arrives within `timeout`; false once the time is up or the
  // stream has ended.
  bool ReadSome(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[70000];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return over_ == Over::kUdp;
    if (over_ == Over::kUdp) {
      lines_.emplace_back(buffer, static_cast<std::size_t>(n));
      return true;
    }
    // Stream lines: a 16-bit big-endian length, then the line.
    stream_.append(buffer, static_cast<std::size_t>(n));
    while (stream_.size() >= 2) {
      const std::size_t length = (static_cast<unsigned char>(stream_[0]) << 8) | static_cast<unsigned char>(stream_[1]);
      if (stream_.size() < 2 + length) break;
      lines_.push_back(stream_.substr(2, length));
      stream_.erase(0, 2 + length);
    }
    return true;
  }

  Over over_;
  int fd_ = -1;
  bool ok_ = false;
  sockaddr_in engine_{};
  std::string stream_;
  std::vector<std::string> lines_;
};

}  // namespace qev::e2e
