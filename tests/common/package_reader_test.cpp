/*
 * Exercises the package reader on zip files built here byte by byte, made by the zip tool,
 * truncated, given impossible header fields, or mutated at random. BuildZip writes local headers
 * with their data, then the central directory and end record; the optional fields of ZipEntry let
 * a case give false CRC or size values. Each test writes its bytes into a per-process temp
 * directory through Write. It then checks CheckPackage, FindPackageEntry (through Find),
 * DosTimeToUtc and PackageWebUIVersion against what was written.
 */
#include "common/package_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

namespace qev {
namespace {

namespace fs = std::filesystem;

// DOS date and time of 2026-12-12 21:49:34.
constexpr std::uint16_t kDate = (46 << 9) | (12 << 5) | 12;
// DOS dates count years from 1980, and DOS times store seconds halved: 46 is 2026, and 17 is 34
// seconds.
constexpr std::uint16_t kTime = (21 << 11) | (49 << 5) | 17;
constexpr std::time_t kWhen = 1797112174;

// One file of a package; the optional CRC and sizes, when set, replace the values BuildZip would
// compute.
struct ZipEntry {
  ZipEntry(std::string name, std::string data, bool deflate, std::string extra = "")
      : name(std::move(name)), data(std::move(data)), deflate(deflate), extra(std::move(extra)) {}
  std::string name;
  std::string data;
  bool deflate = false;
  std::uint16_t date = kDate, time = kTime;
  std::string extra;
  // Header fields as a broken or hostile package might give them.
  std::optional<std::uint32_t> crc, compressedSize, uncompressedSize;
};

// Appends v little-endian, as zip headers store numbers; Put32 is two Put16 calls, low half first.
void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// Negative window bits give a raw deflate stream with no zlib header or trailer, the form zip
// method 8 stores. deflateBound sizes the output so that one Z_FINISH call completes.
std::string RawDeflate(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A package as the web service's packer writes it: local headers with their
// data, then (unless left out) the central directory and its end record.
std::string BuildZip(const std::vector<ZipEntry>& entries, bool centralDirectory = true) {
  std::string out, central;
  for (const auto& e : entries) {
    std::string packed = e.deflate ? RawDeflate(e.data) : e.data;
    // The CRC covers the uncompressed data, so a stored and a deflated copy of the same text get
    // the same value.
    std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // The 26 bytes shared by the local header, after its 4-byte signature, and the central header,
    // after "version made by". A local header is therefore 30 bytes plus name and extra.
    std::string fields;
    Put16(fields, 20);  // version needed
    Put16(fields, 0);   // flags
    Put16(fields, e.deflate ? 8 : 0);
    Put16(fields, e.time);
    Put16(fields, e.date);
    Put32(fields, crc);
    Put32(fields, e.compressedSize.value_or(static_cast<std::uint32_t>(packed.size())));
    Put32(fields, e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.data.size())));
    Put16(fields, static_cast<std::uint32_t>(e.name.size()));
    Put16(fields, static_cast<std::uint32_t>(e.extra.size()));
    out += "PK\x03\x04" + fields + e.name + e.extra + packed;

    central += "PK\x01\x02";
    Put16(central, 20);  // version made by
    central += fields;
    Put16(central, 0);  // comment length
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += e.name;
  }
  // Leaving out the directory gives a package that stops after the last entry's data.
  if (!centralDirectory) return out;
  std::uint32_t at = static_cast<std::uint32_t>(out.size());
  out += central;
  // End record: two disk numbers, the entry count on this disk and in all, the directory's size
  // and offset, and a zero comment length.
  out += "PK\x05\x06";
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, at);
  Put16(out, 0);
  return out;
}

class PackageReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per process keeps parallel test runs apart; TearDown removes it.
    dir = fs::temp_directory_path() / ("qev_pkg_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Write(const std::string& bytes, const std::string& name = "webui.zip") {
    std::string path = (dir / name).string();
    // Removing the file first makes each write create a new file rather than rewrite one in place.
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  PackageLookup Find(const std::string& path, const std::wstring& name, PackageEntry& e,
                     std::optional<std::time_t> since = std::nullopt) {
    return FindPackageEntry(path, name, since, e);
  }

  fs::path dir;
};

