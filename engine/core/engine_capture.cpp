/*
 * Wraps the capture subsystem as the engine's capture manager. Construction makes the catalogue
 * the engine's console-class lookup and attaches the reply templates and LAN settings to the frame
 * switch. Destruction detaches them again. Every call is passed straight on to the `_pcapture`
 * member.
 */
#include "engine/core/engine_capture.h"

#include "engine/core/engine.h"

namespace qev {

namespace {

class EngineCapture final : public CaptureManager {
 public:
  EngineCapture(CQevEngine& engine, CaptureHost& host, DeviceSource& devices, FramePool& pool,
                ReplyTemplates& templates, const ConsoleCatalogue& catalogue,
                const LanSettings& settings)
      : engine_(engine),
        lan_{templates, settings},
        capture_(engine.io, host, engine.frameSwitch, devices, pool) {
    // The lambda keeps `catalogue` by reference and the destructor does not reset it, so the
    // catalogue must outlive the engine's use of `consoleClassOf`.
    engine_.consoleClassOf = [&catalogue](const std::uint8_t* mac) { return catalogue.ClassOf(mac); };
    engine_.frameSwitch.AttachLan(&lan_);
  }
  // Detaching first stops the switch from reading `lan_` once it is gone; after this, captured
  // frames are ignored.
  ~EngineCapture() override { engine_.frameSwitch.AttachLan(nullptr); }

  void StartWirelessNameTimer() override { capture_.StartSsidTimer(); }
  void ActivateAdapters(bool pspMode) override { capture_.ActivateAdapters(pspMode); }
  void InjectFrame(const std::uint8_t* frame, std::size_t size) override {
    capture_.InjectFrame(frame, size);
  }
  void SelectAdapter(SelvoAdapter& adapter) override { capture_.SelectAdapter(adapter); }

 private:
  CQevEngine& engine_;
  // Declared before `capture_`, so it is built before the capture object and destroyed after it.
  const FrameSwitch::Lan lan_;
  _pcapture capture_;
};

}  // namespace

std::unique_ptr<CaptureManager> MakeEngineCapture(CQevEngine& engine, CaptureHost& host,
                                                  DeviceSource& devices, FramePool& pool,
                                                  ReplyTemplates& templates,
                                                  const ConsoleCatalogue& catalogue,
                                                  const LanSettings& settings) {
  return std::make_unique<EngineCapture>(engine, host, devices, pool, templates, catalogue,
                                         settings);
}

}  // namespace qev
