#include "ui/picture_downloads.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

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
namespace fs = std::filesystem;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
  return text.size() >= lowerPrefix.size() && LowerCopy(text.substr(0, lowerPrefix.size())) == lowerPrefix;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits only, without overflow: longer numbers than any picture we take are
// simply too large.
std::optional<std::size_t> DecimalNumber(std::string_view s, std::size_t ceiling) {
  if (!AllDigits(s)) return std::nullopt;
  std::size_t value = 0;
  for (char c : s) {
    value = value * 10 + static_cast<std::size_t>(c - '0');
    if (value > ceiling) return ceiling + 1;
  }
  return value;
}

bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool Ipv6Character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Blanks and control characters would end the request line or start a
// header of the answerer's choosing.
bool PlainRequestText(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

bool AcceptedType(std::string_view type) {
  return type == "image/jpeg" || type == "image/png" || type == "image/gif";
}

// The body starts as a picture of the announced type does.
bool StartsAsPicture(std::string_view type, std::string_view body) {
  auto startsWith = [body](std::string_view signature) { return body.substr(0, signature.size()) == signature; };
  using namespace std::string_view_literals;
  if (type == "image/jpeg") return startsWith("\xFF\xD8\xFF"sv);
  if (type == "image/png") return startsWith("\x89PNG\r\n\x1A\n"sv);
  if (type == "image/gif") return startsWith("GIF87a"sv) || startsWith("GIF89a"sv);
  return false;
}

// "HTTP/1.x 200", with or without a reason after it.
bool StatusIsOk(std::string_view line) {
  if (line.size() < 12 || !StartsWithNoCase(line, "http/1.") || line[7] < '0' || line[7] > '9') return false;
  return line.substr(8, 4) == " 200" && (line.size() == 12 || line[12] == ' ');
}

// A file name relative to the data folder that stays inside it.
bool FitFileName(const std::string& file) {
  if (file.empty() || file.front() == '/' || file.back() == '/') return false;
  for (unsigned char c : file)
    if (c < 0x20 || c == 0x7F) return false;
  for (const fs::path& part : fs::path(file))
    if (part == ".." || part == ".") return false;
  return true;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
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
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool written = WriteAll(fd, bytes);
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

std::optional<PictureAddress> ParsePictureAddress(std::string_view address) {
  if (!StartsWithNoCase(address, "http://") || !PlainRequestText(address)) return std::nullopt;
  std::string_view rest = address.substr(7);
  std::size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);

  PictureAddress out;
  std::string_view host = authority, port;
  bool hasPort = false;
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
    if (!number || *number == 0 || *number > 65535) return std::nullopt;
    out.port = static_cast<unsigned short>(*number);
  }
  out.host = std::string(host);
  out.authority = std::string(authority);
  out.target = target.front() == '?' ? "/" + std::string(target) : std::string(target);
  return out;
}

// --- PictureAnswer ---------------------------------------------------------

PictureAnswer::State PictureAnswer::Feed(std::string_view bytes) {
  if (state_ != State::kReading) return state_;
  if (!headRead_) {
    // The head's end may straddle two pieces; look again from a little
    // before the new bytes.
    std::size_t from = head_.size() < 3 ? 0 : head_.size() - 3;
    head_.append(bytes);
    std::size_t end = head_.find("\r\n\r\n", from);
    if (end == std::string::npos) return head_.size() > kMaxHeadBytes ? Refuse() : state_;
    body_ = head_.substr(end + 4);
    head_.resize(end + 2);
    headRead_ = true;
    if (ReadHead() != State::kReading) return state_;
  } else {
    body_.append(bytes);
  }
  return ReadBody();
}

PictureAnswer::State PictureAnswer::Closed() {
  if (state_ != State::kReading) return state_;
  if (!headRead_ || length_) return Refuse();  // cut short
  return Decide();
}

// Status line, then the header lines the decision needs.
PictureAnswer::State PictureAnswer::ReadHead() {
  std::size_t lineEnd = head_.find("\r\n");
  if (!StatusIsOk(std::string_view(head_.data(), lineEnd))) return Refuse();
  bool hasType = false;
  for (std::size_t at = lineEnd + 2; at < head_.size();) {
    std::size_t end = head_.find("\r\n", at);
    std::string_view line(head_.data() + at, end - at);
    at = end + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = LowerCopy(Trimmed(line.substr(0, colon)));
    std::string_view value = Trimmed(line.substr(colon + 1));
    if (name == "content-type") {
      std::string type = LowerCopy(Trimmed(value.substr(0, value.find(';'))));
      if (hasType && type != type_) return Refuse();
      type_ = type;
      hasType = true;
    } else if (name == "content-length") {
      auto length = DecimalNumber(value, kMaxBytes);
      if (!length || (length_ && *length_ != *length)) return Refuse();
      length_ = length;
    } else if (name == "transfer-encoding") {
      return Refuse();
    }
  }
  if (!AcceptedType(type_)) return Refuse();
  if (length_ && *length_ > kMaxBytes) return Refuse();
  return state_;
}

