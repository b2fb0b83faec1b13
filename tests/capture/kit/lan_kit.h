#pragma once
// Test kit of LAN capture: frames as consoles send them, an adapter that
// records what the engine transmits, an engine stand-in with real registries
// and contacts that record their datagrams, hosting a real frame switch, and
// a recorder of log lines.

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/capture/console_catalogue.h"
#include "engine/capture/pcapture.h"
#include "engine/capture/reply_frames.h"
#include "engine/capture/selvo_adapter.h"
#include "engine/core/collaborators.h"
#include "engine/core/frame_switch.h"

namespace qev::test {

using Bytes = std::vector<std::uint8_t>;

Mac MacOf(const char* text);  // "00:1f:32:0a:0b:0c"
constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}
inline const Mac kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes EthHeader(const Mac& dst, const Mac& src, std::uint16_t type);
Bytes UdpFrame(const Mac& dst, const Mac& src, std::uint32_t srcIp, std::uint32_t dstIp,
               std::uint16_t srcPort, std::uint16_t dstPort, const Bytes& payload = {});
Bytes TcpFrame(const Mac& dst, const Mac& src, std::uint32_t srcIp, std::uint32_t dstIp,
               std::uint16_t srcPort, std::uint16_t dstPort, std::uint32_t seq,
               std::uint8_t flags);
Bytes ArpFrame(const Mac& dst, const Mac& src, std::uint16_t op, std::uint32_t senderIp,
               std::uint32_t targetIp);
// A client's DHCP message from 0.0.0.0:68 to 255.255.255.255:67; with
// `leadingOption` another option comes before the message type.
Bytes DhcpFrame(const Mac& src, std::uint8_t type, std::uint32_t xid,
                int leadingOption = -1, std::uint8_t leadingValue = 7);
Bytes DnsQuery(const Mac& dst, const Mac& src, std::uint32_t srcIp, std::uint32_t dstIp,
               const std::string& name, std::uint16_t id, std::uint16_t srcPort = 40000);

std::uint16_t Get16(const std::uint8_t* f, std::size_t off);
std::uint32_t Get32(const std::uint8_t* f, std::size_t off);

// An adapter that records every frame sent and every wireless request, and
// whose capture loop plays back a list of frames.
class RecordingAdapter : public SelvoAdapter {
 public:
  explicit RecordingAdapter(std::string name = "rec0", Mac mac = MacOf("02:00:00:00:00:01"));
  void Close() override;
  bool SendPacket(const std::uint8_t* frame, std::size_t length) override;
  bool GetMACAddress(std::uint8_t* mac) override;

  bool Disassociate() override;
  bool Scan() override;
  bool SetEncryptionStatus(std::uint32_t value) override;
  bool SetAuthenticationMode(std::uint32_t value) override;
  bool SetInfrastructureMode(std::uint32_t value) override;
  bool SetSSID(const std::string& ssid) override;
  bool GetChannelKHz(std::uint32_t& kHz) override;
  bool SetChannelKHz(std::uint32_t kHz) override;
  bool GetBSSIDList(std::vector<BssEntry>& list) override;
  bool GetPhysicalMedium(std::uint32_t& medium) override;
  void CaptureLoop(const FrameCallback& frame, const BurstEndCallback& burstEnd) override;

  std::vector<Bytes> sent;
  std::vector<std::string> requests;  // wireless requests in order
  Mac mac;
  bool macReadable = true;
  std::optional<std::uint32_t> medium;  // none: the query fails
  std::vector<BssEntry> networks;
  std::uint32_t channelKHz = 2437000;
  std::vector<Bytes> playback;  // frames the capture loop delivers
  bool closeCalled = false;
};

// The engine side of the frame switch with real registries: local devices,
// failed assignments, contacts with devices, the counters. DHCP requests are
// answered with the real reply path. It hosts a frame switch of its own,
// with the kit's reply templates and settings attached.
class LanTestEngine : public SwitchHost {
 public:
  struct Contact {
    std::wstring name;
    bool online = true;
    std::set<std::uint64_t> devices;
    std::vector<Bytes> datagrams;
  };
  // A received frame the switch passed on to the contact rules.
  struct Admission {
    Endpoint sender;
    std::uint64_t mac;
    FrameCast cast;
  };

  LanTestEngine();
  LanTestEngine(const LanTestEngine&) = delete;
  LanTestEngine& operator=(const LanTestEngine&) = delete;

  // A frame captured on `adapter`, through the switch.
  void Feed(SelvoAdapter& adapter, const Bytes& frame) {
    frameSwitch.OnLocalEthernet(adapter, frame.data(), frame.size());
  }

  TimePoint Now() const override { return now; }
  TimePoint StartedAt() const override { return startedAt; }
  OptionalTime ArenaEnteredAt() const override { return arenaEnteredAt; }
  bool InArena() const override { return arena; }
  ConsoleFamily FamilyOf(const std::uint8_t* mac) const override { return catalogue.FamilyOf(mac); }
  bool IsLocalDevice(const std::uint8_t* mac) const override;
  void AddLocalDevice(const std::uint8_t* mac) override;
  bool IsContactDevice(const std::uint8_t* mac) const override;
  void FailedAssign(const std::uint8_t* mac) override;
  void HandleDHCPCall(const std::uint8_t* frame, std::size_t length,
                      DhcpFamilyTemplates& templates, std::uint8_t s,
                      SelvoAdapter& adapter) override;
  std::size_t SendToAllContacts(const std::uint8_t* data, std::size_t length) override;
  bool SendToDeviceOwner(const std::uint8_t* mac, const std::uint8_t* data, std::size_t length,
                         std::wstring& contactName) override;
  void NoteForwarding(FrameCast cast) override;
  void CountLanBytesOut(std::size_t bytes) override { lanBytesOut += bytes; }
  bool AdmitRemoteConsole(const Endpoint& sender, const std::uint8_t* mac, FrameCast cast) override;
  CaptureManager* Capture() override { return &capture_; }

