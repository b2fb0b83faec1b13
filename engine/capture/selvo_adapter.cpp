/*
 * Holds the adapter's names and gives the default batch send, which calls SendPacket for each
 * frame in order and ignores its failure result, so one failed frame does not stop the rest.
 */
#include "engine/capture/selvo_adapter.h"

#include "engine/platform/datagram_batch.h"

namespace qev {

SelvoAdapter::SelvoAdapter(std::string interfaceName, std::wstring display)
    : displayName(std::move(display)), interfaceName_(std::move(interfaceName)) {}

SelvoAdapter::~SelvoAdapter() = default;

void SelvoAdapter::SendPackets(platform::DatagramBatch& frames) {
  for (std::size_t i = 0; i < frames.size(); ++i) SendPacket(frames.data(i), frames.length(i));
}

}  // namespace qev
