#pragma once
// Replacing a file's contents so that a crash, a kill or a power loss at any
// moment leaves either the old file or the new one, never an empty or half
// written one: the text goes to a temporary file in the same folder, is
// flushed to the disk, and is then renamed over the old name.

#include <string>
#include <string_view>

namespace qev::platform {

// Writes `contents` as the whole of `path`. With `ownerOnly` the file is
// readable and writable by its owner only (it is so before any byte is in
// it). False, with the old file untouched, when any step fails.
bool ReplaceFileContents(const std::string& path, std::string_view contents, bool ownerOnly);

}  // namespace qev::platform
