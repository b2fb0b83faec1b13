/*
 * Builds the borderless, always-on-top frame that shows the splash and owns the tray icon. The
 * constructor picks the bitmap (a GIF file if one loads, otherwise the drawn one), sizes the
 * client area to it and binds the handlers. Paint and erase events both draw the bitmap with the
 * version text in its bottom right corner. A click hides the frame; a close runs onClosing once,
 * removes the tray icon and destroys the frame.
 */
#include "engine/desktop/main_window.h"

#include "engine/base/loggers.h"
#include "engine/desktop/splash_art.h"
#include "engine/desktop/tray_icon.h"

#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/image.h>

namespace qev {

// 200 x 200 is only a starting size: SetClientSize below replaces it with the bitmap's size.
MainWindow::MainWindow(const std::wstring& version, DesktopActions actions)
    : wxFrame(nullptr, kWindowId, "", wxDefaultPosition, wxSize(200, 200),
              wxBORDER_SIMPLE | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR, "frame"),
      version_(version),
      actions_(std::move(actions)) {
  QEV_TRACE(log::App(), "Entering MainWindow::MainWindow()");
  // A splash.gif beside the user's working folder replaces the built-in one.
  if (wxFileName::FileExists("splash.gif")) {
    // wxImage can read a GIF only after its handler is registered.
    wxImage::AddHandler(new wxGIFHandler);
    wxImage image;
    if (image.LoadFile("splash.gif", wxBITMAP_TYPE_GIF) && image.IsOk()) splash_ = wxBitmap(image);
  }
  // A file that exists but fails to load also ends here, because splash_ is still invalid.
  if (!splash_.IsOk()) splash_ = qev::DrawSplash();
  SetClientSize(splash_.GetWidth(), splash_.GetHeight());
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // The tray icon keeps a reference to this frame and reads Actions() from it, so actions_ must
  // already be set.
  trayIcon_ = std::make_unique<TrayIcon>(*this);
  Centre();

  Bind(wxEVT_CLOSE_WINDOW, &MainWindow::OnClose, this);
  Bind(wxEVT_ERASE_BACKGROUND, &MainWindow::OnEraseBackground, this);
  Bind(wxEVT_PAINT, &MainWindow::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &MainWindow::OnMouse, this);
  Bind(wxEVT_RIGHT_DOWN, &MainWindow::OnMouse, this);
  QEV_TRACE(log::App(), "Exiting MainWindow::MainWindow()");
}

MainWindow::~MainWindow() {
  // Also reached when the frame is destroyed without a close event, as on a failed start, so the
  // icon never outlives the frame.
  if (trayIcon_) trayIcon_->RemoveIcon();
}

void MainWindow::OnClose(wxCloseEvent&) {
  QEV_TRACE(log::App(), "Entering MainWindow::onClosing()");
  if (actions_.onClosing) {
    // The action is moved out and cleared before it runs, so a second close event finds it empty
    // and it still runs once.
    auto f = std::move(actions_.onClosing);
    actions_.onClosing = nullptr;
    f();
  }
  if (trayIcon_) trayIcon_->RemoveIcon();
  // The event is never vetoed: every close, forced or not, destroys the frame.
  Destroy();
}

void MainWindow::OnEraseBackground(wxEraseEvent& event) {
  if (wxDC* dc = event.GetDC()) {
    DrawSplash(*dc);
  } else {
    wxClientDC client(this);
    DrawSplash(client);
  }
}

void MainWindow::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  DrawSplash(dc);
}

void MainWindow::DrawSplash(wxDC& dc) {
  if (!splash_.IsOk()) return;
  dc.DrawBitmap(splash_, 0, 0);
  dc.SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_SWISS)));
  dc.SetTextForeground(*wxWHITE);
  wxString text = wxString("version ") + wxString(version_);
  wxSize extent = dc.GetTextExtent(text);
  // The text sits 5 px from the right edge and 2 px from the bottom; for the 400 x 240 drawn
  // splash and a text extent of 80 x 14, it is drawn at (315, 224).
  dc.DrawText(text, splash_.GetWidth() - 5 - extent.GetWidth(),
              splash_.GetHeight() - 2 - extent.GetHeight());
}

void MainWindow::OnMouse(wxMouseEvent&) {
  // The splash timer on the I/O thread may still fire; hiding twice is harmless.
  Hide();
}

}  // namespace qev
