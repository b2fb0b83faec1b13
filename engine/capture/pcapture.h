#pragma once
// The capture manager: chooses and opens the adapters on the consoles'
// segment, runs one capture thread per adapter and hands every captured frame
// to the I/O thread, where the engine's frame switch decides its fate. In
// PSP mode it also keeps wireless adapters joined to the ad-hoc networks of
// handheld consoles.
//
// Threads: constructed, used and destroyed on the I/O thread (activation at
// start-up happens before that thread runs other work). The capture threads
// only claim pool buffers and post.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/capture/lan_frame_sink.h"
#include "engine/capture/selvo_adapter.h"
#include "engine/platform/datagram_batch.h"

namespace qev {

class FramePool;

// A device the capture library offers.
struct CaptureDevice {
  std::string name;
  std::wstring description;  // empty when the library gives none
  bool loopback = false;
};

// Where devices come from: the capture library, or a test's fakes.
class DeviceSource {
 public:
  enum class OpenStatus { kOpened, kFailed, kNoPermission };
  virtual ~DeviceSource() = default;
  // False when the devices cannot be listed.
  virtual bool Enumerate(std::vector<CaptureDevice>& devices) = 0;
  virtual std::shared_ptr<SelvoAdapter> Open(const CaptureDevice& device, OpenStatus& status) = 0;
};

// The application and engine services the capture manager reports to.
class CaptureHost {
 public:
  virtual std::wstring AdapterSetting() const = 0;  // qevAdapter
  virtual void ClearAdapterSetting() = 0;           // in memory only
  virtual std::wstring LanguageText(const char* id) const = 0;
  virtual void ShowMessage(const std::wstring& text) = 0;
  // Ends the process with code 255 in the engine; may return in tests.
  virtual void FatalError(const std::wstring& text) = 0;
  virtual void TrayNotification(const std::wstring& text, const std::wstring& title) = 0;
  virtual void AppendAdapterId(const std::string& part) = 0;
  virtual void SetActiveAdapterName(const std::wstring& name) = 0;
  // The adapters automatic detection listens on until a console shows up
  // (interface names; empty once one is chosen).
  virtual void SetDetectingOn(const std::vector<std::string>& interfaceNames) = 0;
  virtual void SetPspSsid(const std::wstring& ssid) = 0;
  // The program's own path, named in the privilege advice.
  virtual std::string ProgramPath() const = 0;

 protected:
  ~CaptureHost() = default;
};

// The 8 characters an adapter with hardware address `mac` adds to the
// engine's adapter identifier.
std::string AdapterIdPart(const std::uint8_t* mac);

class _pcapture {
 public:
  // Devices that never carry console frames: loopback, the catch-all
  // device, monitors of other buses.
  static bool Excluded(const CaptureDevice& d);
  // (interface name, description) of every device activation would
  // consider, described so that a user can tell them apart.
  static std::vector<std::pair<std::string, std::wstring>> EligibleDevices(DeviceSource& devices);

  _pcapture(boost::asio::io_context& io, CaptureHost& host, LanFrameSink& sink,
            DeviceSource& devices, FramePool& pool,
            std::chrono::milliseconds scanSettle = std::chrono::milliseconds(250));
  ~_pcapture();
  _pcapture(const _pcapture&) = delete;
  _pcapture& operator=(const _pcapture&) = delete;

  void ActivateAdapters(bool followSsid);
  // (interface name, display name) of every device activation would consider.
  void ListAdapters(std::vector<std::pair<std::string, std::wstring>>& list);
  // Keeps `adapter` as the only open adapter: the frame switch names the
  // one that forwarded console traffic.
  void SelectAdapter(SelvoAdapter& adapter);
  // Puts one frame on every open adapter: with the others injected during
  // the I/O thread's current task, once that task ends.
  void InjectFrame(const std::uint8_t* frame, std::size_t size);

  void StartSsidTimer();
  void StopSsidTimer();
  // One SSID tick (every 1500 ms while the timer runs).
  void SsidTick();
  // Joins every visible ad-hoc network named "PSP_..." other than the one
  // joined; the last of them in the list stays joined.
  void FollowSsid(SelvoAdapter& adapter);

  const std::vector<std::shared_ptr<SelvoAdapter>>& adapters() const { return adapters_; }

 private:
  void Winpcap_ActivateAdapters(bool followSsid);
  void PreparePsp(SelvoAdapter& adapter);
  void StartCapture(const std::shared_ptr<SelvoAdapter>& adapter);
  void InsufficientPrivileges();
  void FlushInjected();
  void ArmSsidTimer();

  boost::asio::io_context& io_;
  CaptureHost& host_;
  LanFrameSink& sink_;
  DeviceSource& devices_;
  FramePool& pool_;
  const std::chrono::milliseconds scanSettle_;

  boost::asio::steady_timer ssidTimer_;
  bool ssidRunning_ = false;
  boost::asio::steady_timer settleTimer_;

  std::vector<std::shared_ptr<SelvoAdapter>> adapters_;
  // Adapters closed by SelectAdapter; their capture threads may still be
  // finishing, so they are released only after those threads are joined.
  std::vector<std::shared_ptr<SelvoAdapter>> retired_;
  SelvoAdapter* selected_ = nullptr;
  std::vector<std::thread> threads_;
  // Frames to inject once the I/O thread's current task ends.
  platform::DatagramBatch injectBox_;
  // Tasks that run after the manager is gone see this expired.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace qev
