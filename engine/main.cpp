// qevEngine: chooses between the desktop and the headless form and runs it.
#include "engine/app/command_line.h"
#include "engine/app/run.h"

#include <cstdio>
#include <cstdlib>

#ifdef QEV_WITH_GUI
#include "engine/desktop/run_desktop.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> all(argv, argv + argc);
  // The program name is left out for parsing; RunHeadless still gets it through `all`.
  std::vector<std::string> args(all.begin() + 1, all.end());
  qev::CommandLineOptions options = qev::ParseCommandLine(args);
  // An early exit prints its out and err text and returns its code before either form starts.
  if (auto early = qev::EarlyExitFor(options)) {
    std::fputs(early->out.c_str(), stdout);
    std::fputs(early->err.c_str(), stderr);
    return early->code;
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Headless when the options ask for it, or when neither DISPLAY nor WAYLAND_DISPLAY is set to a
  // non-empty value. Without QEV_WITH_GUI the flag is never read.
  [[maybe_unused]] bool headless = options.headless || ((!display || !*display) && (!wayland || !*wayland));
#ifdef QEV_WITH_GUI
  if (!headless) return qev::RunDesktop(argc, argv, options);
#endif
  return qev::RunHeadless(all, options);
}