  Contact& AddContact(bool arenaContact, const std::wstring& name, bool online = true);
  // All datagrams any contact received, in order.
  std::vector<Bytes> AllDatagrams() const;

  ConsoleCatalogue catalogue;
  LanSettings settings;
  ReplyTemplates templates;
  TimePoint now;
  TimePoint startedAt;
  OptionalTime arenaEnteredAt;
  OptionalTime lastArenaActivity;
  bool arena = false;
  std::set<std::uint64_t> localDevices;
  std::set<std::uint64_t> failedAssignments;
  std::vector<std::string> uiLines;
  std::vector<std::uint8_t> dhcpSubnets;  // S of every DHCP call
  std::deque<Contact> messengerContacts;  // deque: references stay valid
  std::deque<Contact> arenaContacts;
  std::uint64_t broadcastCount = 0, multicastCount = 0, directedCount = 0, lanBytesOut = 0;
  std::vector<Admission> admitted;
  bool admits = true;        // what AdmitRemoteConsole answers
  std::vector<Bytes> injected;
  std::vector<SelvoAdapter*> selected;
  // Where a real engine sends datagrams (the benchmark's UDP path); when
  // set, contacts do not record.
  std::function<void(const Contact&, const std::uint8_t*, std::size_t)> transport;
  // A real capture manager to pass injection and the adapter choice on to.
  _pcapture* pcapture = nullptr;

 private:
  // The capture manager as the switch sees it: records, and passes on to
  // `pcapture` when set.
  class RecordingCapture : public CaptureManager {
   public:
    explicit RecordingCapture(LanTestEngine& engine) : engine_(engine) {}
    void ActivateAdapters(bool) override {}
    void InjectFrame(const std::uint8_t* frame, std::size_t size) override;
    void SelectAdapter(SelvoAdapter& adapter) override;

   private:
    LanTestEngine& engine_;
  };
  RecordingCapture capture_{*this};
  const FrameSwitch::Lan lan_{templates, settings};

 public:
  FrameSwitch frameSwitch{*this};
};

// Collects the messages of one logger while alive (logging switched on).
class LogRecorder {
 public:
  explicit LogRecorder(log4cplus::Logger logger);
  ~LogRecorder();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const;

 private:
  class Appender;
  log4cplus::Logger logger_;
  log4cplus::SharedAppenderPtr appender_;
};

// Devices the test lists, opening to recording adapters.
class FakeDevices : public DeviceSource {
 public:
  bool Enumerate(std::vector<CaptureDevice>& out) override {
    out = devices;
    return enumerates;
  }
  std::shared_ptr<SelvoAdapter> Open(const CaptureDevice& d, OpenStatus& status) override {
    opened.push_back(d.name);
    if (denied) {
      status = OpenStatus::kNoPermission;
      return nullptr;
    }
    auto it = adapters.find(d.name);
    if (it == adapters.end()) {
      status = OpenStatus::kFailed;
      return nullptr;
    }
    status = OpenStatus::kOpened;
    return it->second;
  }
  std::shared_ptr<RecordingAdapter> Add(const std::string& name, const std::wstring& description,
                                        Mac mac = MacOf("02:00:00:00:00:01")) {
    devices.push_back({name, description, false});
    auto a = std::make_shared<RecordingAdapter>(name, mac);
    adapters[name] = a;
    return a;
  }

  std::vector<CaptureDevice> devices;
  std::map<std::string, std::shared_ptr<RecordingAdapter>> adapters;
  std::vector<std::string> opened;
  bool enumerates = true;
  bool denied = false;
};

// The application side of the capture manager, recording what it is told.
class FakeHost : public CaptureHost {
 public:
  std::wstring AdapterSetting() const override { return adapterSetting; }
  void ClearAdapterSetting() override { adapterSetting.clear(); }
  std::wstring LanguageText(const char* id) const override {
    return std::wstring(id, id + std::strlen(id)) + L"(%1%)";
  }
  void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
  void FatalError(const std::wstring& text) override { fatal.push_back(text); }
  void TrayNotification(const std::wstring& text, const std::wstring& title) override {
    notices.push_back(title + L": " + text);
  }
  void AppendAdapterId(const std::string& part) override { adapterId += part; }
  void SetActiveAdapterName(const std::wstring& name) override { activeAdapterName = name; }
  void SetDetectingOn(const std::vector<std::string>& names) override { detectingOn = names; }
  void SetPspSsid(const std::wstring& ssid) override { pspSsid = ssid; }
  std::string ProgramPath() const override { return "/opt/qev/qevEngine"; }

  std::wstring adapterSetting;
  std::vector<std::wstring> messages, fatal, notices;
  std::string adapterId;
  std::wstring activeAdapterName = L"No Traffic Yet";
  std::vector<std::string> detectingOn;
  std::wstring pspSsid;
};

// The catalogue the tests share: one prefix per family.
void AddTestConsoles(ConsoleCatalogue& catalogue);
extern const Mac kXbox, kXbox360, kXboxOne, kPsp, kPs2, kPs3, kPs4, kGamecube, kSwitch, kWii,
    kWiiU, kUnknown;

}  // namespace qev::test
