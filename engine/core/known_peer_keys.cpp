// The remembered keys of other users, parsed from and written back to their
// text. Any thread, one at a time.

#include "engine/core/known_peer_keys.h"

#include <utility>

namespace qev {

namespace {

std::string NameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

bool Writable(std::string_view name) {
  return !name.empty() && name.find_first_of("\t\r\n") == std::string_view::npos;
}

}  // namespace

void KnownPeerKeys::Parse(std::string_view text) {
  KnownPeerKeys keys;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    keys.lines_.push_back(Line{std::string(line), {}});

    // A file edited elsewhere may have CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0) continue;
    const auto key = PeerKeyFromHex(line.substr(tab + 1));
    if (!key) continue;
    // The first line of a name counts; a later one stays as it is.
    if (keys.byName_.emplace(NameKey(line.substr(0, tab)), keys.lines_.size() - 1).second)
      keys.lines_.back().key = *key;
  }
  *this = std::move(keys);
}

std::string KnownPeerKeys::Text() const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.text;
    text += '\n';
  }
  return text;
}

KnownPeerKeys::Verdict KnownPeerKeys::Check(std::string_view name, const PeerPublicKey& key) const {
  const auto known = Find(name);
  if (!known) return Verdict::kNew;
  return *known == key ? Verdict::kSame : Verdict::kChanged;
}

std::optional<PeerPublicKey> KnownPeerKeys::Find(std::string_view name) const {
  const auto it = byName_.find(NameKey(name));
  if (it == byName_.end()) return std::nullopt;
  return lines_[it->second].key;
}

bool KnownPeerKeys::Remember(std::string_view name, const PeerPublicKey& key) {
  if (!Writable(name)) return false;
  Line line{std::string(name) + '\t' + PeerKeyToHex(key), key};
  const auto [it, added] = byName_.emplace(NameKey(name), lines_.size());
  if (added) {
    lines_.push_back(std::move(line));
  } else {
    lines_[it->second] = std::move(line);
  }
  return true;
}

}  // namespace qev
