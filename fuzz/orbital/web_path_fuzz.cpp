// The configuration web service's request paths: ResolveWebPath maps a
// request target to a file below the served folder, or refuses it. The
// input is the request target, as it stands in the request line.
//
// The served folder is a fixed tree made at start, with names that need
// percent-encoding, links that stay inside and links that lead out, a link
// loop and a dangling link; a sibling folder "outside" holds what must never
// be served.
//
// Properties:
// - whatever is served is a regular file inside the served folder (never in
//   "outside", never through a link that leaves the folder);
// - the answer is the one the tree's own listing gives: the target's path
//   (up to "?" or "#") percent-decoded, empty and "." segments dropped, any
//   ".." refused, a folder standing for its index.html; an unknown path,
//   "%" without two hexadecimal digits, NUL or a backslash is refused;
// - the same path written with every byte percent-encoded, or with a query
//   added, gets the same answer.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "services/orbital/web_service.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok, const std::string& what, std::string_view target) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s for target \"%.*s\"\n", what.c_str(), static_cast<int>(target.size()),
               target.data());
  __builtin_trap();
}

const char* const kFiles[] = {"index.html",  "a/b.txt",   "a/index.html", "a/c d.txt", "a/100%.txt",
                              "a/q?.txt",    "a/h#.txt",  "a/;x.txt",     "a/%41.txt", "\xC3\xBC.txt",
                              "..x",         ".hidden",   "sub/deeper/leaf.xml"};

struct Tree {
  Tree() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qev-fuzz-web.XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    dir = templ;
    root = fs::canonical(dir).string() + "/web";
    outside = fs::canonical(dir).string() + "/outside";
    for (const char* f : kFiles) Write(root + "/" + f);
    Write(outside + "/secret.txt");
    Write(outside + "/index.html");
    fs::create_directories(root + "/empty");
    fs::create_symlink("a/b.txt", root + "/link-in.txt");
    fs::create_directory_symlink("a", root + "/dir-in");
    fs::create_symlink("../outside/secret.txt", root + "/link-out.txt");
    fs::create_directory_symlink("../outside", root + "/dir-out");
    fs::create_symlink("loop", root + "/loop");
    fs::create_symlink("nothing", root + "/dangling");

    // What each path names: the files, their folders' index, and the files
    // of "a" once more through the link to it. Everything else is refused.
    for (const char* f : kFiles) served[f] = f;
    served[""] = "index.html";
    served["a"] = "a/index.html";
    served["link-in.txt"] = "a/b.txt";
    served["dir-in"] = "a/index.html";
    for (const char* f : kFiles) {
      std::string_view name(f);
      if (name.substr(0, 2) == "a/") served["dir-in/" + std::string(name.substr(2))] = f;
    }
  }

  static void Write(const std::string& file) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << file;
  }

  std::string dir, root, outside;
  std::map<std::string, std::string> served;
};

Tree& TheTree() {
  static Tree* tree = [] {
    auto* t = new Tree;
    static std::string dir = t->dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    return t;
  }();
  return *tree;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The target's path, decoded; nothing when the target is not one.
std::optional<std::string> Decoded(std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (path.size() - i < 3 || Hex(path[i + 1]) < 0 || Hex(path[i + 2]) < 0) return std::nullopt;
      c = static_cast<char>(Hex(path[i + 1]) * 16 + Hex(path[i + 2]));
      i += 2;
    }
    if (c == '\0' || c == '\\') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// The path below the root that a decoded path names, or nothing for "..".
std::optional<std::string> Relative(const std::string& decoded) {
  std::string rel;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string segment = decoded.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    rel += (rel.empty() ? "" : "/") + segment;
  }
  return rel;
}

std::string EncodedWhole(const std::string& decoded) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : decoded) {
    if (c == '/') {
      out.push_back('/');
    } else {
      out += {'%', digits[c >> 4], digits[c & 15]};
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Tree& t = TheTree();
  std::string target(reinterpret_cast<const char*>(data), size);
  auto got = qev::orbital::ResolveWebPath(t.root, target);

  if (got) {
    Check(got->compare(0, t.root.size() + 1, t.root + "/") == 0, "served inside the folder", target);
    Check(got->compare(0, t.outside.size(), t.outside) != 0, "nothing outside is served", target);
    std::error_code ec;
    Check(fs::is_regular_file(*got, ec), "a regular file is served", target);
  }

  std::optional<std::string> expected;
  auto decoded = Decoded(target);
  auto rel = decoded ? Relative(*decoded) : std::nullopt;
  if (rel) {
    auto it = t.served.find(*rel);
    if (it != t.served.end()) expected = t.root + "/" + it->second;
  }
  Check(got == expected, "the answer is the listing's (" + (expected ? *expected : "refused") + ", got " +
                             (got ? *got : "refused") + ")",
        target);

  if (decoded) {
    std::string encoded = EncodedWhole(*decoded);
    Check(qev::orbital::ResolveWebPath(t.root, encoded) == got, "percent-encoding changes nothing", target);
    Check(qev::orbital::ResolveWebPath(t.root, encoded + "?x=%zz/../#") == got, "a query changes nothing",
          target);
  }
  return 0;
}
