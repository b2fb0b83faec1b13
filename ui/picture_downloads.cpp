/*
 * Fetches pictures into the data folder over plain HTTP or TLS, with a proxy or without.
 * ParsePictureAddress checks and splits an address, and PictureAnswer judges the bytes that come
 * back as they arrive. Each Download runs one request on the io_context, moving from resolve to
 * connect, then an optional CONNECT tunnel and TLS handshake, then send and read. Each Download
 * ends in Finish, which writes a whole picture atomically and reports to UiPictureDownloads.
 * UiPictureDownloads keeps running downloads keyed by file and a FIFO of waiting ones, and shares
 * one TLS context among the https downloads.
 */
#include "ui/picture_downloads.h"

#include "ui/plain_text.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace qev {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace fs = std::filesystem;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// ASCII only and independent of the locale, so header names compare the same everywhere.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Only spaces and tabs are removed, the blanks allowed around header names and values.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An empty string is not a number, so an empty port or Content-Length is refused.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits only, without overflow: longer numbers than any picture we take are
// simply too large.
std::optional<std::size_t> DecimalNumber(std::string_view s, std::size_t ceiling) {
  // The value is never above the ceiling before a step, so with the ceilings used here (65535,
  // kMaxBytes) the next step cannot overflow.
  if (!AllDigits(s)) return std::nullopt;
  std::size_t value = 0;
  for (char c : s) {
    value = value * 10 + static_cast<std::size_t>(c - '0');
    // Too large reads as ceiling + 1, which callers refuse; with ceiling 65535, "70000" stops at
    // 70000 and returns 65536.
    if (value > ceiling) return ceiling + 1;
  }
  return value;
}

