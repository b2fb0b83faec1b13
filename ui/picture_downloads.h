#pragma once
// qevUI's own small HTTP client for pictures: user avatars and arena
// pictures, fetched once into the caches of the data folder. Addresses come
// from the orbital server and from the content host, so an answer is taken
// only when it plainly is a picture of modest size; anything else is dropped
// without a word and the row keeps the picture it draws by itself.
//
// An https address is fetched over TLS only: the server's certificate must
// chain to an authority of the system's store (or of the file SSL_CERT_FILE
// names) and be made out to the host of the address. When it is not, the
// picture is not fetched at all; plain http is never tried instead.
//
// A file lands under its final name only when complete (written beside it
// under a temporary name, then renamed), so a picture that exists is a whole
// one and is never fetched again.
//
// Thread: everything runs on the io_context given to the constructor, the
// client's own.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/data_folder.h"
#include "ui/screen.h"

namespace qev {

// The parts of a web address a request needs.
struct PictureAddress {
  std::string host;       // as the resolver takes it (an IPv6 address without brackets)
  std::string authority;  // host[:port] as written, for the Host line
  unsigned short port = 80;
  std::string target;  // the path and query, "/" when the address has none
  bool secure = false;  // https: over TLS, port 443 when none is written
};

// "http://host[:port]/path" or "https://..." (the scheme in any letter
// case); nothing for another scheme, a host of other characters than
// letters, digits, dots and dashes (or an IPv6 address in brackets), a port
// outside 1..65535, or any blank or control character in the address, which
// could break the request.
std::optional<PictureAddress> ParsePictureAddress(std::string_view address);

// An answer to a picture request, read as it arrives: status 200, a
// Content-Type of image/jpeg, image/png or image/gif, and a body of at most
// kMaxBytes that starts with that type's signature. The body ends after
// "Content-Length:" bytes, or at the close when there is no length. A
// chunked answer is refused: our requests are simple enough that servers
// answer them with a length or a close.
class PictureAnswer {
 public:
  static constexpr std::size_t kMaxBytes = 512 * 1024;
  static constexpr std::size_t kMaxHeadBytes = 16 * 1024;

  enum class State { kReading, kPicture, kRefused };

  // Bytes as they arrive; once the answer is decided, more change nothing.
  State Feed(std::string_view bytes);
  // The server closed the connection.
  State Closed();
  State state() const { return state_; }
  // The picture's bytes, once the state is kPicture.
  const std::string& body() const { return body_; }

 private:
  State ReadHead();
  State ReadBody();
  State Decide();
  State Refuse();

  State state_ = State::kReading;
  bool headRead_ = false;
  std::string head_;
  std::string body_;
  std::string type_;
  std::optional<std::size_t> length_;
};

// How much the downloads may take: a few at once, so a list full of new
// arenas does not open a connection per row, and a deadline each, so a
// server that never answers does not hold a place for good.
struct PictureDownloadLimits {
  std::size_t concurrent = 4;
  std::chrono::milliseconds deadline{20000};
};

class UiPictureDownloads : public ScreenDownloads {
 public:
  using Loaded = std::function<void(const std::string& file)>;

  // `dataFolder`: the folder `file` names are relative to. `proxy`: every
  // download goes through it when set (https ones through a CONNECT tunnel,
  // so the proxy never sees the picture or the request). `loaded` is called with the file (as
  // it was asked for) once it lies in place.
  UiPictureDownloads(boost::asio::io_context& io, std::string dataFolder, std::optional<UiProxy> proxy,
                     Loaded loaded, PictureDownloadLimits limits = {});
  // Downloads still under way are cut off; nothing more is written or told.
  ~UiPictureDownloads() override;
  UiPictureDownloads(const UiPictureDownloads&) = delete;
  UiPictureDownloads& operator=(const UiPictureDownloads&) = delete;

  // Nothing when the file exists, is being fetched already, or the address
  // or file name is unfit. At most `limits.concurrent` run at once; the rest
  // wait their turn in the order asked.
  void FetchPicture(const std::string& address, const std::string& file) override;

  // Downloads running and waiting.
  std::size_t Pending() const { return running_.size() + waiting_.size(); }

 private:
  class Download;
  struct Request {
    PictureAddress address;
    std::string fullAddress;
    std::string file;
  };

  void Start(Request request);
  void StartWaiting();
  void Finished(const std::string& file, bool written);
  bool Known(const std::string& file) const;
  // Made at the first https download, with the authorities of that moment.
  std::shared_ptr<boost::asio::ssl::context> TlsContext();

  boost::asio::io_context& io_;
  std::string dataFolder_;
  std::optional<UiProxy> proxy_;
  Loaded loaded_;
  PictureDownloadLimits limits_;
  std::map<std::string, std::shared_ptr<Download>> running_;
  std::deque<Request> waiting_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace qev
