#pragma once
// A SessionHost that records what the orbital session asks of the
// application. Language texts come back as "[ID]" so that tests see which
// identifier was looked up. Header-only.

#include "engine/core/session_host.h"

#include <string>
#include <utility>
#include <vector>

namespace qev::testing {

struct RecordingSessionHost : SessionHost {
  std::wstring LanguageText(const std::string& id) const override {
    return L"[" + std::wstring(id.begin(), id.end()) + L"]";
  }
  void TrayNotification(const std::wstring& text, const std::wstring& title) override {
    notices.emplace_back(text, title);
  }
  void FatalError(const std::wstring& text) override { fatal.push_back(text); }
  void LaunchUI() override { ++uiLaunches; }
  bool UiAttached() const override { return attached; }
  void DetachUis() override {
    ++detaches;
    attached = false;
  }
  std::wstring AdapterId() const override { return adapterId; }
  bool CheckWebUIPackage() override { return packageGood; }
  void ClearWebUIOutdated() override { webUIOutdated = false; }
  bool TakeLaunchUIAfterDownload() override {
    const bool was = launchUIAfterDownload;
    launchUIAfterDownload = false;
    return was;
  }

  bool attached = true;
  std::wstring adapterId = L"ADAPTER-1";
  bool packageGood = true;
  bool webUIOutdated = true;
  bool launchUIAfterDownload = false;
  std::vector<std::pair<std::wstring, std::wstring>> notices;  // text, title
  std::vector<std::wstring> fatal;
  int uiLaunches = 0;
  int detaches = 0;
};

}  // namespace qev::testing
