#pragma once
// The text datagrams the engine sends its peers, written once for the engine
// object (which sends the pings) and the peer layer (which answers them).
// 8-bit text, each field followed by ";", no terminator; placeholders are
// filled in order with Fmt (common/text.h). The first field is the datagram's
// kind (engine/p2p/p2ppacket.h).

namespace qev::peer_lines {

inline constexpr const char* kContactPing = "1;0;%1%;";            // version
inline constexpr const char* kContactPingAnswer = "2;%1%;%2%;%3%;";  // arena, reserved, version
inline constexpr const char* kArenaPing = "3;%1%;";                  // version
inline constexpr const char* kArenaPingAnswer = "4;%1%;%2%;%3%;%4%;";  // status, detail, reserved, version
// The path token a contact gave this engine in its address delivery, sent
// straight to it beside the pings: behind a symmetric NAT they leave from a
// port nobody announced, and the token says whose they are.
inline constexpr const char* kPathProof = "~;%1%;";                  // token

}  // namespace qev::peer_lines
