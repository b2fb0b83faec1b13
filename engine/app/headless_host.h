#pragma once
// The engine without windows: notices are lines on standard output, messages
// lines on standard error, and the GUI thread is a plain task queue.

#include "engine/app/host.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace qev {

class HeadlessHost : public Host {
 public:
  void Post(std::function<void()> task) override;
  void Run() override;
  void Quit() override;

  void ShowSplash() override {}
  void HideSplash() override {}
  void ShowBalloon(const std::wstring& text) override {}  // the notice is printed already
  void ShowMessage(const std::wstring& text, const std::wstring& caption) override;
  void RemoveTrayIcon() override {}
  int ShowUpgradeDialog(const std::wstring& title, const std::wstring& message,
                        bool continueEnabled, const std::wstring& downloadAddress) override;
  void OpenUrl(const std::string& url) override;
  bool IsHeadless() const override { return true; }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
};

}  // namespace qev
