/*
 * Hands a link's outgoing datagrams to the engine's peer transport, if any.
 */
#include "engine/core/contacts.h"

#include "engine/core/collaborators.h"

namespace qev {

void PeerLink::Send(const void* data, std::size_t size) const {
  if (transport_) transport_->Send(endpoint, data, size);
}

}  // namespace qev
