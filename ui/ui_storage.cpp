#include "ui/ui_storage.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/text.h"

namespace qev {

namespace {

constexpr std::u16string_view kLineEnd = u"\r\n";

// ---- UTF-16 ----------------------------------------------------------------

bool IsLead(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsTrail(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool IsWellFormed(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsLead(text[i])) {
      if (i + 1 == text.size() || !IsTrail(text[i + 1])) return false;
      ++i;
    } else if (IsTrail(text[i])) {
      return false;
    }
  }
  return true;
}

// Only for well-formed text.
std::wstring Widen(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsLead(text[i])) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((text[i] - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(text[i]));
    }
  }
  return out;
}

// Nothing when a character is a surrogate or beyond Unicode: UTF-16 cannot
// carry it, and writing it anyway would make the whole file unreadable.
std::optional<std::u16string> Narrow(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    const auto c = static_cast<std::uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::u16string FromLittleEndian(const std::string& bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return out;
}

std::string ToLittleEndian(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// ---- The file ----------------------------------------------------------------

enum class FileState { kRead, kMissing, kUnreadable, kDamaged };

struct FileText {
  FileState state = FileState::kMissing;
  std::u16string text;
  mode_t mode = 0600;  // the present file's, kept by a rewrite
};

FileText Load(const std::string& path) {
  FileText file;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    file.state = errno == ENOENT ? FileState::kMissing : FileState::kUnreadable;
    return file;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) file.mode = st.st_mode & 07777;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      file.state = FileState::kUnreadable;
      return file;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  file.text = FromLittleEndian(bytes);
  file.state = bytes.size() % 2 == 0 && IsWellFormed(file.text) ? FileState::kRead : FileState::kDamaged;
  if (file.state == FileState::kDamaged) file.text.clear();
  return file;
}

// Moves the file to the first free ".damaged" name; an earlier damaged file
// is evidence too and is never renamed over.
bool SetAside(const std::string& path) {
  for (int n = 1; n < 100; ++n) {
    std::string target = path + UiStorageFile::kDamagedSuffix;
    if (n > 1) target += "." + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without no-replace renames: look first, then rename.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) continue;
    return std::rename(path.c_str(), target.c_str()) == 0;
  }
  return false;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary file lives beside the target, since a rename is atomic only
// within one file system, and reaches the disk before it takes the name.
bool ReplaceFile(const std::string& path, std::string_view contents, mode_t mode) {
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  const std::string temporary(name.data());
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, contents) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

// ---- Lines -------------------------------------------------------------------

// One line of the text: [begin, end) without its line end, `next` where the
// following line starts (past the "\r\n", or the end of a last line that has
// none).
struct Line {
  std::size_t begin, end, next;
};

std::optional<Line> LineAt(std::u16string_view text, std::size_t begin) {
  if (begin >= text.size()) return std::nullopt;
  std::size_t end = text.find(kLineEnd, begin);
  if (end == std::u16string_view::npos) return Line{begin, text.size(), text.size()};
  return Line{begin, end, end + kLineEnd.size()};
}

// Where the value starts when `line` holds `key` for `user` (for any user
// when `user` is empty).
std::optional<std::size_t> ValueStart(std::u16string_view line, std::u16string_view user, std::u16string_view key) {
  std::size_t keyAt;
  if (user.empty()) {
    std::size_t semicolon = line.find(u';');
    if (semicolon == std::u16string_view::npos) return std::nullopt;
    keyAt = semicolon + 1;
  } else {
    if (line.size() <= user.size() || line.substr(0, user.size()) != user || line[user.size()] != u';')
      return std::nullopt;
    keyAt = user.size() + 1;
  }
  if (line.size() <= keyAt + key.size() || line.substr(keyAt, key.size()) != key || line[keyAt + key.size()] != u';')
    return std::nullopt;
  return keyAt + key.size() + 1;
}

struct Found {
  Line line;
  std::size_t valueAt;  // within the whole text
};

std::optional<Found> Find(std::u16string_view text, std::u16string_view user, std::u16string_view key) {
  for (auto line = LineAt(text, 0); line; line = LineAt(text, line->next)) {
    auto value = ValueStart(text.substr(line->begin, line->end - line->begin), user, key);
    if (value) return Found{*line, line->begin + *value};
  }
  return std::nullopt;
}

bool Holds(std::wstring_view text, std::wstring_view characters) {
  return text.find_first_of(characters) != std::wstring_view::npos;
}

}  // namespace

