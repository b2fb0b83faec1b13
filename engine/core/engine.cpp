// The engine object's registries, pings, contact clean-up and lifecycle.
// Runs on the I/O thread only.

#include "engine/core/engine.h"

#include "common/orbital_lines.h"
#include "common/text.h"
#include "common/ui_lines.h"
#include "engine/base/loggers.h"
#include "engine/core/peer_lines.h"

#include <iterator>
#include <ostream>
#include <sstream>

namespace qev {
namespace {

namespace L = orbital_lines;

// The chat line a debugging engine shows for each console behind a contact.
constexpr const wchar_t* kDebugChat = L"DEBUG: %1% %2%";

// Overloads give each traced argument its text: wide strings go through log::W, a MAC pointer is
// printed as its formatted address, and an endpoint is streamed as address and port. Anything
// else, such as a port number, falls to the template.
void TraceArgument(std::ostream& out, const std::wstring& text) { out << log::W(text); }
void TraceArgument(std::ostream& out, const std::uint8_t* mac) { out << log::W(FormatMAC(mac)); }
void TraceArgument(std::ostream& out, const boost::asio::ip::udp::endpoint& endpoint) { out << endpoint; }
template <class T>
void TraceArgument(std::ostream& out, const T& value) {
  out << value;
}

// "Entering CQevEngine::Method(arguments)" and the matching "Exiting" line
// at TRACE level. The text is built only while logging is on.
class TraceScope {
 public:
  // Builds "Method(arg, arg, ...)" with a fold over the arguments. The separator is empty before
  // the first argument and ", " after it, so three arguments give "Method(n, a, p)" with no
  // trailing comma.
  template <class... A>
  explicit TraceScope(const char* method, const A&... args) {
    // While logging is off, call_ stays empty, so the destructor also logs nothing.
    if (!log::Enabled()) return;
    std::ostringstream text;
    text << method << '(';
    // With no arguments the fold expands to nothing and the separator is never read.
    [[maybe_unused]] const char* separator = "";
    ((text << separator, TraceArgument(text, args), separator = ", "), ...);
    text << ')';
    call_ = text.str();
    QEV_TRACE(log::Engine(), "Entering " << call_);
  }
  // The exit line is written only when the constructor built the call text.
  ~TraceScope() {
    if (!call_.empty()) QEV_TRACE(log::Engine(), "Exiting " << call_);
  }

