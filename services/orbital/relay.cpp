/*
 * Forwards relay datagrams of the form relay name, ';', recipient, ';', payload to the recipient's
 * socket, prefixed with the sender's name. Handle checks the frame first, then that the sending
 * socket is a registration source, then the lobby's RelayPolicy, and last the sender's rate
 * allowance in Spend. Each failed check bumps one counter, and the datagram is not sent on.
 */
#include "services/orbital/relay.h"

#include "common/line_format.h"
#include "common/orbital_lines.h"
#include "common/text.h"

#include <algorithm>

namespace qev::orbital {

namespace L = orbital_lines;
using boost::asio::ip::udp;

namespace {

constexpr std::string_view kRelayName = NameOf(L::kRelay);
// Buckets of senders quiet this long are dropped, so the map holds only
// those who relay.
constexpr std::chrono::seconds kForgetBucket{60};

}  // namespace

Relay::Relay(EndpointBook& book, RelayPolicy& policy, Limits limits)
    : book_(book), policy_(policy), limits_(limits) {}

bool Relay::IsRelayDatagram(std::string_view d) {
  // At least one byte must follow the name, and it must be ';', so a bare name is not a relay
  // datagram.
  return d.size() > kRelayName.size() && d.substr(0, kRelayName.size()) == kRelayName &&
         d[kRelayName.size()] == ';';
}

std::optional<Relay::Out> Relay::Handle(std::string_view d, const udp::endpoint& from, Clock::time_point now) {
  if (!IsRelayDatagram(d)) return std::nullopt;
  const std::string_view rest = d.substr(kRelayName.size() + 1);
  const std::size_t end = rest.find(';');
  // A missing ';' after the recipient, or an empty recipient, is counted as refused, the same as a
  // lobby refusal.
  if (end == std::string_view::npos || end == 0) {
    ++counters_.droppedRefused;
    return std::nullopt;
  }
  const std::string senderKey = book_.KeyAtSource(from);
  if (senderKey.empty()) {
    ++counters_.droppedUnknownSender;
    return std::nullopt;
  }
  // Datagram texts are one byte per character, as in registrations.
  const std::string recipientKey = NameKey(WideToUtf8(WidenBytes(rest.substr(0, end))));
  std::string senderName;
  udp::endpoint to;
  if (!policy_.MayRelay(senderKey, from, recipientKey, senderName, to)) {
    ++counters_.droppedRefused;
    return std::nullopt;
  }
  const std::string_view payload = rest.substr(end + 1);
  Out out{to, Fmt(std::string(L::kRelayed), NarrowBytes(Utf8ToWideOrBytes(senderName)))};
  out.bytes.append(payload.data(), payload.size());
  // The cap is charged on the bytes sent on, header included, and only after the lobby agreed, so
  // refused datagrams spend nothing.
  if (!Spend(senderKey, out.bytes.size(), now)) {
    ++counters_.droppedRate;
    return std::nullopt;
  }
  ++counters_.relayed;
  counters_.relayedBytes += out.bytes.size();
  return out;
}

bool Relay::Spend(const std::string& senderKey, std::size_t bytes, Clock::time_point now) {
  // Past 1024 senders, buckets idle longer than kForgetBucket are swept. A swept sender comes back
  // with a full bucket, which a minute's refill would have given it anyway.
  if (buckets_.size() > 1024) {
    for (auto it = buckets_.begin(); it != buckets_.end();)
      it = now - it->second.at > kForgetBucket ? buckets_.erase(it) : std::next(it);
  }
  auto [it, added] = buckets_.try_emplace(senderKey, Bucket{limits_.datagramsPerSecond, limits_.bitsPerSecond, now});
  Bucket& b = it->second;
  if (!added) {
    const double seconds = std::chrono::duration<double>(now - b.at).count();
    if (seconds > 0) {
      // Refill is proportional to the time elapsed, capped at one second's worth. With 8,000,000
      // bits per second, an empty bucket 0.25 s later holds 2,000,000 bits, enough for 250
      // datagrams of 1000 bytes.
      b.datagrams = std::min(limits_.datagramsPerSecond, b.datagrams + seconds * limits_.datagramsPerSecond);
      b.bits = std::min(limits_.bitsPerSecond, b.bits + seconds * limits_.bitsPerSecond);
      b.at = now;
    }
  }
  const double bits = static_cast<double>(bytes) * 8;
  if (b.datagrams < 1 || b.bits < bits) return false;
  b.datagrams -= 1;
  b.bits -= bits;
  return true;
}

}  // namespace qev::orbital
