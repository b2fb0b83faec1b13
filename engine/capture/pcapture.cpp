#include "engine/capture/pcapture.h"

#include <boost/asio/post.hpp>

#include <cstdio>
#include <iostream>

#include "common/login_hash.h"
#include "common/placeholders.h"
#include "common/text.h"
#include "engine/base/loggers.h"
#include "engine/capture/console_catalogue.h"
#include "engine/capture/frame_pool.h"
#include "engine/platform/net_adapter.h"

namespace qev {

namespace {
constexpr auto kSsidPeriod = std::chrono::milliseconds(1500);
constexpr std::uint32_t kChannel1KHz = 2412000;
// The most frames one post carries: a long burst reaches the I/O thread in
// pieces, so that it starts on the first frames while the rest arrive.
constexpr std::size_t kBurstFrames = 64;
// Frames injected with one call.
constexpr std::size_t kInjectBatch = 32;
}  // namespace

std::string AdapterIdPart(const std::uint8_t* mac) {
  const std::string encoded =
      Base64Encode(std::string(reinterpret_cast<const char*>(mac), 3)) +
      Base64Encode(std::string(reinterpret_cast<const char*>(mac) + 3, 3));
  // The identifier's own order of the eight characters; never changes.
  static const int kOrder[8] = {6, 1, 4, 3, 0, 7, 2, 5};
  std::string part(8, ' ');
  for (int i = 0; i < 8; ++i) part[i] = encoded[kOrder[i]];
  return part;
}

_pcapture::_pcapture(boost::asio::io_context& io, CaptureHost& host, LanFrameSink& sink,
                     DeviceSource& devices, FramePool& pool, std::chrono::milliseconds scanSettle)
    : io_(io),
      host_(host),
      sink_(sink),
      devices_(devices),
      pool_(pool),
      scanSettle_(scanSettle),
      ssidTimer_(io),
      settleTimer_(io),
      injectBox_(kInjectBatch, FramePool::kBufferSize) {}

_pcapture::~_pcapture() {
  QEV_TRACE(log::Pcap(), "Entering _pcapture::~_pcapture()");
  FlushInjected();
  ssidTimer_.cancel();
  settleTimer_.cancel();
  for (auto& a : adapters_) a->Close();
  for (auto& a : retired_) a->Close();
  for (auto& t : threads_) t.join();
  adapters_.clear();
  retired_.clear();
}

bool _pcapture::Excluded(const CaptureDevice& d) {
  // Besides the loopback and the catch-all device, libpcap on Linux lists
  // monitors that carry no Ethernet frames (Bluetooth, D-Bus, netfilter
  // queues, USB); trying them would only show an error per device.
  static const char* const pseudo[] = {"bluetooth", "dbus", "nflog", "nfqueue", "usbmon"};
  for (const char* prefix : pseudo)
    if (d.name.rfind(prefix, 0) == 0) return true;
  return d.loopback || d.name == "any" || d.name == "\\Device\\NPF_GenericDialupAdapter" ||
         d.description == L"MS Tunnel Interface Driver";
}

void _pcapture::ActivateAdapters(bool followSsid) {
  QEV_TRACE(log::Pcap(), "Entering _pcapture::ActivateAdapters(" << followSsid << ")");
  Winpcap_ActivateAdapters(followSsid);
}

void _pcapture::InsufficientPrivileges() {
  // Capturing and injecting on this platform needs both capabilities.
  std::cout << "Insufficient privileges when accessing network adapters. Please run as root "
               "(sudo) or grant cap_net_admin capability to the engine with:\n"
            << "setcap cap_net_raw,cap_net_admin=eip " << host_.ProgramPath() << "\n"
            << std::flush;
  host_.FatalError(host_.LanguageText("ID_ERROR_14"));
}

void _pcapture::Winpcap_ActivateAdapters(bool followSsid) {
  std::vector<CaptureDevice> devices;
  if (!devices_.Enumerate(devices)) return InsufficientPrivileges();

  const std::wstring wanted = host_.AdapterSetting();
  std::vector<std::shared_ptr<SelvoAdapter>> opened;
  for (const CaptureDevice& d : devices) {
    if (Excluded(d)) continue;
    if (!wanted.empty() && WidenBytes(d.name) != wanted) continue;
    DeviceSource::OpenStatus status = DeviceSource::OpenStatus::kFailed;
    std::shared_ptr<SelvoAdapter> adapter = devices_.Open(d, status);
    if (status == DeviceSource::OpenStatus::kNoPermission) return InsufficientPrivileges();
    if (!adapter) {
      host_.ShowMessage(FillPlaceholders(host_.LanguageText("ID_ERROR_7"), {d.description}));
      continue;
    }
    std::uint8_t mac[6];
    if (adapter->GetMACAddress(mac) && MacKeyOf(mac) != 0) host_.AppendAdapterId(AdapterIdPart(mac));
    adapter->pspActive = false;
    if (followSsid) PreparePsp(*adapter);
    adapter->displayName = d.description.empty() ? WidenBytes(d.name) : d.description;
    if (!wanted.empty()) host_.SetActiveAdapterName(adapter->displayName);
    QEV_INFO(log::Pcap(), "Opened adapter " << d.name);
    opened.push_back(adapter);
    adapters_.push_back(adapter);
  }

  if (opened.empty()) {
    if (!wanted.empty()) {
      host_.ClearAdapterSetting();
      return Winpcap_ActivateAdapters(followSsid);
    }
    return host_.FatalError(host_.LanguageText("ID_ERROR_6"));
  }
  if (wanted.empty()) {
    std::vector<std::string> names;
    for (auto& a : opened) names.push_back(a->interfaceName());
    host_.SetDetectingOn(names);
  }
  for (auto& a : opened) StartCapture(a);
}

void _pcapture::StartCapture(const std::shared_ptr<SelvoAdapter>& adapter) {
  threads_.emplace_back([this, adapter] {
    SelvoAdapter* a = adapter.get();
    // Frames travel to the I/O thread a burst at a time: one post (and at
    // most one wake-up of that thread) for all the frames the system had
    // ready, in the order they were captured.
    std::vector<FramePool::Buffer*> burst;
    auto send = [&] {
      if (burst.empty()) return;
      boost::asio::post(io_, [sink = &sink_, adapter, frames = std::move(burst)] {
        for (FramePool::Buffer* b : frames) {
          // Frames still queued from an adapter closed meanwhile are not
          // processed: it must not win back the selection.
          if (!adapter->closed()) sink->OnLocalEthernet(*adapter, b->data.get(), b->length);
          FramePool::Release(b);
        }
      });
      burst = {};
      burst.reserve(kBurstFrames);
    };
    // Waiting for the I/O thread to free a buffer, the frames held here must
    // reach it first: they may be what it would free.
    auto poolFull = [&] {
      send();
      return a->closed();
    };
    burst.reserve(kBurstFrames);
    a->CaptureLoop(
        [&](const std::uint8_t* data, std::size_t length) {
          if (a->pspActive) a->packetsReceived.fetch_add(1, std::memory_order_relaxed);
          FramePool::Buffer* b = pool_.Claim(data, length, poolFull);
          if (b == nullptr) return;
          burst.push_back(b);
          if (burst.size() == kBurstFrames) send();
        },
        send);
    // What the loop still held when it ended; the I/O thread drops it if the
    // adapter was closed, and returns the buffers either way.
    send();
  });
}

std::vector<std::pair<std::string, std::wstring>> _pcapture::EligibleDevices(DeviceSource& source) {
  std::vector<std::pair<std::string, std::wstring>> list;
  std::vector<CaptureDevice> devices;
  if (!source.Enumerate(devices)) return list;
  for (const CaptureDevice& d : devices) {
    if (Excluded(d)) continue;
    // The capture library describes few devices on this platform; the name
    // alone does not tell a user which socket the consoles are on.
    std::wstring description =
        d.description.empty() ? Utf8ToWideOrBytes(platform::AdapterDescription(d.name)) : d.description;
    list.emplace_back(d.name, WidenBytes(d.name) + L" \u2014 " + description);
  }
  return list;
}

void _pcapture::ListAdapters(std::vector<std::pair<std::string, std::wstring>>& list) {
  list = EligibleDevices(devices_);
  if (list.empty()) host_.ShowMessage(host_.LanguageText("ID_ERROR_6"));
}

void _pcapture::SelectAdapter(SelvoAdapter& adapter) {
  if (selected_ == &adapter && adapters_.size() == 1) return;
  QEV_TRACE(log::Pcap(), "Entering _pcapture::SelectAdapter(" << adapter.interfaceName() << ")");
  std::vector<std::shared_ptr<SelvoAdapter>> keep;
  for (auto& a : adapters_) {
    if (a.get() == &adapter) {
      keep.push_back(a);
    } else {
      a->Close();
      retired_.push_back(a);
    }
  }
  adapters_.swap(keep);
  selected_ = &adapter;
  host_.SetDetectingOn({});
  host_.SetActiveAdapterName(adapter.displayName);
}

void _pcapture::InjectFrame(const std::uint8_t* frame, std::size_t size) {
  if (injectBox_.full()) FlushInjected();
  if (injectBox_.Add(frame, size)) {
    if (injectBox_.size() == 1) {
      boost::asio::post(io_, [this, alive = std::weak_ptr<char>(alive_)] {
        if (!alive.expired()) FlushInjected();
      });
    }
    return;
  }
  // Longer than any frame a peer sends: after the waiting ones, alone.
  FlushInjected();
  for (auto& a : adapters_) a->SendPacket(frame, size);
}

void _pcapture::FlushInjected() {
  if (injectBox_.empty()) return;
  for (auto& a : adapters_) a->SendPackets(injectBox_);
  injectBox_.Clear();
}

// ------------------------------------------------------------- PSP mode

void _pcapture::PreparePsp(SelvoAdapter& a) {
  std::uint32_t medium = 0;
  if (!a.GetPhysicalMedium(medium)) return;
  if (medium == kMediumNative80211) {
    host_.ShowMessage(host_.LanguageText("ID_ERROR_15"));
    return;
  }
  if (medium != kMediumWirelessLan) return;
  a.pspActive = true;
  a.packetsReceived = 0;
  a.silenceCount = 0;
  a.currentSsid.clear();
  a.Disassociate();
  a.SetEncryptionStatus(1);    // encryption disabled
  a.SetAuthenticationMode(0);  // open
  a.SetInfrastructureMode(0);  // ad hoc
  std::uint32_t kHz = 0;
  a.GetChannelKHz(kHz);
  a.SetChannelKHz(kChannel1KHz);
  StartSsidTimer();
}

void _pcapture::StartSsidTimer() {
  if (ssidRunning_) return;
  ssidRunning_ = true;
  ArmSsidTimer();
}

void _pcapture::StopSsidTimer() {
  ssidRunning_ = false;
  ssidTimer_.cancel();
}

void _pcapture::ArmSsidTimer() {
  ssidTimer_.expires_after(kSsidPeriod);
  ssidTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || !ssidRunning_) return;
    SsidTick();
    if (ssidRunning_) ArmSsidTimer();
  });
}

