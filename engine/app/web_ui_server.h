#pragma once
// The web UI's server as the engine runs it: the HTTP server on the web UI
// port with every route, speaking for the UI server (attachment, commands,
// the web outbox), the engine object (text API) and the settings (settings
// page). The UI server makes it at start through its createWebServer
// service and owns it.
//
// Thread: the I/O thread, like the UI server.

#include <boost/asio/io_context.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/app/user_config.h"
#include "engine/ui/uihandler.h"

namespace qev {

class CQevEngine;
class LogLineQueue;

struct WebUIServerParts {
  CQevEngine& engine;
  CQevUserConfig& config;
  // The language table, read at every request.
  const std::map<std::string, std::wstring>& language;
  const LogLineQueue* logLines = nullptr;
  std::wstring version;
  // Capture adapters: the number open now and the active one's name.
  std::function<int()> openAdapters;
  std::function<std::wstring()> activeAdapterName;
  // The capture adapters the settings page offers (name, description).
  std::function<NamedList()> adapters;
  // The server configuration's language list (code, name).
  std::function<NamedList()> languages;
  // Restarts the engine for settings that need it (posted to the GUI thread).
  std::function<void()> restart;
  // Told after every save, so that settings without a restart apply at once.
  std::function<void()> settingsApplied;
  std::string bindAddress = "0.0.0.0";
  // Told the port once listening (port 0 lets the system choose).
  std::function<void(std::uint16_t)> listening;
};

// Makes and starts the server on `port`; throws boost::system::system_error
// naming the step ("open", "bind", "listen") when the port cannot be served.
std::unique_ptr<UiWebServer> MakeWebUIServer(boost::asio::io_context& io, _uihandler& ui, std::uint16_t port,
                                             WebUIServerParts parts);

}  // namespace qev