UiStorageFile::UiStorageFile(const std::string& folder) : path_(folder + kFileName) {}

std::optional<std::wstring> UiStorageFile::Read(std::wstring_view user, std::wstring_view key) {
  auto user16 = Narrow(user), key16 = Narrow(key);
  if (!user16 || !key16) return std::nullopt;
  FileText file = Load(path_);
  if (file.state == FileState::kDamaged) SetAside(path_);
  if (file.state != FileState::kRead) return std::nullopt;
  auto found = Find(file.text, *user16, *key16);
  if (!found) return std::nullopt;
  return Widen(std::u16string_view(file.text).substr(found->valueAt, found->line.end - found->valueAt));
}

bool UiStorageFile::Storable(std::wstring_view user, std::wstring_view key, std::wstring_view value) {
  return !user.empty() && !key.empty() && !Holds(user, L";\r\n") && !Holds(key, L";\r\n") &&
         !Holds(value, L"\r\n") && Narrow(user) && Narrow(key) && Narrow(value);
}

bool UiStorageFile::Write(std::wstring_view user, std::wstring_view key, std::wstring_view value) {
  if (!Storable(user, key, value)) return false;
  auto user16 = Narrow(user), key16 = Narrow(key), value16 = Narrow(value);

  FileText file = Load(path_);
  if (file.state == FileState::kUnreadable) return false;  // rewriting would lose its lines
  if (file.state == FileState::kDamaged && !SetAside(path_)) return false;

  const std::u16string line = *user16 + u';' + *key16 + u';' + *value16 + std::u16string(kLineEnd);
  std::u16string& text = file.text;
  if (auto found = Find(text, *user16, *key16)) {
    text.replace(found->line.begin, found->line.next - found->line.begin, line);
  } else {
    // A last line without its line end (cut short, or written by hand) gets
    // one, or the new setting would run into it.
    const bool ended =
        text.size() >= kLineEnd.size() && std::u16string_view(text).substr(text.size() - kLineEnd.size()) == kLineEnd;
    if (!text.empty() && !ended) text += kLineEnd;
    text += line;
  }
  return ReplaceFile(path_, ToLittleEndian(text), file.mode);
}

// ---- Settings kept in memory when the file cannot take them -----------------

UiSettings::UiSettings(const std::string& folder, Tell tell) : file_(folder), tell_(std::move(tell)) {}

std::optional<std::wstring> UiSettings::Read(const std::wstring& user, const std::wstring& key) {
  for (const auto& [at, value] : unsaved_)
    if ((user.empty() || at.first == user) && at.second == key) return value;
  return file_.Read(user, key);
}

bool UiSettings::Write(const std::wstring& user, const std::wstring& key, const std::wstring& value) {
  // What the format cannot hold is no failure of the file: the caller's.
  if (!UiStorageFile::Storable(user, key, value)) return false;
  auto it = std::find_if(unsaved_.begin(), unsaved_.end(), [&](const auto& s) { return s.first == std::pair(user, key); });
  if (it != unsaved_.end()) unsaved_.erase(it);
  if (!file_.Write(user, key, value)) {
    unsaved_.push_back({{user, key}, value});
    if (!told_ && tell_) tell_(L"Unable to create file " + Utf8ToWideOrBytes(Path()));
    told_ = true;
    return false;
  }
  told_ = false;
  // The file takes writes again: what waited in memory goes in too.
  while (!unsaved_.empty() && file_.Write(unsaved_.front().first.first, unsaved_.front().first.second,
                                           unsaved_.front().second))
    unsaved_.erase(unsaved_.begin());
  return true;
}

}  // namespace qev
