#pragma once
// Reader of the web UI package, the archive "webui.zip" downloaded into the
// data folder. The package is walked from its start through the local file
// headers; the central directory only marks the end of the entries.
//
// The package comes from the network: every operation opens the file, walks
// it and closes it again, never throws, and never trusts a header's sizes
// beyond kMaxPackageEntrySize or the bytes the file really holds. Safe on
// any thread (nothing is shared between calls).

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace qev {

// Entries larger than this (either size) are unreadable: the web UI's files
// are small, and a header claiming more is broken or hostile.
constexpr std::uint32_t kMaxPackageEntrySize = 64u * 1024 * 1024;

// True when every entry before the central directory reads, inflates and
// matches its CRC-32, and the walk reaches the central directory.
bool CheckPackage(const std::string& path);

enum class PackageLookup { NotFound, NotModified, Found };

struct PackageEntry {
  std::string data;           // the uncompressed bytes
  std::uint32_t size = 0;     // uncompressed size
  std::time_t modified = 0;   // the entry's DOS date and time read as UTC
};

// Finds the entry named exactly `name`. When `ifModifiedSince` equals the
// entry's modification time, reports NotModified and leaves `out` alone.
PackageLookup FindPackageEntry(const std::string& path, const std::wstring& name,
                               std::optional<std::time_t> ifModifiedSince, PackageEntry& out);

// The web UI version from "var version=MAJOR.MINOR;" in "js/qevUI.js" as
// (MAJOR << 16) + MINOR; 0 when unknown.
std::uint32_t PackageWebUIVersion(const std::string& path);

// A DOS date and time (as in the archive headers) read as UTC.
std::time_t DosTimeToUtc(std::uint16_t date, std::uint16_t time);

}  // namespace qev
