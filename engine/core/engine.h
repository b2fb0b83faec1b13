#pragma once
// CQevEngine: the engine's central object. It holds the session with the
// orbital server, the registries of contacts and consoles and the periodic
// maintenance timers, and it owns the peer transport and the capture
// manager. Exactly one exists; the application creates it after loading the
// configuration and every subsystem reaches it through one pointer.
//
// Thread: everything here runs on the one I/O thread (capture threads only
// post to it), so the state is plain public data that the other subsystems
// read and write directly. No locks.
//
// The operations are split by concern over several files of this folder:
// engine.cpp (registries, pings, contact clean-up, lifecycle); frame
// routing, address assignment, the orbital session and persistence add
// their own files and their own blocks below.

#include "engine/core/collaborators.h"
#include "engine/core/contacts.h"
#include "engine/core/frame_switch.h"
#include "engine/core/known_peer_keys.h"
#include "engine/core/mac.h"
#include "engine/core/orbital_server.h"
#include "engine/core/owner_thread.h"
#include "engine/core/periodic_timer.h"
#include "engine/core/session_host.h"
#include "engine/core/session_state.h"
#include "engine/core/time.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace qev {

class SelvoAdapter;
struct DhcpFamilyTemplates;

// Everything the engine is handed at construction. The references must
// outlive the engine.
struct EngineServices {
  boost::asio::io_context& io;
  TimeSource& time;
  UiOutput& ui;
  OrbitalOutput& orbital;
  PeerTransportFactory makePeerTransport;  // empty: datagrams go nowhere
  EngineStartHooks start;
};

// The engine is its frame switch's host: the switch reads the clock, mode,
// consoles and contacts here and counts its traffic here. Its session state
// (session_state.h) is plain data the subsystems read; they change it through
// the operations below.
class CQevEngine : public SessionState, private SwitchHost {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;

  // Sender name of the engine's own chat lines to the UIs.
  static constexpr const wchar_t* kLocalEngineName = L"Local Qev Engine";

  CQevEngine(EngineServices services, EngineSettings settings);
  ~CQevEngine();
  CQevEngine(const CQevEngine&) = delete;
  CQevEngine& operator=(const CQevEngine&) = delete;

  // Once, after construction: first pings, timers, capture, orbital
  // connection, router search, adapters, web UI download.
  void Start();

  // The thread the engine was built on, its I/O thread; entry points from
  // other subsystems check they are called there.
  OwnerThread ioThread;

  // ---- Collaborators ----------------------------------------------------
  boost::asio::io_context& io;
  TimeSource& time;
  UiOutput& ui;
  OrbitalOutput& orbital;
  EngineSettings settings;
  EngineStartHooks startHooks;
  std::unique_ptr<PeerTransport> peerTransport;  // created by the constructor
  std::unique_ptr<CaptureManager> pcapture;      // created by Start

  TimePoint Now() const override { return time.Now(); }
  void SendUiLine(const std::wstring& line) {
    ioThread.Check("CQevEngine::SendUiLine");
    ui.SendUiLine(line);
  }
  void SendOrbitalLine(const std::wstring& line) {
    ioThread.Check("CQevEngine::SendOrbitalLine");
    orbital.SendOrbitalLine(line);
  }

  // ---- Timers -----------------------------------------------------------
  PeriodicTimer messengerPingTimer;  // 1000 ms, RequeryMessengerConnections
  PeriodicTimer contactCleanTimer;   // 15000 ms, CleanMessengerContacts
  PeriodicTimer arenaPingTimer;      // 5000 ms, then by arena size
  PeriodicTimer trafficTimer;        // 1000 ms, MeasureTraffic
  PeriodicTimer keepaliveTimer;      // 120000 ms, onKeepaliveTick
  PeriodicTimer statsTimer;          // 60000 ms, onStatsTick
  PeriodicTimer requeryOrbsTimer;    // 15000 ms, onRequeryOrbsTick; started by the UI login
  // What the last three timers do belongs to the orbital session; it fills
  // these in. An empty one makes its tick do nothing.
  std::function<void()> onKeepaliveTick;
  std::function<void()> onStatsTick;
  std::function<void()> onRequeryOrbsTick;

  // ---- What outlives a session -----------------------------------------
  std::wstring sessionKey;
  OptionalTime lastArenaActivity;
  TimePoint startedAt;

