#pragma once
// The notification-area icon and its menu.

#include <wx/taskbar.h>

namespace qev {

class MainWindow;

class TrayIcon : public wxTaskBarIcon {
 public:
  explicit TrayIcon(MainWindow& window);

 protected:
  wxMenu* CreatePopupMenu() override;

 private:
  MainWindow& window_;
};

}  // namespace qev
