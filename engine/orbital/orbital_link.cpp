#include "engine/orbital/orbital_link.h"

namespace qev {

OrbitalLink::~OrbitalLink() {
  if (current_) current_->Close();
}

void OrbitalLink::Create(CQevEngine& engine) {
  engine_ = &engine;
  if (current_) current_->Close();
  current_ = std::make_shared<OrbitalConnection>(io_, engine);
}

void OrbitalLink::SendOrbitalLine(const std::wstring& line) {
  if (current_) current_->Send(line);
}

void OrbitalLink::Connect(const OrbitalServer& server) {
  if (current_) current_->Connect(server);
}

bool OrbitalLink::IsConnected() const { return current_ && current_->IsConnected(); }

void OrbitalLink::Renew() {
  if (!engine_) return;
  // The old object may be running the completion that called us; its
  // completions keep it alive until they return, and Close makes them stop.
  if (current_) current_->Close();
  current_ = std::make_shared<OrbitalConnection>(io_, *engine_);
}

}  // namespace qev
