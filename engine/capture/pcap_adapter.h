#pragma once
// Adapters over the pcap interface (libpcap on this platform).

#include <memory>
#include <string>

#include "engine/capture/pcapture.h"
#include "engine/capture/selvo_adapter.h"

struct pcap;

namespace qev {

namespace platform {
class WirelessInterface;
}

class SelvoAdapterWinpcap : public SelvoAdapter {
 public:
  // Takes ownership of the opened, activated handle.
  SelvoAdapterWinpcap(pcap* handle, std::string interfaceName);
  ~SelvoAdapterWinpcap() override;

  void Close() override;
  bool SendPacket(const std::uint8_t* frame, std::size_t length) override;
  void SendPackets(platform::DatagramBatch& frames) override;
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

 private:
  platform::WirelessInterface& Wireless();

  pcap* handle_;
  std::unique_ptr<platform::WirelessInterface> wireless_;
};

// The devices of the capture library, opened promiscuous with a 65536-byte
// snapshot, no filter and immediate delivery.
class PcapDeviceSource : public DeviceSource {
 public:
  PcapDeviceSource();  // makes the library's version call once
  bool Enumerate(std::vector<CaptureDevice>& devices) override;
  std::shared_ptr<SelvoAdapter> Open(const CaptureDevice& device, OpenStatus& status) override;
};

}  // namespace qev
