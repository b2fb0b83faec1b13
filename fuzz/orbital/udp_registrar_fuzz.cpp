// qevOrbital's UDP registrar: registration datagrams and "K;" keepalives
// from varied senders into one endpoint book, through AnswerDatagram (what
// the registration port runs per datagram). The book is made small (4
// entries) so that its bound is reached.
//
// The input is a series of records separated by "\n": a selector byte, then
// the datagram. Selector bits 0-2 choose one of eight senders (IPv4, IPv6,
// an IPv4-mapped and a link-local address among them); bit 3 has the
// server's once-a-minute pruning run after the datagram; bits 4-5 at 1
// (not 3, as in the ASCII digits) end the session of the datagram's name
// first (its entry is authenticated no more); bits 6-7 let time pass first
// (none, none, 3 minutes, 11 minutes: entries are forgotten after 10).
//
// Signed registrations are verified as the lobby does, for two sessions:
// "alice" with the secret of 32 bytes "a", "bob" with 32 bytes "b" (the
// seeds carry datagrams signed with them).
//
// Properties:
// - the book never holds more than its bound;
// - a datagram is answered, and changes the book, only when it is a
//   well-formed registration: "QEV_ORBITAL_REGISTER", a name that an account
//   could have (one byte per character, at most 64 bytes once in UTF-8, no
//   control characters, ";", "/" or "\", no blank at either end, not
//   starting with "**") and a port of at most five digits up to 65535,
//   followed by at least one more field; "K;" is never answered and changes
//   no endpoint;
// - the answer is "0;address;port;" with the sender's own address and port;
// - a registration puts its name in the book with the sender's address and
//   the given port (the sender's when 0 or empty), unless the book is full,
//   or it is not verified and an authenticated entry stands in its way (its
//   name's own, or another name's at that endpoint or from that sender);
//   it takes nothing from other names except what plain entries had at the
//   same endpoint, and what a full book forgets when it prunes;
// - an entry is authenticated only through a verified registration of its
//   own name, and stays so (and unchanged) whatever other datagrams come,
//   until its session ends or it is forgotten for silence.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/registration_mac.h"
#include "services/orbital/registrar.h"

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::udp;
using qev::orbital::EndpointBook;
using qev::orbital::RegistrationAuthority;
using namespace std::chrono_literals;

constexpr std::size_t kBound = 4;

void Check(bool ok, const std::string& what, std::string_view datagram) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s for datagram \"%.*s\"\n", what.c_str(),
               static_cast<int>(datagram.size()), datagram.data());
  __builtin_trap();
}

