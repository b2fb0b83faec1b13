#pragma once
// What LAN packet processing needs from the engine object: its clock and
// mode, the console catalogue, the local device registry, address
// assignment, the contacts' send operation and the traffic counters. The
// engine implements it; everything is called on the I/O thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qev {

class SelvoAdapter;
struct DhcpFamilyTemplates;

// The settings LAN processing reads (file keys of the user configuration).
struct LanSettings {
  bool qevEnableXBoxHomeBrew = false;
  bool qevEnableXBox360HomeBrew = false;
  bool qevDHCPAssignXBoxHomeBrew = false;
  bool qevDHCPAssignXBox360HomeBrew = false;
  bool qevDHCPAssignXBoxOne = false;
  bool qevDHCPAssignPS2 = false;
  bool qevDHCPAssignPS3 = false;
  bool qevDHCPAssignPS4 = false;
  bool qevDHCPAssignGamecube = false;
  bool qevDHCPAssignSwitch = false;
  bool qevDHCPAssignWii = false;
  bool qevDHCPAssignWiiU = false;
};

enum class FrameCast { kBroadcast, kMulticast, kDirected };

class LanEngine {
 public:
  using Time = std::chrono::system_clock::time_point;

  virtual Time Now() const = 0;
  virtual Time StartedAt() const = 0;
  // Set while the engine is in an arena.
  virtual std::optional<Time> ArenaEnteredAt() const = 0;
  // Arena mode (the current arena is set) rather than messenger mode.
  virtual bool InArena() const = 0;
  virtual const LanSettings& Settings() const = 0;

  virtual int GetConsoleClass(const std::uint8_t* mac) const = 0;
  virtual bool IsLocalDevice(const std::uint8_t* mac) const = 0;
  virtual void AddLocalDevice(const std::uint8_t* mac) = 0;
  // Whether the MAC is a device behind a contact of the current mode.
  virtual bool IsContactDevice(const std::uint8_t* mac) const = 0;

  virtual void FailedAssign(const std::uint8_t* mac) = 0;
  virtual void HandleDHCPCall(const std::uint8_t* frame, std::size_t length,
                              DhcpFamilyTemplates& templates, std::uint8_t s,
                              SelvoAdapter& adapter) = 0;

  // Sends a datagram to every contact of the current mode (messenger
  // contacts only while online); returns how many were sent.
  virtual std::size_t SendToAllContacts(const std::uint8_t* data, std::size_t length) = 0;
  // Sends to the contact of the current mode owning the device `mac`, with
  // no online check; false (and `contactName` untouched) when none owns it.
  virtual bool SendToDeviceOwner(const std::uint8_t* mac, const std::uint8_t* data,
                                 std::size_t length, std::wstring& contactName) = 0;
  // A console frame is being forwarded: the arena activity time is now and
  // the frame's cast counter goes up by one.
  virtual void NoteForwarding(FrameCast cast) = 0;
  virtual void CountLanBytesOut(std::size_t bytes) = 0;

  // The adapter forwarded console traffic: it becomes the only open one.
  virtual void SelectAdapter(SelvoAdapter& adapter) = 0;

 protected:
  ~LanEngine() = default;
};

}  // namespace qev