bool HostCharacter(char c) {
  // Only the character set is checked; the resolver judges the shape of the name.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool Ipv6Character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Blanks and control characters would end the request line or start a
// header of the answerer's choosing.
bool PlainRequestText(std::string_view s) {
  // Space, CR, LF, tab and DEL all fall in the refused range; bytes above 0x7F pass.
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

bool AcceptedType(std::string_view type) {
  return type == "image/jpeg" || type == "image/png" || type == "image/gif";
}

// The body starts as a picture of the announced type does.
bool StartsAsPicture(std::string_view type, std::string_view body) {
  // substr clamps, so a body shorter than the signature compares unequal.
  auto startsWith = [body](std::string_view signature) { return body.substr(0, signature.size()) == signature; };
  using namespace std::string_view_literals;
  if (type == "image/jpeg") return startsWith("\xFF\xD8\xFF"sv);
  if (type == "image/png") return startsWith("\x89PNG\r\n\x1A\n"sv);
  if (type == "image/gif") return startsWith("GIF87a"sv) || startsWith("GIF89a"sv);
  return false;
}

// "HTTP/1.x 200", with or without a reason after it.
bool StatusIsOk(std::string_view line) {
  // "HTTP/1.1 200 OK" passes: size 15, line[7] is '1', " 200" at 8, a blank at 12. "HTTP/1.1 2000"
  // fails on line[12].
  if (line.size() < 12 || !StartsWithNoCase(line, "http/1.") || line[7] < '0' || line[7] > '9') return false;
  return line.substr(8, 4) == " 200" && (line.size() == 12 || line[12] == ' ');
}

// A file name relative to the data folder that stays inside it.
bool FitFileName(const std::string& file) {
  // Refuses absolute names, names ending in a folder, control characters and any "." or ".." part,
  // so "a/../b" is unfit.
  if (file.empty() || file.front() == '/' || file.back() == '/') return false;
  for (unsigned char c : file)
    if (c < 0x20 || c == 0x7F) return false;
  for (const fs::path& part : fs::path(file))
    if (part == ".." || part == ".") return false;
  return true;
}

bool Exists(const fs::path& path) {
  // An error while checking reads as absent, so the download goes ahead.
  std::error_code ec;
  return fs::exists(path, ec);
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short write is followed by another for the rest.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written counts as a failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Written beside the target under a temporary name, then renamed over it:
// whoever looks for the picture finds a whole one or none.
bool WritePictureFile(const std::string& dataFolder, const fs::path& target, const std::string& bytes) {
  CreateUiDataFolders(dataFolder);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // The dot-named temporary lies in the target's folder, so the rename stays on one filesystem:
  // "avatars/x.png" is written as "avatars/.x.png.XXXXXX".
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the X's in the buffer itself and creates the file exclusively.
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool written = WriteAll(fd, bytes);
  // close runs even after a failed write, and its own failure also counts, since a write error may
  // only show at close.
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

std::optional<PictureAddress> ParsePictureAddress(std::string_view address) {
  // Checked on the whole address first, so the host, port and target need no blank check of their
  // own.
  if (!PlainRequestText(address)) return std::nullopt;
  PictureAddress out;
  if (StartsWithNoCase(address, "https://")) {
    out.secure = true;
    out.port = 443;
  } else if (!StartsWithNoCase(address, "http://")) {
    return std::nullopt;
  }
  std::string_view rest = address.substr(out.secure ? 8 : 7);
  std::size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);

  std::string_view host = authority, port;
  bool hasPort = false;
  // "[::1]:8080" gives host "::1" and port "8080"; the brackets stay in the authority for the Host
  // line.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      hasPort = true;
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
      if (!Ipv6Character(c)) return std::nullopt;
  } else {
    // Outside brackets the first colon ends the host, so "h:80:90" leaves port "80:90", which is
    // not all digits.
    if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      hasPort = true;
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
      if (!HostCharacter(c)) return std::nullopt;
  }
  if (hasPort) {
    auto number = DecimalNumber(port, 65535);
    // The test above 65535 catches the ceiling + 1 that DecimalNumber returns for larger numbers.
    if (!number || *number == 0 || *number > 65535) return std::nullopt;
    out.port = static_cast<unsigned short>(*number);
  }
  out.host = std::string(host);
  out.authority = std::string(authority);
  // target is never empty here, since it is either "/" or starts at the slash or question mark;
  // "?x=1" becomes "/?x=1".
  out.target = target.front() == '?' ? "/" + std::string(target) : std::string(target);
  return out;
}

// --- PictureAnswer ---------------------------------------------------------

PictureAnswer::State PictureAnswer::Feed(std::string_view bytes) {
  // Once the answer is decided, further bytes change nothing.
  if (state_ != State::kReading) return state_;
  if (!headRead_) {
    // The head's end may straddle two pieces; look again from a little
    // before the new bytes.
    std::size_t from = head_.size() < 3 ? 0 : head_.size() - 3;
    head_.append(bytes);
    std::size_t end = head_.find("\r\n\r\n", from);
    // head_ also holds any body bytes of this piece, and the limit counts them too.
    if (end == std::string::npos) return head_.size() > kMaxHeadBytes ? Refuse() : state_;
    body_ = head_.substr(end + 4);
    // head_ keeps its last "\r\n", so every line ReadHead walks, including the last, ends with
    // one.
    head_.resize(end + 2);
    headRead_ = true;
    // Body bytes that came with the head go on to ReadBody at once.
    if (ReadHead() != State::kReading) return state_;
  } else {
    body_.append(bytes);
  }
  return ReadBody();
}

PictureAnswer::State PictureAnswer::Closed() {
  if (state_ != State::kReading) return state_;
  // A length that was announced but not reached means the answer was cut short; a complete one
  // would already have been decided.
  if (!headRead_ || length_) return Refuse();  // cut short
  return Decide();
}

// Status line, then the header lines the decision needs.
PictureAnswer::State PictureAnswer::ReadHead() {
  std::size_t lineEnd = head_.find("\r\n");
  // A head that starts with "\r\n\r\n" leaves an empty status line, which is refused.
  if (!StatusIsOk(std::string_view(head_.data(), lineEnd))) return Refuse();
  bool hasType = false;
  for (std::size_t at = lineEnd + 2; at < head_.size();) {
    std::size_t end = head_.find("\r\n", at);
    std::string_view line(head_.data() + at, end - at);
    at = end + 2;
    std::size_t colon = line.find(':');
    // Lines without a colon are skipped rather than refused.
    if (colon == std::string_view::npos) continue;
    std::string name = LowerCopy(Trimmed(line.substr(0, colon)));
    std::string_view value = Trimmed(line.substr(colon + 1));
    if (name == "content-type") {
      std::string type = LowerCopy(Trimmed(value.substr(0, value.find(';'))));
      // A repeated Content-Type or Content-Length must agree with the first, or the answer is
      // refused.
      if (hasType && type != type_) return Refuse();
      type_ = type;
      hasType = true;
    } else if (name == "content-length") {
      auto length = DecimalNumber(value, kMaxBytes);
      if (!length || (length_ && *length_ != *length)) return Refuse();
      length_ = length;
    } else if (name == "transfer-encoding") {
      // Any Transfer-Encoding is refused, not only chunked.
      return Refuse();
    }
  }
  // Without a Content-Type, type_ stays empty and is refused here.
  if (!AcceptedType(type_)) return Refuse();
  if (length_ && *length_ > kMaxBytes) return Refuse();
  return state_;
}

PictureAnswer::State PictureAnswer::ReadBody() {
  if (length_) {
    if (body_.size() < *length_) return state_;
    // The body is cut to the announced length; with a length of 0 it is empty and fails the
    // signature check.
    body_.resize(*length_);  // whatever follows is not the picture's
    return Decide();
  }
  // Without a length, the body grows until the close, within kMaxBytes.
  return body_.size() > kMaxBytes ? Refuse() : state_;
}

PictureAnswer::State PictureAnswer::Decide() {
  if (body_.size() > kMaxBytes || !StartsAsPicture(type_, body_)) return Refuse();
  state_ = State::kPicture;
  return state_;
}

PictureAnswer::State PictureAnswer::Refuse() {
  state_ = State::kRefused;
  // Clearing drops bytes that will never be written.
  body_.clear();
  return state_;
}

// --- One download ----------------------------------------------------------

// One connection, one request, one answer; every way it can end goes through
// Finish, which runs once. An https download first opens a tunnel through
// the proxy when there is one, then checks the server's certificate in the
// TLS handshake; the request goes out only once both have succeeded.
class UiPictureDownloads::Download : public std::enable_shared_from_this<Download> {
 public:
  Download(asio::io_context& io, UiPictureDownloads& owner, Request request,
           std::shared_ptr<ssl::context> tlsContext)
      : owner_(&owner), request_(std::move(request)), resolver_(io), socket_(io), deadline_(io),
        tlsContext_(std::move(tlsContext)), tunnelHead_(PictureAnswer::kMaxHeadBytes) {}

  void Start(const std::optional<UiProxy>& proxy, std::chrono::milliseconds deadline) {
    viaProxy_ = proxy.has_value();
    const PictureAddress& a = request_.address;
    // Through a proxy a plain request names the whole address; a tunnelled
    // one is the server's own business.
    const bool wholeAddress = viaProxy_ && !a.secure;
    requestBytes_ = "GET " + (wholeAddress ? request_.fullAddress : a.target) + " HTTP/1.1\r\nHost: " + a.authority +
                    "\r\nConnection: Close\r\n\r\n";
    if (viaProxy_ && a.secure) {
      // An IPv6 host needs brackets in CONNECT: "::1" on port 443 gives "[::1]:443".
      const bool v6 = a.host.find(':') != std::string::npos;
      const std::string hostPort = (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
      tunnelBytes_ = "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n";
    }
    deadline_.expires_after(deadline);
    // Each handler holds the Download through self, so it lives until its last handler has run; a
    // timer cancelled by Finish gets an error and does nothing.
    deadline_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->Finish();
    });
    const std::string host = viaProxy_ ? proxy->host : a.host;
    const unsigned short port = viaProxy_ ? proxy->port : a.port;
    // The proxy is resolved instead of the server when one is set; numeric_service matches the
    // port given as digits.
    resolver_.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                            [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type found) {
                              if (ec) return self->Finish();
                              self->Connect(found);
                            });
  }

  // The owner is going away: stop without telling it anything.
  void Abandon() {
    // With owner_ null, Finish neither writes the file nor calls back.
    owner_ = nullptr;
    Finish();
  }

 private:
  void Connect(const tcp::resolver::results_type& found) {
    asio::async_connect(socket_, found, [self = shared_from_this()](const error_code& ec, const tcp::endpoint&) {
      if (ec) return self->Finish();
      // Plain http sends at once; https goes through the tunnel when there is a proxy, else
      // straight to the handshake.
      if (!self->request_.address.secure) return self->Send();
      if (self->viaProxy_) return self->OpenTunnel();
      self->Handshake();
    });
  }

  // The proxy answers CONNECT with a head of its own, then carries bytes
  // both ways untouched; anything but 200 means there is no tunnel.
  void OpenTunnel() {
    asio::async_write(socket_, asio::buffer(tunnelBytes_), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) return self->Finish();
      asio::async_read_until(self->socket_, self->tunnelHead_, "\r\n\r\n",
                             [self](const error_code& ec, std::size_t n) {
                               // The deadline may have ended the download while the read was
                               // pending.
                               if (self->done_) return;
                               std::string head(asio::buffers_begin(self->tunnelHead_.data()),
                                                asio::buffers_begin(self->tunnelHead_.data()) + (ec ? 0 : n));
                               // The server speaks only after our handshake:
                               // bytes beyond the head are none of its.
                               if (ec || self->tunnelHead_.size() != n || !StatusIsOk(head.substr(0, head.find("\r\n"))))
                                 return self->Finish();
                               self->Handshake();
                             });
    });
  }

  void Handshake() {
    const std::string& host = request_.address.host;
    // The TLS stream refers to socket_, so both live and close together in this object.
    tls_ = std::make_unique<ssl::stream<tcp::socket&>>(socket_, *tlsContext_);
    SSL* handle = tls_->native_handle();
    // OpenSSL checks the name (or address) against the certificate itself,
    // during the handshake.
    error_code notAnAddress;
    // An address literal is checked against the certificate's IP entries and gets no SNI; a name
    // gets SNI and a name check without partial wildcards.
    asio::ip::make_address(host, notAnAddress);
    if (!notAnAddress) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str());
    } else {
      SSL_set_tlsext_host_name(handle, host.c_str());
      SSL_set_hostflags(handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(handle, host.c_str());
    }
    // Without peer verification the name checks above would not stop the handshake.
    tls_->set_verify_mode(ssl::verify_peer);
    tls_->async_handshake(ssl::stream_base::client, [self = shared_from_this()](const error_code& ec) {
      if (ec) return self->Finish();
      self->Send();
    });
  }

  void Send() {
    auto sent = [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) return self->Finish();
      self->Read();
    };
    if (tls_)
      asio::async_write(*tls_, asio::buffer(requestBytes_), sent);
    else
      asio::async_write(socket_, asio::buffer(requestBytes_), sent);
  }

  void Read() {
    auto read = [self = shared_from_this()](const error_code& ec, std::size_t n) {
      if (self->done_) return;
      // Bytes are fed even when an error came with them; n may then be 0.
      PictureAnswer::State state = self->answer_.Feed(std::string_view(self->chunk_.data(), n));
      // Only an orderly close ends a body without a length; a reset, or a
      // TLS stream cut without its closing message, may have cut it anywhere.
      if (state == PictureAnswer::State::kReading && ec == asio::error::eof) state = self->answer_.Closed();
      // Any error while the answer is still undecided ends the download without a picture.
      if (state == PictureAnswer::State::kReading && !ec) return self->Read();
      self->Finish();
    };
    if (tls_)
      tls_->async_read_some(asio::buffer(chunk_), read);
    else
      socket_.async_read_some(asio::buffer(chunk_), read);
  }

  void Finish() {
    // Finish may be reached from the timer and from a handler; only the first call acts.
    if (done_) return;
    done_ = true;
    error_code ignored;
    deadline_.cancel();
    resolver_.cancel();
    // Closing the socket makes pending reads and writes end with an error; their handlers then see
    // done_.
    socket_.close(ignored);
    if (!owner_) return;
    bool written = answer_.state() == PictureAnswer::State::kPicture &&
                   WritePictureFile(owner_->dataFolder_, fs::path(owner_->dataFolder_) / request_.file, answer_.body());
    // Finished erases the map entry, but the handler that called Finish still holds the Download.
    owner_->Finished(request_.file, written);
  }

  UiPictureDownloads* owner_;
  Request request_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  std::shared_ptr<ssl::context> tlsContext_;  // set for https addresses
  std::unique_ptr<ssl::stream<tcp::socket&>> tls_;
  asio::streambuf tunnelHead_;
  bool viaProxy_ = false;
  std::string tunnelBytes_;
  std::string requestBytes_;
  std::array<char, 8192> chunk_{};
  PictureAnswer answer_;
  bool done_ = false;
};

