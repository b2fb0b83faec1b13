/*
 * Turns the arena file's text into an ordered map from path to ArenaConfig. Parse checks each line
 * field by field and hands good entries to Insert, which first adds any missing ancestors with
 * default settings. Load only reads a whole file and passes its text to Parse. Because the map is
 * ordered by path, Children finds the entries below a path as one contiguous run starting at
 * "path/".
 */
#include "services/orbital/arena_tree.h"

#include "common/fields.h"

#include <boost/algorithm/string/trim.hpp>

#include <fstream>
#include <sstream>

namespace qev::orbital {

std::string ParentPath(const std::string& path) {
  auto pos = path.rfind('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

namespace {
// An empty field leaves out at its default and counts as valid. Trailing text ("12x"), a negative
// value, or anything stoi rejects or that overflows int fails the line.
bool ReadInt(const std::string& text, int& out) {
  if (text.empty()) return true;
  try {
    std::size_t used = 0;
    int v = std::stoi(text, &used);
    if (used != text.size() || v < 0) return false;
    out = v;
    return true;
  } catch (...) {
    return false;
  }
}

bool ValidPath(const std::string& path) {
  // Leading, trailing and doubled slashes are refused, so every segment is non-empty and
  // ParentPath can walk up a path one segment at a time.
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  if (path.find("//") != std::string::npos) return false;
  for (unsigned char c : path) {
    if (c < 0x20 || c == ';') return false;
  }
  return true;
}
}  // namespace

ArenaTree ArenaTree::Parse(const std::string& text, std::vector<std::string>* errors) {
  ArenaTree tree;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    boost::algorithm::trim(line);
    if (line.empty() || line[0] == '#') continue;
    auto f = SplitFields(line);
    ArenaConfig a;
    a.path = f[0];
    bool ok = ValidPath(a.path);
    if (ok && f.size() > 1) {
      if (f[1] == "1") a.userArenasAllowed = true;
      else if (!f[1].empty() && f[1] != "0") ok = false;
    }
    if (ok && f.size() > 2) ok = ReadInt(f[2], a.capacity);
    if (ok && f.size() > 3) ok = ReadInt(f[3], a.routingMode);
    if (ok && f.size() > 4) a.password = f[4];
    if (!ok) {
      if (errors) errors->push_back("line " + std::to_string(number) + ": " + line);
      continue;
    }
    tree.Insert(std::move(a));
  }
  return tree;
}

ArenaTree ArenaTree::Load(const std::string& file, std::vector<std::string>* errors) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errors) errors->push_back("cannot read " + file);
    return ArenaTree();
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return Parse(ss.str(), errors);
}

void ArenaTree::Insert(ArenaConfig arena) {
  for (std::string p = ParentPath(arena.path); !p.empty(); p = ParentPath(p)) {
    // The walk stops at the first ancestor already present, because Insert created that ancestor's
    // own ancestors when it was added.
    if (arenas_.count(p)) break;
    ArenaConfig ancestor;
    ancestor.path = p;
    arenas_.emplace(p, ancestor);
  }
  // A later line for the same path replaces the earlier entry, including a default ancestor
  // created before it.
  arenas_[arena.path] = std::move(arena);
}

const ArenaConfig* ArenaTree::Find(const std::string& path) const {
  auto it = arenas_.find(path);
  return it == arenas_.end() ? nullptr : &it->second;
}

std::vector<const ArenaConfig*> ArenaTree::Children(const std::string& path) const {
  std::vector<const ArenaConfig*> out;
  std::string prefix = path + "/";
  for (auto it = arenas_.lower_bound(prefix); it != arenas_.end(); ++it) {
    // For path "Arena", keys from "Arena/" onward share the prefix until the first key that does
    // not. "Arena/A" is a child, while "Arena/A/B" is skipped because a '/' follows the prefix.
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.find('/', prefix.size()) == std::string::npos) out.push_back(&it->second);
  }
  return out;
}

}  // namespace qev::orbital
