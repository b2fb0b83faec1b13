// qevUI: the desktop client of a running qevEngine. It finds the engine on
// this machine or the local network and shows what the engine reports.

#include <wx/app.h>

#include "common/version.h"
#include "ui/main_dialog.h"

#include <cstdio>
#include <string>

namespace qev {

class CQevUIApp : public wxApp {
 public:
  bool OnInit() override {
    (new CQevUIDlg())->Show();
    return true;
  }
};

namespace {

const char* const kUsage =
    "Usage: qevUI [--help | --version]\n"
    "\n"
    "The desktop window of a running qevEngine: it finds the engine on this\n"
    "machine or the local network and attaches to it.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

// qevUI takes only these two options, and answers them before the toolkit
// starts, so they work without a display. The exit code, or -1 to go on.
int AnswerCommandLine(int argc, char** argv) {
  bool help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else {
      std::fprintf(stderr, "qevUI: unknown option '%s'\n\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (version) {
    std::printf("qevUI %s\n", VersionText());
    return 0;
  }
  return -1;
}

}  // namespace
}  // namespace qev

wxIMPLEMENT_APP_NO_MAIN(qev::CQevUIApp);

int main(int argc, char** argv) {
  const int answered = qev::AnswerCommandLine(argc, argv);
  if (answered >= 0) return answered;
  return wxEntry(argc, argv);
}
