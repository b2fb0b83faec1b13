#pragma once
// The engine's capture manager: the adapters of the capture subsystem,
// feeding every captured frame to the engine's frame switch, which answers
// consoles with the reply templates, follows the LAN settings and names the
// adapter to keep. The application makes it in the engine's createCapture
// step.

#include <memory>

#include "engine/capture/console_catalogue.h"
#include "engine/capture/pcapture.h"
#include "engine/core/collaborators.h"
#include "engine/core/frame_switch.h"

namespace qev {

class CQevEngine;
class FramePool;
struct ReplyTemplates;

// The references must outlive the returned object; `catalogue` is complete
// before capture starts, never changes afterwards, and becomes the engine's
// console classes; `settings` may change on the I/O thread at any time (a
// settings save).
std::unique_ptr<CaptureManager> MakeEngineCapture(CQevEngine& engine, CaptureHost& host,
                                                  DeviceSource& devices, FramePool& pool,
                                                  ReplyTemplates& templates,
                                                  const ConsoleCatalogue& catalogue,
                                                  const LanSettings& settings);

}  // namespace qev
