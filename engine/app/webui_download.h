#pragma once
// The download of the web UI package into the data folder. The engine's
// start and the "--config" start may both want it at once; they share one
// download, so the file is never written twice at the same time.
//
// I/O thread only: Request may be posted from elsewhere.

#include "engine/base/httpclient.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qev {

class WebUIDownload {
 public:
  // Runs on the I/O thread when the download ended; the file is complete
  // then (or missing on failure).
  using Done = std::function<void()>;

  WebUIDownload(boost::asio::io_context& io, std::function<HttpClientSettings()> settings);

  // Starts "/binary/webui.zip?tick=..." from `host`:`port` (over TLS with
  // `tls`) into `file` unless a download is running already; `done` runs
  // when it ends.
  void Request(const std::wstring& host, std::uint16_t port, bool tls, const std::wstring& tick,
               const std::wstring& file, Done done);
  bool Running() const { return client_ != nullptr; }

 private:
  void Finished();

  boost::asio::io_context& io_;
  std::function<HttpClientSettings()> settings_;
  std::unique_ptr<httpclient> client_;
  std::vector<Done> waiting_;
};

}  // namespace qev
