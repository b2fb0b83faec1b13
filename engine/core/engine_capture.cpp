#include "engine/core/engine_capture.h"

#include "engine/core/engine.h"

namespace qev {

namespace {

class EngineCapture final : public CaptureManager, private LanEngine {
 public:
  EngineCapture(CQevEngine& engine, CaptureHost& host, DeviceSource& devices, FramePool& pool,
                ReplyTemplates& templates, const ConsoleCatalogue& catalogue,
                const LanSettings& settings)
      : engine_(engine),
        catalogue_(catalogue),
        settings_(settings),
        capture_(engine.io, host, *this, devices, pool, templates) {}

  // ---- CaptureManager
  void StartWirelessNameTimer() override { capture_.StartSsidTimer(); }
  void ActivateAdapters(bool pspMode) override { capture_.ActivateAdapters(pspMode); }
  void InjectFrame(const std::uint8_t* frame, std::size_t size) override {
    capture_.InjectFrame(frame, size);
  }

 private:
  // ---- LanEngine
  Time Now() const override { return engine_.Now(); }
  Time StartedAt() const override { return engine_.startedAt; }
  std::optional<Time> ArenaEnteredAt() const override {
    if (!engine_.arenaEnteredAt) return std::nullopt;
    return Time(*engine_.arenaEnteredAt);
  }
  bool InArena() const override { return !engine_.currentArena.empty(); }
  const LanSettings& Settings() const override { return settings_; }
  int GetConsoleClass(const std::uint8_t* mac) const override { return catalogue_.ClassOf(mac); }
  bool IsLocalDevice(const std::uint8_t* mac) const override { return engine_.IsLocalDevice(mac); }
  void AddLocalDevice(const std::uint8_t* mac) override { engine_.AddLocalDevice(mac); }
  bool IsContactDevice(const std::uint8_t* mac) const override {
    return InArena() ? engine_.GetArenaContactFromDevice(mac) != nullptr
                     : engine_.GetMessengerContactFromDevice(mac) != nullptr;
  }
  void FailedAssign(const std::uint8_t* mac) override { engine_.FailedAssign(mac); }
  void HandleDHCPCall(const std::uint8_t* frame, std::size_t length,
                      DhcpFamilyTemplates& templates, std::uint8_t s,
                      SelvoAdapter& adapter) override {
    engine_.HandleDHCPCall(frame, length, templates, s, adapter);
  }
  std::size_t SendToAllContacts(const std::uint8_t* data, std::size_t length) override {
    std::size_t sent = 0;
    if (InArena()) {
      for (auto& [name, item] : engine_.arenaContacts) {
        item->Send(data, length);
        ++sent;
      }
    } else {
      for (auto& [name, item] : engine_.messengerContacts) {
        if (item->online != 1) continue;
        item->Send(data, length);
        ++sent;
      }
    }
    return sent;
  }
  bool SendToDeviceOwner(const std::uint8_t* mac, const std::uint8_t* data, std::size_t length,
                         std::wstring& contactName) override {
    if (InArena()) {
      if (auto item = engine_.GetArenaContactFromDevice(mac)) {
        item->Send(data, length);
        contactName = item->name;
        return true;
      }
    } else if (auto item = engine_.GetMessengerContactFromDevice(mac)) {
      item->Send(data, length);
      contactName = item->name;
      return true;
    }
    return false;
  }
  void NoteForwarding(FrameCast cast) override {
    engine_.lastArenaActivity = engine_.Now();
    switch (cast) {
      case FrameCast::kBroadcast:
        ++engine_.traffic.forwardedBroadcast;
        break;
      case FrameCast::kMulticast:
        ++engine_.traffic.forwardedMulticast;
        break;
      case FrameCast::kDirected:
        ++engine_.traffic.forwardedDirected;
        break;
    }
  }
  void CountLanBytesOut(std::size_t bytes) override {
    engine_.traffic.bytesSentToPeers += static_cast<std::uint32_t>(bytes);
  }
  void SelectAdapter(SelvoAdapter& adapter) override { capture_.SelectAdapter(adapter); }

  CQevEngine& engine_;
  const ConsoleCatalogue& catalogue_;
  // Held by reference: a settings save changes it on this same thread and
  // the next frame follows the new switches.
  const LanSettings& settings_;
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