 private:
  std::string call_;
};

// Dotted IPv4 only; anything else (names, IPv6, stray characters) fails.
bool ParseIPv4(const std::wstring& text, boost::asio::ip::address_v4& out) {
  // The error_code overload reports a bad address through ec instead of throwing. The text is
  // converted to UTF-8 first because the parser takes narrow text.
  boost::system::error_code ec;
  out = boost::asio::ip::make_address_v4(WideToUtf8(text), ec);
  return !ec;
}

// The entry after `last` in key order; the first entry when `last` is
// empty, unknown or the last entry.
template <class Map>
typename Map::const_iterator EntryAfter(const Map& map, const std::wstring& last) {
  // Gives the round-robin order of the ping walks. With keys {a, b, c}, last "b" gives c, while
  // last "c" or an unknown "x" gives a. An empty map returns end(), so callers check for emptiness
  // first.
  if (last.empty()) return map.begin();
  auto it = map.find(last);
  if (it == map.end() || std::next(it) == map.end()) return map.begin();
  return std::next(it);
}

// Linear scan in name order that returns the first match. Every contact whose endpoint is unset
// shares the default endpoint, so looking that one up returns the first such contact.
template <class Map>
typename Map::mapped_type FindByEndpoint(const Map& map, const boost::asio::ip::udp::endpoint& endpoint) {
  for (const auto& [name, item] : map)
    if (item->endpoint == endpoint) return item;
  return nullptr;
}

// Returns the first contact in name order whose device set holds the key. A console recorded
// behind two contacts is found under the one whose name sorts first.
template <class Map>
typename Map::mapped_type FindByDevice(const Map& map, MacKey key) {
  for (const auto& [name, item] : map)
    if (item->devices.count(key)) return item;
  return nullptr;
}

}  // namespace

// Timers get their periods and callbacks here but stay idle until Start. requeryOrbsTimer is not
// started by Start either.
CQevEngine::CQevEngine(EngineServices services, EngineSettings engineSettings)
    : io(services.io),
      time(services.time),
      ui(services.ui),
      orbital(services.orbital),
      settings(std::move(engineSettings)),
      startHooks(std::move(services.start)),
      messengerPingTimer(time, 1000, [this] { RequeryMessengerConnections(); }),
      contactCleanTimer(time, 15000, [this] { CleanMessengerContacts(); }),
      arenaPingTimer(time, 5000, [this] { RequeryArenaConnections(); }),
      trafficTimer(time, 1000, [this] {
        // Each second, the counts roll over first; then the path to each contact is reconsidered.
        MeasureTraffic();
        ChoosePaths();
      }),
      keepaliveTimer(time, 120000, [this] { if (onKeepaliveTick) onKeepaliveTick(); }),
      statsTimer(time, 60000, [this] { if (onStatsTick) onStatsTick(); }),
      requeryOrbsTimer(time, 15000, [this] { if (onRequeryOrbsTick) onRequeryOrbsTick(); }),
      startedAt(time.Now()),
      frameSwitch(*this) {
  TraceScope trace("CQevEngine::CQevEngine");
  // Made in the body because the factory receives the engine itself. Without a factory the pointer
  // stays null, and every contact created later holds a null transport and sends nothing.
  if (services.makePeerTransport) peerTransport = services.makePeerTransport(*this);
}

CQevEngine::~CQevEngine() {
  TraceScope trace("CQevEngine::~CQevEngine");
  // Capture first: its threads feed frames that go out through the peer
  // transport.
  pcapture.reset();
  peerTransport.reset();
  messengerContacts.clear();
  arenaContacts.clear();
}

// Must run on the thread the engine was built on.
void CQevEngine::Start() {
  ioThread.Check("CQevEngine::Start");
  TraceScope trace("CQevEngine::Start");
  // One ping of each kind goes out at once, instead of waiting a full timer period.
  RequeryMessengerConnections();
  RequeryArenaConnections();

  messengerPingTimer.Start();
  contactCleanTimer.Start();
  arenaPingTimer.Start();
  trafficTimer.Start();
  keepaliveTimer.Start();
  statsTimer.Start();

  // Capture is created only after the timers run. The wireless-name timer starts only in PSP mode,
  // and adapters are activated only after the orbital connection and router search have been
  // started.
  if (startHooks.createCapture) pcapture = startHooks.createCapture(*this);
  if (pcapture && settings.pspMode) pcapture->StartWirelessNameTimer();
  if (startHooks.createOrbitalConnection) startHooks.createOrbitalConnection(*this);
  if (peerTransport) peerTransport->StartRouterSearch();
  if (pcapture) pcapture->ActivateAdapters(settings.pspMode);
  if (settings.webUIOutdated && startHooks.downloadWebUI) startHooks.downloadWebUI(*this);
}

// ---- Lookups ---------------------------------------------------------------

CQevEngine::MessengerPtr CQevEngine::GetMessengerContact(const std::wstring& name) const {
  // Returns a further shared pointer to the item, or null when the name is not a key.
  auto it = messengerContacts.find(name);
  return it == messengerContacts.end() ? nullptr : it->second;
}

CQevEngine::ArenaPtr CQevEngine::GetArenaContact(const std::wstring& name) const {
  auto it = arenaContacts.find(name);
  return it == arenaContacts.end() ? nullptr : it->second;
}

CQevEngine::MessengerPtr CQevEngine::GetMessengerContactFromEndpoint(const Endpoint& endpoint) const {
  return FindByEndpoint(messengerContacts, endpoint);
}

CQevEngine::ArenaPtr CQevEngine::GetArenaContactFromEndpoint(const Endpoint& endpoint) const {
  return FindByEndpoint(arenaContacts, endpoint);
}

// `mac` must point at six bytes. A hit is logged at debug level with the contact and the formatted
// address.
CQevEngine::MessengerPtr CQevEngine::GetMessengerContactFromDevice(const std::uint8_t* mac) const {
  auto item = FindByDevice(messengerContacts, MacKeyFromBytes(mac));
  if (item)
    QEV_DEBUG(log::Engine(), log::W(Fmt(L"Found messenger contact: Contact Name=%1%; Console MAC Found=%2%;",
                                        item->name, FormatMAC(mac))));
  return item;
}

CQevEngine::ArenaPtr CQevEngine::GetArenaContactFromDevice(const std::uint8_t* mac) const {
  auto item = FindByDevice(arenaContacts, MacKeyFromBytes(mac));
  if (item)
    QEV_DEBUG(log::Engine(), log::W(Fmt(L"Found arena contact: Contact Name=%1%; Console MAC Found=%2%;",
                                        item->name, FormatMAC(mac))));
  return item;
}

bool CQevEngine::IsLocalDevice(const std::uint8_t* mac) const { return localDevices.count(MacKeyFromBytes(mac)) != 0; }

bool CQevEngine::IsReportedConsole(const std::uint8_t* mac) const {
  return reportedConsoles.count(MacKeyFromBytes(mac)) != 0;
}

bool CQevEngine::IsFailedAssignment(const std::uint8_t* mac) const {
  return failedAssignments.count(MacKeyFromBytes(mac)) != 0;
}

// ---- Contact and device updates --------------------------------------------

CQevEngine::MessengerPtr CQevEngine::AddMessengerContact(const std::wstring& name) {
  TraceScope trace("CQevEngine::AddMessengerContact", name);
  // A name already listed keeps its item (and with it its online state and
  // endpoint); the caller gets that item, the one the engine works with.
  auto [it, inserted] = messengerContacts.try_emplace(name);
  // try_emplace inserts an empty pointer for a new name only, and only then is the item built. A
  // second call with the same name keeps the first item, with its online state, endpoint and
  // devices.
  if (inserted) it->second = std::make_shared<CQevMessengerItem>(name, peerTransport.get());
  // The UI line and the address delivery go out even when the name was already listed.
  SendUiLine(Fmt(ui_lines::kAddContact, name));
  DeliverAddress(name);
  return it->second;
}

void CQevEngine::RemoveMessengerContact(const std::wstring& name) {
  TraceScope trace("CQevEngine::RemoveMessengerContact", name);
  messengerContacts.erase(name);
  SendUiLine(Fmt(ui_lines::kRemoveContact, name));
}

// Names not in the messenger map are ignored. A token that does not have the path-token form
// clears tokenTaken rather than keeping an older one.
void CQevEngine::SetOnlineContact(const std::wstring& name, const std::wstring& address, std::uint16_t port,
                                  const std::wstring& token) {
  TraceScope trace("CQevEngine::SetOnlineContact", name, address, port);
  auto contact = GetMessengerContact(name);
  if (!contact) return;
  contact->tokenTaken = IsPathToken(token) ? NarrowBytes(token) : std::string();
  SendUiLine(Fmt(ui_lines::kContactOnline, name));
  // The fresh lastHeardAt starts the 30 s window that CleanMessengerContacts checks, and clearing
  // both ping times means no ping is outstanding.
  contact->lastHeardAt = Now();
  contact->pingSentAt.reset();
  contact->pingAnsweredAt.reset();
  contact->linkQuality = 0;
  contact->online = 1;
  contact->statusText = L"_unknown_";
  boost::asio::ip::address_v4 parsed;
  // An address that does not parse leaves no stale endpoint behind: pings
  // and frames for this contact then go nowhere until a good address comes.
  contact->endpoint = ParseIPv4(address, parsed) ? Endpoint(parsed, port) : Endpoint();
  // Called even when the address failed to parse and the endpoint is the default one.
  NewEndpoint(*contact, name);
}

// The entry stays in the map with its devices, tokens and lastHeardAt. Only the ping state, online
// flag, link quality and endpoint are cleared.
void CQevEngine::SetOfflineContact(const std::wstring& name) {
  TraceScope trace("CQevEngine::SetOfflineContact", name);
  auto contact = GetMessengerContact(name);
  if (!contact) return;
  SendUiLine(Fmt(ui_lines::kContactOffline, name));
  contact->pingSentAt.reset();
  contact->pingAnsweredAt.reset();
  contact->online = 0;
  contact->linkQuality = 0;
  contact->endpoint = Endpoint();
}

// A bad address returns null before anything is inserted.
CQevEngine::ArenaPtr CQevEngine::AddArenaContact(const std::wstring& name, const std::wstring& address,
                                                 std::uint16_t port) {
  TraceScope trace("CQevEngine::AddArenaContact", name, address, port);
  boost::asio::ip::address_v4 parsed;
  if (!ParseIPv4(address, parsed)) return nullptr;
  auto [it, inserted] = arenaContacts.try_emplace(name);
  // An existing name keeps its item and endpoint. The new address and port are then ignored, and
  // NewEndpoint is not called again.
  if (inserted) {
    it->second = std::make_shared<CQevArenaItem>(name, peerTransport.get());
    it->second->endpoint = Endpoint(parsed, port);
    NewEndpoint(*it->second, name);
  }
  return it->second;
}

// The console is attributed to whichever messenger contact has `sender` as its endpoint. An
// unknown sender returns false and records nothing.
bool CQevEngine::AddRemoteDevice(const Endpoint& sender, const std::uint8_t* mac) {
  TraceScope trace("CQevEngine::AddRemoteDevice", sender, mac);
  auto contact = GetMessengerContactFromEndpoint(sender);
  if (!contact) return false;
  // The set ignores a repeated MAC, but the UI line below is sent on every call.
  contact->devices.insert(MacKeyFromBytes(mac));
  SendUiLine(Fmt(ui_lines::kRemoteDevice, contact->name, FormatMAC(mac)));
  return true;
}

CQevEngine::ArenaPtr CQevEngine::AddRemoteArenaDevice(const Endpoint& sender, const std::uint8_t* mac) {
  TraceScope trace("CQevEngine::AddRemoteArenaDevice", sender, mac);
  auto contact = GetArenaContactFromEndpoint(sender);
  if (!contact) return nullptr;
  contact->devices.insert(MacKeyFromBytes(mac));
  const std::wstring macText = FormatMAC(mac);
  SendUiLine(Fmt(ui_lines::kRemoteArenaDevice, contact->name, macText));
  // In debug mode the UIs also get a chat line from the engine naming the contact and the console.
  if (debugMode) ui.SendChatLine(kLocalEngineName, Fmt(kDebugChat, contact->name, macText));
  return contact;
}

void CQevEngine::AddLocalDevice(const std::uint8_t* mac) {
  ioThread.Check("CQevEngine::AddLocalDevice");
  // Already-known consoles return before any tracing, UI line or report.
  if (IsLocalDevice(mac)) return;
  TraceScope trace("CQevEngine::AddLocalDevice", mac);
  localDevices.insert(MacKeyFromBytes(mac));
  // Called whatever the session state: a console seen before login is marked
  // as reported here, so that after login only the login handler's
  // announcement of localDevices names it (AddLocalConsole sends nothing
  // while not logged in).
  AddLocalConsole(mac);
  const std::wstring macText = FormatMAC(mac);
  SendUiLine(Fmt(ui_lines::kLocalDevice, macText));
  // A console whose address assignment had failed and that shows up again is taken off the failed
  // list. The UIs then get the device line once more, followed by the DHCP success line.
  if (IsFailedAssignment(mac)) {
    failedAssignments.erase(MacKeyFromBytes(mac));
    SendUiLine(Fmt(ui_lines::kLocalDevice, macText));
    SendUiLine(Fmt(ui_lines::kDhcpSuccess, macText));
  }
}

void CQevEngine::AddLocalConsole(const std::uint8_t* mac) {
  if (IsReportedConsole(mac)) return;
  TraceScope trace("CQevEngine::AddLocalConsole", mac);
  // Marked even when nothing is sent: consoles seen before login reach the
  // server through the login handler's announcement of localDevices.
  reportedConsoles.insert(MacKeyFromBytes(mac));
  // Sent only while logged in to a server whose name is known. Otherwise the mark alone stands.
  if (Synchronised()) SendOrbitalLine(Fmt(Wide<L::kLocalConsole>, FormatMAC(mac)));
}

void CQevEngine::DeliverAddress(const std::wstring& contact, bool answer) {
  // One line carries the contact, the delivery or answer kind, this user's name, the address and
  // port the server reflected, and this contact's path token.
  SendOrbitalLine(Fmt(Wide<L::kDeliverWithToken>, contact,
                      answer ? Wide<L::kDeliverAddressAnswer> : Wide<L::kDeliverAddress>, userName,
                      reflectedAddress, reflectedPort, WidenBytes(PathTokenFor(contact))));
}

// ---- Periodic maintenance --------------------------------------------------

void CQevEngine::RequeryMessengerConnections() {
  TraceScope trace("CQevEngine::RequeryMessengerConnections");
  // Each tick pings at most one online contact. The walk starts after the last one pinged, wraps
  // at the end, and stops after one full circle. For example, with a (offline), b and c (online)
  // and last = b, c is pinged. On the next tick a is skipped and b is pinged. If no contact is
  // online, nothing is sent and lastPingedContact keeps its value.
  if (messengerContacts.empty()) return;
  const auto start = EntryAfter(messengerContacts, lastPingedContact);
  auto it = start;
  do {
    CQevMessengerItem& contact = *it->second;
    if (contact.online == 1) {
      lastPingedContact = contact.name;
      contact.pingSentAt = Now();
      // An unset answer time marks the ping as outstanding until the contact replies.
      contact.pingAnsweredAt.reset();
      contact.Send(Fmt(peer_lines::kContactPing, settings.versionString));
      return;
    }
    if (++it == messengerContacts.end()) it = messengerContacts.begin();
  } while (it != start);
}

std::uint32_t CQevEngine::ArenaPingPeriod(std::size_t contacts) {
  // The period shrinks as the arena grows, so a full round stays near 26-40 s. For example, 33
  // contacts at 800 ms take 26.4 s, 50 at 600 ms take 30 s, 100 at 400 ms take 40 s, and 150 at
  // 200 ms take 30 s.
  if (contacts <= 33) return 800;
  if (contacts <= 66) return 600;
  if (contacts <= 100) return 400;
  return 200;
}

void CQevEngine::RequeryArenaConnections() {
  TraceScope trace("CQevEngine::RequeryArenaConnections");
  if (arenaContacts.empty()) return;
  // Arena contacts are pinged in turn whatever their state, one per tick.
  CQevArenaItem& contact = *EntryAfter(arenaContacts, lastPingedArenaContact)->second;
  lastPingedArenaContact = contact.name;
  contact.pingSentAt = Now();
  contact.pingAnsweredAt.reset();
  contact.Send(Fmt(peer_lines::kArenaPing, settings.versionString));
  // Set after each ping, so only the first tick after Start waits the constructor's 5000 ms.
  arenaPingTimer.SetPeriod(ArenaPingPeriod(arenaContacts.size()));
}

void CQevEngine::CleanMessengerContacts() {
  TraceScope trace("CQevEngine::CleanMessengerContacts");
  const TimePoint now = Now();
  // SetOfflineContact keeps the entry, so the walk stays valid.
  for (const auto& [name, contact] : messengerContacts) {
    // A contact is dropped after more than 30 s without coming online or answering a ping. It is
    // then marked offline, and the server is asked to deliver this engine's address to it again. A
    // contact with no lastHeardAt is never timed out here.
    if (contact->online == 1 && contact->lastHeardAt && now - *contact->lastHeardAt > Millis(30000)) {
      const std::wstring contactName = name;
      SetOfflineContact(contactName);
      DeliverAddress(contactName);
    }
  }

  // While in an arena with status below 3 and idle for over 1800 s (30 min), the engine leaves
  // both room and arena. Resetting lastArenaActivity keeps the 15 s ticks from repeating this.
  if (arenaStatus < 3 && lastArenaActivity && !currentArena.empty() &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *lastArenaActivity).count() > 1800) {
    // Empty names leave the room and the arena.
    SendOrbitalLine(Fmt(Wide<L::kChatMode>, L""));
    SendOrbitalLine(Fmt(Wide<L::kVector>, L"", L""));
    lastArenaActivity = now;
  }

