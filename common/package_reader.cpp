/*
 * Reads ZIP packages by walking their local file headers from the start of the file. Walker reads
 * each 30-byte header, and its position moves past each entry's data by the compressed size given
 * in that header. Read then returns an entry's bytes, either stored or raw deflate, within size
 * limits. CheckPackage checks every entry's CRC, FindPackageEntry fetches one entry with its
 * modification time, and PackageWebUIVersion reads a version number from one script inside the
 * package.
 */
#include "common/package_reader.h"

#include "common/text.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

namespace qev {

namespace {

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kMaxNameLength = 999;

// Header fields are little-endian.
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct LocalHeader {
  std::uint16_t method = 0, time = 0, date = 0;
  std::uint32_t crc = 0, compressedSize = 0, uncompressedSize = 0;
  std::wstring name;
  std::uint64_t dataOffset = 0;
};

enum class Step { Entry, CentralDirectory, End };

// One sequential walk over the local file headers of an open package.
class Walker {
 public:
  // A file that fails to open or whose size cannot be read leaves open_ false, and then Next
  // always returns End.
  explicit Walker(const std::string& path) : file_(path, std::ios::binary) {
    if (!file_) return;
    file_.seekg(0, std::ios::end);
    auto end = file_.tellg();
    if (end < 0) return;
    size_ = static_cast<std::uint64_t>(end);
    open_ = true;
  }

  bool Open() const { return open_; }

  Step Next(LocalHeader& h) {
    std::array<unsigned char, kLocalHeaderSize> b{};
    if (!open_ || !ReadAt(pos_, b.data(), b.size())) return Step::End;
    // Any other signature, or a short read, ends the walk; the signature "PK" followed by 1, 2
    // marks the central directory, which comes after the last entry.
    if (b[0] != 'P' || b[1] != 'K') return Step::End;
    if (b[2] == 1 && b[3] == 2) return Step::CentralDirectory;
    if (b[2] != 3 || b[3] != 4) return Step::End;
    h.method = Le16(&b[8]);
    h.time = Le16(&b[10]);
    h.date = Le16(&b[12]);
    h.crc = Le32(&b[14]);
    h.compressedSize = Le32(&b[18]);
    h.uncompressedSize = Le32(&b[22]);
    std::uint16_t nameLength = Le16(&b[26]), extraLength = Le16(&b[28]);
    // A name longer than the limit is taken as a broken header.
    if (nameLength > kMaxNameLength) return Step::End;
    std::string name(nameLength, '\0');
    if (!ReadAt(pos_ + kLocalHeaderSize, name.data(), name.size())) return Step::End;
    h.name = Utf8ToWideOrBytes(name);
    h.dataOffset = pos_ + kLocalHeaderSize + nameLength + extraLength;
    pos_ = h.dataOffset + h.compressedSize;  // where the next header would be
    return Step::Entry;
  }

  // The entry's uncompressed bytes, or false when they cannot be had: sizes
  // past the limit or past the end of the file, a stored entry whose two
  // sizes differ, or a deflate stream that is broken or does not inflate to
  // exactly the declared size.
  bool Read(const LocalHeader& h, std::string& out) {
    // Both sizes are checked before any allocation, so a forged header cannot request an oversized
    // buffer.
    if (h.compressedSize > kMaxPackageEntrySize || h.uncompressedSize > kMaxPackageEntrySize)
      return false;
    if (h.dataOffset + h.compressedSize > size_) return false;
    std::string packed(h.compressedSize, '\0');
    if (!ReadAt(h.dataOffset, packed.data(), packed.size())) return false;
    if (h.method == 0) {
      if (h.compressedSize != h.uncompressedSize) return false;
      out = std::move(packed);
      return true;
    }
    // The output grows with what the stream really yields, so a header that
    // lies about the size costs no more memory than the data itself. One
    // spare byte: a stream that would inflate past the declared size fills
    // it and is refused.
    const std::size_t limit = static_cast<std::size_t>(h.uncompressedSize) + 1;
    // Starts at 64 KiB at most and doubles: a declared size of 100000 gives a limit of 100001,
    // grown from 65536 to 100001.
    out.assign(std::min<std::size_t>(limit, 64 * 1024), '\0');
    z_stream z{};
    // Negative window bits select a raw deflate stream with no zlib header, the form ZIP entries
    // use.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(out.data()) + z.total_out;
      z.avail_out = static_cast<uInt>(out.size() - z.total_out);
      rc = inflate(&z, Z_NO_FLUSH);
      // Stops when inflate ends or fails, when it left room unused (its input ran out), or when
      // the spare byte's limit is reached.
      if (rc != Z_OK || z.total_out < out.size() || out.size() == limit) break;
      out.resize(std::min(limit, out.size() * 2));
    }
    uLong produced = z.total_out;
    inflateEnd(&z);
    // A stream that did not finish, or that yielded a different byte count, is refused even if
    // inflate reported no error.
    if (rc != Z_STREAM_END || produced != h.uncompressedSize) return false;
    out.resize(h.uncompressedSize);
    return true;
  }

