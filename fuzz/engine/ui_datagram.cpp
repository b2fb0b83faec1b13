// UI protocol datagrams as the UI server takes them in: one command per
// datagram from one of a few senders, handled by the real command table in
// front of an engine object with recording fakes. The senders are real UDP
// sockets on loopback, so the replies are read as a UI reads them.
//
// Input: byte 0 picks the settings and engine state (see UiRig); then one
// datagram per line ('\n'), whose first byte picks its sender: three UIs on
// loopback (two on 127.0.0.1, one on 127.0.0.2) or, while remote access is
// off, a host outside this computer.
//
// Properties: every reply is a UI line ("QEV_CLIENT_...;"); replies go only
// to the UI attached before the datagram or to its sender, and the server's
// attachment agrees with the ATTACH and DETACH lines the UIs saw; a datagram
// from outside this computer changes nothing while remote access is off;
// every orbital line a command sends frames as one line; the backlog keeps
// its limit.

#include "fuzz/engine/ui_rig.h"

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qev::fuzz {
namespace {

using udp = boost::asio::ip::udp;

// The loopback UIs, for the life of the process; drained after every input.
class Uis {
 public:
  static constexpr int kCount = 3;
  Uis() {
    const char* addresses[kCount] = {"127.0.0.1", "127.0.0.1", "127.0.0.2"};
    for (int i = 0; i < kCount; ++i) {
      sockets_[i].open(udp::v4());
      sockets_[i].bind(udp::endpoint(boost::asio::ip::make_address_v4(addresses[i]), 0));
      sockets_[i].non_blocking(true);
    }
  }
  udp::endpoint Endpoint(int i) const { return sockets_[i].local_endpoint(); }
  // Loopback hands a datagram over before its send returns, unless the
  // system is busy: then a reply may come a moment later.
  bool WaitForMore() {
    std::array<pollfd, kCount> p{};
    for (int i = 0; i < kCount; ++i) p[i] = {sockets_[i].native_handle(), POLLIN, 0};
    return PollThroughSignals(p.data(), p.size(), 2000) > 0;
  }
  // Every datagram waiting at UI `i`.
  std::vector<std::string> Take(int i) {
    std::vector<std::string> out;
    std::array<char, 65536> buffer;
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = sockets_[i].receive(boost::asio::buffer(buffer), 0, ec);
      if (ec) break;
      out.emplace_back(buffer.data(), n);
    }
    return out;
  }

 private:
  boost::asio::io_context io_;
  std::array<udp::socket, kCount> sockets_{udp::socket(io_), udp::socket(io_), udp::socket(io_)};
};

Uis& TheUis() {
  static Uis uis;
  return uis;
}

const udp::endpoint kOutside(boost::asio::ip::make_address_v4("192.0.2.7"), 34522);

}  // namespace
}  // namespace qev::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qev;
  using namespace qev::fuzz;
  if (size < 1) return 0;
  Uis& uis = TheUis();
  for (int i = 0; i < Uis::kCount; ++i) uis.Take(i);
  const std::uint8_t mode = data[0];
  const bool acceptRemote = (mode & 16) != 0;
  UiRig rig(mode);
  rig.TakeEffects();

  std::optional<int> attached;  // the UI that holds the engine, as the UIs saw it
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view record = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (record.empty()) continue;
    int from = static_cast<std::uint8_t>(record[0]) % (Uis::kCount + 1);
    if (from == Uis::kCount && acceptRemote) from = 0;  // nothing may go outside this computer
    const std::string_view datagram = record.substr(1, _uihandler::kMaxDatagram);

    const bool wasAttached = rig.Server().IsAttached();
    rig.Server().HandleDatagram(datagram, from < Uis::kCount ? uis.Endpoint(from) : kOutside);
    rig.Pump();

    std::optional<int> attachedNow = attached;
    bool anyReply = false;
    auto takeReplies = [&] {
      for (int i = 0; i < Uis::kCount; ++i) {
        for (const std::string& line : uis.Take(i)) {
          anyReply = true;
          Require(line.rfind("QEV_CLIENT_", 0) == 0 && line.back() == ';', "replies are UI lines");
          Require(i == from || attached == i, "replies go to the attached UI or the asker");
          if (line == "QEV_CLIENT_ATTACH;") attachedNow = i;
          if (line == "QEV_CLIENT_DETACH;" && attachedNow == i) attachedNow.reset();
        }
      }
    };
    takeReplies();
    while (rig.Server().IsAttached() != attachedNow.has_value() && uis.WaitForMore()) takeReplies();
    const std::size_t effects = rig.TakeEffects();
    if (from == Uis::kCount) {
      Require(!anyReply && effects == 0 && rig.Server().IsAttached() == wasAttached,
              "a datagram from outside changes nothing while remote access is off");
    }
    attached = attachedNow;
    Require(rig.Server().IsAttached() == attached.has_value(), "the UIs know who holds the engine");
  }
  return 0;
}
