#include "engine/platform/os_info.h"

#include "common/text.h"

#include <sys/utsname.h>

namespace qev::platform {
namespace {

// uname's texts go into a line whose fields cannot be escaped.
std::wstring FieldSafe(const std::string& text) {
  std::wstring out = Utf8ToWideOrBytes(text);
  for (auto& c : out)
    if (c == L';' || c < 0x20) c = L' ';
  return out;
}

}  // namespace

std::wstring OsDescription() {
  utsname u{};
  if (uname(&u) != 0) return L"Linux";
  return FieldSafe(std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine);
}

}  // namespace qev::platform
