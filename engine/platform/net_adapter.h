#pragma once
// Facts about a network interface that capture needs beyond the capture
// library: its hardware address and whether it is wireless.

#include <cstdint>
#include <string>

namespace qev::platform {

// The interface's permanent hardware address as the driver reports it
// (ethtool); when the driver has none or reports all zero, as virtual
// interfaces do, the current address. False when neither can be read.
bool PermanentMacAddress(const std::string& interfaceName, std::uint8_t mac[6]);

// Whether the interface is an 802.11 device.
bool IsWirelessInterface(const std::string& interfaceName);

// A description a user can pick the interface by: its kind, its driver and
// its IPv4 address, such as "Ethernet (e1000e), 192.168.1.5" or
// "Wireless (iwlwifi)". What cannot be read is left out.
std::string AdapterDescription(const std::string& interfaceName);

// Lets frames sent on a capture socket go straight to the driver, past the
// interface's transmit queue. Best effort: where the system offers no such
// thing, frames take the queue as before.
void BypassTransmitQueue(int captureSocket);

}  // namespace qev::platform
