// The engine's per-user store "qevEnginePersist.txt". The input gives a
// section, a key and a value to store (the way the engine stores a login
// hash or a contact list), then the file as it lies in the data folder.
//
// Properties: storing a record whose fields cannot be held by a line leaves
// the file as it was; otherwise the record reads back as stored (once, or
// not at all when the value is empty), and every other record that could be
// read before is still there, in the same order.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/text.h"
#include "engine/core/engine.h"
#include "tests/support/engine_harness.h"

namespace {

using Record = qev::CQevEngine::PersistRecord;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::wstring Lower(std::wstring s) {
  for (auto& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

bool Unstorable(const std::wstring& field, bool separatorAllowed) {
  return field.find_first_of(separatorAllowed ? L"\r\n" : L"\r\n;") != std::wstring::npos;
}

// The records other than `section`/`key` that hold at least one value.
std::vector<Record> Others(const std::vector<Record>& all, const std::wstring& section,
                           const std::wstring& key) {
  std::vector<Record> out;
  for (const Record& r : all)
    if (r.size() >= 3 && !(r[0] == section && r[1] == key)) out.push_back(r);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct World {
  World() {
    const char* shm = "/dev/shm";
    folder = (access(shm, W_OK) == 0 ? std::string(shm) : std::string("/tmp")) + "/qev-fuzz-persist-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    h.engine.sessionSettings.dataFolder = folder + "/";
    static std::string cleanup = folder;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(cleanup, ignored);
    });
  }
  std::string folder;
  qev::testing::EngineHarness h;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  qev::CQevEngine& e = world.h.engine;
  FuzzedDataProvider in(data, size);
  const std::wstring section = qev::Utf8ToWideOrBytes(in.ConsumeRandomLengthString(24));
  const std::wstring key = qev::Utf8ToWideOrBytes(in.ConsumeRandomLengthString(24));
  const std::wstring value = qev::Utf8ToWideOrBytes(in.ConsumeRandomLengthString(64));
  const std::string file = in.ConsumeRemainingBytesAsString();

  const std::string path = e.PersistPath();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
  const std::vector<Record> before = e.ReadEnginePersist();

  e.EnginePersist(section, key, value);
  if (Unstorable(section, false) || Unstorable(key, false) || Unstorable(value, true)) {
    Check(ReadAll(path) == file);
    return 0;
  }
  const std::vector<Record> after = e.ReadEnginePersist();
  const std::wstring lowSection = Lower(section), lowKey = Lower(key);
  Check(Others(before, lowSection, lowKey) == Others(after, lowSection, lowKey));

  std::wstring stored = value;
  if (!stored.empty() && stored.back() == L';') stored.pop_back();
  Check(e.EngineGetPersist(section, key) == (stored.empty() ? L"" : stored + L";"));
  std::size_t copies = 0;
  for (const Record& r : after) copies += r.size() >= 2 && r[0] == lowSection && r[1] == lowKey;
  Check(copies == (stored.empty() ? 0u : 1u));
  return 0;
}