const std::string kPage = "<html><body>" + std::string(3000, 'q') + "</body></html>\n";

// The deflated entry carries a 9-byte extra field that the reader must step over, and an empty
// deflated entry is still found, with size 0.
TEST_F(PackageReaderTest, StoredAndDeflatedEntriesReadAlike) {
  std::string path = Write(BuildZip({
      {"client.htm", kPage, false},
      {"js/client.js", kPage, true, "\x55\x54\x05\x00\x03\x01\x02\x03\x04"},
      {"empty.txt", "", true},
  }));
  EXPECT_TRUE(CheckPackage(path));
  for (const wchar_t* name : {L"client.htm", L"js/client.js"}) {
    PackageEntry e;
    ASSERT_EQ(Find(path, name, e), PackageLookup::Found);
    EXPECT_EQ(e.data, kPage);
    EXPECT_EQ(e.size, kPage.size());
    EXPECT_EQ(e.modified, kWhen);
  }
  PackageEntry e;
  EXPECT_EQ(Find(path, L"empty.txt", e), PackageLookup::Found);
  EXPECT_EQ(e.size, 0u);
  // Names match exactly, letter case included.
  EXPECT_EQ(Find(path, L"Client.htm", e), PackageLookup::NotFound);
  EXPECT_EQ(Find(path, L"missing.htm", e), PackageLookup::NotFound);
  EXPECT_EQ(Find(path, L"%eof%", e), PackageLookup::NotFound);
}

TEST_F(PackageReaderTest, ReadsAPackageMadeByTheZipTool) {
  fs::path src = dir / "src";
  fs::create_directories(src / "js");
  std::ofstream(src / "client.htm", std::ios::binary) << kPage;
  std::ofstream(src / "js" / "qevUI.js", std::ios::binary) << "var x=1;var version=2.15;\n";
  std::string zip = (dir / "tool.zip").string();
  // With TZ=UTC, the stamped time and the tool's DOS time both read as 2026-12-12 21:49:34 UTC,
  // and -X keeps extra attributes out, so modified equals kWhen.
  std::string cmd = "cd '" + src.string() +
                    "' && TZ=UTC touch -d '2026-12-12 21:49:34' client.htm js/qevUI.js && "
                    "TZ=UTC zip -q -X -r '" + zip + "' client.htm js/qevUI.js";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(CheckPackage(zip));
  PackageEntry e;
  ASSERT_EQ(Find(zip, L"client.htm", e), PackageLookup::Found);
  EXPECT_EQ(e.data, kPage);
  EXPECT_EQ(e.modified, kWhen);
  // A since time equal to the entry's time means not modified.
  EXPECT_EQ(Find(zip, L"client.htm", e, kWhen), PackageLookup::NotModified);
  // Version 2.15 reads as major in the high 16 bits and minor in the low: 2 << 16 plus 15 is
  // 131087.
  EXPECT_EQ(PackageWebUIVersion(zip), (2u << 16) + 15);
}

TEST_F(PackageReaderTest, BrokenPackagesFailTheCheck) {
  const ZipEntry good{"client.htm", kPage, true};
  ZipEntry badCrc = good;
  badCrc.crc = 0x12345678;
  ZipEntry storedBadCrc{"a.txt", "abc", false};
  storedBadCrc.crc = 1;
  ZipEntry sizesDisagree{"a.txt", "abc", false};
  sizesDisagree.uncompressedSize = 2;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"bad CRC of a deflated entry", BuildZip({good, badCrc})},
      {"bad CRC of a stored entry", BuildZip({storedBadCrc, good})},
      {"stored entry whose sizes differ", BuildZip({sizesDisagree})},
      {"no central directory", BuildZip({good}, false)},
      {"empty file", ""},
      {"no signature", "this is not a package at all, not even close to one"},
      {"end record without entries or directory", "PK\x05\x06" + std::string(26, '\0')},
  };
  // Each broken case fails the check, and so does a path that does not exist.
  for (const auto& c : cases) EXPECT_FALSE(CheckPackage(Write(c.bytes))) << c.what;
  EXPECT_FALSE(CheckPackage((dir / "does-not-exist.zip").string()));
}

