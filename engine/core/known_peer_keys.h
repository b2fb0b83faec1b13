#pragma once
// The public keys of other users as this engine first met them (trust on
// first use): a key that later differs for the same user is reported, not
// silently taken. Kept as text, one "name<TAB>64 hex digits" line per user;
// names compare without regard to ASCII case, as the orbital server compares
// them. Lines this code does not understand (comments, damage, a duplicate
// name, lines a later version adds) are kept as they are and written back
// unchanged, so that saving never loses what the file held.
//
// Pure: reading and writing the file is engine/core/peer_key_file.h's. One
// thread at a time.

#include "engine/core/peer_seal.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qev {

class KnownPeerKeys {
 public:
  enum class Verdict {
    kNew,      // no key remembered for this name
    kSame,     // the remembered key
    kChanged,  // another key than the remembered one
  };

  // Replaces what this holds with the lines of `text`.
  void Parse(std::string_view text);
  // Every line, understood or not, in the order read; new names at the end.
  std::string Text() const;

  Verdict Check(std::string_view name, const PeerPublicKey& key) const;
  std::optional<PeerPublicKey> Find(std::string_view name) const;
  // Takes `key` as the name's key: a new user, or a replacement the user
  // trusted. False (and nothing kept) for a name that cannot be a line of the
  // file: empty, or holding a tab or a line break.
  bool Remember(std::string_view name, const PeerPublicKey& key);

  std::size_t Size() const { return byName_.size(); }

 private:
  struct Line {
    std::string text;  // as read or as it will be written, without its line end
    PeerPublicKey key{};
  };
  std::vector<Line> lines_;
  std::map<std::string, std::size_t> byName_;  // lower-case name -> index in lines_
};

}  // namespace qev