  // ---- Traffic ----------------------------------------------------------
  // Counts of the current second, incremented where the traffic passes;
  // MeasureTraffic copies them to trafficLastSecond and clears them.
  struct TrafficCounts {
    std::uint32_t injectedDirected = 0;    // frames injected from peers
    std::uint32_t injectedBroadcast = 0;   // in arena mode multicast too
    std::uint32_t injectedMulticast = 0;   // messenger mode
    std::uint32_t forwardedDirected = 0;   // frames forwarded from the LAN
    std::uint32_t forwardedBroadcast = 0;
    std::uint32_t forwardedMulticast = 0;
    std::uint32_t bytesSentToPeers = 0;    // from the LAN
    std::uint32_t bytesFromPeers = 0;      // peer datagrams received
    std::uint32_t bytesFromOrbital = 0;    // the statistics line reports it twice
    std::uint32_t chatBytesFromOrbital = 0;  // the part that completed chat lines
    std::uint32_t relayedOut = 0;          // datagrams sent through the server's relay
    std::uint32_t relayedIn = 0;           // datagrams that came through it
  };
  TrafficCounts traffic;
  TrafficCounts trafficLastSecond;
  std::uint32_t injectedBytes = 0;  // since the last statistics line
  void MeasureTraffic();

  // ---- Registries (the session's own are in SessionState) ---------------
  std::set<MacKey> reportedConsoles;  // survives a reset

  // ---- Lookups: an empty pointer when nothing matches -------------------
  MessengerPtr GetMessengerContact(const std::wstring& name) const;
  ArenaPtr GetArenaContact(const std::wstring& name) const;
  MessengerPtr GetMessengerContactFromEndpoint(const Endpoint& endpoint) const;
  ArenaPtr GetArenaContactFromEndpoint(const Endpoint& endpoint) const;
  MessengerPtr GetMessengerContactFromDevice(const std::uint8_t* mac) const;
  ArenaPtr GetArenaContactFromDevice(const std::uint8_t* mac) const;

  // `mac` points at six bytes.
  bool IsLocalDevice(const std::uint8_t* mac) const override;
  bool IsReportedConsole(const std::uint8_t* mac) const;
  bool IsFailedAssignment(const std::uint8_t* mac) const;

  // ---- Contact and device updates ---------------------------------------
  // Returns the item registered under `name` (the earlier one if the name
  // was known already).
  MessengerPtr AddMessengerContact(const std::wstring& name);
  void RemoveMessengerContact(const std::wstring& name);
  // `token`: the path token of the contact's delivery (empty without one).
  void SetOnlineContact(const std::wstring& name, const std::wstring& address, std::uint16_t port,
                        const std::wstring& token = {});
  void SetOfflineContact(const std::wstring& name);
  // Empty when `address` is not a dotted IPv4 address; else the registered item.
  ArenaPtr AddArenaContact(const std::wstring& name, const std::wstring& address, std::uint16_t port);
  void ClearMessengerContacts() { messengerContacts.clear(); }
  void ClearArenaContacts() { arenaContacts.clear(); }
  bool AddRemoteDevice(const Endpoint& sender, const std::uint8_t* mac);
  ArenaPtr AddRemoteArenaDevice(const Endpoint& sender, const std::uint8_t* mac);
  void AddLocalDevice(const std::uint8_t* mac) override;
  void AddLocalConsole(const std::uint8_t* mac);

  // ---- Frame routing (frame_switch.h; this engine's side in routing.cpp) -
  // The console class of a MAC from the console catalogue (the
  // configuration's number); the capture side wires it. Unset, every
  // address is of class 0.
  std::function<int(const std::uint8_t* mac)> consoleClassOf;
  // Both directions of console frames: the capture manager hands it what
  // it captures, HandleIncomingP2PFrame what peers send.
  FrameSwitch frameSwitch;
  // A frame datagram from a peer: checked, its console recorded behind the
  // sending contact, the frame injected on the LAN.
  void HandleIncomingP2PFrame(const std::uint8_t* datagram, std::size_t length,
                              const Endpoint& sender);

  // What the switch asks of the engine.
  TimePoint StartedAt() const override { return startedAt; }
  OptionalTime ArenaEnteredAt() const override { return arenaEnteredAt; }
  bool InArena() const override { return !currentArena.empty(); }
  ConsoleFamily FamilyOf(const std::uint8_t* mac) const override;
  bool IsContactDevice(const std::uint8_t* mac) const override;
  std::size_t SendToAllContacts(const std::uint8_t* data, std::size_t length) override;
  bool SendToDeviceOwner(const std::uint8_t* mac, const std::uint8_t* data, std::size_t length,
                         std::wstring& contactName) override;
  void NoteForwarding(FrameCast cast) override;
  void CountLanBytesOut(std::size_t bytes) override;
  bool AdmitRemoteConsole(const Endpoint& sender, const std::uint8_t* mac, FrameCast cast) override;
  CaptureManager* Capture() override { return pcapture.get(); }