const std::vector<udp::endpoint>& Senders() {
  static const std::vector<udp::endpoint> senders = {
      {make_address("198.51.100.1"), 40000}, {make_address("198.51.100.1"), 40001},
      {make_address("203.0.113.9"), 1},      {make_address("10.0.0.1"), 65535},
      {make_address("2001:db8::1"), 5000},   {make_address("::ffff:192.0.2.1"), 7},
      {make_address("fe80::1%1"), 34525},    {make_address("0.0.0.0"), 0},
  };
  return senders;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// The book's key of a datagram's name: one byte per character, in UTF-8,
// ASCII letters in lower case.
std::string KeyOf(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool AccountName(const std::string& utf8) {
  if (utf8.empty() || utf8.size() > 64 || utf8.front() == ' ' || utf8.back() == ' ') return false;
  if (utf8.compare(0, 2, "**") == 0) return false;
  for (unsigned char c : utf8) {
    if (c < 0x20 || c == 0x7F || c == ';' || c == '/' || c == '\\') return false;
  }
  return true;
}

struct Registration {
  std::string key;
  unsigned short port = 0;
};

std::optional<Registration> WellFormed(std::string_view datagram) {
  auto f = Split(datagram, ';');
  if (f.size() < 4 || f[0] != "QEV_ORBITAL_REGISTER") return std::nullopt;
  Registration r;
  r.key = KeyOf(f[1]);
  if (!AccountName(r.key)) return std::nullopt;
  if (!f[2].empty()) {
    if (f[2].size() > 5 || f[2].find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    unsigned long port = std::stoul(std::string(f[2]));
    if (port > 65535) return std::nullopt;
    r.port = static_cast<unsigned short>(port);
  }
  return r;
}

// The two sessions, checked as the lobby checks them.
class Sessions : public RegistrationAuthority {
 public:
  bool VerifyRegistration(const std::string& key, const qev::RegistrationSignature& signature) override {
    auto it = secrets_.find(key);
    if (it == secrets_.end() || signature.counter <= last_[key]) return false;
    if (!qev::VerifyRegistrationSignature(it->second, signature)) return false;
    last_[key] = signature.counter;
    verified = true;
    return true;
  }
  bool verified = false;  // by the last datagram

 private:
  const std::map<std::string, std::string> secrets_ = {{"alice", std::string(32, 'a')}, {"bob", std::string(32, 'b')}};
  std::map<std::string, std::uint64_t> last_;
};

struct Seen {
  std::optional<udp::endpoint> endpoint, source;
  bool authenticated = false;
  bool operator==(const Seen& o) const {
    return endpoint == o.endpoint && source == o.source && authenticated == o.authenticated;
  }
};
using Snapshot = std::map<std::string, Seen>;

Snapshot Take(const EndpointBook& book, const std::vector<std::string>& keys) {
  Snapshot s;
  for (const auto& k : keys) s[k] = Seen{book.Find(k), book.SourceOf(k), book.Authenticated(k)};
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EndpointBook book(kBound);
  Sessions sessions;
  auto now = EndpointBook::Clock::time_point() + 24h;
  std::vector<std::string> keys;  // every name any datagram mentioned

  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::string_view record : Split(input, '\n')) {
    if (record.empty()) continue;
    unsigned char selector = static_cast<unsigned char>(record[0]);
    std::string_view datagram = record.substr(1);
    const udp::endpoint& sender = Senders()[selector & 7];
    static const EndpointBook::Clock::duration kPass[] = {0min, 0min, 3min, 11min};
    now += kPass[selector >> 6];

    auto f = Split(datagram, ';');
    if (f.size() >= 2 && !f[1].empty()) keys.push_back(KeyOf(f[1]));
    if ((selector & 0x30) == 0x10 && f.size() >= 2) book.Deauthenticate(KeyOf(f[1]));
    const bool keepalive = datagram.substr(0, 2) == "K;";
    const auto registration = keepalive ? std::nullopt : WellFormed(datagram);

    const Snapshot before = Take(book, keys);
    const std::size_t sizeBefore = book.size();
    sessions.verified = false;
    auto answer = qev::orbital::AnswerDatagram(book, datagram, sender, now, &sessions);
    const Snapshot after = Take(book, keys);
    const bool full = sizeBefore == kBound;

    Check(book.size() <= kBound, "the book stays within its bound", datagram);
    Check(!sessions.verified || registration, "only a registration is verified", datagram);
    if (!registration) {
      Check(!answer, "only registrations are answered", datagram);
      Check(book.size() == sizeBefore && after == before, "only registrations change the book", datagram);
    } else {
      Check(answer.has_value(), "a registration is answered", datagram);
      auto a = Split(*answer, ';');
      boost::system::error_code ec;
      Check(a.size() == 4 && a[0] == "0" && a[3].empty() &&
                make_address(std::string(a[1]), ec) == sender.address() && !ec &&
                a[2] == std::to_string(sender.port()),
            "the answer names the sender (" + *answer + ")", datagram);

      udp::endpoint given(sender.address(), registration->port != 0 ? registration->port : sender.port());
      const Seen& was = before.at(registration->key);
      const Seen& mine = after.at(registration->key);
      const Seen asSent{given, sender, sessions.verified};
      if (sessions.verified) {
        Check(mine == asSent || (!mine.endpoint && full), "a verified registration is recorded as sent", datagram);
      } else if (was.authenticated) {
        Check(mine == was, "a plain registration leaves its name's authenticated entry", datagram);
      } else {
        bool blocked = false;  // an authenticated entry of another name there
        for (const auto& [key, other] : before) {
          if (key != registration->key && other.authenticated && (other.endpoint == given || other.source == sender))
            blocked = true;
        }
        Check(mine == asSent || (mine == was && (full || blocked)), "a plain registration is recorded as sent",
              datagram);
      }
      for (const auto& [key, was] : before) {
        if (key == registration->key) continue;
        const Seen& is = after.at(key);
        const bool takenOver = was.endpoint == given && !was.authenticated, pruned = full;
        Check(is.endpoint == was.endpoint || (!is.endpoint && (takenOver || pruned)),
              "other names keep their endpoints (" + key + ")", datagram);
        Check(!is.authenticated || was.authenticated, "no registration proves another name (" + key + ")",
              datagram);
        Check(!was.authenticated || is == was || (!is.endpoint && pruned),
              "authenticated entries of other names stay as they were (" + key + ")", datagram);
      }
    }

    if (selector & 8) {
      std::size_t sizeBeforePrune = book.size();
      book.Prune(now);
      const Snapshot pruned = Take(book, keys);
      Check(book.size() <= sizeBeforePrune, "pruning only removes", datagram);
      for (const auto& [key, is] : pruned)
        Check(!is.endpoint || is == after.at(key), "pruning changes no entry", datagram);
    }
  }
  return 0;
}
