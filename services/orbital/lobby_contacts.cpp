// Contacts and delivery: contact lists, profiles and avatars, the address
// exchange between engines (QEV_DELIVER), private messages and invitations,
// kept in the store for users who are offline. On the server's one I/O
// thread.

#include "common/orbital_lines.h"
#include "services/orbital/lobby.h"
#include "services/orbital/lobby_shared.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace qev::orbital {

namespace L = orbital_lines;
using namespace lobby_shared;

namespace {

constexpr int kMaxWaitingMessages = 100;

}  // namespace

void Lobby::OnGetContacts(Session& s, const Fields& f) {
  Send(s, ListLine(L::kContactList, store_.Contacts(s.client.name)));
}

void Lobby::OnAddContact(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].empty() || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  if (!account || NameKey(account->name) == s.client.key) return;
  store_.AddContact(s.client.name, account->name);
  ForgetContactAnswer(s.client.key, NameKey(account->name));
  Send(s, Line(L::kContactAdded, account->name));
}

void Lobby::OnRemoveContact(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].empty() || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  std::string name = account ? account->name : f[1];
  store_.RemoveContact(s.client.name, name);
  ForgetContactAnswer(s.client.key, NameKey(name));
  Send(s, Line(L::kContactRemoved, name));
}

void Lobby::OnDeliver(Session& s, const Fields& f) {
  // QEV_DELIVER;to;kind;sender;address;port;...
  if (f.size() < 6) return;
  const std::string& kind = f[2];
  // Only the address exchange is relayed: any other kind would let one
  // engine make the server speak for itself to another.
  if (kind != L::kDeliverAddress && kind != L::kDeliverAddressAnswer && kind != L::kDeliverGone) return;
  Session* target = Online(f[1]);
  if (!target || target == &s || Blocks(*target, s.client.key)) return;
  Fields rest(f.begin() + 3, f.end());
  const bool gameChannel = kind == L::kDeliverAddressAnswer && rest[0] == L::kGameChannel;
  if (gameChannel) {
    rest[1] = s.client.name;
  } else {
    auto ep = EndpointOf(s);
    rest[0] = s.client.name;
    rest[1] = ep.address().to_string();
    if (ep.port() != 0) rest[2] = std::to_string(ep.port());
  }
  std::string line = kind;
  for (const auto& r : rest) line += ";" + r;
  if (!gameChannel) SendPeerKey(*target, s);  // the line hands over the sender's endpoint
  Send(*target, line);
  metrics_.DeliveryRelayed();
}

void Lobby::OnPm(Session& s, const Fields& f) {
  if (f.size() < 3 || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  if (!account) return;
  Session* target = Online(account->name);
  if (BlockedBy(account->name, target, s)) return;
  std::string text = Cut(f[2], kMaxTextBytes);
  if (target) {
    Send(*target, Line(L::kOrbPm, s.client.name, text));
  } else {
    store_.QueueMessage(account->name,
                        StoredMessage{MessageKind::Pm, s.client.name, "", text,
                                      static_cast<std::int64_t>(std::time(nullptr))},
                        kMaxWaitingMessages);
  }
}

void Lobby::OnInvite(Session& s, const Fields& f) {
  // QEV_INVITE;to;arena;text (no separator after the text)
  if (f.size() < 3 || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  if (!account) return;
  Session* target = Online(account->name);
  if (BlockedBy(account->name, target, s)) return;
  std::string arena = Cut(f[2], kMaxNameBytes);
  std::string text = f.size() > 3 ? Cut(f[3], kMaxTextBytes) : "";
  auto now = static_cast<std::int64_t>(std::time(nullptr));
  if (target) {
    // The engine passes the third field on as the message (and repeats it
    // when more fields follow): anything placed there instead, or only
    // after it, never reaches the invited user.
    Send(*target, Line(L::kOrbInvite, s.client.name, arena, text));
  } else {
    store_.QueueMessage(account->name, StoredMessage{MessageKind::Invite, s.client.name, arena, text, now},
                        kMaxWaitingMessages);
  }
}

void Lobby::OnGetProfile(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].size() > kMaxNameBytes) return;
  auto account = store_.FindAccount(f[1]);
  if (!account) return;
  Profile p = store_.GetProfile(account->name);
  const auto& v = p.fields;
  Send(s, Line(L::kProfile, account->name, v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
}

// Where this server's web service is reached. A service with a certificate
// speaks only TLS on its port, so the addresses it hands out must say so.
std::string Lobby::WebBase(Session& s) const {
  std::string host = settings_.publicAddress.empty() ? s.LocalAddress().to_string() : settings_.publicAddress;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const char* scheme = settings_.tlsCertFile.empty() ? "http://" : "https://";
  return scheme + host + ":" + std::to_string(settings_.httpPort);
}

void Lobby::OnGetAvatar(Session& s, const Fields& f) {
  if (f.size() < 2 || f[1].size() > kMaxNameBytes || !settings_.httpEnabled) return;
  auto account = store_.FindAccount(f[1]);
  if (!account) return;
  // Pictures are files of the served folder: media/avatars/<name in lower case>.jpg.
  std::string file = NameKey(account->name) + ".jpg";
  std::error_code ec;
  bool own = file.find_first_of("/\\") == std::string::npos &&
             std::filesystem::is_regular_file(settings_.webRoot + "/media/avatars/" + file, ec);
  std::string address = WebBase(s) + "/media/avatars/";
  if (own) {
    for (unsigned char ch : file) {
      if (std::isalnum(ch) || ch == '.' || ch == '-' || ch == '_') {
        address.push_back(static_cast<char>(ch));
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", ch);
        address += buf;
      }
    }
  } else {
    address += "default.jpg";
  }
  Send(s, Line(L::kAvatar, account->name, address));
}

}  // namespace qev::orbital
