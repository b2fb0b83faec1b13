#pragma once
// HTTPSession: one accepted connection of the web UI server. It reads at
// most 1600 bytes at a time, feeds them byte by byte to the request parser,
// and hands each whole request to HandleRequest, which checks it and runs the
// route it matches. Requests on one connection are handled strictly in turn:
// a handler that answers later (a long poll) returns false, and the session
// handles nothing more until that answer has gone out; it keeps a read
// outstanding meanwhile only to learn at once when the browser goes away.
// Answers are written in the order they were given.
//
// Thread: the I/O thread only. The session owns itself through the shared
// pointers held by its pending operations; the server keeps only a weak
// reference, so a deferred answer finds out whether the session still lives
// by locking a weak pointer.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/web/http_request.h"

namespace qev {

class HttpServer;

class HTTPSession : public std::enable_shared_from_this<HTTPSession> {
 public:
  HTTPSession(boost::asio::ip::tcp::socket socket, HttpServer& server);
  ~HTTPSession();
  HTTPSession(const HTTPSession&) = delete;
  HTTPSession& operator=(const HTTPSession&) = delete;

  void Start();
  void Close();
  bool Alive() const { return alive_; }

  // The request being handled; `Uri` without its query.
  const HttpRequest& Request() const { return parser_.Request(); }
  const std::string& Uri() const { return uri_; }
  const std::map<std::wstring, std::wstring>& QueryParameters() const { return query_; }
  const std::map<std::wstring, std::wstring>& FormParameters() const { return form_; }

  // The response writer. `extraHeaders` are whole header lines, each ending
  // in CR LF. May be called once per request, at once or later for a
  // request whose handler returned false.
  void Reply(unsigned code, const std::string& contentType, std::string body,
             std::optional<std::time_t> lastModified = std::nullopt,
             const std::string& extraHeaders = std::string());
  // The "404 Page Not Found" page.
  void ReplyNotFound();

  // The head of a response in its fixed order.
  static std::string BuildHeader(unsigned code, const std::string& contentType,
                                 std::optional<std::time_t> lastModified, std::size_t length,
                                 const std::wstring& version, bool crossOrigin,
                                 const std::string& extraHeaders);

 private:
  bool HandleRequest();
  bool Checked(bool& forbidden) const;
  bool HostAllowed() const;
  bool CrossSite() const;
  bool Authorised() const;
  void ParseParameters();
  void StartRead();
  void OnRead(const boost::system::error_code& e, std::size_t n);
  void ProcessInput();
  void WriteNext();
  void OnWrite(const boost::system::error_code& e);
  void ArmIdleTimer();

  boost::asio::ip::tcp::socket socket_;
  HttpServer* server_;
  boost::asio::steady_timer idleTimer_;
  HttpRequestParser parser_;
  std::string uri_;
  std::map<std::wstring, std::wstring> query_;
  std::map<std::wstring, std::wstring> form_;

  char buffer_[1600];
  std::string input_;  // read, not yet parsed
  std::size_t inputPos_ = 0;

  std::deque<std::string> writes_;
  bool writing_ = false;
  bool reading_ = false;
  bool waitingForReply_ = false;  // a handler deferred its answer
  bool closeAfterWrite_ = false;
  bool alive_ = true;
  unsigned short localPort_ = 0;
  std::string localAddress_;
};

}  // namespace qev