TEST_F(PackageReaderTest, EveryTruncationFailsAndCutEntriesAreNotFound) {
  const std::string whole = BuildZip({{"a.htm", kPage, true}, {"b.htm", "bee", false}});
  ASSERT_TRUE(CheckPackage(Write(whole)));
  // Offsets in the whole file: the second local header follows 30 header bytes, the 5-byte name
  // "a.htm" and the deflated page. The directory follows that header, the name "b.htm" and the 3
  // bytes "bee".
  const std::size_t secondHeader = 30 + 5 + RawDeflate(kPage).size();
  const std::size_t centralDirectory = secondHeader + 30 + 5 + 3;
  // The reader walks only the local headers: a package is whole once the
  // first central directory header can be read.
  for (std::size_t cut = 0; cut < centralDirectory + 30; ++cut) {
    std::string path = Write(whole.substr(0, cut));
    EXPECT_FALSE(CheckPackage(path)) << cut;
    PackageEntry e;
    PackageLookup a = Find(path, L"a.htm", e);
    PackageLookup b = Find(path, L"b.htm", e);
    // An entry is there exactly when its data arrived whole.
    EXPECT_EQ(a == PackageLookup::Found, cut >= secondHeader) << cut;
    EXPECT_EQ(b == PackageLookup::Found, cut >= centralDirectory) << cut;
    // Any cut loses the end record, so no version is read either.
    EXPECT_EQ(PackageWebUIVersion(path), 0u);
  }
}

TEST_F(PackageReaderTest, AbsurdSizesAreUnreadableNotAllocated) {
  ZipEntry huge{"big.bin", "tiny", false};
  // Sizes of almost 4 GiB must be refused from the header, without reserving that much memory.
  huge.compressedSize = 0xFFFFFFF0u;
  huge.uncompressedSize = 0xFFFFFFF0u;
  ZipEntry overLimit{"big.bin", "tiny", true};
  overLimit.uncompressedSize = kMaxPackageEntrySize + 1;
  ZipEntry inflatesPast{"big.bin", kPage, true};
  inflatesPast.uncompressedSize = 100;
  ZipEntry inflatesShort{"big.bin", kPage, true};
  inflatesShort.uncompressedSize = static_cast<std::uint32_t>(kPage.size() + 10);
  ZipEntry notDeflate{"big.bin", kPage, false};
  notDeflate.deflate = false;
  // Offset 8 in the local header is the low byte of the method field, after the 4-byte signature,
  // version and flags; the central header still says stored.
  std::string garbage = BuildZip({{"big.bin", std::string(64, '\xff'), false}});
  garbage[8] = 8;  // claims to be deflated: 0xff... is no valid stream
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"sizes of 4 GiB", BuildZip({huge})},
      {"declared size past the limit", BuildZip({overLimit})},
      {"stream inflates past its declared size", BuildZip({inflatesPast})},
      {"stream inflates short of its declared size", BuildZip({inflatesShort})},
      {"not a deflate stream", garbage},
  };
  for (const auto& c : cases) {
    std::string path = Write(c.bytes);
    EXPECT_FALSE(CheckPackage(path)) << c.what;
    PackageEntry e;
    EXPECT_EQ(Find(path, L"big.bin", e), PackageLookup::NotFound) << c.what;
    // A failed lookup leaves the entry's data empty.
    EXPECT_TRUE(e.data.empty()) << c.what;
  }
}

