#include "services/orbital/registrar.h"

#include "common/fields.h"
#include "common/orbital_lines.h"
#include "common/text.h"
#include "services/orbital/program.h"
#include "services/orbital/relay.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <algorithm>

namespace qev::orbital {

namespace asio = boost::asio;
using asio::ip::udp;
namespace L = orbital_lines;

std::string NameKey(const std::string& name) { return boost::algorithm::to_lower_copy(name); }

bool EndpointBook::Register(const std::string& key, const udp::endpoint& endpoint, Clock::time_point now,
                            std::optional<udp::endpoint> source, bool authenticated) {
  const udp::endpoint from = source.value_or(endpoint);
  // A plain registration proves nothing: it may not undo what a session
  // proved, whatever name it gives.
  if (!authenticated && (Authenticated(key) || AuthenticatedOtherAt(endpoint, key) || AuthenticatedSource(from, key)))
    return false;
  if (!byKey_.count(key) && byKey_.size() >= maxEntries_ && !ReplacesAnother(endpoint, key)) {
    // (A new name from a known endpoint replaces that endpoint's entry.)
    Prune(now);
    if (byKey_.size() >= maxEntries_ && !ReplacesAnother(endpoint, key)) return false;
  }
  auto it = byKey_.find(key);
  if (it != byKey_.end()) {
    ForgetEndpoint(it->second.endpoint, key);
    ForgetSource(it->second.source, key);
  }
  // An endpoint belongs to one name: a later registration from the same
  // endpoint under another name replaces the earlier one, unless that one
  // is authenticated. An authenticated newcomer then shares the endpoint
  // (two homes behind one carrier-grade NAT registering the same port).
  while (ReplacesAnother(endpoint, key)) {
    auto [first, last] = byEndpoint_.equal_range(endpoint);
    Forget(std::find_if(first, last, [&](const auto& e) { return e.second != key && !Authenticated(e.second); })
               ->second);
  }
  // A socket that registers a second name relays for the newer one; the
  // older keeps its entry.
  byKey_[key] = Entry{endpoint, from, now, authenticated};
  byEndpoint_.emplace(endpoint, key);
  bySource_[from] = key;
  return true;
}

void EndpointBook::Deauthenticate(const std::string& key) {
  auto it = byKey_.find(key);
  if (it != byKey_.end()) it->second.authenticated = false;
}

bool EndpointBook::Authenticated(const std::string& key) const {
  auto it = byKey_.find(key);
  return it != byKey_.end() && it->second.authenticated;
}

bool EndpointBook::AuthenticatedOtherAt(const udp::endpoint& endpoint, const std::string& key) const {
  auto [first, last] = byEndpoint_.equal_range(endpoint);
  return std::any_of(first, last, [&](const auto& e) { return e.second != key && Authenticated(e.second); });
}

bool EndpointBook::AuthenticatedSource(const udp::endpoint& source, const std::string& key) const {
  auto it = bySource_.find(source);
  return it != bySource_.end() && it->second != key && Authenticated(it->second);
}

bool EndpointBook::ReplacesAnother(const udp::endpoint& endpoint, const std::string& key) const {
  auto [first, last] = byEndpoint_.equal_range(endpoint);
  return std::any_of(first, last, [&](const auto& e) { return e.second != key && !Authenticated(e.second); });
}

void EndpointBook::Forget(std::string key) {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return;
  ForgetEndpoint(it->second.endpoint, key);
  ForgetSource(it->second.source, key);
  byKey_.erase(it);
}

void EndpointBook::ForgetEndpoint(const udp::endpoint& endpoint, const std::string& key) {
  auto [first, last] = byEndpoint_.equal_range(endpoint);
  for (auto it = first; it != last; ++it) {
    if (it->second == key) {
      byEndpoint_.erase(it);
      return;
    }
  }
}

void EndpointBook::ForgetSource(const udp::endpoint& source, const std::string& key) {
  auto it = bySource_.find(source);
  if (it != bySource_.end() && it->second == key) bySource_.erase(it);
}

void EndpointBook::Refresh(const udp::endpoint& from, Clock::time_point now) {
  // Keepalives come from the registering socket, the source; an entry that
  // gave another port is still found by its endpoint.
  std::string key = KeyAtSource(from);
  if (key.empty()) {
    auto it = byEndpoint_.find(from);
    if (it == byEndpoint_.end()) return;
    key = it->second;
  }
  byKey_[key].seen = now;
}

std::optional<udp::endpoint> EndpointBook::Find(const std::string& key) const {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return std::nullopt;
  return it->second.endpoint;
}

std::optional<udp::endpoint> EndpointBook::SourceOf(const std::string& key) const {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return std::nullopt;
  return it->second.source;
}

std::string EndpointBook::KeyAtSource(const udp::endpoint& source) const {
  auto it = bySource_.find(source);
  return it == bySource_.end() ? std::string() : it->second;
}

void EndpointBook::Prune(Clock::time_point now) {
  for (auto it = byKey_.begin(); it != byKey_.end();) {
    if (now - it->second.seen > kForgetAfter) {
      ForgetEndpoint(it->second.endpoint, it->first);
      ForgetSource(it->second.source, it->first);
      it = byKey_.erase(it);
    } else {
      ++it;
    }
  }
}

Registrar::Registrar(asio::io_context& io, const udp::endpoint& listen, EndpointBook& book, Relay* relay,
                     RegistrationAuthority* authority)
    : socket_(io, listen), book_(book), relay_(relay), authority_(authority) {
  Receive();
}

unsigned short Registrar::Port() const {
  boost::system::error_code ec;
  return socket_.local_endpoint(ec).port();
}

void Registrar::Close() {
  boost::system::error_code ec;
  socket_.close(ec);
}

void Registrar::Receive() {
  socket_.async_receive_from(asio::buffer(buffer_), sender_,
                             [this](const boost::system::error_code& ec, std::size_t n) {
                               if (ec == asio::error::operation_aborted || !socket_.is_open()) return;
                               if (!ec) Handle(n);
                               Receive();
                             });
}

void Registrar::Handle(std::size_t n) {
  const std::string_view datagram(buffer_, n);
  if (relay_ && Relay::IsRelayDatagram(datagram)) {
    if (auto out = relay_->Handle(datagram, sender_)) {
      boost::system::error_code ec;
      socket_.send_to(asio::buffer(out->bytes), out->to, 0, ec);
    }
    return;
  }
  auto answer = AnswerDatagram(book_, datagram, sender_, EndpointBook::Clock::now(), authority_, &counters_);
  if (!answer) return;
  boost::system::error_code ec;
  socket_.send_to(asio::buffer(*answer), sender_, 0, ec);
}

std::optional<std::string> AnswerDatagram(EndpointBook& book, std::string_view text, const udp::endpoint& sender,
                                          EndpointBook::Clock::time_point now, RegistrationAuthority* authority,
                                          RegistrationCounters* counters) {
  if (text.substr(0, std::string_view(L::kUdpKeepalive).size()) == L::kUdpKeepalive) {
    book.Refresh(sender, now);
    return std::nullopt;
  }
  auto f = SplitFields(text);
  // "QEV_ORBITAL_REGISTER;user;port;;0;": name, user and port at least.
  if (f.size() < 4 || f[0] != NameOf(L::kRegister)) return std::nullopt;
  // Datagram texts are one byte per character; TCP lines are UTF-8. Keyed
  // the same way, a name like "Zoë" finds its entry from both sides.
  std::string name = WideToUtf8(WidenBytes(f[1]));
  // Only a name some account could have is ever looked up: anything else
  // would only take room (up to 4 KB a name) in a book of 200,000 entries.
  if (!ValidAccountName(name)) return std::nullopt;
  unsigned long port = 0;
  if (!f[2].empty()) {
    if (f[2].size() > 5 || f[2].find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    port = std::stoul(f[2]);
    if (port > 65535) return std::nullopt;
  }
  udp::endpoint given(sender.address(), port != 0 ? static_cast<unsigned short>(port) : sender.port());
  const std::string key = NameKey(name);
  bool authenticated = false;
  if (CarriesRegistrationSignature(text)) {
    const auto signature = ParseRegistrationSignature(text);
    authenticated = signature && authority && authority->VerifyRegistration(key, *signature);
    if (counters) ++(authenticated ? counters->signedAccepted : counters->signedRefused);
  }
  // Answered either way: the engine learns its public address from it.
  book.Register(key, given, now, sender, authenticated);
  return Fmt(L::kRegisterAccepted, sender.address().to_string(), sender.port());
}

}  // namespace qev::orbital
