#include "engine/orbital/orbital_connection.h"

#include "common/fields.h"
#include "common/orbital_lines.h"
#include "common/text.h"
#include "engine/base/loggers.h"
#include "engine/core/engine.h"
#include "engine/core/orbital_server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace qev {
namespace {

// The bytes in code page `codePage` as UTF-8; false when a byte sequence is
// not valid there or the system does not know the code page.
bool CodePageToUtf8(std::string_view bytes, int codePage, std::string& out) {
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.assign(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* dst = out.data();
  std::size_t outLeft = out.size();
  const std::size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || inLeft != 0) return false;
  out.resize(out.size() - outLeft);
  return true;
}

}  // namespace

std::wstring DecodeOrbitalLine(std::string_view bytes, int codePage) {
  std::wstring wide;
  if (codePage > 0) {
    std::string utf8;
    if (CodePageToUtf8(bytes, codePage, utf8) && TryUtf8ToWide(utf8, wide)) return wide;
    return WidenBytes(bytes);
  }
  if (TryUtf8ToWide(bytes, wide)) return wide;
  return WidenBytes(bytes);
}

std::string FrameOrbitalLine(const std::wstring& line) {
  std::string framed = WideToUtf8(line);
  framed.erase(std::remove(framed.begin(), framed.end(), OrbitalConnection::kTerminator), framed.end());
  framed.push_back(OrbitalConnection::kTerminator);
  return framed;
}

OrbitalConnection::OrbitalConnection(boost::asio::io_context& io, CQevEngine& engine)
    : io_(io), engine_(engine), socket_(io) {
  Handlers();  // the shared table exists from the first connection on
}

OrbitalConnection::~OrbitalConnection() = default;

void OrbitalConnection::Connect(const OrbitalServer& server) {
  if (connected_ || connecting_ || closed_) return;
  QEV_DEBUG(log::Engine(), "orbital connect to " << server.tcpEndpoint);
  connecting_ = true;
  socket_.async_connect(server.tcpEndpoint, [self = shared_from_this()](const boost::system::error_code& ec) {
    self->connecting_ = false;
    if (self->closed_) return;
    if (ec) {
      // No retry and no notice: the session decides what happens next.
      boost::system::error_code ignored;
      self->socket_.close(ignored);
      return;
    }
    boost::system::error_code ignored;
    self->socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    self->connected_ = true;
    self->engine_.SendOrbAuth();
    self->StartRead();
  });
}

void OrbitalConnection::Close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void OrbitalConnection::Lost(const char* what) {
  if (closed_) return;
  QEV_INFO(log::Engine(), "orbital connection lost: " << what);
  Close();
  engine_.sessionHost->TrayNotification(L"Orbital read error", L"Error");
  engine_.HandleOrbLoss();
}

// ---- Sending ---------------------------------------------------------------

void OrbitalConnection::Send(const std::wstring& line) {
  if (!connected_ || closed_) return;
  std::string framed = FrameOrbitalLine(line);
  queuedBytes_ += framed.size();
  writeQueue_.push_back(std::move(framed));
  if (queuedBytes_ > kMaxQueuedBytes) {
    // Reported from a completion of its own, never from inside the caller
    // (a handler in the middle of its work).
    boost::asio::post(io_, [self = shared_from_this()] { self->Lost("server does not read"); });
    return;
  }
  if (!writing_) StartWrite();
}

void OrbitalConnection::StartWrite() {
  writing_ = true;
  boost::asio::async_write(socket_, boost::asio::buffer(writeQueue_.front()),
                           [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                             self->writing_ = false;
                             if (self->closed_) return;
                             if (ec) {
                               self->Lost("write failed");
                               return;
                             }
                             self->queuedBytes_ -= self->writeQueue_.front().size();
                             self->writeQueue_.pop_front();
                             if (!self->writeQueue_.empty()) self->StartWrite();
                           });
}

// ---- Receiving -------------------------------------------------------------

void OrbitalConnection::StartRead() {
  socket_.async_read_some(boost::asio::buffer(readBuffer_),
                          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                            self->OnRead(ec, n);
                          });
}

void OrbitalConnection::OnRead(const boost::system::error_code& ec, std::size_t n) {
  if (closed_ || ec == boost::asio::error::operation_aborted) return;
  if (ec) {  // end of stream included
    Lost(ec.message().c_str());
    return;
  }
  if (OnBytes(std::string_view(readBuffer_.data(), n))) StartRead();
}

bool OrbitalConnection::OnBytes(std::string_view bytes) {
  if (closed_) return false;
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const char* stop = std::find(p, end, kTerminator);
    lineBuffer_.append(p, stop);
    if (lineBuffer_.size() > kMaxLineBytes) {
      Lost("line too long");
      return false;
    }
    if (stop == end) break;
    DispatchLine(bytes.size());
    // A handler may have ended this connection (the session replaced it).
    if (closed_) return false;
    p = stop + 1;
  }
  return true;
}

void OrbitalConnection::DispatchLine(std::size_t readBytes) {
  auto command = std::make_shared<_orbcommand>();
  command->elements = SplitFields(DecodeOrbitalLine(lineBuffer_, engine_.sessionSettings.codePage));
  lineBuffer_.clear();
  const std::wstring& decoded = command->elements[0];
  const std::string code = NarrowBytes(decoded);
  // Counted per line with the size of the read that completed it; chat
  // lines once more on their own: any code that begins like the chat line's,
  // as decoded (a character of another code page is no chat line, whatever
  // its low byte).
  engine_.traffic.bytesFromOrbital += static_cast<std::uint32_t>(readBytes);
  if (!decoded.empty() && decoded[0] == static_cast<wchar_t>(NameOf(orbital_lines::kChatLine)[0]))
    engine_.traffic.chatBytesFromOrbital += static_cast<std::uint32_t>(readBytes);
  const auto& table = Handlers();
  auto it = table.find(code);
  if (it != table.end()) it->second(*this, command);
}

}  // namespace qev
