// Datagrams on the engine's peer port as the transport takes them in:
// counted, dispatched by their first byte, split into fields, matched
// against contacts, with the peer test kit's recording host around the real
// transport. The transport's socket and the senders are real UDP sockets on
// loopback, so what it answers is read as a peer reads it.
//
// Input: byte 0 picks the session (1 arena mode, 2 a UI attached, 4 host
// managed routing, 8 dynamic cast, 16 pings outstanding, 32 and 64 the arena
// status); then datagrams, each a byte picking the sender (the messenger
// contact "bob", the arena contact "carol", a stranger on loopback, a host
// on the internet), a two-byte length and the bytes.
//
// Properties: every datagram is counted with its size (cut at the buffer's);
// pings are answered once, only to a contact of their kind, in the answer's
// format; UI lines come only from contacts' datagrams and are whole lines
// of their kind, with the number of fields the kind has; the backlog keeps
// its limit; frames reach routing whole, with their sender, and only in
// their mode; orbital answers reach the session with two fields or more;
// router answers start nothing while no search of ours waits, and their
// locations are read as the lines that carry them say.

#include "engine/p2p/p2p.h"
#include "engine/p2p/port_mapping.h"
#include "fuzz/engine/fuzz_check.h"
#include "tests/p2p/fake_host.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qev::fuzz {
namespace {

using udp = boost::asio::ip::udp;

constexpr int kBob = 0, kCarol = 1, kStranger = 2, kOutside = 3;

// The peers on loopback, for the life of the process; drained after every
// datagram.
class Peers {
 public:
  Peers() {
    for (auto& s : sockets_) {
      s.open(udp::v4());
      s.bind(udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
      s.non_blocking(true);
    }
  }
  udp::endpoint Endpoint(int i) const {
    return i == kOutside ? udp::endpoint(boost::asio::ip::make_address_v4("203.0.113.5"), 34523)
                         : sockets_[i].local_endpoint();
  }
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
  std::array<udp::socket, 3> sockets_{udp::socket(io_), udp::socket(io_), udp::socket(io_)};
};

Peers& ThePeers() {
  static Peers peers;
  return peers;
}

// The separators a UI line of each kind has (one after every field).
std::size_t Separators(const std::wstring& line) { return std::count(line.begin(), line.end(), L';'); }
bool WellFormed(const std::wstring& line) {
  static const std::map<std::wstring, std::pair<std::size_t, std::size_t>> kKinds = {
      {L"QEV_CLIENT_PM", {3, 3}},          {L"QEV_CLIENT_PM_BACKLOG", {3, 3}},
      {L"QEV_CLIENT_ARENA_PM", {3, 3}},    {L"QEV_CLIENT_INVITE", {4, 5}},
      {L"QEV_CLIENT_INVITE_BACKLOG", {4, 4}}, {L"QEV_CLIENT_CONTACT_PING", {5, 6}},
      {L"QEV_CLIENT_ARENA_PING", {6, 7}},
  };
  const auto it = kKinds.find(line.substr(0, line.find(L';')));
  if (it == kKinds.end() || line.back() != L';' || line.find(L'\0') != std::wstring::npos) return false;
  const std::size_t n = Separators(line);
  return n >= it->second.first && n <= it->second.second;
}

void CheckRouterAnswer(std::string_view datagram) {
  for (const std::string& location : RouterAnswerLocations(datagram)) {
    Require(datagram.find(location) != std::string_view::npos, "a location is text of the answer");
    const auto loc = ParseRouterLocation(location);
    if (!loc) continue;
    Require(!loc->host.empty() && loc->host.find('/') == std::string::npos, "a location's host");
    Require(!loc->path.empty() && loc->path[0] == '/', "a location's path begins with '/'");
    Require(location.rfind("http://" + loc->host, 0) == 0 && boost::algorithm::ends_with(location, loc->path),
            "host and path are where the location has them");
  }
}

}  // namespace
}  // namespace qev::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qev;
  using namespace qev::fuzz;
  if (size < 1) return 0;
  Peers& peers = ThePeers();
  const std::uint8_t mode = data[0];

  boost::asio::io_context io;
  test::FakeHost host;
  host.arena = (mode & 1) ? L"Xbox/Halo" : L"";
  host.uiAttached = (mode & 2) != 0;
  host.routingMode = (mode & 4) ? 5 : 0;
  host.gcnCast = (mode & 8) ? -1 : 4;
  host.arenaStatus = (mode >> 5) & 3;
  host.messenger[L"bob"].endpoint = peers.Endpoint(kBob);
  host.arenaContacts[L"carol"].endpoint = peers.Endpoint(kCarol);
  _p2p p2p(io, host, "127.0.0.1", 0);

  std::size_t at = 1;
  while (at < size) {
    const int from = data[at++] % 4;
    std::size_t len = at + 1 < size ? (std::size_t{data[at]} << 8 | data[at + 1]) : 0;
    at = std::min(at + 2, size);
    len = std::min(len, size - at);
    const std::string datagram(reinterpret_cast<const char*>(data) + at, len);
    at += len;

    if (mode & 16) {
      host.messenger[L"bob"].pingSentAt = host.now - std::chrono::milliseconds(40);
      host.arenaContacts[L"carol"].pingSentAt = host.now - std::chrono::milliseconds(40);
    }
    host.uiLines.clear();
    host.frames.clear();
    host.hellos.clear();
    const std::size_t before = host.receivedBytes;
    p2p.HandleDatagram(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size(), peers.Endpoint(from));
    // Answers leave once the I/O thread's task ends, as in the engine.
    io.restart();
    io.poll();
    const std::string taken = datagram.substr(0, kMaxPeerDatagram);
    const char kind = taken.empty() ? '\0' : taken[0];

    Require(host.receivedBytes - before == taken.size(), "every datagram is counted with its size");
    const auto toBob = peers.Take(kBob);
    const auto toCarol = peers.Take(kCarol);
    Require(peers.Take(kStranger).empty(), "nothing goes to a stranger");
    const std::string arena(host.arena.begin(), host.arena.end());
    const bool bobPing = from == kBob && kind == '1';
    const bool carolPing = from == kCarol && kind == '3';
    Require(toBob.size() == (bobPing ? 1u : 0u) && (!bobPing || toBob[0] == "2;" + arena + ";;7.4.34;"),
            "a messenger contact's ping is answered once, in the answer's format");
    if (carolPing) {
      const int status = host.arenaStatus == 2 || host.arenaStatus == 3 ? host.arenaStatus : 0;
      Require(toCarol.size() == 1 && toCarol[0] == "4;" + std::to_string(status) + ";1;;7.4.34;",
              "an arena contact's ping is answered once, in the answer's format");
    } else {
      Require(toCarol.empty(), "only pings are answered");
    }

    for (const auto& line : host.uiLines) Require(WellFormed(line), "UI lines are whole lines of their kind");
    Require(host.uiLines.empty() || from == kBob || from == kCarol, "only contacts reach the UIs");
    Require(host.pendingLines.size() <= 16, "the backlog keeps its limit");

    for (const auto& f : host.frames) {
      Require(std::string(f.bytes.begin(), f.bytes.end()) == taken && f.zeroAfter && f.sender == peers.Endpoint(from),
              "a frame reaches routing whole, with its sender");
      Require(std::string_view(host.InArena() ? "RHBqD" : "XGApC").find(kind) != std::string_view::npos,
              "frames only in their mode");
    }
    for (const auto& hello : host.hellos) {
      Require(hello.fields.size() >= 2 && hello.refused == (kind == 'f') && (kind == '0' || kind == 'f'),
              "orbital answers with two fields or more");
    }
    if (taken.rfind("HTTP", 0) == 0) CheckRouterAnswer(taken);
    Require(p2p.Mapping().Pending() == 0 && PortMapping::RememberedLocations() == 0,
            "router answers start nothing while no search waits");
  }
  return 0;
}
