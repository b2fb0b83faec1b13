#pragma once
// A network adapter on the consoles' segment: capture, injection, and the
// wireless operations of PSP mode, and nothing else. It decides nothing
// about the frames it carries: the capture manager hands each captured frame
// to the engine's frame switch, which answers or forwards it and says which
// adapter the engine injects on. `SelvoAdapterWinpcap` (pcap_adapter.h) is
// the implementation over the pcap interface; tests use their own.
//
// Threads: CaptureLoop runs on the adapter's capture thread; Close may be
// called from any thread; everything else runs on the I/O thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qev {

namespace platform {
class DatagramBatch;
}

// Physical media reported by GetPhysicalMedium.
enum PhysicalMedium : std::uint32_t {
  kMediumUnspecified = 0,
  kMediumWirelessLan = 1,
  kMediumNative80211 = 9,
};

// One entry of the wireless network list.
struct BssEntry {
  std::string ssid;
  std::uint32_t frequencyMHz = 0;
};

class SelvoAdapter {
 public:
  SelvoAdapter(std::string interfaceName, std::wstring displayName);
  virtual ~SelvoAdapter();
  SelvoAdapter(const SelvoAdapter&) = delete;
  SelvoAdapter& operator=(const SelvoAdapter&) = delete;

  // Ends the capture loop; the adapter captures and sends nothing afterwards.
  // Implementations call this base first.
  virtual void Close() { closed_.store(true); }
  bool closed() const { return closed_.load(std::memory_order_relaxed); }
  // Transmits one complete Ethernet frame; returns true when it FAILED.
  virtual bool SendPacket(const std::uint8_t* frame, std::size_t length) = 0;
  // Transmits every frame of `frames` in order; one that fails is skipped.
  virtual void SendPackets(platform::DatagramBatch& frames);
  // The permanent hardware address (the current one where the hardware has
  // none); zeroed first, false when it cannot be read.
  virtual bool GetMACAddress(std::uint8_t* mac) = 0;

  // Wireless operations of PSP mode; false where unsupported or failed.
  virtual bool Disassociate() { return false; }
  virtual bool Scan() { return false; }
  virtual bool SetEncryptionStatus(std::uint32_t value) { return false; }
  virtual bool SetAuthenticationMode(std::uint32_t value) { return false; }
  virtual bool SetInfrastructureMode(std::uint32_t value) { return false; }
  // Joins the ad-hoc network `ssid`; returns true when the request FAILED.
  virtual bool SetSSID(const std::string& ssid) { return true; }
  // The channel of ad-hoc networks, in kHz (DSConfig).
  virtual bool GetChannelKHz(std::uint32_t& kHz) { return false; }
  virtual bool SetChannelKHz(std::uint32_t kHz) { return false; }
  virtual bool GetBSSIDList(std::vector<BssEntry>& list) { return false; }
  virtual bool GetPhysicalMedium(std::uint32_t& medium) { return false; }

  // Runs on the capture thread until Close: calls `frame` for every frame
  // captured, and `burstEnd` whenever the frames the system had ready have
  // all been handed over, so that they can travel to the I/O thread
  // together. Returns at once for adapters that capture nothing.
  using FrameCallback = std::function<void(const std::uint8_t*, std::size_t)>;
  using BurstEndCallback = std::function<void()>;
  virtual void CaptureLoop(const FrameCallback& frame, const BurstEndCallback& burstEnd) {}

  const std::string& interfaceName() const { return interfaceName_; }
  std::wstring displayName;

  // PSP mode state (I/O thread, except packetsReceived, counted by capture).
  bool pspActive = false;
  std::atomic<std::uint32_t> packetsReceived{0};
  std::uint32_t silenceCount = 0;
  std::string currentSsid;

 protected:
  const std::string interfaceName_;

 private:
  std::atomic<bool> closed_{false};
};

}  // namespace qev
