/*
 * Runs the engine's GUI thread as a task queue guarded by one mutex. Post appends a task under the
 * lock and wakes Run, which takes the tasks one at a time and runs each outside the lock, until
 * Quit sets the flag. Messages, upgrade text and addresses are printed as UTF-8 lines and flushed
 * at once.
 */
#include "engine/app/headless_host.h"

#include "common/text.h"

#include <cstdio>

namespace qev {

void HeadlessHost::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void HeadlessHost::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Once quit_ is set, Run returns even if tasks are still queued, and those tasks never run.
      wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      if (quit_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void HeadlessHost::Quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

void HeadlessHost::ShowMessage(const std::wstring& text, const std::wstring& caption) {
  std::fprintf(stderr, "%s\n", WideToUtf8(text).c_str());
  std::fflush(stderr);
}

int HeadlessHost::ShowUpgradeDialog(const std::wstring& title, const std::wstring& message,
                                    bool continueEnabled, const std::wstring& downloadAddress) {
  std::printf("%s\n", WideToUtf8(message).c_str());
  if (!downloadAddress.empty()) std::printf("http://%s\n", WideToUtf8(downloadAddress).c_str());
  std::fflush(stdout);
  return continueEnabled ? 1 : 0;
}

void HeadlessHost::OpenUrl(const std::string& url) {
  std::printf("Open %s in a browser to use Qev.\n", url.c_str());
  std::fflush(stdout);
}

}  // namespace qev
