#pragma once
// Stand-ins for what the screen model asks of its window and its settings
// file: they write down what was asked.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/screen.h"

namespace qev::test {

struct RecordingWindow : ScreenWindow {
  void FocusTextLine(ListId list, int row, int line) override { focus = {list, line}; }
  void PlaySound(Sound sound) override { sounds.push_back(sound); }
  void Close() override { ++closes; }
  std::pair<ListId, int> focus{ListId::kCount, -1};
  std::vector<Sound> sounds;
  int closes = 0;
};

struct MemoryStorage : ScreenStorage {
  std::optional<std::wstring> Read(const std::wstring& user, const std::wstring& key) override {
    const auto it = values.find(user + L";" + key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void Write(const std::wstring& user, const std::wstring& key, const std::wstring& value) override {
    values[user + L";" + key] = value;
  }
  std::map<std::wstring, std::wstring> values;
};

}  // namespace qev::test