// --- The downloads ---------------------------------------------------------

UiPictureDownloads::UiPictureDownloads(asio::io_context& io, std::string dataFolder, std::optional<UiProxy> proxy,
                                       Loaded loaded, PictureDownloadLimits limits)
    : io_(io), dataFolder_(std::move(dataFolder)), proxy_(std::move(proxy)), loaded_(std::move(loaded)),
      limits_(limits) {
  // A limit of 0 would never start anything, so it is raised to 1.
  if (limits_.concurrent == 0) limits_.concurrent = 1;
}

UiPictureDownloads::~UiPictureDownloads() {
  // Abandon never calls back, so the moved-out downloads cannot touch this object while it is
  // destroyed.
  auto running = std::move(running_);
  for (auto& [file, download] : running) download->Abandon();
}

void UiPictureDownloads::FetchPicture(const std::string& address, const std::string& file) {
  auto parsed = ParsePictureAddress(address);
  // Known drops a second request for a file already running or waiting.
  if (!parsed || !FitFileName(file) || Known(file) || Exists(fs::path(dataFolder_) / file)) return;
  Request request{std::move(*parsed), address, file};
  if (running_.size() < limits_.concurrent) {
    Start(std::move(request));
  } else {
    waiting_.push_back(std::move(request));
  }
}

