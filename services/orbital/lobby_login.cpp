// Login and what an engine reports about itself: the challenge a new
// connection gets, the check of its answer, what a user hears on logging in
// (roles, waiting messages and friend requests), and the engine's status,
// statistics and consoles kept in the store. On the server's one I/O thread.

#include "common/log.h"
#include "common/login_hash.h"
#include "common/orbital_lines.h"
#include "services/orbital/lobby.h"
#include "services/orbital/lobby_shared.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qev::orbital {

namespace L = orbital_lines;
using namespace lobby_shared;

namespace {

// Throws std::runtime_error when OpenSSL cannot supply the bytes. n is passed to OpenSSL as an
// int.
std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return out;
}

// Each byte becomes two lower-case hex digits, high nibble first: bytes 0x0A and 0xFF give "0aff".
std::string HexOf(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Accepts exactly 12 hex digits in either case, with no separators.
bool IsMac(const std::string& s) {
  return s.size() == 12 && s.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

constexpr int kMaxConsolesPerUser = 64;

}  // namespace

void Lobby::IssueChallenge(Session& s) {
  // The guard may set a delay for this remote address. The delayed send runs through s.After and
  // captures the session by reference.
  auto delay = guard_.ReserveChallenge(s.RemoteAddress());
  if (delay.count() == 0) {
    SendChallenge(s);
  } else {
    s.After(delay, [this, &s] { SendChallenge(s); });
  }
}

void Lobby::SendChallenge(Session& s) {
  // A fresh 15-byte challenge replaces any earlier one and is sent Base64-encoded.
  s.client.challenge = RandomBytes(15);
  Send(s, Line(L::kChallenge, Base64Encode(s.client.challenge)));
}

void Lobby::OnAuth(Session& s, const Fields& f) {
  // No answer is taken before a challenge has been sent, or after it has been used.
  if (f.size() < 3 || s.client.challenge.empty()) return;
  std::string challenge;
  challenge.swap(s.client.challenge);  // one answer per challenge
  // Names longer than kMaxNameBytes skip the lookup and fail like unknown accounts.
  auto account = f[1].size() <= kMaxNameBytes ? store_.FindAccount(f[1]) : std::nullopt;
  bool good = false;
  if (account) {
    std::string expected = LoginAnswer(account->verifier, challenge);
    // The lengths are compared first because CRYPTO_memcmp takes one length. Its time does not
    // depend on where the bytes differ.
    good = expected.size() == f[2].size() &&
           CRYPTO_memcmp(expected.data(), f[2].data(), expected.size()) == 0;
  }
  // Unknown accounts and wrong answers get the same refusal and are both counted as failures for
  // the address.
  if (!good) {
    guard_.Failed(s.RemoteAddress());
    metrics_.LoginRejected();
    QEV_INFO(Log(), "login refused for '" << f[1] << "' from " << s.Remote());
    Send(s, Line(L::kAuthFailed));
    return;
  }
  guard_.Succeeded(s.RemoteAddress());
  CompleteLogin(s, *account);
}

void Lobby::CompleteLogin(Session& s, const Account& account) {
  std::string key = NameKey(account.name);
  if (Session* previous = Online(key)) previous->Drop(DropReason::Replaced);  // the newest login wins
  // Whatever an earlier session proved is not this one's.
  book_.Deauthenticate(key);
  ClientState& c = s.client;
  c.loggedIn = true;
  c.name = account.name;
  c.key = key;
  c.role = static_cast<int>(account.role);
  // online_ is keyed by the lower-case NameKey, so lookups by any spelling find this session.
  online_[key] = &s;
  auto blocked = store_.Blocked(c.name);
  auto& set = blocks_[&s];
  // Blocks from the store fill this session's set, so Blocks works from the first message on.
  for (const auto& b : blocked) set.insert(NameKey(b));
  // A status the engine reported before logging in is stored now that the name is known.
  if (!c.engineStatus.empty()) store_.RecordReport(c.name, Store::ReportKind::EngineStatus, c.engineStatus);
  QEV_INFO(Log(), "login " << c.name << " from " << s.Remote());

  Send(s, Line(L::kSynced, settings_.serverName));
  auto admins = store_.NamesWithRole(Role::Admin);
  if (!admins.empty()) Send(s, Line(L::kAdminPrivileges, Joined(admins, '/')));
  auto mods = store_.NamesWithRole(Role::Moderator);
  if (!mods.empty()) Send(s, Line(L::kModeratorPrivileges, "", Joined(mods, '/')));
  // 20 random bytes are sent as 40 hex digits.
  Send(s, Line(L::kUserData, c.name, HexOf(RandomBytes(20))));

  // Waiting messages are taken from the store and sent in the order returned. Anything not a Pm is
  // sent as an invitation.
  for (const auto& m : store_.TakeMessages(c.name)) {
    if (m.kind == MessageKind::Pm) {
      Send(s, Line(L::kOrbPm, m.sender, m.text));
    } else {
      Send(s, Line(L::kOrbInvite, m.sender, m.arena, m.text));
    }
  }
  auto pending = store_.FriendRequestsTo(c.name, Store::RequestState::Pending);
  if (!pending.empty()) Send(s, ListLine(L::kPendingFriendReqList, pending));
}

void Lobby::OnEngineStatus(Session& s, const Fields& f) {
  std::string text;
  // Fields after the first are joined again with ';'. The fields "X", "a" and "b" give "a;b",
  // which is cut to kMaxTextBytes.
  for (std::size_t i = 1; i < f.size(); ++i) text += (i > 1 ? ";" : "") + f[i];
  store_.RecordReport(s.client.name, Store::ReportKind::EngineStatus, Cut(text, kMaxTextBytes));
}

void Lobby::OnStats(Session& s, const Fields& f) {
  std::string text;
  for (std::size_t i = 1; i < f.size(); ++i) text += (i > 1 ? ";" : "") + f[i];
  store_.RecordReport(s.client.name, Store::ReportKind::Stats, Cut(text, kMaxTextBytes));
}

void Lobby::OnLocalConsole(Session& s, const Fields& f) {
  if (f.size() < 2 || !IsMac(f[1])) return;
  std::string mac = f[1];
  // Stored in upper case, so aabbccddeeff and AABBCCDDEEFF are recorded as the same console.
  std::transform(mac.begin(), mac.end(), mac.begin(), ::toupper);
  store_.RecordConsole(s.client.name, mac, kMaxConsolesPerUser);
}

}  // namespace qev::orbital
