// The desktop form of the engine: a wx application whose main thread is the
// GUI thread of CQevApp, with the main window as its anchor.

#include "engine/app/app.h"
#include "engine/desktop/main_window.h"
#include "engine/desktop/run_desktop.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <future>
#include <memory>

namespace qev {
namespace {

// The wx application object and also the Host that CQevApp calls back into. It owns the CQevApp;
// the main window is destroyed by wx, and this class only keeps a pointer to it.
class DesktopApp : public wxApp, public Host {
 public:
  DesktopApp(int argc, char** argv, const CommandLineOptions& options)
      : argv_(argv, argv + argc), options_(options) {}

  bool OnInit() override {
    // CQevApp is created first, with *this as its Host, so the actions below can reach it.
    app_ = std::make_unique<CQevApp>(argv_, options_, *this);
    DesktopActions actions;
    // Clearing window_ here makes every later Host call skip the destroyed frame instead of using
    // a dangling pointer.
    actions.onClosing = [this] { window_ = nullptr; };
    actions.launchUI = [this] { app_->LaunchUI(); };
    actions.launchConfigUI = [this] { app_->LaunchConfigUI(); };
    actions.languageText = [this](const std::string& id) { return app_->LanguageText(id); };
    // The window exists before app_->OnInit runs, so Host calls made during that start already
    // find a frame to show or hide.
    window_ = new MainWindow(app_->VersionString(), std::move(actions));
    // Returning false from OnInit makes wx leave without running the event loop.
    if (!app_->OnInit()) {
      if (window_) window_->Destroy();
      window_ = nullptr;
      return false;
    }
    return true;
  }

  int OnExit() override {
    // app_ can be null when OnInit never created it; it is destroyed here, while wx is still set
    // up.
    int code = app_ ? app_->OnExit() : 0;
    app_.reset();
    return code;
  }

  // Host
  void Post(std::function<void()> task) override { CallAfter(std::move(task)); }
  void Run() override {}  // the toolkit runs the loop
  // Close(true) cannot be vetoed; OnClose then clears window_ through onClosing.
  void Quit() override {
    if (window_) window_->Close(true);
  }
  void ShowSplash() override {
    if (window_) window_->Show();
  }
  void HideSplash() override {
    if (window_) window_->Hide();
  }
  void ShowBalloon(const std::wstring& text) override { qev::ShowBalloon(L"Qev Engine", text, 5000); }
  void ShowMessage(const std::wstring& text, const std::wstring& caption) override {
    // On the GUI thread the box runs here; the splash stays on top of other windows, so it is
    // hidden first.
    if (wxIsMainThread()) {
      if (window_) window_->Hide();
      wxMessageBox(wxString(text), wxString(caption), wxOK | wxCENTRE);
      return;
    }
    // From any other thread the call is passed to the GUI thread, and this thread blocks until the
    // box is dismissed. Capturing seen by reference holds because wait() keeps this frame alive
    // until set_value.
    std::promise<void> seen;
    auto done = seen.get_future();
    CallAfter([this, text, caption, &seen] {
      ShowMessage(text, caption);
      seen.set_value();
    });
    done.wait();
  }
  void RemoveTrayIcon() override {}
  int ShowUpgradeDialog(const std::wstring& title, const std::wstring& message, bool continueEnabled,
                        const std::wstring& downloadAddress) override {
    // Hidden for the same reason as in ShowMessage.
    if (window_) window_->Hide();
    return RunUpgradeDialog(title, message, continueEnabled, downloadAddress,
                            [this](const std::string& id) { return app_->LanguageText(id); });
  }
  void OpenUrl(const std::string& url) override { wxLaunchDefaultBrowser(wxString::FromUTF8(url)); }
  bool IsHeadless() const override { return false; }

 private:
  // The arguments are copied into strings, so CQevApp does not depend on the lifetime of argv.
  std::vector<std::string> argv_;
  CommandLineOptions options_;
  MainWindow* window_ = nullptr;
  std::unique_ptr<CQevApp> app_;
};

}  // namespace

int RunDesktop(int argc, char** argv, const CommandLineOptions& options) {
  // SetInstance before wxEntry makes wx use this object instead of creating its own application.
  auto* app = new DesktopApp(argc, argv, options);
  wxApp::SetInstance(app);
  return wxEntry(argc, argv);
}

}  // namespace qev
