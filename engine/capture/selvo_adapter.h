#pragma once
// A network adapter on the consoles' segment: capture, injection, and the
// wireless operations of PSP mode. `SelvoAdapterWinpcap` (pcap_adapter.h) is
// the implementation over the pcap interface; tests use their own.
//
// Threads: CaptureLoop runs on the adapter's capture thread; Close may be
// called from any thread; everything else, including ProcessLANPacket, runs on
// the I/O thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/capture/reply_frames.h"

namespace qev {

class LanEngine;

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
  // captured. Returns at once for adapters that capture nothing.
  using FrameCallback = std::function<void(const std::uint8_t*, std::size_t)>;
  virtual void CaptureLoop(const FrameCallback& frame) {}

  // Decides the fate of one frame captured on this adapter (I/O thread).
  void ProcessLANPacket(const std::uint8_t* frame, std::size_t length);

  // Engine and reply templates the adapter's processing uses; set once by
  // the capture manager before capture starts.
  void Attach(LanEngine* engine, ReplyTemplates* templates) {
    engine_ = engine;
    templates_ = templates;
  }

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
  // The address check of a console of subnet S: logs and reports a console
  // whose frame carries another address than 10.S.M4.M5. True on mismatch.
  bool AddressMismatch(const std::uint8_t* f, std::size_t len, std::uint8_t s);
  // Answers an ARP for the gateway 10.S.0.1; true when it was one.
  bool AnswerGatewayArp(const std::uint8_t* f, std::size_t len, std::uint8_t s, bool logIt);
  bool IsDhcpRequest(const std::uint8_t* f, std::size_t len) const;
  void AssignAddress(const std::uint8_t* f, std::size_t len, int srcClass, std::uint8_t s);
  void ConnectionTest(const std::uint8_t* f, std::size_t len);
  void Forward(const std::uint8_t* f, std::size_t len, char kind);
  Mac AdapterMac();

  std::atomic<bool> closed_{false};
  LanEngine* engine_ = nullptr;
  ReplyTemplates* templates_ = nullptr;
  // The outgoing datagram: kind, ';', then the frame; reused for every one.
  std::vector<std::uint8_t> datagram_;
};

}  // namespace qev
