#pragma once
// The DHCP server side of console address assignment: a console's address is
// computed from its MAC (10.S.M4.M5), so every request is answered afresh
// and nothing is remembered between requests.

#include <cstddef>
#include <cstdint>

namespace qev {

class SelvoAdapter;
struct DhcpFamilyTemplates;

// Answers a discover with the family's offer and a request with its
// acknowledgement, through `adapter`. Other message types get no answer.
// The type is the first option value (frame offset 284), which consoles
// always send as the message type option. Returns the DHCP type answered
// (2 offer, 5 acknowledgement), or 0.
int AnswerDhcpRequest(const std::uint8_t* request, std::size_t length,
                      DhcpFamilyTemplates& templates, SelvoAdapter& adapter);

}  // namespace qev
