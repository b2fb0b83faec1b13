// qevUI: the desktop client of a running qevEngine. It finds the engine on
// this machine or the local network and shows what the engine reports.

#include <wx/app.h>

#include "common/version.h"
#include "ui/content_host.h"
#include "ui/main_dialog.h"

#include <cstdio>
#include <optional>
#include <string>

namespace qev {

// The window's settings from the command line, read before the toolkit
// starts.
WindowOptions g_windowOptions;

class CQevUIApp : public wxApp {
 public:
  bool OnInit() override {
    (new CQevUIDlg(g_windowOptions))->Show();
    return true;
  }
};

namespace {

const char* const kUsage =
    "Usage: qevUI [--help | --version] [--content-host HOST[:PORT]]\n"
    "\n"
    "The desktop window of a running qevEngine: it finds the engine on this\n"
    "machine or the local network and attaches to it.\n"
    "\n"
    "  --help                     print this text and exit\n"
    "  --version                  print the version and exit\n"
    "  --content-host HOST[:PORT] the web host of arena pictures, the page\n"
    "                             beside the chat and the sign-up page (port\n"
    "                             80 when none is given; https://HOST[:PORT]\n"
    "                             for one that speaks only TLS, port 443 when\n"
    "                             none is given); QEV_CONTENT_HOST does the same.\n"
    "                             Without either, the engine's configuration\n"
    "                             host (qevConfigHost in its settings)\n";

int Usage(const std::string& fault) {
  std::fprintf(stderr, "qevUI: %s\n\n%s", fault.c_str(), kUsage);
  return 2;
}

// The options are answered before the toolkit starts, so they work without
// a display. The exit code, or -1 to go on.
int AnswerCommandLine(int argc, char** argv) {
  bool help = false, version = false;
  std::optional<std::string> contentHost;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--content-host" || arg.rfind("--content-host=", 0) == 0) {
      if (arg == "--content-host") {
        if (i + 1 >= argc) return Usage("option '--content-host' needs HOST[:PORT]");
        contentHost = argv[++i];
      } else {
        contentHost = arg.substr(std::string("--content-host=").size());
      }
    } else {
      return Usage("unknown option '" + arg + "'");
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
  // A host given but malformed is a mistake worth stopping for: the window
  // would otherwise quietly fetch nothing. An empty one means none.
  const auto address = ChosenContentAddress(contentHost, ProcessEnvironment);
  if (!address && contentHost && !contentHost->empty())
    return Usage("'" + *contentHost + "' is not HOST[:PORT]");
  g_windowOptions.contentAddress = address.value_or("");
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