void _pcapture::SsidTick() {
  for (auto& a : adapters_) {
    if (!a->pspActive) continue;
    if (a->packetsReceived.exchange(0) != 0) {
      a->silenceCount = 0;
      continue;
    }
    if (a->silenceCount > 0) {
      --a->silenceCount;
      FollowSsid(*a);
      continue;
    }
    a->Scan();
    a->silenceCount = 3;
    // The scan takes a moment to fill the network list; the I/O thread goes
    // on meanwhile.
    if (scanSettle_.count() == 0) {
      FollowSsid(*a);
    } else {
      std::weak_ptr<SelvoAdapter> weak = a;
      settleTimer_.expires_after(scanSettle_);
      settleTimer_.async_wait([this, weak](const boost::system::error_code& ec) {
        if (auto adapter = weak.lock(); !ec && adapter && !adapter->closed()) FollowSsid(*adapter);
      });
    }
  }
}

void _pcapture::FollowSsid(SelvoAdapter& a) {
  if (!a.pspActive) return;
  std::vector<BssEntry> list;
  if (!a.GetBSSIDList(list)) return;
  for (const BssEntry& bss : list) {
    if (bss.ssid.compare(0, 4, "PSP_") != 0 || bss.ssid == a.currentSsid) continue;
    a.SetSSID(bss.ssid);
    a.currentSsid = bss.ssid;
    host_.SetPspSsid(WidenBytes(bss.ssid));
    QEV_INFO(log::Pcap(), "Joined PSP network " << bss.ssid);
    host_.TrayNotification(FillPlaceholders(host_.LanguageText("ID_STATUS_SSID"), {WidenBytes(bss.ssid)}),
                           host_.LanguageText("ID_QEVENGINE"));
  }
}

}  // namespace qev
