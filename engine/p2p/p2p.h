#pragma once
// _p2p: the engine's one peer UDP socket.
//
// Every datagram the engine exchanges with other engines, with the orbital
// servers' UDP side and with home routers goes through this socket, so that
// the address and port an orbital server observes are the ones peers reach.
// Received datagrams are dispatched by their first byte through a kind table
// filled once by the constructor; sends go out strictly in order, at once
// while the socket takes them and through a queue with one send in flight
// while its buffer is full.
//
// Thread: everything here runs on the engine's I/O thread. Other threads
// post to it instead of calling SendTo.

#include "engine/p2p/p2p_host.h"
#include "engine/p2p/p2ppacket.h"
#include "engine/platform/datagram_batch.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qev {

class PortMapping;

class _p2p {
 public:
  // The UI protocol's datagram port, never taken by a peer port the system
  // chooses.
  static constexpr unsigned short kUiDatagramPort = 34522;

  // Opens and binds the socket and starts receiving. Throws
  // std::runtime_error naming the failed step ("open" or "bind") with the
  // system's message. `bufferBytes`: the socket's receive and send buffers
  // (0 keeps the system's default).
  _p2p(boost::asio::io_context& io, P2pHost& host, const std::string& IPAddress,
       unsigned short Port, std::size_t bufferBytes = 0);
  ~_p2p();
  _p2p(const _p2p&) = delete;
  _p2p& operator=(const _p2p&) = delete;

  // Sends one datagram, or queues it while earlier ones wait; the bytes are
  // copied, so the caller's buffer is free again at once.
  void SendTo(const PeerEndpoint& to, const void* bytes, std::size_t count);
  void SendTo(const PeerEndpoint& to, const std::string& datagram);
  // Never through the relay (SendTo wraps a datagram for a relayed contact
  // and sends it to the orbital server). Both seal what goes to a contact
  // whose engine has a key.
  void SendDirectTo(const PeerEndpoint& to, const void* bytes, std::size_t count);

  // One datagram with its sender, as if it had just arrived on the socket:
  // counted and dispatched by its first byte. Bytes beyond kMaxPeerDatagram
  // are cut, as the socket's buffer cuts them.
  void HandleDatagram(const std::uint8_t* data, std::size_t n, const PeerEndpoint& sender);

  // The port the socket is bound to (the system's choice when 0 was asked).
  std::uint16_t PortInUse() const { return portInUse_; }

  // Router port mapping (port_mapping.cpp): the four discovery searches, sent
  // at once from this socket, bypassing the queue. A send that fails (no
  // route, as in a network without a default route) is logged and the
  // engine goes on.
  void SearchRouters();
  // A datagram beginning with "HTTP": a router's discovery answer.
  void HandleRouterAnswer(const _p2ppacket& packet);

  // Where the discovery searches go. Only tests that run inside their own
  // network namespace, or that stand a router in on loopback, change it.
  void SetDiscoveryTarget(const PeerEndpoint& target) { discoveryTarget_ = target; }
  const PeerEndpoint& DiscoveryTarget() const { return discoveryTarget_; }

  // One datagram at once, bypassing the queue (the router searches only).
  void SendNow(const PeerEndpoint& to, const std::string& datagram,
               boost::system::error_code& ec);
  PortMapping& Mapping();
  // A router confirmed the mapping of the peer port to `port`.
  void NoteMapped(std::uint16_t port) { host_.PortMapped(port); }

  boost::asio::io_context& IoContext() { return io_; }

 private:
  using Handler = void (_p2p::*)(_p2ppacket&);

  struct SendRecord {
    std::vector<std::uint8_t> bytes;
    PeerEndpoint to;
  };

  // Through the relay when `to` is a relayed contact's endpoint, else
  // straight; the bytes are sent as they are.
  void Forward(const PeerEndpoint& to, const std::uint8_t* bytes, std::size_t count);
  void SendRaw(const PeerEndpoint& to, const std::uint8_t* bytes, std::size_t count);

  void StartReceive();
  // Takes what the socket holds, a bounded number of datagrams per pass.
  void OnReadable(const boost::system::error_code& ec);
  // `n` bytes at `data` (with room for a terminating zero) from `sender`.
  void Dispatch(std::uint8_t* data, std::size_t n, const PeerEndpoint& sender);
  // Sends what waits in the outbox; what the socket has no room for goes to
  // the send queue.
  void FlushOutbox();
  void Enqueue(const PeerEndpoint& to, const std::uint8_t* bytes, std::size_t count);
  void StartSend();
  void OnSent(const boost::system::error_code& ec);
  void LogSent(const PeerEndpoint& to, const std::uint8_t* bytes, std::size_t count);

  void OnMessengerFrame(_p2ppacket& p);
  void OnArenaFrame(_p2ppacket& p);
  void OnOrbitalAnswer(_p2ppacket& p);
  void OnContactPing(_p2ppacket& p);
  void OnContactPingAnswer(_p2ppacket& p);
  void OnArenaPing(_p2ppacket& p);
  void OnArenaPingAnswer(_p2ppacket& p);
  void OnDirectMessage(_p2ppacket& p);
  void OnDirectArenaMessage(_p2ppacket& p);
  void OnDirectInvite(_p2ppacket& p);
  void OnRouteRefresh(_p2ppacket& p);
  void OnPathProof(_p2ppacket& p);

  // Keeps a message or invitation for the next UI when none is attached.
  void Backlog(const std::wstring& line);

  boost::asio::io_context& io_;
  P2pHost& host_;
  boost::asio::ip::udp::socket socket_;
  std::uint16_t portInUse_ = 0;
  // One datagram of at most kMaxPeerDatagram bytes and its terminating zero,
  // handed in by HandleDatagram.
  std::array<std::uint8_t, kMaxPeerDatagram + 1> buffer_{};
  // Datagrams as the socket gives them, a batch per call.
  platform::DatagramBatch inbox_;
  // Datagrams to send once the I/O thread's current task ends.
  platform::DatagramBatch outbox_;
  std::deque<SendRecord> sendQueue_;
  bool sending_ = false;
  std::array<Handler, 256> kinds_{};
  // A sealed datagram on its way out, and a hello to answer with; reused.
  std::vector<std::uint8_t> sealed_;
  std::vector<std::uint8_t> reply_;
  PeerEndpoint discoveryTarget_;
  std::unique_ptr<PortMapping> mapping_;
  // Completions that run after the transport is gone see this expired.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// Hex dump of datagram bytes for debug log lines: 16 bytes a line.
std::string HexDump(const std::uint8_t* data, std::size_t n);

}  // namespace qev
