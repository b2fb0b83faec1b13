#pragma once
// What the engine shows a person and the thread that shows it. The desktop
// build implements this with windows on the wx event loop (engine/desktop);
// headless mode prints instead (headless_host.h); tests record.

#include <functional>
#include <string>

namespace qev {

class Host {
 public:
  virtual ~Host() = default;

  // The GUI thread. Post is thread-safe and queues `task` for it; Run blocks
  // on the GUI thread until Quit has been posted and the loop has ended.
  virtual void Post(std::function<void()> task) = 0;
  virtual void Run() = 0;
  virtual void Quit() = 0;  // GUI thread: closes the main window, ending Run

  // Desktop presence; every call below is made on the GUI thread, except
  // ShowMessage, which any thread may call and which returns once the person
  // has seen the message.
  virtual void ShowSplash() = 0;
  virtual void HideSplash() = 0;
  virtual void ShowBalloon(const std::wstring& text) = 0;
  virtual void ShowMessage(const std::wstring& text, const std::wstring& caption) = 0;
  virtual void RemoveTrayIcon() = 0;
  // The upgrade question, modal: 1 to go on with this version, 0 to exit.
  // Without windows the message is printed and an optional upgrade goes on.
  virtual int ShowUpgradeDialog(const std::wstring& title, const std::wstring& message,
                                bool continueEnabled, const std::wstring& downloadAddress) = 0;
  // Opens an address for the person: the browser on a desktop, a printed line
  // when headless.
  virtual void OpenUrl(const std::string& url) = 0;
  virtual bool IsHeadless() const = 0;
};

}  // namespace qev