TEST_F(PackageReaderTest, DosTimesReadAsUtcAndIfModifiedSince) {
  struct Case {
    std::uint16_t date, time;
    std::time_t want;
  } cases[] = {
      {kDate, kTime, kWhen},
      {(0 << 9) | (1 << 5) | 1, 0, 315532800},                                // 1980-01-01
      {(20 << 9) | (2 << 5) | 29, 12 << 11, 951825600},                       // 2000-02-29 12:00
      {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, 4354819198},  // the last one
  };
  // In the last case, year 127 is 2107 and seconds field 29 means 58, so the time is 23:59:58.
  for (const auto& c : cases) EXPECT_EQ(DosTimeToUtc(c.date, c.time), c.want) << c.date;

  std::string path = Write(BuildZip({{"client.htm", kPage, true}}));
  PackageEntry e;
  EXPECT_EQ(Find(path, L"client.htm", e, kWhen), PackageLookup::NotModified);
  EXPECT_TRUE(e.data.empty());
  // DOS times have 2-second steps, so a since time two seconds earlier is the nearest older time,
  // and the lookup returns the data.
  EXPECT_EQ(Find(path, L"client.htm", e, kWhen - 2), PackageLookup::Found);
  EXPECT_EQ(e.data, kPage);
}

// The version is read from js/qevUI.js as var version=MAJOR.MINOR, with quotes and the closing
// semicolon optional. A missing minor, a non-digit, an empty major or a major over 16 bits gives
// 0.
TEST_F(PackageReaderTest, WebUIVersionFromTheScript) {
  struct Case {
    std::string script;
    std::uint32_t want;
  } cases[] = {
      {"var a=1;\nvar version=2.15;\nvar b=2;", (2u << 16) + 15},
      {"var version=7;", 0},
      {"var version=\"3.4\";", (3u << 16) + 4},
      {"var version=2.x;", 0},
      {"var version=.5;", 0},
      {"var version=70000.1;", 0},
      {"var version=1.2", (1u << 16) + 2},
      {"var vers=1.2;", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    std::string path = Write(BuildZip({{"client.htm", kPage, false}, {"js/qevUI.js", c.script, true}}));
    EXPECT_EQ(PackageWebUIVersion(path), c.want) << c.script;
  }
  // Without js/qevUI.js, the version is 0 even when another script defines it.
  EXPECT_EQ(PackageWebUIVersion(Write(BuildZip({{"js/other.js", "var version=2.15;", false}}))), 0u);
}

// Mutated and random packages: nothing crashes, and what the check accepts
// the lookups can read.
TEST_F(PackageReaderTest, RandomAndMutatedPackagesAreHarmless) {
  const std::string sample = BuildZip({{"client.htm", kPage, true},
                                       {"js/qevUI.js", "var version=2.15;", false},
                                       {"img/x.gif", std::string(300, '\x01'), true}});
  // A fixed seed replays the same 3000 rounds on every run.
  std::mt19937 rng(34);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::string path = (dir / "fuzz.zip").string();
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    // Every fourth round is 0 to 199 random bytes; when there are four or more, half the time they
    // start with a local header signature. The other rounds apply one to four edits to the sample:
    // replace a byte, erase up to 16 bytes, or cut the file.
    if (round % 4 == 0) {
      bytes.resize(pick(200));
      for (char& c : bytes) c = static_cast<char>(pick(256));
      if (bytes.size() >= 4 && pick(2)) bytes.replace(0, 4, "PK\x03\x04");
    } else {
      bytes = sample;
      for (std::size_t e = 1 + pick(4); e > 0 && !bytes.empty(); --e) {
        std::size_t at = pick(bytes.size());
        switch (pick(3)) {
          case 0: bytes[at] = static_cast<char>(pick(256)); break;
          case 1: bytes.erase(at, 1 + pick(16)); break;
          case 2: bytes.resize(at); break;
        }
      }
    }
    // A fresh file each round: rewriting one in place makes the file
    // system flush it on every close.
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
    bool ok = CheckPackage(path);
    PackageEntry e;
    for (const wchar_t* name : {L"client.htm", L"js/qevUI.js", L"img/x.gif"}) {
      PackageLookup r = FindPackageEntry(path, name, std::nullopt, e);
      // Whatever the bytes, a package that passes the check must hand out entries whose data
      // matches their recorded size.
      if (ok && r == PackageLookup::Found) {
        ASSERT_EQ(e.data.size(), e.size);
      }
    }
    // The result is ignored: the call only has to return.
    PackageWebUIVersion(path);
  }
}

}  // namespace
}  // namespace qev
