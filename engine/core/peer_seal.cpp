// The sealed link with one remote engine: key exchange, epochs, the replay
// window, and sealing and opening datagrams in the caller's buffers.
// I/O thread only; nothing here does I/O, logs or allocates per datagram.
//
// Any datagram's key can be derived from its own header (the directional key
// and the two epochs it names), so every datagram is verified before anything
// else is believed about it: a datagram whose tag fails is counted and
// dropped with no answer, whatever its header says. Only then do the epochs
// decide: a retired sender epoch is a replay, an own epoch that is neither
// current nor in its grace time is stale (answered with a hello so that the
// peer learns where we are), and the rest meets the replay window of its pair
// of epochs.
//
// A sender epoch is believed outright once a datagram of it names one of our
// live epochs: those are random and fresh, so only a live peer can know them.
// A hello to epoch zero proves no such thing (it could be one recorded long
// ago), so while the peer's epoch is proven a hello from another epoch is
// only answered, with our epoch; when the peer really restarted, its next
// datagram names our epoch and moves us over. A replayed hello therefore
// never takes the link away from a live peer.

#include "engine/core/peer_seal.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qev {

namespace {

using Epoch = std::array<std::uint8_t, 8>;
using Key = std::array<std::uint8_t, 32>;

constexpr Epoch kNoEpoch{};
// Mixed into every datagram key, so that the directional keys could serve
// another purpose one day without any key repeating across the two.
constexpr char kKeyLabel[] = "qev sealed peer datagram v1";
// Sender epochs of this peer that were replaced, kept to refuse their
// datagrams as replays. A peer that restarts this often within two of our
// epochs is not one to worry about.
constexpr std::size_t kRetiredKept = 16;

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool IsZero(const Epoch& e) { return e == kNoEpoch; }

Epoch NewEpoch(const Epoch& avoid) {
  Epoch e;
  do randombytes_buf(e.data(), e.size());
  while (IsZero(e) || e == avoid);
  return e;
}

Key DatagramKey(const Key& directional, const Epoch& sender, const Epoch& receiver) {
  std::uint8_t in[sizeof kKeyLabel - 1 + 16];
  std::memcpy(in, kKeyLabel, sizeof kKeyLabel - 1);
  std::memcpy(in + sizeof kKeyLabel - 1, sender.data(), 8);
  std::memcpy(in + sizeof kKeyLabel - 1 + 8, receiver.data(), 8);
  Key out;
  crypto_generichash(out.data(), out.size(), in, sizeof in, directional.data(), directional.size());
  return out;
}

void PutCounter(std::uint8_t* at, std::uint64_t counter) {
  for (int i = 7; i >= 0; --i) {
    at[i] = static_cast<std::uint8_t>(counter);
    counter >>= 8;
  }
}

std::uint64_t GetCounter(const std::uint8_t* at) {
  std::uint64_t counter = 0;
  for (int i = 0; i < 8; ++i) counter = counter << 8 | at[i];
  return counter;
}

std::array<std::uint8_t, 12> Nonce(std::uint64_t counter) {
  std::array<std::uint8_t, 12> nonce{};
  PutCounter(nonce.data() + 4, counter);
  return nonce;
}

// Counters seen of one pair of epochs: a bitmap over the newest counters, in
// 64-bit blocks used as a ring so that moving ahead clears whole words.
class ReplayWindow {
 public:
  // Counters this far behind the newest are still told apart; one block of
  // the ring is the one being cleared for the next counters.
  static constexpr std::uint64_t kWords = 16;
  static constexpr std::uint64_t kSpan = (kWords - 1) * 64;

  bool Fresh(std::uint64_t c) const {
    if (!any_ || c > newest_) return true;
    if (newest_ - c >= kSpan) return false;
    return !(bits_[(c / 64) % kWords] >> (c % 64) & 1);
  }
  // Only for a counter Fresh said yes to.
  void Mark(std::uint64_t c) {
    if (!any_ || c > newest_) {
      const std::uint64_t from = any_ ? newest_ / 64 + 1 : 0;
      const std::uint64_t to = c / 64;
      if (!any_ || to - from + 1 >= kWords) {
        bits_.fill(0);
      } else {
        for (std::uint64_t b = from; b <= to; ++b) bits_[b % kWords] = 0;
      }
      newest_ = c;
      any_ = true;
    }
    bits_[(c / 64) % kWords] |= std::uint64_t{1} << (c % 64);
  }

