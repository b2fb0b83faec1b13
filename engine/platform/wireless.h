#pragma once
// The wireless configuration of one interface as PSP mode needs it: ad-hoc
// (IBSS) mode on a chosen channel, scanning, the list of visible networks
// and joining one of them. Every call returns false when the request fails
// or the interface is not wireless.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qev::platform {

struct VisibleNetwork {
  std::string ssid;
  std::uint32_t frequencyMHz = 0;
};

class WirelessInterface {
 public:
  explicit WirelessInterface(std::string interfaceName);
  ~WirelessInterface();
  WirelessInterface(const WirelessInterface&) = delete;
  WirelessInterface& operator=(const WirelessInterface&) = delete;

  // Leaves the ad-hoc network or the access point the interface is in.
  bool Leave();
  // Switches the interface to ad-hoc mode (briefly taking it down).
  bool SetAdHocMode();
  // The channel later joins use.
  void SetFrequencyMHz(std::uint32_t mhz) { frequencyMHz_ = mhz; }
  std::uint32_t frequencyMHz() const { return frequencyMHz_; }
  bool TriggerScan();
  bool ScanResults(std::vector<VisibleNetwork>& networks);
  bool JoinAdHoc(const std::string& ssid);

 private:
  struct Netlink;
  bool Ready();

  std::string name_;
  unsigned ifindex_ = 0;
  std::uint32_t frequencyMHz_ = 2412;
  std::unique_ptr<Netlink> nl_;
};

}  // namespace qev::platform
