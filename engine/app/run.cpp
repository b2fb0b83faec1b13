/*
 * Builds the app on a headless host and runs its task queue. A failed OnInit returns 0; otherwise
 * OnExit's code is returned.
 */
#include "engine/app/run.h"

#include "engine/app/app.h"
#include "engine/app/headless_host.h"

namespace qev {

int RunHeadless(const std::vector<std::string>& argv, const CommandLineOptions& options) {
  HeadlessHost host;
  CQevApp app(argv, options, host);
  if (!app.OnInit()) return 0;
  host.Run();
  return app.OnExit();
}

}  // namespace qev