  if (loggedIn == 1 && orbEndpoint && peerTransport) {
    // Every 15 s while logged in, a keepalive datagram goes to the orbital server's UDP endpoint.
    const std::string keepalive = L::kUdpKeepalive;
    peerTransport->Send(orbEndpoint->udpEndpoint, keepalive.data(), keepalive.size());
    // While a contact is relayed, the registration goes too: its answer says
    // whether the home router moved this engine to another public port, and
    // the contacts that could not reach the old one may reach the new.
    if (AnyRelayed()) {
      const std::string registration = RegistrationDatagram(*orbEndpoint);
      peerTransport->Send(orbEndpoint->udpEndpoint, registration.data(), registration.size());
    }
  }
}

void CQevEngine::MeasureTraffic() {
  ioThread.Check("CQevEngine::MeasureTraffic");
  // Publishes the finished second's counts and starts the next second from zero.
  trafficLastSecond = traffic;
  traffic = TrafficCounts();
}

// ---- Session reset ---------------------------------------------------------

void CQevEngine::ResetSessionState() {
  ioThread.Check("CQevEngine::ResetSessionState");
  TraceScope trace("CQevEngine::ResetSessionState");
  // Captured before the reset, because SealTotals also counts the live links held in the session
  // state that the next line discards.
  sealGone_ = SealTotals();
  // Assigns only the SessionState base part. Engine members such as reportedConsoles, sessionKey,
  // lastArenaActivity and the timers are left as they are.
  static_cast<SessionState&>(*this) = SessionState();
}

std::wstring CQevEngine::ReachabilityText() const {
  // Only Reachability::Yes gives "Yes"; every other value shows the configured not-yet text.
  return reachability == Reachability::Yes ? L"Yes" : settings.notYetText;
}

}  // namespace qev
