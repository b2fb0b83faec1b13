#include "engine/desktop/main_window.h"

namespace qev {

MainWindow::MainWindow(std::function<void()> onClosing)
    : wxFrame(nullptr, kWindowId, "Qev Engine", wxDefaultPosition, wxSize(400, 250),
              wxFRAME_NO_TASKBAR | wxBORDER_NONE | wxSTAY_ON_TOP),
      onClosing_(std::move(onClosing)) {
  Bind(wxEVT_CLOSE_WINDOW, &MainWindow::OnClose, this);
  Centre();
}

void MainWindow::OnClose(wxCloseEvent& event) {
  if (onClosing_) {
    auto f = std::move(onClosing_);
    onClosing_ = nullptr;
    f();
  }
  Destroy();
}

}  // namespace qev
