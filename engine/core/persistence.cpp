// The engine's small per-user store, "qevEnginePersist.txt" in the data
// folder: the messenger contact list (the stand-in when the orbital server
// sends an empty one) and the hash the server hands out at login. Nothing is
// cached; every operation reads the file and every change rewrites it.
//
// The file is UTF-8, so ASCII records keep their exact bytes and names
// outside that range survive. A rewrite goes to a temporary file that then
// replaces the store, so a failed or interrupted write never loses the
// records already stored. I/O thread only.

#include "common/fields.h"
#include "common/text.h"
#include "engine/base/loggers.h"
#include "engine/core/engine.h"

#include <cstdio>
#include <fstream>

namespace qev {
namespace {

constexpr const char* kFileName = "qevEnginePersist.txt";
constexpr const char* kHeader = "QEV_ENGINE_PERSIST";

// Sections and keys compare without case. Only ASCII letters are folded, so
// the result never depends on the process's locale.
std::wstring Lower(std::wstring text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

bool HasLineBreak(const std::wstring& text) { return text.find_first_of(L"\r\n") != std::wstring::npos; }
bool HasSeparator(const std::wstring& text) { return text.find(L';') != std::wstring::npos; }

void WriteRecordLine(std::ofstream& out, const std::vector<std::wstring>& fields) {
  std::wstring line;
  for (const auto& f : fields) line += f + L";";
  out << WideToUtf8(line) << '\n';
}

}  // namespace

std::string CQevEngine::PersistPath() const { return sessionSettings.dataFolder + kFileName; }

std::vector<CQevEngine::PersistRecord> CQevEngine::ReadEnginePersist() const {
  std::vector<PersistRecord> records;
  std::ifstream in(PersistPath(), std::ios::binary);
  if (!in) return records;
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return records;
  // A last line without its newline is a record like any other: dropping it
  // would lose it for good at the next rewrite.
  while (std::getline(in, line)) {
    auto fields = SplitFields(Utf8ToWideOrBytes(line));
    if (fields.size() < 3) continue;
    if (fields.back().empty()) fields.pop_back();
    records.push_back(std::move(fields));
  }
  return records;
}

void CQevEngine::EnginePersist(const std::wstring& section, const std::wstring& key, std::wstring value) {
  QEV_TRACE(log::Engine(), "Entering CQevEngine::EnginePersist()");
  if (!value.empty() && value.back() == L';') value.pop_back();
  // A line break inside a field would start a record of its own, and a
  // separator inside the section or the key would shift the fields; either
  // could pose as another user's record. Such a record is not stored (a
  // value is a list, so separators in it are fine).
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || HasSeparator(section) ||
      HasSeparator(key))
    return;
  const std::wstring lowSection = Lower(section);
  const std::wstring lowKey = Lower(key);
  const auto records = ReadEnginePersist();

  const std::string path = PersistPath();
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << kHeader << '\n';
    bool replaced = false;
    for (const auto& record : records) {
      if (record.size() <= 2) continue;
      if (record[0] == lowSection && record[1] == lowKey) {
        // A damaged or edited file may hold a key twice: the new value takes
        // the place of the first, and the others go, so that the value reads
        // back as stored.
        if (!replaced && !value.empty()) WriteRecordLine(out, {lowSection, lowKey, value});
        replaced = true;
      } else {
        WriteRecordLine(out, record);
      }
    }
    if (!replaced && !value.empty()) WriteRecordLine(out, {lowSection, lowKey, value});
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) std::remove(temporary.c_str());
}

std::wstring CQevEngine::EngineGetPersist(const std::wstring& section, const std::wstring& key) const {
  const std::wstring lowSection = Lower(section);
  const std::wstring lowKey = Lower(key);
  std::wstring result;
  for (const auto& record : ReadEnginePersist()) {
    if (record[0] != lowSection || record[1] != lowKey) continue;
    for (std::size_t i = 2; i < record.size(); ++i) result += record[i] + L";";
  }
  return result;
}

void CQevEngine::SaveMessengerContacts() {
  std::wstring names;
  for (const auto& [name, contact] : messengerContacts) names += name + L";";
  EnginePersist(userName, L"CONTACTS", names);
}

}  // namespace qev