PictureAnswer::State PictureAnswer::ReadBody() {
  if (length_) {
    if (body_.size() < *length_) return state_;
    body_.resize(*length_);  // whatever follows is not the picture's
    return Decide();
  }
  return body_.size() > kMaxBytes ? Refuse() : state_;
}

PictureAnswer::State PictureAnswer::Decide() {
  if (body_.size() > kMaxBytes || !StartsAsPicture(type_, body_)) return Refuse();
  state_ = State::kPicture;
  return state_;
}

PictureAnswer::State PictureAnswer::Refuse() {
  state_ = State::kRefused;
  body_.clear();
  return state_;
}

// --- One download ----------------------------------------------------------

// One connection, one request, one answer; every way it can end goes through
// Finish, which runs once.
class UiPictureDownloads::Download : public std::enable_shared_from_this<Download> {
 public:
  Download(asio::io_context& io, UiPictureDownloads& owner, Request request)
      : owner_(&owner), request_(std::move(request)), resolver_(io), socket_(io), deadline_(io) {}

  void Start(const std::optional<UiProxy>& proxy, std::chrono::milliseconds deadline) {
    const bool viaProxy = proxy.has_value();
    requestBytes_ = "GET " + (viaProxy ? request_.fullAddress : request_.address.target) +
                    " HTTP/1.1\r\nHost: " + request_.address.authority + "\r\nConnection: Close\r\n\r\n";
    deadline_.expires_after(deadline);
    deadline_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->Finish();
    });
    const std::string host = viaProxy ? proxy->host : request_.address.host;
    const unsigned short port = viaProxy ? proxy->port : request_.address.port;
    resolver_.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                            [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type found) {
                              if (ec) return self->Finish();
                              self->Connect(found);
                            });
  }

  // The owner is going away: stop without telling it anything.
  void Abandon() {
    owner_ = nullptr;
    Finish();
  }

 private:
  void Connect(const tcp::resolver::results_type& found) {
    asio::async_connect(socket_, found, [self = shared_from_this()](const error_code& ec, const tcp::endpoint&) {
      if (ec) return self->Finish();
      self->Send();
    });
  }

  void Send() {
    asio::async_write(socket_, asio::buffer(requestBytes_),
                      [self = shared_from_this()](const error_code& ec, std::size_t) {
                        if (ec) return self->Finish();
                        self->Read();
                      });
  }

  void Read() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const error_code& ec, std::size_t n) {
      if (self->done_) return;
      PictureAnswer::State state = self->answer_.Feed(std::string_view(self->chunk_.data(), n));
      // Only an orderly close ends a body without a length; a reset may
      // have cut it anywhere.
      if (state == PictureAnswer::State::kReading && ec == asio::error::eof) state = self->answer_.Closed();
      if (state == PictureAnswer::State::kReading && !ec) return self->Read();
      self->Finish();
    });
  }

  void Finish() {
    if (done_) return;
    done_ = true;
    error_code ignored;
    deadline_.cancel();
    resolver_.cancel();
    socket_.close(ignored);
    if (!owner_) return;
    bool written = answer_.state() == PictureAnswer::State::kPicture &&
                   WritePictureFile(owner_->dataFolder_, fs::path(owner_->dataFolder_) / request_.file, answer_.body());
    owner_->Finished(request_.file, written);
  }

  UiPictureDownloads* owner_;
  Request request_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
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
  if (limits_.concurrent == 0) limits_.concurrent = 1;
}

UiPictureDownloads::~UiPictureDownloads() {
  auto running = std::move(running_);
  for (auto& [file, download] : running) download->Abandon();
}

void UiPictureDownloads::FetchPicture(const std::string& address, const std::string& file) {
  auto parsed = ParsePictureAddress(address);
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
  std::string file = request.file;
  auto download = std::make_shared<Download>(io_, *this, std::move(request));
  running_[file] = download;
  download->Start(proxy_, limits_.deadline);
}

void UiPictureDownloads::StartWaiting() {
  while (running_.size() < limits_.concurrent && !waiting_.empty()) {
    Request request = std::move(waiting_.front());
    waiting_.pop_front();
    if (!Exists(fs::path(dataFolder_) / request.file)) Start(std::move(request));
  }
}

void UiPictureDownloads::Finished(const std::string& file, bool written) {
  running_.erase(file);
  StartWaiting();
  if (written && loaded_) loaded_(file);
}

}  // namespace qev
