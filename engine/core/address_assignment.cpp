// Console address assignment: a console's address follows from its MAC
// (10.S.M4.M5), so the engine answers DHCP without any lease table and
// reports consoles that use another address.

#include "common/text.h"
#include "common/ui_lines.h"
#include "engine/capture/dhcp_answer.h"
#include "engine/core/engine.h"

namespace qev {

void CQevEngine::HandleDHCPCall(const std::uint8_t* frame, std::size_t length,
                                DhcpFamilyTemplates& templates, std::uint8_t s,
                                SelvoAdapter& adapter) {
  ioThread.Check("CQevEngine::HandleDHCPCall");
  AnswerDhcpRequest(frame, length, templates, adapter);
}

void CQevEngine::FailedAssign(const std::uint8_t* mac) {
  ioThread.Check("CQevEngine::FailedAssign");
  if (failedAssignments.insert(MacKeyFromBytes(mac)).second) {
    SendUiLine(Fmt(ui_lines::kDhcpFailure, FormatMAC(mac)));
  }
  localDevices.erase(MacKeyFromBytes(mac));
}

}  // namespace qev
