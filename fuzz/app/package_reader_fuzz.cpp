// The web UI package reader over a downloaded "webui.zip" (the input is the
// whole file).
//
// Properties, against an independent walk of the local headers:
// - an entry found has exactly the uncompressed size its header declares,
//   and the modification time of its header;
// - asked again with that time as If-Modified-Since, it is "not modified";
// - when the whole package checks, every entry reads, and each entry's
//   bytes match the CRC-32 its header declares;
// - a name no entry has is not found.

#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/package_reader.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Header {
  std::wstring name;
  std::uint16_t time = 0, date = 0;
  std::uint32_t crc = 0, size = 0;
};

std::uint32_t Le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The local headers from the start of the file up to the first thing that
// is not one (the central directory, or damage).
std::vector<Header> Headers(const std::uint8_t* data, std::size_t size) {
  std::vector<Header> out;
  std::uint64_t pos = 0;
  while (pos + 30 <= size) {
    const std::uint8_t* b = data + pos;
    if (b[0] != 'P' || b[1] != 'K' || b[2] != 3 || b[3] != 4) break;
    std::uint32_t nameLength = Le(b + 26, 2), extraLength = Le(b + 28, 2);
    if (nameLength > 999 || pos + 30 + nameLength > size) break;
    Header h;
    h.time = static_cast<std::uint16_t>(Le(b + 10, 2));
    h.date = static_cast<std::uint16_t>(Le(b + 12, 2));
    h.crc = Le(b + 14, 4);
    h.size = Le(b + 22, 4);
    h.name = qev::Utf8ToWideOrBytes(std::string(reinterpret_cast<const char*>(b + 30), nameLength));
    out.push_back(h);
    pos += std::uint64_t{30} + nameLength + extraLength + Le(b + 18, 4);
  }
  return out;
}

const std::string& PackagePath() {
  static const std::string path = [] {
    const char* shm = "/dev/shm";
    std::string dir = (access(shm, W_OK) == 0 ? std::string(shm) : std::string("/tmp")) +
                      "/qev-fuzz-package-XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    std::string p = dir + "/webui.zip";
    // The folder goes when the fuzzer ends, whichever way it ends normally.
    static std::string cleanup = dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(cleanup, ignored);
    });
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = PackagePath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(static_cast<bool>(out));
  }
  const bool whole = qev::CheckPackage(path);
  const std::vector<Header> headers = Headers(data, size);

  std::set<std::wstring> seen;
  for (const Header& h : headers) {
    // A lookup finds the first entry of a name.
    if (!seen.insert(h.name).second) continue;
    qev::PackageEntry e;
    qev::PackageLookup found = qev::FindPackageEntry(path, h.name, std::nullopt, e);
    if (whole) Check(found == qev::PackageLookup::Found);
    if (found != qev::PackageLookup::Found) continue;
    const std::time_t modified = qev::DosTimeToUtc(h.date, h.time);
    Check(e.data.size() == h.size && e.size == h.size && e.modified == modified);
    if (whole) {
      uLong crc = crc32(0L, Z_NULL, 0);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
      Check(crc == h.crc);
    }
    qev::PackageEntry untouched;
    Check(qev::FindPackageEntry(path, h.name, modified, untouched) == qev::PackageLookup::NotModified);
    Check(untouched.data.empty());
  }
  qev::PackageEntry none;
  if (!seen.count(L"no/such/entry"))
    Check(qev::FindPackageEntry(path, L"no/such/entry", std::nullopt, none) == qev::PackageLookup::NotFound);
  qev::PackageWebUIVersion(path);
  return 0;
}
