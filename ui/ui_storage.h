#pragma once
// qevUI's settings file, "qevUIStorage.txt" in the data folder: small values
// kept per user (the font size, the favourite arenas). The file is UTF-16
// little-endian text without a byte-order mark, one setting a line:
//
//   user ";" key ";" value "\r\n"
//
// The value runs to the end of its line and may itself hold ";" (the
// favourites are a list of that form). Lines this class does not understand
// and other users' lines are kept byte for byte.
//
// Every call reads the file afresh and every write replaces it whole through
// a temporary file beside it, so a crash leaves the old file or the new one.
// Two processes writing at once can lose one of the two settings (the later
// rename wins) but never the file. A file that is not UTF-16 text (an odd
// number of bytes, a broken surrogate pair) is moved aside, never deleted,
// and the settings start empty.
//
// Thread: the caller's; objects share nothing but the file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qev {

class UiStorageFile {
 public:
  static constexpr char kFileName[] = "qevUIStorage.txt";
  // A damaged file is renamed to this name next to it (".damaged.2" and on
  // when earlier ones are still there).
  static constexpr char kDamagedSuffix[] = ".damaged";

  // `folder` is the data folder, ending in "/".
  explicit UiStorageFile(const std::string& folder);

  const std::string& Path() const { return path_; }

  // The value of `key` for `user`, or nothing when the file holds none (or
  // cannot be read). An empty user means the user is not known yet: the
  // first line for `key` of any user answers.
  std::optional<std::wstring> Read(std::wstring_view user, std::wstring_view key);

  // Sets `key` for `user`, replacing the first line for that user and key or
  // adding one at the end. False when the file cannot be read or written (it
  // is then unchanged), and for values the format cannot hold: an empty user
  // or key, a ";" in the user or key, a line break anywhere, or a character
  // outside Unicode.
  bool Write(std::wstring_view user, std::wstring_view key, std::wstring_view value);
  // Whether the format can hold this setting at all.
  static bool Storable(std::wstring_view user, std::wstring_view key, std::wstring_view value);

 private:
  std::string path_;
};

// The settings as the window uses them: the file, and in memory what the
// file could not take. A folder that cannot be written (missing, read-only,
// full) loses nothing while the program runs: the font size and favourites
// set stay in force, later reads answer them, and the next write that
// succeeds takes them all along. The user is told once, in the system's
// words ("Unable to create file " and the path), not at every later save;
// once the file takes writes again a new failure is told again.
class UiSettings {
 public:
  using Tell = std::function<void(const std::wstring& message)>;

  UiSettings(const std::string& folder, Tell tell);

  const std::string& Path() const { return file_.Path(); }
  std::optional<std::wstring> Read(const std::wstring& user, const std::wstring& key);
  // False when the setting is kept in memory only.
  bool Write(const std::wstring& user, const std::wstring& key, const std::wstring& value);

 private:
  UiStorageFile file_;
  Tell tell_;
  // By user and key, in the order they were set.
  std::vector<std::pair<std::pair<std::wstring, std::wstring>, std::wstring>> unsaved_;
  bool told_ = false;
};

}  // namespace qev
