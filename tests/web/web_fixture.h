#pragma once
// A web UI server on 127.0.0.1 (a port of the system's choosing) with the
// real endpoints, driven by a scripted UI server, engine and settings, and
// a raw-socket client that speaks HTTP byte for byte.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/web/http_server.h"
#include "engine/web/http_session.h"
#include "engine/web/log_lines.h"
#include "engine/web/web_endpoints.h"

namespace qev::test {

// Records what the endpoints asked of the UI server, engine and settings.
// Touched by the server's I/O thread and the test thread.
class ScriptedEngine : public WebUiLink, public WebEngineView, public WebSettings {
 public:
  bool IsAttached() const override { std::lock_guard<std::mutex> l(m); return attached; }
  bool IsWebAttached() const override { std::lock_guard<std::mutex> l(m); return attached && web; }
  void AttachWeb() override {
    std::lock_guard<std::mutex> l(m);
    if (attached && !web) sentToOldUi.push_back(L"QEV_CLIENT_DETACH;");
    attached = web = true;
  }
  void Detach() override { std::lock_guard<std::mutex> l(m); attached = false; }
  void ProcessCommand(const std::vector<std::wstring>& e) override {
    std::lock_guard<std::mutex> l(m);
    commands.push_back(e);
  }
  WebEngineStatus Status() const override { std::lock_guard<std::mutex> l(m); return status; }
  bool RequestArena(const std::wstring& arena) override {
    std::lock_guard<std::mutex> l(m);
    if (!status.loggedIn) return false;
    arenaRequests.push_back(arena);
    return true;
  }
  std::wstring SettingsScript() const override { return L"var engine_settings = {'qevUI': 'qevUI'};\n"; }
  bool ApplySettings(const std::map<std::wstring, std::wstring>& values) override {
    std::lock_guard<std::mutex> l(m);
    applied.push_back(values);
    return values.count(L"qevPort") > 0;
  }
  void RequestRestart() override { std::lock_guard<std::mutex> l(m); ++restarts; }

  mutable std::mutex m;
  bool attached = false;
  bool web = false;
  std::vector<std::wstring> sentToOldUi;
  std::vector<std::vector<std::wstring>> commands;
  WebEngineStatus status;
  std::vector<std::wstring> arenaRequests;
  std::vector<std::map<std::wstring, std::wstring>> applied;
  int restarts = 0;
};

struct HttpReply {
  bool ok = false;  // a whole response was read
  unsigned code = 0;
  std::string head;  // status line and headers, up to the blank line
  std::string body;
  std::string Header(const std::string& name) const;
};

// A blocking loopback connection to the server.
class RawClient {
 public:
  explicit RawClient(unsigned short port);
  void Send(const std::string& bytes);
  // Reads one response (by its Content-length); ok=false on end of stream.
  HttpReply Read();
  // True when the server closed the connection (no further bytes).
  bool ClosedByServer();
  // Bytes waiting to be read.
  std::size_t Available() { return pending_.size() + socket_.available(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string pending_;
};

// A GET request line with Host and any further header lines.
std::string Get(const std::string& path, unsigned short port, const std::string& extra = "");
std::string Post(const std::string& path, unsigned short port, const std::string& body,
                 const std::string& extra = "");

class WebServerFixture {
 public:
  explicit WebServerFixture(HttpServerOptions options = HttpServerOptions());
  ~WebServerFixture();

  unsigned short Port() const { return port_; }
  // Runs `f` on the server's I/O thread and waits for it.
  template <class F>
  auto OnIo(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    boost::asio::post(io_, [&task] { task(); });
    return result.get();
  }
  HttpReply Fetch(const std::string& request);

  ScriptedEngine engine;
  std::map<std::string, std::wstring> language;
  LogLineQueue logLines;
  boost::asio::io_context io_;
  std::unique_ptr<HttpServer> server;
  std::unique_ptr<WebEndpoints> endpoints;

 private:
  std::thread thread_;
  unsigned short port_ = 0;
};

HttpServerOptions LoopbackOptions();

}  // namespace qev::test
