#pragma once
// The engine's own key pair and the remembered keys of other users, on disk
// in the data folder. The secret key is one line of 64 hexadecimal digits,
// readable by the owner only; a file that is there but cannot be read or
// does not hold a key is never replaced (a user may have put a key there on
// purpose, and losing it would make every contact see a changed key), so the
// engine then runs without sealing and says why.
//
// Start-up and the I/O thread; files are replaced whole, so a crash never
// leaves half a file.

#include "engine/core/known_peer_keys.h"
#include "engine/core/peer_seal.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qev {

inline constexpr const char* kPeerKeyFileName = "qevPeerKey.txt";
inline constexpr const char* kKnownPeerKeysFileName = "qevPeerKeys.txt";

// The key pair kept in `folder`/qevPeerKey.txt, made and stored there when
// the file is missing. Null, with `problem` saying why, when there is no key
// to use. A key that is returned may still come with a `problem`: a file
// that others could read and that could not be made private.
std::optional<PeerKeyPair> LoadOrCreatePeerKey(const std::filesystem::path& folder, std::string& problem);

// The remembered keys in `path`: empty when the file does not exist; null,
// with `problem` saying why, when it exists but cannot be read (the caller
// then must not save over it).
std::optional<KnownPeerKeys> LoadKnownPeerKeys(const std::filesystem::path& path, std::string& problem);
// Replaces `path` with `keys`, private to the owner. False when it failed
// (the old file is then as it was).
bool SaveKnownPeerKeys(const std::filesystem::path& path, const KnownPeerKeys& keys);

}  // namespace qev