  // ---- The path to each contact (relay_path.cpp) ------------------------
  // Direct first; a contact that sent nothing straight for kDirectGrace
  // after its endpoint became known is reached through the orbital
  // server's relay, when the server says it can; while relayed, a direct
  // ping every kProbeEvery, and the first datagram that comes straight
  // back moves it back. Relayed datagrams are taken as coming from the
  // contact's endpoint, so every rule for contacts applies to them.
  static constexpr Millis kDirectGrace{3000};
  static constexpr Millis kProbeEvery{10000};
  static constexpr std::size_t kPathTokenDigits = 16;
  struct RelayRoute {
    Endpoint server;
    std::string name;  // one byte per character, as the server takes names
  };
  // Where datagrams for `to` go instead, when its contact is relayed.
  std::optional<RelayRoute> RelayRouteTo(const Endpoint& to) const;
  // A datagram from the server's relay ("QEV_RELAYED;name;..."): the
  // endpoint of the contact it came from and the length of the wrapping;
  // nothing when it is not one, or from no contact.
  std::optional<std::pair<Endpoint, std::size_t>> UnwrapRelayed(const std::uint8_t* data, std::size_t n,
                                                                const Endpoint& from);
  // A datagram came straight from `from`.
  void NoteDirect(const Endpoint& from);
  // Once a second: ping contacts still in their grace time, ask the server
  // about those the direct path has not reached, probe the direct path of
  // relayed ones.
  void ChoosePaths();
  // The server's answer about relaying for `name`.
  void RelayAnswer(const std::wstring& name, bool possible);
  // A datagram carrying a path token came from `from`, straight: when the
  // token is one this engine gave a contact, `from` is that contact's
  // endpoint from now on (its router's port for this engine).
  void PathProof(const std::string& token, const Endpoint& from);
  // The home router forwards `port` of its public address to this engine
  // (a port mapping it confirmed): the port to register and announce.
  void PortMapped(std::uint16_t port);
  std::uint16_t mappedPort = 0;  // 0 while no router confirmed a mapping
  // The signed-in server gave this session its registration secret (32
  // bytes): kept, and a signed registration goes to that server at once.
  void UseRegistrationSecret(const std::string& secret);
  // What a path token looks like: kPathTokenDigits small hexadecimal digits.
  static bool IsPathToken(const std::wstring& text);
  // "direct" or "via server" for `/engine status`.
  std::wstring PathText(const PeerLink& contact) const;

  // ---- Sealed links (sealed_links.cpp) ----------------------------------
  // Every datagram to and from a user whose engine announced a key is
  // sealed (peer_seal.h); from such a user plaintext is refused. Users
  // without a key (older engines) are reached in the clear. The keys the
  // server hands out are checked against the ones remembered from earlier
  // sessions (qevPeerKeys.txt in the data folder): a changed key is shown
  // and refused until the user trusts it, so a server that swaps keys is
  // noticed.
  enum class LinkSeal { kPlain = 0, kSealed = 1, kRefused = 2 };
  // `settings.peerKey` is this engine's own pair; unset, it seals nothing.
  // The server gave `user`'s key (hexadecimal).
  void PeerKeyOf(const std::wstring& user, const std::wstring& keyHex);
  // The user trusts the key now given for `user`; false when no changed
  // key waits for it.
  bool TrustPeerKey(const std::wstring& user);
  LinkSeal SealOf(const std::wstring& user) const;
  // For the transport. What to send to `to`: the datagram as it is (kPlain),
  // `out` instead (kSealed), or nothing (kDrop: a refused key, or a hello
  // that is not yet due).
  enum class SealStep { kPlain, kSealed, kDrop };
  SealStep SealFor(const Endpoint& to, const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out);
  // A sealed datagram from `from`, opened in place (peer_seal.h); from an
  // endpoint with no usable key it is dropped. `reply` gets a hello for the
  // sender when one is due.
  PeerSeal::Opened OpenFrom(const Endpoint& from, std::uint8_t* data, std::size_t n, std::size_t& innerLength,
                std::vector<std::uint8_t>& reply);
  // A plaintext datagram of `kind` from `from` that must be refused: its
  // engine has a key, or a refused one.
  bool RefusesPlain(const Endpoint& from, std::uint8_t kind);
  // Everything sealed links did since start: the live links' counts and
  // those of links already gone, with the plaintext and unknown-sender
  // drops.
  SealCounters SealTotals() const;
  // "sealed", "not encrypted" or "key changed" for `/engine status`.
  std::wstring SealText(const std::wstring& user) const;
  KnownPeerKeys knownPeerKeys;

  // ---- Periodic maintenance ---------------------------------------------
  void RequeryMessengerConnections();
  void RequeryArenaConnections();
  void CleanMessengerContacts();
  // Arena ping period for `contacts` arena contacts.
  static std::uint32_t ArenaPingPeriod(std::size_t contacts);