 private:
  bool any_ = false;
  std::uint64_t newest_ = 0;
  std::array<std::uint64_t, kWords> bits_{};
};

// The key and the window of one pair of epochs datagrams arrive under.
struct ReceiveSlot {
  bool valid = false;
  Epoch sender{};
  Epoch receiver{};
  Key key{};
  ReplayWindow window;
};

struct Header {
  Epoch sender;
  Epoch receiver;
  std::uint64_t counter;
};

}  // namespace

struct PeerSeal::State {
  PeerPublicKey theirs{};
  Key rx{}, tx{};  // directional: theirs to us, us to them

  // Our epochs. The previous one is accepted until previousUntil; after that
  // datagrams naming it are stale, as are those naming any older one.
  Epoch current{};
  TimePoint currentSince{};
  std::uint64_t nextCounter = 0;
  bool hasPrevious = false;
  Epoch previous{};
  TimePoint previousUntil{};

  // The peer's epoch as we know it, and whether a datagram of it named one
  // of our live epochs.
  bool peerKnown = false;
  bool peerProven = false;
  Epoch peer{};
  std::array<Epoch, kRetiredKept> retired{};
  std::size_t retiredNext = 0;

  Key sendKey{};        // (current, peer)
  ReceiveSlot slots[2];  // [0]: (peer, current), [1]: (peer, previous)

  bool helloSent = false;
  TimePoint lastHello{};

  SealCounters counters;

  ~State() {
    sodium_memzero(rx.data(), rx.size());
    sodium_memzero(tx.data(), tx.size());
    sodium_memzero(sendKey.data(), sendKey.size());
    for (ReceiveSlot& slot : slots) sodium_memzero(slot.key.data(), slot.key.size());
  }

  void Rekey(TimePoint now) {
    hasPrevious = true;
    previous = current;
    previousUntil = now + PeerSeal::kPreviousEpochGrace;
    current = NewEpoch(previous);
    currentSince = now;
    nextCounter = 0;
    slots[1] = slots[0];
    slots[0].valid = false;
    if (peerKnown) sendKey = DatagramKey(tx, current, peer);
  }

  void RekeyWhenDue(TimePoint now) {
    // A clock set back starts the epoch's life again rather than stretching it.
    if (now < currentSince) currentSince = now;
    if (hasPrevious && previousUntil - now > PeerSeal::kPreviousEpochGrace)
      previousUntil = now + PeerSeal::kPreviousEpochGrace;
    if (now - currentSince >= PeerSeal::kEpochLife) Rekey(now);
  }

  bool PreviousLive(TimePoint now) const { return hasPrevious && now < previousUntil; }

  bool Retired(const Epoch& e) const {
    return std::find(retired.begin(), retired.end(), e) != retired.end();
  }

  void AdoptPeer(const Epoch& e, bool proven) {
    // An epoch that proved itself live replaces the one before for good: a
    // datagram of that one arriving late must not take the link back. A
    // hello to epoch zero proves nothing, so what it replaces (never
    // proven, so no datagram of it was taken) may still prove itself later.
    if (peerKnown && proven) {
      retired[retiredNext] = peer;
      retiredNext = (retiredNext + 1) % kRetiredKept;
    }
    peerKnown = true;
    peerProven = proven;
    peer = e;
    sendKey = DatagramKey(tx, current, peer);
    slots[0].valid = slots[1].valid = false;
  }

  bool HelloDue(TimePoint now) const {
    // A clock set back never silences hellos.
    return !helloSent || now - lastHello >= PeerSeal::kHelloEvery || now < lastHello;
  }

