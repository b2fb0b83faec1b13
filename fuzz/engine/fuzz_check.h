#pragma once
// What the engine's fuzz targets share: a property check that ends the run
// with a message when it fails, and a scratch folder of the process's own
// for whatever the code under test writes.

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qev::fuzz {

// libFuzzer keeps the input that made the process abort.
inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

// A temporary folder, made at the first call and removed when the process
// ends; in memory where the system offers that (files written per input
// would otherwise set the pace). Ends in "/".
inline const std::string& ScratchFolder() {
  // Never destroyed: the exit handler still needs it.
  static const std::string* folder = [] {
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "qev-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    auto* made = new std::string(pattern + "/");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchFolder(), ignored);
    });
    return made;
  }();
  return *folder;
}

// poll(2) that goes on through signals: libFuzzer's timer interrupts
// system calls that wait.
inline int PollThroughSignals(pollfd* fds, nfds_t count, int timeoutMs) {
  for (;;) {
    const int n = ::poll(fds, count, timeoutMs);
    if (n >= 0 || errno != EINTR) return n;
  }
}

inline bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace qev::fuzz