  // The whole SessionState back to its initial values. Timers keep running;
  // reportedConsoles, sessionKey and lastArenaActivity stay.
  void ResetSessionState();
  // The reachability as Diagnostics shows it ("Yes", or the language's
  // "not yet").
  std::wstring ReachabilityText() const;

  // ---- Console address assignment (address_assignment.cpp) --------------
  // Answers a console's DHCP discover or request with its family's template
  // through `adapter`; nothing is remembered.
  void HandleDHCPCall(const std::uint8_t* frame, std::size_t length,
                      DhcpFamilyTemplates& templates, std::uint8_t s,
                      SelvoAdapter& adapter) override;
  // A console used an address other than its own: tell the UIs once and
  // forget it until it is seen again.
  void FailedAssign(const std::uint8_t* mac) override;

  // ---- Orbital session (session.cpp) ------------------------------------
  SessionSettings sessionSettings;
  SessionHost* sessionHost = &defaultSessionHost_;  // the application's, when wired
  // The orbital servers of the configuration, in list order; the
  // application owns them for the life of the process.
  std::vector<OrbitalServer*> orbitalServers;
  int webUIDownloadFailures = 0;

  // Points the three session timers at their operations. The constructor
  // leaves them empty; the application (or a test) calls this once.
  void InstallSessionTimers();
  // A UI's sign-in: keeps the account for the session, then authenticates
  // on the orbital link when it is up, or asks every orbital server for a
  // registration (again every 15 s until one answers).
  void SignIn(const std::wstring& user, const std::wstring& password);
  // Leaves the current chat room for `room`, telling the UIs and the server.
  void EnterChatRoom(const std::wstring& room);
  void QueryAllOrbs();
  void RequeryOrbs();
  // `fields` as the peer transport split the datagram; `refused` for the
  // second kind ('f').
  void HandleOrbHello(const std::vector<std::string>& fields, const Endpoint& sender, bool refused);
  void OrbCommit();
  void CreateOrbLink();
  void SendOrbAuth();
  void SendStatus();
  void GetContacts();
  void EngineKeepalive();
  void EngineSendStats();
  void HandleOrbLoss();
  void StreamLost();
  void QuietOut();
  void UIDownloadComplete();
  // The "QEV_DELIVER;...;6;..." line asking the server to tell `contact`
  // this engine's address ("7;..." for the answer to the contact's).
  void DeliverAddress(const std::wstring& contact, bool answer = false);
  // "QEV_CLIENT_STATUS;%s;" with the language text of `id`.
  void SendClientStatus(const std::string& id);
  // Keeps a UI line for the next state report while no UI is attached (at
  // most kMaxPendingLines).
  void AddPendingLine(const std::wstring& line);
  static constexpr std::size_t kMaxPendingLines = 16;
  // The fixed identifier closing every statistics line.
  static constexpr const char* kStatsIdentifier = "5156452d656e67696e652d73746174732d763121";

  // ---- Persistence (persistence.cpp) ------------------------------------
  // One record: section, key, then one or more value fields.
  using PersistRecord = std::vector<std::wstring>;
  std::vector<PersistRecord> ReadEnginePersist() const;
  void EnginePersist(const std::wstring& section, const std::wstring& key, std::wstring value);
  std::wstring EngineGetPersist(const std::wstring& section, const std::wstring& key) const;
  void SaveMessengerContacts();
  std::string PersistPath() const;

 private:
  // True while logged in to a synchronised orbital server.
  bool Synchronised() const { return loggedIn == 1 && orbName != kUnknownOrbName; }
  void NewEndpoint(PeerLink& contact, const std::wstring& name);
  void SetRelayed(PeerLink& contact, const std::wstring& name, bool relayed);
  // The registration datagram for `to`: the port the home router forwards
  // to this engine, or 0 when only the server can see it. Signed, with the
  // next counter, when `to` is the signed-in server and it gave a secret.
  std::string RegistrationDatagram(const OrbitalServer& to);
  // The chosen server's answer to a later registration: when the public
  // address or port it saw moved (the home router changed its mind), the
  // online contacts learn the new one.
  void RefreshReflected(const std::vector<std::string>& fields);
  // The token `contact` is given in this engine's address deliveries.
  const std::string& PathTokenFor(const std::wstring& contact);
  bool AnyRelayed() const;

  SessionState::SealedPeer* SealedPeerAt(const Endpoint& at);
  const SessionState::SealedPeer* FindSealedPeer(const std::wstring& user) const;
  void LoadKnownPeerKeys();
  void SaveKnownPeerKeys();
  bool knownPeerKeysLoaded_ = false;
  bool knownPeerKeysUnreadable_ = false;
  // Counts of links that ended, and drops no link could own.
  SealCounters sealGone_;

  SessionHost defaultSessionHost_;
  std::mt19937_64 tokenSource_{std::random_device{}()};
};

}  // namespace qev
