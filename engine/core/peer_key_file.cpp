// Reading and writing the key files of the data folder. Start-up and the I/O
// thread.

#include "engine/core/peer_key_file.h"

#include "engine/platform/file_replace.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace qev {

namespace fs = std::filesystem;

namespace {

// Neither file is anywhere near this; a bigger one is not ours.
constexpr std::size_t kSecretFileMax = 4096;
constexpr std::size_t kKnownFileMax = 4 * 1024 * 1024;

enum class Read { kOk, kMissing, kFailed, kTooBig };

Read ReadWhole(const fs::path& path, std::size_t limit, std::string& text, std::string& problem) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return Read::kMissing;
  if (ec) {
    problem = path.string() + " cannot be read: " + ec.message();
    return Read::kFailed;
  }
  if (status.type() != fs::file_type::regular) {
    problem = path.string() + " is not a file";
    return Read::kFailed;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = path.string() + " cannot be read";
    return Read::kFailed;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    problem = path.string() + " cannot be read";
    return Read::kFailed;
  }
  if (text.size() > limit) {
    problem = path.string() + " is too big to be ours";
    return Read::kTooBig;
  }
  return Read::kOk;
}

void Wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

// The owner only, whatever the file was made with.
bool MakePrivate(const fs::path& path, std::string& problem) {
  std::error_code ec;
  const fs::perms perms = fs::status(path, ec).permissions();
  if (ec) return false;
  const fs::perms open = fs::perms::group_all | fs::perms::others_all;
  if ((perms & open) == fs::perms::none) return true;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec) {
    problem = path.string() + " can be read by other users and could not be made private: " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

std::optional<PeerKeyPair> LoadOrCreatePeerKey(const fs::path& folder, std::string& problem) {
  problem.clear();
  std::error_code ec;
  fs::create_directories(folder, ec);  // exists already, or the read below says what is wrong
  const fs::path path = folder / kPeerKeyFileName;

  std::string text;
  switch (ReadWhole(path, kSecretFileMax, text, problem)) {
    case Read::kMissing: {
      PeerKeyPair pair = PeerKeyPair::Generate();
      std::string hex = PeerKeyToHex(pair.secretKey);
      hex += '\n';
      const bool written = platform::ReplaceFileContents(path.string(), hex, true);
      Wipe(hex);
      if (!written) {
        // A key that is not kept would be a new key at every start, and every
        // contact would be told that ours changed.
        problem = path.string() + " could not be written";
        return std::nullopt;
      }
      return pair;
    }
    case Read::kFailed:
    case Read::kTooBig:
      Wipe(text);
      return std::nullopt;
    case Read::kOk:
      break;
  }

  // The key, with the white space an editor may add around it.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  const auto secret =
      first == std::string::npos ? std::nullopt : PeerKeyFromHex(std::string_view(text).substr(first, last - first + 1));
  Wipe(text);
  if (!secret) {
    problem = path.string() + " does not hold a key (64 hexadecimal digits); it was left as it is";
    return std::nullopt;
  }
  PeerKeyPair pair = PeerKeyPair::FromSecret(*secret);
  MakePrivate(path, problem);
  return pair;
}

std::optional<KnownPeerKeys> LoadKnownPeerKeys(const fs::path& path, std::string& problem) {
  problem.clear();
  std::string text;
  switch (ReadWhole(path, kKnownFileMax, text, problem)) {
    case Read::kMissing:
      return KnownPeerKeys{};
    case Read::kFailed:
    case Read::kTooBig:
      return std::nullopt;
    case Read::kOk:
      break;
  }
  KnownPeerKeys keys;
  keys.Parse(text);
  return keys;
}

bool SaveKnownPeerKeys(const fs::path& path, const KnownPeerKeys& keys) {
  return platform::ReplaceFileContents(path.string(), keys.Text(), true);
}

}  // namespace qev
