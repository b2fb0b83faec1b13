/*
 * FakeHost implements P2pHost for transport tests without an engine. Contacts live in two maps
 * keyed by name, and the clock is a public field that moves only when a test sets it. Each UI
 * line, received frame and hello is appended to a vector for later checks. Lookups by sender scan
 * a map and take the first contact in name order with that endpoint. The Store methods use `at`,
 * so storing for a name not in the map throws std::out_of_range.
 */
#pragma once
// A recording stand-in for the engine around the peer transport: contacts
// in plain maps, a clock the test sets, every UI line and handler call kept.

#include "engine/p2p/p2p_host.h"


#include <map>
#include <set>
#include <string>
#include <vector>

namespace qev::test {

struct FakeMessenger {
  PeerEndpoint endpoint;
  // "_unknown_" lets a test tell whether a ping answer ever set the status.
  std::wstring statusText = L"_unknown_";
  std::int32_t linkQuality = 0;
  OptionalTime lastHeardAt, pingSentAt, pingAnsweredAt;
};

struct FakeArena {
  PeerEndpoint endpoint;
  std::int32_t roundTrip = 0, remoteStatus = 0, remoteDetail = 0, pingClass = 0;
  std::wstring remoteText;
  OptionalTime lastSeenAt, lastDirectedAt, pingSentAt, pingAnsweredAt;
};

struct FrameCall {
  std::vector<std::uint8_t> bytes;
  bool zeroAfter = false;
  PeerEndpoint sender;
};

struct HelloCall {
  std::vector<std::string> fields;
  PeerEndpoint sender;
  bool refused = false;
};

class FakeHost : public P2pHost {
 public:
  // The clock starts at a fixed point 24 × 20455 hours after the epoch.
  TimePoint now = TimePoint(std::chrono::hours(24 * 20455));
  std::wstring arena;
  std::int32_t arenaStatus = 1, arenaStatusDetail = 1, routingMode = 0, gcnCast = 4;
  std::wstring version = L"7.4.34";
  bool reachable = false;
  std::size_t receivedBytes = 0;
  std::size_t receptions = 0;  // datagrams taken in
  std::uint16_t portInUse = 0;
  bool uiAttached = true;
  std::vector<std::wstring> uiLines;
  std::set<std::wstring> pendingLines;
  std::map<std::wstring, FakeMessenger> messenger;
  std::map<std::wstring, FakeArena> arenaContacts;
  std::vector<FrameCall> frames;
  std::vector<HelloCall> hellos;

  TimePoint Now() const override { return now; }
  std::wstring CurrentArena() const override { return arena; }
  // Any non-empty arena name counts as being in an arena.
  bool InArena() const override { return !arena.empty(); }
  std::int32_t ArenaStatus() const override { return arenaStatus; }
  std::int32_t ArenaStatusDetail() const override { return arenaStatusDetail; }
  std::int32_t RoutingMode() const override { return routingMode; }
  std::int32_t GcnCast() const override { return gcnCast; }
  std::wstring EngineVersion() const override { return version; }
  void SetReachable() override { reachable = true; }
  void CountReceivedBytes(std::size_t n) override {
    receivedBytes += n;
    ++receptions;
  }
  void SetPortInUse(std::uint16_t port) override { portInUse = port; }

  // The name, current status text and send time of the first contact at `sender` are copied out.
  bool FindMessengerPing(const PeerEndpoint& sender, MessengerPingState& out) override {
    for (auto& [name, c] : messenger) {
      if (c.endpoint == sender) {
        out = {name, c.statusText, c.pingSentAt};
        return true;
      }
    }
    return false;
  }
  // Status text and link quality change only when the result carries them. Both ping times are
  // cleared either way.
  void StoreMessengerPing(const std::wstring& name, const MessengerPingResult& r) override {
    auto& c = messenger.at(name);
    c.lastHeardAt = r.heardAt;
    if (r.statusText) c.statusText = *r.statusText;
    if (r.linkQuality) c.linkQuality = *r.linkQuality;
    c.pingSentAt.reset();
    c.pingAnsweredAt.reset();
  }
  bool FindArenaPing(const PeerEndpoint& sender, ArenaPingState& out) override {
    for (auto& [name, c] : arenaContacts) {
      if (c.endpoint == sender) {
        out.name = name;
        out.pingSentAt = c.pingSentAt;
        out.roundTrip = c.roundTrip;
        return true;
      }
    }
    return false;
  }
  // Status, detail and text are always overwritten. Round trip and ping class change only when
  // present. Both ping times are then cleared.
  void StoreArenaPing(const std::wstring& name, const ArenaPingResult& r) override {
    auto& c = arenaContacts.at(name);
    c.lastSeenAt = r.seenAt;
    c.remoteStatus = r.remoteStatus;
    c.remoteDetail = r.remoteDetail;
    c.remoteText = r.remoteText;
    if (r.roundTrip) c.roundTrip = *r.roundTrip;
    if (r.pingClass) c.pingClass = *r.pingClass;
    c.pingSentAt.reset();
    c.pingAnsweredAt.reset();
  }
  bool IsMessengerContactAt(const PeerEndpoint& sender) const override {
    for (auto& [name, c] : messenger)
      if (c.endpoint == sender) return true;
    return false;
  }
  bool IsArenaContactAt(const PeerEndpoint& sender) const override {
    for (auto& [name, c] : arenaContacts)
      if (c.endpoint == sender) return true;
    return false;
  }
  // A contact matches only when both its name and its endpoint match.
  bool IsMessengerContactNamedAt(const std::wstring& name, const PeerEndpoint& sender) const override {
    auto it = messenger.find(name);
    return it != messenger.end() && it->second.endpoint == sender;
  }
  bool IsArenaContactNamedAt(const std::wstring& name, const PeerEndpoint& sender) const override {
    auto it = arenaContacts.find(name);
    return it != arenaContacts.end() && it->second.endpoint == sender;
  }
  void SetArenaDirectedAt(const std::wstring& name, TimePoint at) override {
    arenaContacts.at(name).lastDirectedAt = at;
  }
  // `pendingLines` is a set, so adding the same line twice counts once.
  std::size_t PendingLineCount() const override { return pendingLines.size(); }
  void AddPendingLine(const std::wstring& line) override { pendingLines.insert(line); }
  bool UiAttached() const override { return uiAttached; }
  void SendToUis(const std::wstring& line) override { uiLines.push_back(line); }
  void HandleIncomingP2PFrame(const std::uint8_t* data, std::size_t length,
                              const PeerEndpoint& sender) override {
    // The byte just past `length` is read to record whether it is zero, so callers must pass at
    // least length + 1 readable bytes.
    frames.push_back({std::vector<std::uint8_t>(data, data + length), data[length] == 0, sender});
  }
  void HandleOrbHello(const std::vector<std::string>& fields, const PeerEndpoint& sender,
                      bool refused) override {
    hellos.push_back({fields, sender, refused});
  }
};

}  // namespace qev::test
