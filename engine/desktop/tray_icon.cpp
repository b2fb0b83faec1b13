/*
 * A tray icon whose three-item menu calls the main window's DesktopActions. The menu ids are
 * MainWindow's constants, and the bound lambdas read window_.Actions() at click time, so an unset
 * action does nothing. Each menu is built fresh, labelled through languageText, with empty labels
 * when that is unset.
 */
#include "engine/desktop/tray_icon.h"

#include "engine/desktop/main_window.h"
#include "engine/desktop/splash_art.h"

#include <wx/menu.h>

namespace qev {

TrayIcon::TrayIcon(MainWindow& window) : window_(window) {
  SetIcon(DrawEngineIcon(), "Selvo Qev Engine");
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { if (window_.Actions().launchUI) window_.Actions().launchUI(); },
       MainWindow::kMenuLaunch);
  Bind(wxEVT_MENU,
       [this](wxCommandEvent&) { if (window_.Actions().launchConfigUI) window_.Actions().launchConfigUI(); },
       MainWindow::kMenuConfig);
  // Goes through OnClose: onClosing runs, and the frame is destroyed.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { window_.Close(false); }, MainWindow::kMenuExit);
}

wxMenu* TrayIcon::CreatePopupMenu() {
  auto text = [this](const char* id) {
    return window_.Actions().languageText ? wxString(window_.Actions().languageText(id)) : wxString();
  };
  auto* menu = new wxMenu;
  menu->Append(MainWindow::kMenuLaunch, text("ID_SYSTRAY_LAUNCH"));
  menu->Append(MainWindow::kMenuConfig, text("ID_SYSTRAY_CONFIG"));
  menu->AppendSeparator();
  menu->Append(MainWindow::kMenuExit, text("ID_SYSTRAY_EXIT"));
  return menu;
}

}  // namespace qev
