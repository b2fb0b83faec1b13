/*
 * Shares one web UI package download among callers. Request queues each completion and starts an
 * httpclient only when none is running. Finished runs every queued completion on that single
 * result.
 */
#include "engine/app/webui_download.h"

#include "common/text.h"

#include <boost/asio/post.hpp>

namespace qev {

WebUIDownload::WebUIDownload(boost::asio::io_context& io, std::function<HttpClientSettings()> settings)
    : io_(io), settings_(std::move(settings)) {}

void WebUIDownload::Request(const std::wstring& host, std::uint16_t port, bool tls, const std::wstring& tick,
                            const std::wstring& file, Done done) {
  // Queued before the check, so a later caller is told when the running download ends; its own
  // host, tick and file are then ignored.
  waiting_.push_back(std::move(done));
  if (client_) return;
  HttpClientSettings settings = settings_();
  settings.tls = tls;
  client_ = std::make_unique<httpclient>(host, port, Fmt(std::wstring(L"/binary/webui.zip?tick=%1%"), tick),
                                         L"", L"", file, io_, [this](httpclient&) { Finished(); },
                                         settings);
}

void WebUIDownload::Finished() {
  // The client is discarded after its completion has returned.
  boost::asio::post(io_, [client = std::move(client_)] {});
  // client_ was already moved out and the list is taken before any callback runs, so a callback
  // that calls Request starts a fresh download.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting) done();
}

}  // namespace qev