bool UiPictureDownloads::Known(const std::string& file) const {
  if (running_.count(file)) return true;
  for (const Request& request : waiting_)
    if (request.file == file) return true;
  return false;
}

void UiPictureDownloads::Start(Request request) {
  // The file is copied before the request is moved into the Download.
  std::string file = request.file;
  std::shared_ptr<ssl::context> tls = request.address.secure ? TlsContext() : nullptr;
  auto download = std::make_shared<Download>(io_, *this, std::move(request), std::move(tls));
  running_[file] = download;
  download->Start(proxy_, limits_.deadline);
}

std::shared_ptr<ssl::context> UiPictureDownloads::TlsContext() {
  if (!tls_) {
    tls_ = std::make_shared<ssl::context>(ssl::context::tls_client);
    // Without a store nothing verifies, and every https picture is refused.
    error_code ignored;
    // The error is ignored; if no store loads, every handshake fails verification.
    tls_->set_default_verify_paths(ignored);
  }
  return tls_;
}

void UiPictureDownloads::StartWaiting() {
  while (running_.size() < limits_.concurrent && !waiting_.empty()) {
    Request request = std::move(waiting_.front());
    waiting_.pop_front();
    // A file that appeared while its request waited is not fetched again.
    if (!Exists(fs::path(dataFolder_) / request.file)) Start(std::move(request));
  }
}

void UiPictureDownloads::Finished(const std::string& file, bool written) {
  // Erasing first frees the slot: with a limit of 4, 4 running and 2 waiting, one ending starts
  // one waiting request.
  running_.erase(file);
  StartWaiting();
  // loaded_ runs only for a file that was actually written.
  if (written && loaded_) loaded_(file);
}

}  // namespace qev
