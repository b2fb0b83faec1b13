#pragma once
// The configured arena tree, read once at start from a text file:
//
//   # comment
//   path;user arenas (0/1);capacity (0 = no limit);routing mode;password;
//
// Paths are "/"-separated below the root "Arena"; an ancestor that is not
// listed is created with the defaults. User arenas are not in the file: they
// live while their owner stays in them (see Lobby).

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qev::orbital {

struct ArenaConfig {
  std::string path;
  bool userArenasAllowed = false;
  int capacity = 0;
  int routingMode = 0;
  std::string password;
};

class ArenaTree {
 public:
  // Parses the file's text; bad lines are reported in `errors` and skipped.
  static ArenaTree Parse(const std::string& text, std::vector<std::string>* errors = nullptr);
  // Reads the file; an unreadable file gives an empty tree and an error.
  static ArenaTree Load(const std::string& file, std::vector<std::string>* errors = nullptr);

  const ArenaConfig* Find(const std::string& path) const;
  // Configured arenas directly below `path`, in path order.
  std::vector<const ArenaConfig*> Children(const std::string& path) const;
  std::size_t size() const { return arenas_.size(); }

 private:
  void Insert(ArenaConfig arena);
  std::map<std::string, ArenaConfig> arenas_;
};

// The part of a path before its last "/", or "" when it has none.
std::string ParentPath(const std::string& path);

}  // namespace qev::orbital
