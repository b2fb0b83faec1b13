/*
 * Implements the test helpers: a blocking loopback HTTP client that keeps leftover bytes between
 * responses, builders for raw request text, and a fixture that runs the real server and endpoints
 * on a background I/O thread. Tests build bytes with Get or Post, send them through RawClient or
 * Fetch, and inspect the HttpReply.
 */
#include "tests/web/web_fixture.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstdlib>

namespace qev::test {
namespace asio = boost::asio;

// The search starts after the first CRLF, so the status line is never matched, and the name
// compares case-insensitively. For example, head "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" with
// name "Content-length" yields "5". A missing header yields an empty string.
std::string HttpReply::Header(const std::string& name) const {
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    std::size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (boost::algorithm::istarts_with(line, name + ": ")) return line.substr(name.size() + 2);
  }
  return {};
}

RawClient::RawClient(unsigned short port) : socket_(io_) {
  socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

void RawClient::Send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

// pending_ holds bytes past one response for the next Read. On a socket error it returns ok=false
// and leaves any partial bytes in pending_.
HttpReply RawClient::Read() {
  HttpReply r;
  boost::system::error_code e;
  char buf[4096];
  std::size_t headEnd;
  while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
    std::size_t n = socket_.read_some(asio::buffer(buf), e);
    if (e) return r;
    pending_.append(buf, n);
  }
  r.head = pending_.substr(0, headEnd + 2);
  // A response without Content-length parses as 0 and gets an empty body.
  std::size_t length = std::strtoul(r.Header("Content-length").c_str(), nullptr, 10);
  std::size_t total = headEnd + 4 + length;
  while (pending_.size() < total) {
    std::size_t n = socket_.read_some(asio::buffer(buf), e);
    if (e) return r;
    pending_.append(buf, n);
  }
  r.body = pending_.substr(headEnd + 4, length);
  pending_.erase(0, total);
  // The status code starts after the nine characters of "HTTP/1.1 ".
  r.code = std::strtoul(r.head.c_str() + 9, nullptr, 10);
  r.ok = true;
  return r;
}

bool RawClient::ClosedByServer() {
  // Buffered bytes mean the stream is still open. Otherwise it blocks for one byte, and only end
  // of stream or a reset counts as closed.
  if (!pending_.empty()) return false;
  char c;
  boost::system::error_code e;
  std::size_t n = socket_.read_some(asio::buffer(&c, 1), e);
  return n == 0 && (e == asio::error::eof || e == asio::error::connection_reset);
}

std::string Get(const std::string& path, unsigned short port, const std::string& extra) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

std::string Post(const std::string& path, unsigned short port, const std::string& body,
                 const std::string& extra) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

HttpServerOptions LoopbackOptions() {
  HttpServerOptions o;
  o.bindAddress = "127.0.0.1";
  o.port = 0;
  o.version = L"7.4.34";
  return o;
}

WebServerFixture::WebServerFixture(HttpServerOptions options) {
  server = std::make_unique<HttpServer>(io_, std::move(options));
  endpoints = std::make_unique<WebEndpoints>(
      io_, WebEndpoints::Deps{engine, engine, engine, language, &logLines, L"7.4.34"});
  // Routes are added before Start, and the real port is read only after Start binds it.
  endpoints->AddRoutes(*server);
  server->Start();
  port_ = server->Port();
  thread_ = std::thread([this] {
    // The work guard stops run from returning when the context is idle, so only io_.stop in the
    // destructor ends the thread.
    auto guard = asio::make_work_guard(io_);
    io_.run();
  });
}

WebServerFixture::~WebServerFixture() {
  // The server stop and the outbox timer cancel run on the I/O thread. OnIo waits for them before
  // the context is stopped and the thread joined.
  OnIo([this] {
    server->Stop();
    endpoints->Outbox().Timer().cancel();
    return 0;
  });
  io_.stop();
  thread_.join();
}

HttpReply WebServerFixture::Fetch(const std::string& request) {
  RawClient c(port_);
  c.Send(request);
  return c.Read();
}

}  // namespace qev::test
