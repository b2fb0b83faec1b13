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

}  // namespace qev::platform
