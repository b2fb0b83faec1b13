#pragma once
// What the engine answers on the consoles' segment in place of the gateway a
// console expects there: the gateway's ARP, a console maker's connection
// test (a name query and a web request to 10.254.0.1), and the address check
// behind address assignment. Each answer is one of the fixed reply templates,
// sent on the adapter that captured the request. The frame switch decides
// which console gets which answer; these only recognise requests and answer.
//
// Runs on the I/O thread (the templates are shared buffers).

#include <cstddef>
#include <cstdint>

#include "engine/capture/reply_frames.h"

namespace qev {

class SelvoAdapter;

// The adapter's hardware address for the source of a reply: all zero when it
// cannot be read.
Mac ReplySourceMac(SelvoAdapter& adapter);

// A DHCP client's request: from UDP port 68 and from 0.0.0.0 (the EtherType
// and IP protocol are not looked at).
bool IsDhcpRequest(const std::uint8_t* frame, std::size_t length);

// Whether a console of subnet S uses its own address 10.S.M4.M5 (M4, M5: the
// last two bytes of its MAC): as the sender of an ARP, where a probe from
// 0.0.0.0 passes too, or as the IPv4 source of anything else. A mismatch is
// logged.
bool UsesOwnAddress(const std::uint8_t* frame, std::size_t length, std::uint8_t s);

// Answers an ARP for the gateway 10.S.0.1 through `adapter`; true when the
// frame was one. `logIt` adds the debug line some families have.
bool AnswerGatewayArp(SelvoAdapter& adapter, ReplyTemplates& templates, const std::uint8_t* frame,
                      std::size_t length, std::uint8_t s, bool logIt);

// Answers a connection test aimed at 10.254.0.1 through `adapter`: a name
// query for a "ctest" host gets the DNS reply, a TCP SYN to port 80 the
// SYN-ACK. Anything else gets nothing.
void AnswerConnectionTest(SelvoAdapter& adapter, ReplyTemplates& templates,
                          const std::uint8_t* frame, std::size_t length);

}  // namespace qev
