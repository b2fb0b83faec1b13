#pragma once
// The engine's capture manager: the adapters of the capture subsystem, with
// LAN processing reading and writing this engine's state (its clock and mode,
// local devices, contacts, counters). The application makes it in the
// engine's createCapture step.

#include <memory>

#include "engine/capture/console_catalogue.h"
#include "engine/capture/lan_engine.h"
#include "engine/capture/pcapture.h"
#include "engine/core/collaborators.h"

namespace qev {

class CQevEngine;
class FramePool;
struct ReplyTemplates;

// The references must outlive the returned object; `catalogue` is complete
// before capture starts and never changes afterwards; `settings` may change
// on the I/O thread at any time (a settings save).
std::unique_ptr<CaptureManager> MakeEngineCapture(CQevEngine& engine, CaptureHost& host,
                                                  DeviceSource& devices, FramePool& pool,
                                                  ReplyTemplates& templates,
                                                  const ConsoleCatalogue& catalogue,
                                                  const LanSettings& settings);

}  // namespace qev
