#include "engine/ui/ui_stream_session.h"

#include "engine/base/loggers.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace qev {

namespace asio = boost::asio;
using boost::system::error_code;

UiStreamSession::UiStreamSession(tcp::socket socket, BytesHandler onBytes, EndHandler onEnd)
    : socket_(std::move(socket)), onBytes_(std::move(onBytes)), onEnd_(std::move(onEnd)) {
  error_code ec;
  peer_ = socket_.remote_endpoint(ec);
  // Lines are small and each is a message of its own to the UI.
  socket_.set_option(tcp::no_delay(true), ec);
  // Send hands lines to the system only as far as it takes them now.
  socket_.non_blocking(true, ec);
  if (ec) {
    // Reported by Start, once the session is held by its owner.
    startError_ = ec;
    Shut();
  }
}

UiStreamSession::~UiStreamSession() = default;

void UiStreamSession::Start() {
  if (startError_) {
    FailLater(startError_, "non-blocking mode");
    return;
  }
  if (open_) Read();
}

void UiStreamSession::Close() {
  onBytes_ = nullptr;
  onEnd_ = nullptr;
  Shut();
}

void UiStreamSession::Shut() {
  if (!open_) return;
  open_ = false;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  // The line in flight stays until its aborted write completes: that write
  // still refers to it.
  while (queue_.size() > (writing_ ? 1u : 0u)) queue_.pop_back();
  queuedBytes_ = 0;
}

void UiStreamSession::Fail(const error_code& ec, const char* what) {
  // Don't report on canceled operations: only Close and Shut cancel.
  if (ec == asio::error::operation_aborted) return;
  if (!onEnd_) return;  // reported already, or closed by the owner
  QEV_DEBUG(log::UiHandler(), "Stream client dropped: " << what << ": " << ec.message());
  EndHandler onEnd = std::move(onEnd_);
  onEnd_ = nullptr;
  onBytes_ = nullptr;
  Shut();
  onEnd();
}

void UiStreamSession::FailLater(const error_code& ec, const char* what) {
  Shut();
  asio::post(socket_.get_executor(), [self = shared_from_this(), ec, what] { self->Fail(ec, what); });
}

// ---- Receiving -------------------------------------------------------------

void UiStreamSession::Read() {
  socket_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](const error_code& ec, std::size_t n) {
    self->OnRead(ec, n);
  });
}

void UiStreamSession::OnRead(const error_code& ec, std::size_t n) {
  if (ec) {  // the client's end included
    Fail(ec, "read");
    return;
  }
  if (!open_) return;
  // A copy: the owner may close the session from inside, which lets the
  // handler go.
  if (const BytesHandler onBytes = onBytes_) onBytes(std::string_view(readBuffer_.data(), n));
  // The owner may have closed the connection over what it read.
  if (open_) Read();
}

// ---- Sending ---------------------------------------------------------------

void UiStreamSession::Send(std::string_view line) {
  if (!open_) return;
  if (line.size() > kMaxLine) {
    QEV_DEBUG(log::UiHandler(), "Dropping a line of " << line.size() << " bytes for the stream client");
    return;
  }
  std::string framed;
  framed.reserve(2 + line.size());
  framed.push_back(static_cast<char>(line.size() >> 8));
  framed.push_back(static_cast<char>(line.size() & 0xFF));
  framed.append(line);

  if (queue_.empty()) {
    // Nothing waits before this line: the system takes what it has room for.
    error_code ec;
    const std::size_t taken = socket_.write_some(asio::buffer(framed), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      FailLater(ec, "write");
      return;
    }
    if (!ec) framed.erase(0, taken);
    if (framed.empty()) return;
  }
  queuedBytes_ += framed.size();
  queue_.push_back(std::move(framed));
  if (queuedBytes_ > kMaxQueuedBytes) {
    FailLater(asio::error::no_buffer_space, "the client does not read");
    return;
  }
  if (!writing_) WriteNext();
}

void UiStreamSession::WriteNext() {
  writing_ = true;
  asio::async_write(socket_, asio::buffer(queue_.front()),
                    [self = shared_from_this()](const error_code& ec, std::size_t) { self->OnWrite(ec); });
}

void UiStreamSession::OnWrite(const error_code& ec) {
  writing_ = false;
  if (ec) {
    Fail(ec, "write");
    return;
  }
  if (!open_) return;
  queuedBytes_ -= queue_.front().size();
  queue_.pop_front();
  if (!queue_.empty()) WriteNext();
}

}  // namespace qev
