#pragma once
// The web UI's endpoints: attachment of the browser as the engine's UI, the
// long poll that carries the engine's UI lines to it, the command endpoint
// that runs its UI commands, the settings page's script and save, the
// language strings, the log page and the small text API.
//
// The endpoints reach the rest of the engine through three small interfaces
// (the UI server, the engine's state, the settings), so that they run the
// same against the real engine and against a scripted one in tests.
//
// Thread: the I/O thread only; the web outbox is touched nowhere else.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qev {

class HTTPSession;
class HttpServer;
class LogLineQueue;

// What the endpoints need of the UI server (attachment and commands).
class WebUiLink {
 public:
  virtual ~WebUiLink() = default;
  virtual bool IsAttached() const = 0;
  virtual bool IsWebAttached() const = 0;
  // The browser becomes the attached UI. The UI server first sends
  // "QEV_CLIENT_DETACH;" to a UDP or TCP UI that was attached.
  virtual void AttachWeb() = 0;
  // Clears the attachment, whichever UI held it.
  virtual void Detach() = 0;
  // Runs a UI command given as its elements (element 0 the command name).
  virtual void ProcessCommand(const std::vector<std::wstring>& elements) = 0;
};

// The engine state the text API reports, and its one action.
struct WebEngineStatus {
  bool loggedIn = false;
  std::wstring userName;
  std::wstring orbName;
  bool reachable = false;
  std::wstring externalIP;
  unsigned externalPort = 0;
  std::wstring activeAdapterName;
  bool adapterLocked = false;  // exactly one adapter open
  std::vector<std::uint64_t> localDevices;
  std::wstring currentArena;
};

class WebEngineView {
 public:
  virtual ~WebEngineView() = default;
  virtual WebEngineStatus Status() const = 0;
  // Moves the user to `arena` ("" leaves the arena for the messenger):
  // records the arena activity and sends the orbital lines. False, with
  // nothing sent, while not logged in.
  virtual bool RequestArena(const std::wstring& arena) = 0;
};

class WebSettings {
 public:
  virtual ~WebSettings() = default;
  virtual std::wstring SettingsScript() const = 0;
  // Why these values must not be saved; empty when they may.
  virtual std::wstring Refusal(const std::map<std::wstring, std::wstring>& values) const { return {}; }
  // Applies and saves; true when the engine must restart for them.
  virtual bool ApplySettings(const std::map<std::wstring, std::wstring>& values) = 0;
  // Restarts the engine (on the GUI thread, after this answer has gone).
  virtual void RequestRestart() = 0;
};

// UI lines waiting for the browser's next poll.
class WebOutbox {
 public:
  // Enough for a full state report of a busy arena; beyond it the oldest
  // lines go, so that a browser that vanished cannot grow the engine.
  static constexpr std::size_t kMaxLines = 8192;

  explicit WebOutbox(boost::asio::io_context& io) : timer_(io) {}
  // Queues a line and wakes a waiting poll.
  void Push(std::wstring line);
  void Clear() { lines_.clear(); }
  bool Empty() const { return lines_.empty(); }
  // Every queued line, each followed by U+0001.
  std::wstring TakeAll();
  boost::asio::steady_timer& Timer() { return timer_; }

 private:
  std::deque<std::wstring> lines_;
  boost::asio::steady_timer timer_;
};

class WebEndpoints {
 public:
  struct Deps {
    WebUiLink& ui;
    WebEngineView& engine;
    WebSettings& settings;
    // The language table (identifier -> text), read at every request.
    const std::map<std::string, std::wstring>& language;
    const LogLineQueue* logLines;  // may be null
    std::wstring version;
  };

  WebEndpoints(boost::asio::io_context& io, Deps deps);
  // Adds every route except the static files ("99: /*"), which the caller
  // adds with the package it serves.
  void AddRoutes(HttpServer& server);

  WebOutbox& Outbox() { return outbox_; }
  std::uint32_t WebSessionId() const { return webSessionId_; }
  void SetPollTimeout(std::chrono::milliseconds t) { pollTimeout_ = t; }

  bool Attach(HTTPSession& s);
  bool DetachUi(HTTPSession& s);
  bool Poll(HTTPSession& s);
  bool Command(HTTPSession& s);
  bool GetConfig(HTTPSession& s);
  bool SaveConfig(HTTPSession& s);
  bool Avatar(HTTPSession& s);
  bool LocaleScript(HTTPSession& s);
  bool LogPage(HTTPSession& s);
  bool Api(HTTPSession& s);

 private:
  void AnswerPoll(const std::weak_ptr<HTTPSession>& session, std::uint32_t id);
  std::wstring VectorLine(const WebEngineStatus& st) const;

  WebOutbox outbox_;
  Deps deps_;
  std::uint32_t webSessionId_ = 0;
  std::size_t pollsWaiting_ = 0;
  std::chrono::milliseconds pollTimeout_{std::chrono::seconds(20)};
};

// Text as UTF-8 with a byte order mark.
std::string Utf8WithBom(const std::wstring& text);
// Escapes for a double-quoted JavaScript string and for HTML text.
std::wstring EscapeJs(const std::wstring& text);
std::wstring EscapeHtml(const std::wstring& text);

}  // namespace qev