  // Seals `n` bytes to `receiver` into `out`. The counter runs over the whole
  // of our epoch, whichever receiver epoch a datagram names, so no nonce is
  // ever used twice under one key.
  void Write(const Epoch& receiver, const Key& key, const std::uint8_t* inner, std::size_t n,
             std::vector<std::uint8_t>& out) {
    out.resize(kSealOverhead + n);
    std::uint8_t* d = out.data();
    d[0] = static_cast<std::uint8_t>(kSealedKind);
    std::memcpy(d + 1, current.data(), 8);
    std::memcpy(d + 9, receiver.data(), 8);
    const std::uint64_t counter = nextCounter++;
    PutCounter(d + 17, counter);
    const auto nonce = Nonce(counter);
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(d + kSealHeaderBytes, d + kSealHeaderBytes + n, nullptr,
                                                       inner, n, d, kSealHeaderBytes, nullptr, nonce.data(),
                                                       key.data());
  }

  void WriteHello(const Epoch& receiver, TimePoint now, std::vector<std::uint8_t>& out) {
    const Key key = peerKnown && receiver == peer ? sendKey : DatagramKey(tx, current, receiver);
    Write(receiver, key, nullptr, 0, out);
    helloSent = true;
    lastHello = now;
  }

  void AnswerWithHello(const Epoch& receiver, TimePoint now, std::vector<std::uint8_t>& reply) {
    if (HelloDue(now)) WriteHello(receiver, now, reply);
  }
};

