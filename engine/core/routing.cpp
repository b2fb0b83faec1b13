// Frame routing, this engine's side: what the frame switch (frame_switch.cpp)
// asks of the engine object in both directions. Outgoing, the contacts of
// the current mode receive the frame datagrams and the counters move;
// incoming, a frame that passed the switch's check is taken only from a
// contact of the current mode, and its console is recorded behind that
// contact.
//
// Runs on the I/O thread.

#include "engine/core/engine.h"

#include "common/text.h"
#include "engine/base/loggers.h"

namespace qev {

namespace {

std::wstring EndpointText(const CQevEngine::Endpoint& endpoint) {
  return WidenBytes(endpoint.address().to_string()) + L":" + std::to_wstring(endpoint.port());
}

}  // namespace

void CQevEngine::HandleIncomingP2PFrame(const std::uint8_t* datagram, std::size_t length,
                                        const Endpoint& sender) {
  ioThread.Check("CQevEngine::HandleIncomingP2PFrame");
  frameSwitch.OnRemotePacket(datagram, length, sender);
}

ConsoleFamily CQevEngine::FamilyOf(const std::uint8_t* mac) const {
  return consoleClassOf ? FamilyOfNumber(consoleClassOf(mac)) : ConsoleFamily::kUnknown;
}

bool CQevEngine::IsContactDevice(const std::uint8_t* mac) const {
  return InArena() ? GetArenaContactFromDevice(mac) != nullptr
                   : GetMessengerContactFromDevice(mac) != nullptr;
}

std::size_t CQevEngine::SendToAllContacts(const std::uint8_t* data, std::size_t length) {
  std::size_t sent = 0;
  if (InArena()) {
    for (auto& [name, item] : arenaContacts) {
      item->Send(data, length);
      ++sent;
    }
  } else {
    for (auto& [name, item] : messengerContacts) {
      if (item->online != 1) continue;
      item->Send(data, length);
      ++sent;
    }
  }
  return sent;
}

bool CQevEngine::SendToDeviceOwner(const std::uint8_t* mac, const std::uint8_t* data,
                                   std::size_t length, std::wstring& contactName) {
  if (InArena()) {
    if (auto item = GetArenaContactFromDevice(mac)) {
      item->Send(data, length);
      contactName = item->name;
      return true;
    }
  } else if (auto item = GetMessengerContactFromDevice(mac)) {
    item->Send(data, length);
    contactName = item->name;
    return true;
  }
  return false;
}

void CQevEngine::NoteForwarding(FrameCast cast) {
  lastArenaActivity = Now();
  switch (cast) {
    case FrameCast::kBroadcast:
      ++traffic.forwardedBroadcast;
      break;
    case FrameCast::kMulticast:
      ++traffic.forwardedMulticast;
      break;
    case FrameCast::kDirected:
      ++traffic.forwardedDirected;
      break;
  }
}

void CQevEngine::CountLanBytesOut(std::size_t bytes) {
  traffic.bytesSentToPeers += static_cast<std::uint32_t>(bytes);
}

bool CQevEngine::AdmitRemoteConsole(const Endpoint& sender, const std::uint8_t* src,
                                    FrameCast cast) {
  // Frames are taken only from a contact of the current mode, also once the
  // console is known: otherwise anyone who guesses a console's address could
  // put frames on the user's LAN.
  if (!InArena()) {
    auto contact = GetMessengerContactFromEndpoint(sender);
    if (!contact || contact->online != 1) {
      QEV_DEBUG(log::Engine(), "Frame from a non-contact dropped: " << sender);
      return false;
    }
    if (!GetMessengerContactFromDevice(src) && !AddRemoteDevice(sender, src)) {
      QEV_DEBUG(log::Engine(),
                log::W(Fmt(std::wstring(L"(!thisContact) && (AddRemoteDevice(%1%, %2%)==false)"),
                           EndpointText(sender), FormatMAC(src))));
      return false;
    }
    switch (cast) {
      case FrameCast::kBroadcast:
        ++traffic.injectedBroadcast;
        break;
      case FrameCast::kMulticast:
        ++traffic.injectedMulticast;
        break;
      case FrameCast::kDirected:
        ++traffic.injectedDirected;
        break;
    }
    return true;
  }

  if (!GetArenaContactFromEndpoint(sender)) {
    QEV_DEBUG(log::Engine(), "Frame from a non-member of the arena dropped: " << sender);
    return false;
  }
  ArenaPtr contact = GetArenaContactFromDevice(src);
  if (!contact) contact = AddRemoteArenaDevice(sender, src);
  if (!contact) {
    QEV_DEBUG(log::Engine(), log::W(Fmt(std::wstring(L"!AddRemoteArenaDevice(%1%, %2%)"),
                                        EndpointText(sender), FormatMAC(src))));
    return false;
  }
  // In an arena, multicast counts as broadcast.
  if (cast == FrameCast::kDirected) {
    contact->lastDirectedAt = Now();
    ++traffic.injectedDirected;
  } else {
    contact->lastBroadcastAt = Now();
    ++traffic.injectedBroadcast;
  }
  return true;
}

}  // namespace qev
