#pragma once
// The process's one way to the orbital server: it holds the current
// OrbitalConnection and puts a fresh one in its place when the session is
// reset. The engine object sends every orbital line through it.
//
// Order of wiring: the link exists before the engine (the engine takes it as
// its OrbitalOutput); Create makes the first connection once the engine
// exists (the engine's start hook). I/O thread only.

#include "engine/core/collaborators.h"
#include "engine/orbital/orbital_connection.h"

#include <boost/asio/io_context.hpp>

#include <memory>

namespace qev {

class OrbitalLink : public OrbitalOutput {
 public:
  explicit OrbitalLink(boost::asio::io_context& io) : io_(io) {}
  ~OrbitalLink() override;

  // Makes the first connection object for `engine`.
  void Create(CQevEngine& engine);

  void SendOrbitalLine(const std::wstring& line) override;
  void Connect(const OrbitalServer& server) override;
  bool IsConnected() const override;
  void Renew() override;

  // The current connection; null before Create.
  OrbitalConnection* Current() { return current_.get(); }

 private:
  boost::asio::io_context& io_;
  CQevEngine* engine_ = nullptr;
  std::shared_ptr<OrbitalConnection> current_;
};

}  // namespace qev
