// The composition root of the engine: what ProcessConfigDownload builds once
// the server configuration is known.

#include "engine/app/app.h"

namespace qev {
namespace {

class WiredEngine : public RunningEngine {
 public:
  void QuietOut() override {}
};

}  // namespace

std::unique_ptr<RunningEngine> CQevApp::StartEngine() { return std::make_unique<WiredEngine>(); }

}  // namespace qev
