#pragma once
// The engine's main window: shown only as the splash, it is the anchor of
// the event loop and owns the tray icon; closing it ends the loop.

#include <wx/bitmap.h>
#include <wx/frame.h>

#include <functional>
#include <memory>
#include <string>

namespace qev {

class TrayIcon;

// What the windows ask of the application.
struct DesktopActions {
  std::function<void()> onClosing;  // once, however the window closes
  std::function<void()> launchUI;
  std::function<void()> launchConfigUI;
  std::function<std::wstring(const std::string&)> languageText;
};

class MainWindow : public wxFrame {
 public:
  static constexpr int kWindowId = 6099;
  static constexpr int kMenuExit = 6100;
  static constexpr int kMenuLaunch = 6101;
  static constexpr int kMenuConfig = 6102;

  MainWindow(const std::wstring& version, DesktopActions actions);
  ~MainWindow() override;

  const DesktopActions& Actions() const { return actions_; }

 private:
  void OnClose(wxCloseEvent& event);
  void OnEraseBackground(wxEraseEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnMouse(wxMouseEvent& event);
  void DrawSplash(wxDC& dc);

  std::wstring version_;
  DesktopActions actions_;
  wxBitmap splash_;
  std::unique_ptr<TrayIcon> trayIcon_;
};

// A short notice at the bottom right of the screen that closes itself.
void ShowBalloon(const std::wstring& title, const std::wstring& text, int milliseconds);

// The upgrade question; 1 to continue with this version, 0 to exit.
int RunUpgradeDialog(const std::wstring& title, const std::wstring& message, bool continueEnabled,
                     const std::wstring& downloadAddress,
                     const std::function<std::wstring(const std::string&)>& languageText);

}  // namespace qev
