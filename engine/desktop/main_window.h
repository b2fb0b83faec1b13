#pragma once
// The engine's main window: hidden, it carries the splash and owns the tray
// icon; closing it ends the event loop.

#include <wx/frame.h>

#include <functional>

namespace qev {

class MainWindow : public wxFrame {
 public:
  static constexpr int kWindowId = 6099;
  // `onClosing` runs once when the window closes, however it was closed.
  explicit MainWindow(std::function<void()> onClosing);

 private:
  void OnClose(wxCloseEvent& event);
  std::function<void()> onClosing_;
};

}  // namespace qev
