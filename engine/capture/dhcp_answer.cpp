/*
 * Picks the family's offer or acknowledgement template by the request's DHCP message type, fills
 * it from the request and the adapter's MAC (zero when unreadable), logs the assigned address and
 * sends it on the capturing adapter.
 */
#include "engine/capture/dhcp_answer.h"

#include "engine/base/loggers.h"
#include "engine/capture/frame_bytes.h"
#include "engine/capture/reply_frames.h"
#include "engine/capture/selvo_adapter.h"

namespace qev {

int AnswerDhcpRequest(const std::uint8_t* req, std::size_t len, DhcpFamilyTemplates& templates,
                      SelvoAdapter& adapter) {
  const std::uint8_t type = frame::U8(req, len, frame::kDhcpFirstOptionValue);
  // Type 1 is a discover and 3 a request; any other type, including the 0 read past a short frame,
  // gets no reply.
  DhcpReplyTemplate* reply = type == 1 ? &templates.offer : type == 3 ? &templates.ack : nullptr;
  if (reply == nullptr) return 0;

  Mac mac{};
  if (!adapter.GetMACAddress(mac.data())) mac.fill(0);
  const std::uint8_t* f = reply->Fill(req, len, mac);
  if (log::Enabled()) {
    const std::string ip = std::to_string(f[58]) + "." + std::to_string(f[59]) + "." +
                           std::to_string(f[60]) + "." + std::to_string(f[61]);
    if (type == 1) {
      QEV_DEBUG(log::Engine(), "Assigning IP by class: " << ip);
    } else {
      QEV_DEBUG(log::Engine(), "Assigning IP (10." << int{reply->subnet()} << ".x.x): " << ip);
    }
  }
  adapter.SendPacket(f, DhcpReplyTemplate::kSize);
  return type == 1 ? 2 : 5;
}

}  // namespace qev
