// Sealed links: which users' datagrams are sealed, the keys the server hands
// out checked against the ones remembered (trust on first use), and the
// transport's questions per datagram. I/O thread only.

#include "common/line_format.h"
#include "common/text.h"
#include "common/ui_lines.h"
#include "engine/base/loggers.h"
#include "engine/core/engine.h"
#include "engine/core/peer_key_file.h"
#include "engine/core/peer_lines.h"

#include <utility>

namespace qev {

namespace {

// Names compare without case, as the orbital server compares them; only
// ASCII letters are folded.
std::wstring NameKey(std::wstring name) {
  for (auto& c : name)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return name;
}

void Add(SealCounters& sum, const SealCounters& c) {
  sum.sealed += c.sealed;
  sum.opened += c.opened;
  sum.droppedForged += c.droppedForged;
  sum.droppedReplay += c.droppedReplay;
  sum.droppedStale += c.droppedStale;
  sum.droppedPlain += c.droppedPlain;
}

}  // namespace

void CQevEngine::LoadKnownPeerKeys() {
  if (knownPeerKeysLoaded_) return;
  knownPeerKeysLoaded_ = true;
  std::string problem;
  auto keys = ::qev::LoadKnownPeerKeys(sessionSettings.dataFolder + kKnownPeerKeysFileName, problem);
  if (!keys) {
    // A file that is there but cannot be read is never saved over: it may
    // hold every key this engine met.
    knownPeerKeysUnreadable_ = true;
    QEV_ERROR(log::Engine(), "The remembered peer keys cannot be read: " << problem);
    return;
  }
  knownPeerKeys = std::move(*keys);
}

void CQevEngine::SaveKnownPeerKeys() {
  if (knownPeerKeysUnreadable_) {
    QEV_ERROR(log::Engine(), "The remembered peer keys in " << sessionSettings.dataFolder
                                                            << " cannot be read; new keys are not saved");
    return;
  }
  if (!::qev::SaveKnownPeerKeys(sessionSettings.dataFolder + kKnownPeerKeysFileName, knownPeerKeys))
    QEV_ERROR(log::Engine(), "Unable to save the remembered peer keys in " << sessionSettings.dataFolder);
}

void CQevEngine::PeerKeyOf(const std::wstring& user, const std::wstring& keyHex) {
  ioThread.Check("CQevEngine::PeerKeyOf");
  if (!settings.peerKey || user.empty() || user == userName) return;
  const auto key = PeerKeyFromHex(NarrowBytes(keyHex));
  if (!key) return;
  LoadKnownPeerKeys();
  const std::wstring id = NameKey(user);
  auto [it, added] = sealedPeers.try_emplace(id);
  SealedPeer& peer = it->second;
  if (!added && peer.key == *key) return;  // the same key again
  const LinkSeal before = added ? LinkSeal::kPlain : SealOf(user);
  if (peer.seal) Add(sealGone_, peer.seal->Counters());
  peer.name = user;
  peer.key = *key;
  peer.seal.reset();
  const std::string storedName = WideToUtf8(user);
  switch (knownPeerKeys.Check(storedName, *key)) {
    case KnownPeerKeys::Verdict::kNew:
      knownPeerKeys.Remember(storedName, *key);
      SaveKnownPeerKeys();
      [[fallthrough]];
    case KnownPeerKeys::Verdict::kSame:
      peer.seal = PeerSeal::Create(*settings.peerKey, *key, Now());
      break;
    case KnownPeerKeys::Verdict::kChanged:
      QEV_INFO(log::Engine(), "the key of " << storedName << " changed; refused until trusted");
      sessionHost->TrayNotification(Fmt(std::wstring(L"The key of %1%'s engine changed. Nothing is exchanged "
                                                     L"with it until you type \"/engine trust %1%\" in chat."),
                                        user),
                                    L"Qev");
      break;
  }
  const LinkSeal now = SealOf(user);
  if (now != before || added) SendUiLine(Fmt(std::wstring(ui_lines::kLinkSeal), user, static_cast<int>(now)));
}

bool CQevEngine::TrustPeerKey(const std::wstring& user) {
  ioThread.Check("CQevEngine::TrustPeerKey");
  auto it = sealedPeers.find(NameKey(user));
  if (it == sealedPeers.end() || it->second.seal || !settings.peerKey) return false;
  SealedPeer& peer = it->second;
  knownPeerKeys.Remember(WideToUtf8(peer.name), peer.key);
  SaveKnownPeerKeys();
  peer.seal = PeerSeal::Create(*settings.peerKey, peer.key, Now());
  SendUiLine(Fmt(std::wstring(ui_lines::kLinkSeal), peer.name, static_cast<int>(SealOf(peer.name))));
  return true;
}

const SessionState::SealedPeer* CQevEngine::FindSealedPeer(const std::wstring& user) const {
  auto it = sealedPeers.find(NameKey(user));
  return it == sealedPeers.end() ? nullptr : &it->second;
}

CQevEngine::LinkSeal CQevEngine::SealOf(const std::wstring& user) const {
  const SealedPeer* peer = FindSealedPeer(user);
  if (!peer) return LinkSeal::kPlain;
  return peer->seal ? LinkSeal::kSealed : LinkSeal::kRefused;
}

std::wstring CQevEngine::SealText(const std::wstring& user) const {
  switch (SealOf(user)) {
    case LinkSeal::kSealed:
      return L"sealed";
    case LinkSeal::kRefused:
      return L"key changed";
    case LinkSeal::kPlain:
      break;
  }
  return L"not encrypted";
}

SessionState::SealedPeer* CQevEngine::SealedPeerAt(const Endpoint& at) {
  if (sealedPeers.empty() || at.port() == 0) return nullptr;
  // Both maps name the same users; the messenger map is the one the server
  // keeps in step with the key deliveries of contacts.
  for (const auto& [name, c] : messengerContacts)
    if (c->endpoint == at) {
      auto it = sealedPeers.find(NameKey(name));
      if (it != sealedPeers.end()) return &it->second;
    }
  for (const auto& [name, c] : arenaContacts)
    if (c->endpoint == at) {
      auto it = sealedPeers.find(NameKey(name));
      if (it != sealedPeers.end()) return &it->second;
    }
  return nullptr;
}

CQevEngine::SealStep CQevEngine::SealFor(const Endpoint& to, const std::uint8_t* data, std::size_t n,
                                        std::vector<std::uint8_t>& out) {
  // A path proof is read by an engine that does not yet know where it comes
  // from, so it cannot know which key opens it; it carries only the token.
  if (n > 0 && data[0] == static_cast<std::uint8_t>(peer_lines::kPathProof[0])) return SealStep::kPlain;
  SealedPeer* peer = SealedPeerAt(to);
  if (!peer) return SealStep::kPlain;
  if (!peer->seal) return SealStep::kDrop;
  peer->seal->Seal(data, n, Now(), out);
  return out.empty() ? SealStep::kDrop : SealStep::kSealed;
}

PeerSeal::Opened CQevEngine::OpenFrom(const Endpoint& from, std::uint8_t* data, std::size_t n, std::size_t& innerLength,
                          std::vector<std::uint8_t>& reply) {
  reply.clear();
  SealedPeer* peer = SealedPeerAt(from);
  if (!peer || !peer->seal) {
    // From nobody whose key is known: nothing can open it.
    ++sealGone_.droppedForged;
    return PeerSeal::Opened::kDropped;
  }
  return peer->seal->Open(data, n, Now(), innerLength, reply);
}

bool CQevEngine::RefusesPlain(const Endpoint& from, std::uint8_t kind) {
  if (kind == static_cast<std::uint8_t>(peer_lines::kPathProof[0])) return false;
  if (!SealedPeerAt(from)) return false;
  ++sealGone_.droppedPlain;
  return true;
}

SealCounters CQevEngine::SealTotals() const {
  SealCounters sum = sealGone_;
  for (const auto& [id, peer] : sealedPeers)
    if (peer.seal) Add(sum, peer.seal->Counters());
  return sum;
}

}  // namespace qev
