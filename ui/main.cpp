// qevUI: the desktop client of a running qevEngine. It finds the engine on
// this machine or the local network and shows what the engine reports.

#include <wx/app.h>

#include "ui/main_dialog.h"

namespace qev {

class CQevUIApp : public wxApp {
 public:
  bool OnInit() override {
    (new CQevUIDlg())->Show();
    return true;
  }
};

}  // namespace qev

wxIMPLEMENT_APP(qev::CQevUIApp);
