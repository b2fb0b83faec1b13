#pragma once
// Sealed peer datagrams: what travels between two engines that both have a
// long-term key pair is encrypted and authenticated, so that nobody on the
// path (nor the orbital server that relays it) reads console frames, and
// nobody who can send from a contact's address puts frames on this LAN.
//
// Keys. Each engine has a long-term X25519 key pair. Two engines derive a
// pair of directional keys from theirs with libsodium's key exchange (the
// engine whose public key sorts lower takes the client's role). Each side
// also picks an epoch, 8 random bytes, at start and again on a schedule; a
// datagram's key is derived from the sender's directional key and both
// epochs, so a restart or a rekey never reuses a nonce, and a datagram
// recorded before the receiver's current epoch is refused.
//
// A sealed datagram:
//   byte  0       kSealedKind
//   bytes 1..8    the sender's epoch
//   bytes 9..16   the receiver's epoch as the sender knows it (zeros: not yet)
//   bytes 17..24  counter, big-endian, from 0 in each epoch of the sender
//                 (one count for all receiver epochs it names)
//   bytes 25..    the inner peer datagram under ChaCha20-Poly1305 (IETF),
//                 nonce 4 zero bytes and the counter, the 25 header bytes as
//                 associated data, the 16-byte tag last
// An empty inner datagram is a hello: it tells the receiver the sender's
// epoch. A sender that does not know the receiver's epoch sends a hello
// (receiver epoch zero) instead of the datagram it was asked to send; the
// receiver answers a hello addressed to no or an old epoch of its own with a
// hello of its own. (Once a datagram of the peer's epoch has named one of the
// receiver's, a hello to epoch zero from another epoch is only answered: the
// peer's new epoch is taken when it names the receiver's, so a hello recorded
// long ago cannot take the link from the live peer.) Datagrams other than
// hellos are taken only when they name the receiver's current epoch (or, for
// a short while after its own rekey, the one before; such a datagram is also
// answered with a hello) and their counter passes a sliding replay window.
//
// No I/O here: the caller passes the time and the bytes. I/O thread only.

#include "engine/core/time.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qev {

constexpr char kSealedKind = '#';
constexpr std::size_t kSealHeaderBytes = 25;
constexpr std::size_t kSealTagBytes = 16;
constexpr std::size_t kSealOverhead = kSealHeaderBytes + kSealTagBytes;

using PeerPublicKey = std::array<std::uint8_t, 32>;

struct PeerKeyPair {
  PeerPublicKey publicKey{};
  std::array<std::uint8_t, 32> secretKey{};

  static PeerKeyPair Generate();
  // The pair of a stored secret key (its public key is computed from it).
  static PeerKeyPair FromSecret(const std::array<std::uint8_t, 32>& secretKey);
};

// 64 lower-case hexadecimal digits; empty when the text is not a key.
std::string PeerKeyToHex(const PeerPublicKey& key);
std::optional<PeerPublicKey> PeerKeyFromHex(std::string_view hex);

// What one link refused, and why; the engine sums them for Diagnostics.
struct SealCounters {
  std::uint64_t sealed = 0;         // datagrams sealed and sent
  std::uint64_t opened = 0;         // datagrams opened and delivered
  std::uint64_t droppedForged = 0;  // the tag did not verify (forged, corrupted, other key)
  std::uint64_t droppedReplay = 0;  // a counter already seen, or behind the window
  std::uint64_t droppedStale = 0;   // genuine, but for an epoch no longer current
  std::uint64_t droppedPlain = 0;   // plaintext from a contact whose key is known (counted by the caller)
};

// The sealed link with one remote engine.
class PeerSeal {
 public:
  // How long a side's epoch lives before it rekeys, and how long the
  // receiver still takes datagrams for its previous epoch.
  static constexpr std::chrono::minutes kEpochLife{10};
  static constexpr std::chrono::seconds kPreviousEpochGrace{30};
  // Hellos to one peer, at most one per this time.
  static constexpr std::chrono::milliseconds kHelloEvery{250};

  // Null when the two keys cannot make a link (equal keys, or a key the key
  // exchange refuses).
  static std::unique_ptr<PeerSeal> Create(const PeerKeyPair& mine, const PeerPublicKey& theirs, TimePoint now);
  ~PeerSeal();

  const PeerPublicKey& TheirKey() const;

  // `n` bytes of a peer datagram for this peer. Appends to `out` (after
  // clearing it) the sealed datagram, or a hello while the peer's epoch is
  // unknown (the datagram itself is then dropped); leaves `out` empty when
  // nothing is to be sent now (a hello went out less than kHelloEvery ago).
  void Seal(const std::uint8_t* inner, std::size_t n, TimePoint now, std::vector<std::uint8_t>& out);

  enum class Opened {
    kPayload,  // [data, data + innerLength) holds the inner datagram
    kHello,    // nothing to deliver
    kDropped,  // counted in Counters()
  };
  // Opens `n` bytes at `data` (a datagram starting with kSealedKind) in
  // place. `reply` is cleared, and filled with a hello to send back to the
  // peer when one is due.
  Opened Open(std::uint8_t* data, std::size_t n, TimePoint now, std::size_t& innerLength,
              std::vector<std::uint8_t>& reply);

  SealCounters& Counters();

 private:
  struct State;
  explicit PeerSeal(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qev