PeerKeyPair PeerKeyPair::Generate() {
  // Without a random source there is no key worth having.
  if (!SodiumReady()) std::abort();
  PeerKeyPair pair;
  crypto_kx_keypair(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

PeerKeyPair PeerKeyPair::FromSecret(const std::array<std::uint8_t, 32>& secretKey) {
  if (!SodiumReady()) std::abort();
  PeerKeyPair pair;
  pair.secretKey = secretKey;
  crypto_scalarmult_base(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

std::string PeerKeyToHex(const PeerPublicKey& key) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (std::uint8_t b : key) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

std::optional<PeerPublicKey> PeerKeyFromHex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  PeerPublicKey key;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

std::unique_ptr<PeerSeal> PeerSeal::Create(const PeerKeyPair& mine, const PeerPublicKey& theirs, TimePoint now) {
  if (!SodiumReady()) return nullptr;
  const int order = std::memcmp(mine.publicKey.data(), theirs.data(), theirs.size());
  if (order == 0) return nullptr;
  auto state = std::make_unique<State>();
  state->theirs = theirs;
  const int refused =
      order < 0 ? crypto_kx_client_session_keys(state->rx.data(), state->tx.data(), mine.publicKey.data(),
                                                mine.secretKey.data(), theirs.data())
                : crypto_kx_server_session_keys(state->rx.data(), state->tx.data(), mine.publicKey.data(),
                                                mine.secretKey.data(), theirs.data());
  if (refused != 0) return nullptr;
  state->current = NewEpoch(kNoEpoch);
  state->currentSince = now;
  return std::unique_ptr<PeerSeal>(new PeerSeal(std::move(state)));
}

PeerSeal::PeerSeal(std::unique_ptr<State> state) : state_(std::move(state)) {}
PeerSeal::~PeerSeal() = default;

const PeerPublicKey& PeerSeal::TheirKey() const { return state_->theirs; }

SealCounters& PeerSeal::Counters() { return state_->counters; }

void PeerSeal::Seal(const std::uint8_t* inner, std::size_t n, TimePoint now, std::vector<std::uint8_t>& out) {
  State& s = *state_;
  out.clear();
  // The counter never wraps: an epoch that used them all is replaced.
  if (s.nextCounter == UINT64_MAX) s.Rekey(now);
  s.RekeyWhenDue(now);
  if (!s.peerKnown) {
    if (s.HelloDue(now)) s.WriteHello(kNoEpoch, now, out);
    return;
  }
  s.Write(s.peer, s.sendKey, inner, n, out);
  ++s.counters.sealed;
}

PeerSeal::Opened PeerSeal::Open(std::uint8_t* data, std::size_t n, TimePoint now, std::size_t& innerLength,
                                std::vector<std::uint8_t>& reply) {
  State& s = *state_;
  reply.clear();
  innerLength = 0;
  if (s.nextCounter == UINT64_MAX) s.Rekey(now);
  s.RekeyWhenDue(now);
  if (n < kSealOverhead || data[0] != static_cast<std::uint8_t>(kSealedKind)) {
    ++s.counters.droppedForged;
    return Opened::kDropped;
  }
  Header h;
  std::memcpy(h.sender.data(), data + 1, 8);
  std::memcpy(h.receiver.data(), data + 9, 8);
  h.counter = GetCounter(data + 17);
  if (IsZero(h.sender)) {
    ++s.counters.droppedForged;
    return Opened::kDropped;
  }

  // Which of our epochs it names: current, previous within its grace, or
  // none we take datagrams for.
  const bool toCurrent = h.receiver == s.current;
  const bool toPrevious = !toCurrent && s.PreviousLive(now) && h.receiver == s.previous;
  ReceiveSlot* slot = nullptr;
  if (s.peerKnown && h.sender == s.peer && (toCurrent || toPrevious)) {
    ReceiveSlot& cached = s.slots[toCurrent ? 0 : 1];
    if (!cached.valid || cached.sender != h.sender || cached.receiver != h.receiver) {
      cached = ReceiveSlot{};
      cached.valid = true;
      cached.sender = h.sender;
      cached.receiver = h.receiver;
      cached.key = DatagramKey(s.rx, h.sender, h.receiver);
    }
    slot = &cached;
  }

  const std::size_t length = n - kSealOverhead;
  std::uint8_t* const body = data + kSealHeaderBytes;
  const auto nonce = Nonce(h.counter);
  const Key derived = slot ? Key{} : DatagramKey(s.rx, h.sender, h.receiver);
  const Key& key = slot ? slot->key : derived;
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(body, nullptr, body, length, data + n - kSealTagBytes,
                                                         data, kSealHeaderBytes, nonce.data(), key.data()) != 0) {
    ++s.counters.droppedForged;
    return Opened::kDropped;
  }

  // Genuine from here on: made with the peer's key, though maybe long ago.
  const bool knownSender = s.peerKnown && h.sender == s.peer;
  if (!knownSender && s.Retired(h.sender)) {
    ++s.counters.droppedReplay;
    return Opened::kDropped;
  }

  if (IsZero(h.receiver)) {
    // A hello from a peer that does not know our epoch. It is taken as the
    // peer's epoch only while ours is not proven (see the top of the file).
    if (!s.peerKnown || !s.peerProven) {
      if (!knownSender) s.AdoptPeer(h.sender, false);
    }
    s.AnswerWithHello(h.sender, now, reply);
    return Opened::kHello;
  }

  if (!toCurrent && !toPrevious) {
    s.AnswerWithHello(s.peerKnown ? s.peer : kNoEpoch, now, reply);
    if (n == kSealOverhead) return Opened::kHello;
    ++s.counters.droppedStale;
    return Opened::kDropped;
  }

  if (!knownSender) {
    // Naming a live epoch of ours proves the sender's epoch live.
    s.AdoptPeer(h.sender, true);
    ReceiveSlot& fresh = s.slots[toCurrent ? 0 : 1];
    fresh = ReceiveSlot{};
    fresh.valid = true;
    fresh.sender = h.sender;
    fresh.receiver = h.receiver;
    fresh.key = derived;
    slot = &fresh;
  }
  if (!slot->window.Fresh(h.counter)) {
    ++s.counters.droppedReplay;
    return Opened::kDropped;
  }
  slot->window.Mark(h.counter);
  s.peerProven = true;
  // A peer still writing to our previous epoch learns the current one.
  if (toPrevious) s.AnswerWithHello(h.sender, now, reply);
  if (length == 0) return Opened::kHello;
  std::memmove(data, body, length);
  innerLength = length;
  ++s.counters.opened;
  return Opened::kPayload;
}

}  // namespace qev
