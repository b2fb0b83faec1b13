#include "engine/capture/pcap_adapter.h"

#include <pcap/pcap.h>

#include "common/text.h"
#include "engine/base/loggers.h"
#include "engine/platform/datagram_batch.h"
#include "engine/platform/net_adapter.h"
#include "engine/platform/wireless.h"

namespace qev {

SelvoAdapterWinpcap::SelvoAdapterWinpcap(pcap* handle, std::string interfaceName)
    : SelvoAdapter(interfaceName, WidenBytes(interfaceName)), handle_(handle) {}

SelvoAdapterWinpcap::~SelvoAdapterWinpcap() {
  // The capture manager joins the capture thread before the last reference
  // goes, so the handle is no longer in use here.
  if (handle_) pcap_close(handle_);
}

void SelvoAdapterWinpcap::Close() {
  SelvoAdapter::Close();
  // Wakes the capture loop, which then returns; the handle itself is closed
  // with the adapter, once no thread can be inside the library with it.
  pcap_breakloop(handle_);
}

bool SelvoAdapterWinpcap::SendPacket(const std::uint8_t* frame, std::size_t length) {
  if (closed()) return true;
  return pcap_sendpacket(handle_, frame, static_cast<int>(length)) != 0;
}

void SelvoAdapterWinpcap::SendPackets(platform::DatagramBatch& frames) {
  if (closed()) return;
  const int fd = pcap_fileno(handle_);
  std::size_t next = 0;
  while (next < frames.size()) {
    boost::system::error_code ec;
    next += frames.Send(fd, next, ec);
    // A frame the system refuses (its buffer full, a frame the interface
    // cannot carry) is dropped alone, as a failed single send is.
    if (ec) ++next;
  }
}

bool SelvoAdapterWinpcap::GetMACAddress(std::uint8_t* mac) {
  return platform::PermanentMacAddress(interfaceName_, mac);
}

void SelvoAdapterWinpcap::CaptureLoop(const FrameCallback& frame, const BurstEndCallback& burstEnd) {
  auto handler = [](u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    (*reinterpret_cast<const FrameCallback*>(user))(bytes, header->caplen);
  };
  // Each dispatch hands over every frame the kernel's ring holds (waiting
  // for one when it holds none): one burst.
  int rc = 0;
  while (!closed()) {
    rc = pcap_dispatch(handle_, -1, handler,
                       reinterpret_cast<u_char*>(const_cast<FrameCallback*>(&frame)));
    if (rc < 0) break;  // an error, or Close broke the loop
    if (rc > 0) burstEnd();
  }
  QEV_DEBUG(log::Pcap(), "Capture loop of " << interfaceName_ << " ended (" << rc << ")");
}

// -------------------------------------------------------- wireless (PSP)

platform::WirelessInterface& SelvoAdapterWinpcap::Wireless() {
  if (!wireless_) wireless_ = std::make_unique<platform::WirelessInterface>(interfaceName_);
  return *wireless_;
}

bool SelvoAdapterWinpcap::GetPhysicalMedium(std::uint32_t& medium) {
  medium = platform::IsWirelessInterface(interfaceName_) ? kMediumWirelessLan : kMediumUnspecified;
  return true;
}

bool SelvoAdapterWinpcap::Disassociate() { return Wireless().Leave(); }
bool SelvoAdapterWinpcap::Scan() { return Wireless().TriggerScan(); }

// Ad-hoc networks are joined open and unencrypted: no keys are ever given,
// so these two requests have nothing to change.
bool SelvoAdapterWinpcap::SetEncryptionStatus(std::uint32_t value) { return value == 1; }
bool SelvoAdapterWinpcap::SetAuthenticationMode(std::uint32_t value) { return value == 0; }

bool SelvoAdapterWinpcap::SetInfrastructureMode(std::uint32_t value) {
  return value == 0 && Wireless().SetAdHocMode();
}

bool SelvoAdapterWinpcap::GetChannelKHz(std::uint32_t& kHz) {
  kHz = Wireless().frequencyMHz() * 1000;
  return true;
}

bool SelvoAdapterWinpcap::SetChannelKHz(std::uint32_t kHz) {
  Wireless().SetFrequencyMHz(kHz / 1000);
  return true;
}

bool SelvoAdapterWinpcap::GetBSSIDList(std::vector<BssEntry>& list) {
  std::vector<platform::VisibleNetwork> networks;
  if (!Wireless().ScanResults(networks)) return false;
  list.clear();
  for (auto& n : networks) list.push_back({n.ssid, n.frequencyMHz});
  return true;
}

bool SelvoAdapterWinpcap::SetSSID(const std::string& ssid) { return !Wireless().JoinAdHoc(ssid); }

// ------------------------------------------------------------ devices

PcapDeviceSource::PcapDeviceSource() {
  static const char* version = pcap_lib_version();
  QEV_INFO(log::Pcap(), "Capture library: " << version);
}

bool PcapDeviceSource::Enumerate(std::vector<CaptureDevice>& devices) {
  devices.clear();
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, err) != 0) {
    QEV_ERROR(log::Pcap(), "Device enumeration failed: " << err);
    return false;
  }
  for (pcap_if_t* d = all; d; d = d->next) {
    CaptureDevice device;
    device.name = d->name ? d->name : "";
    if (d->description) device.description = Utf8ToWideOrBytes(d->description);
    device.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
    devices.push_back(std::move(device));
  }
  pcap_freealldevs(all);
  return true;
}

std::shared_ptr<SelvoAdapter> PcapDeviceSource::Open(const CaptureDevice& device,
                                                     OpenStatus& status) {
  status = OpenStatus::kFailed;
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_create(device.name.c_str(), err);
  if (!handle) {
    QEV_ERROR(log::Pcap(), "Cannot open " << device.name << ": " << err);
    return nullptr;
  }
  pcap_set_snaplen(handle, 65536);
  pcap_set_promisc(handle, 1);
  // In immediate mode frames never wait for this time-out; it only wakes an
  // idle capture thread, which Close does by itself (pcap_breakloop).
  pcap_set_timeout(handle, 250);
  // Without immediate mode frames wait for the kernel's buffer to fill or a
  // time-out; console traffic must go out at once.
  pcap_set_immediate_mode(handle, 1);
  // In immediate mode the kernel ring holds one snapshot-sized slot per
  // frame; the default buffer would hold only about 30 frames of a burst.
  // This one holds about as many frames as the pool has buffers.
  pcap_set_buffer_size(handle, 32 * 1024 * 1024);
  int rc = pcap_activate(handle);
  if (rc < 0) {
    QEV_ERROR(log::Pcap(), "Cannot open " << device.name << ": " << pcap_geterr(handle));
    if (rc == PCAP_ERROR_PERM_DENIED) status = OpenStatus::kNoPermission;
    pcap_close(handle);
    return nullptr;
  }
  // Only what arrives: the frames this engine injects on the adapter would
  // otherwise come back through capture, each to be recognised and dropped.
  if (pcap_setdirection(handle, PCAP_D_IN) != 0)
    QEV_DEBUG(log::Pcap(), "Capturing both directions on " << device.name << ": " << pcap_geterr(handle));
  // Injected frames go straight to the driver: a console segment has no
  // traffic to shape, and the queueing layer costs time on every frame.
  platform::BypassTransmitQueue(pcap_fileno(handle));
  status = OpenStatus::kOpened;
  return std::make_shared<SelvoAdapterWinpcap>(handle, device.name);
}

}  // namespace qev