 private:
  bool ReadAt(std::uint64_t at, void* into, std::size_t n) {
    // Written as size_ - at < n so that at + n cannot overflow.
    if (at > size_ || size_ - at < n) return false;
    if (n == 0) return true;
    // Clears an end-of-file or fail state from an earlier read, which would otherwise make seekg
    // and read do nothing.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(at));
    file_.read(static_cast<char*>(into), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(file_.gcount()) == n;
  }

  std::ifstream file_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  bool open_ = false;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Counts years from March, so February's leap day falls at the end of the year. For example,
  // 1970-01-01 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::uint32_t> SmallDecimal(std::string_view s) {
  // At most five digits and at most 65535, so the value fits the 16 bits it is packed into.
  if (s.empty() || s.size() > 5) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 0xFFFF) return std::nullopt;
  return v;
}

std::string_view TrimVersion(std::string_view s) {
  auto junk = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
  while (!s.empty() && junk(s.front())) s.remove_prefix(1);
  while (!s.empty() && junk(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// DOS fields: seconds halved in bits 0 to 4, minutes in 5 to 10, hours in 11 to 15; day in 0 to 4,
// month in 5 to 8, years since 1980 in 9 to 15. The time is taken as UTC, so date 0x0021 with time
// 0 gives 315532800.
std::time_t DosTimeToUtc(std::uint16_t date, std::uint16_t time) {
  const int seconds = 2 * (time & 31), minutes = (time >> 5) & 63, hours = time >> 11;
  const int day = date & 31, month = (date >> 5) & 15, year = 1980 + (date >> 9);
  return static_cast<std::time_t>(DaysFromCivil(year, month, day) * 86400 + hours * 3600 +
                                  minutes * 60 + seconds);
}

// True only when the walk reaches the central directory and every entry before it reads back with
// a matching CRC. A file with no entries at all, or with an unreadable one, gives false.
bool CheckPackage(const std::string& path) {
  Walker walk(path);
  if (!walk.Open()) return false;
  LocalHeader h;
  std::string data;
  for (;;) {
    switch (walk.Next(h)) {
      case Step::CentralDirectory:
        return true;
      case Step::End:
        return false;
      case Step::Entry:
        if (!walk.Read(h, data)) return false;
        uLong crc = crc32(0L, Z_NULL, 0);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        if (crc != h.crc) return false;
        break;
    }
  }
}

// Takes the first entry whose name matches exactly. out is written only on Found, and an entry
// that is present but cannot be read counts as NotFound.
PackageLookup FindPackageEntry(const std::string& path, const std::wstring& name,
                               std::optional<std::time_t> ifModifiedSince, PackageEntry& out) {
  Walker walk(path);
  LocalHeader h;
  while (walk.Next(h) == Step::Entry) {
    if (h.name != name) continue;
    std::time_t modified = DosTimeToUtc(h.date, h.time);
    // Only an exact match of the timestamp counts as not modified.
    if (ifModifiedSince && *ifModifiedSince == modified) return PackageLookup::NotModified;
    std::string data;
    if (!walk.Read(h, data)) return PackageLookup::NotFound;
    out.data = std::move(data);
    out.size = h.uncompressedSize;
    out.modified = modified;
    return PackageLookup::Found;
  }
  return PackageLookup::NotFound;
}

std::uint32_t PackageWebUIVersion(const std::string& path) {
  PackageEntry script;
  if (FindPackageEntry(path, L"js/qevUI.js", std::nullopt, script) != PackageLookup::Found)
    return 0;
  std::string_view text(script.data);
  constexpr std::string_view kMarker = "var version=";
  std::size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return 0;
  text.remove_prefix(at + kMarker.size());
  // The value runs up to the next ";", with spaces, tabs and quotes trimmed, so var
  // version="2.13"; yields 2.13.
  text = TrimVersion(text.substr(0, text.find(';')));
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return 0;
  auto major = SmallDecimal(text.substr(0, dot));
  auto minor = SmallDecimal(text.substr(dot + 1));
  if (!major || !minor) return 0;
  // Major in the high 16 bits and minor in the low 16 bits: 2.13 gives 131085. Any failure along
  // the way gives 0.
  return (*major << 16) + *minor;
}

}  // namespace qev
