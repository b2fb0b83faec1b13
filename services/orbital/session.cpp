#include "services/orbital/session.h"

#include "common/orbital_lines.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

namespace qev::orbital {

namespace asio = boost::asio;

Session::Session(asio::ip::tcp::socket socket, SessionOwner& owner, std::uint64_t id)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), owner_(owner), id_(id) {
  boost::system::error_code ec;
  remote_ = socket_.remote_endpoint(ec);
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  lastHeard_ = opened_ = Clock::now();
}

asio::ip::address Session::LocalAddress() const {
  boost::system::error_code ec;
  auto ep = socket_.local_endpoint(ec);
  return ec ? asio::ip::address() : ep.address();
}

void Session::Start() { Read(); }

void Session::Read() {
  socket_.async_read_some(asio::buffer(readBuffer_),
                          [self = shared_from_this()](const boost::system::error_code& ec,
                                                      std::size_t n) { self->OnRead(ec, n); });
}

void Session::OnRead(const boost::system::error_code& ec, std::size_t n) {
  if (!open_) return;
  if (ec) {
    Close();
    return;
  }
  Receive(std::string_view(readBuffer_, n));
  if (open_) Read();
}

void Session::Receive(std::string_view bytes) {
  if (!open_) return;
  lastHeard_ = Clock::now();
  auto self = shared_from_this();  // the owner may close and drop this session mid-way
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end && open_) {
    const char* stop = std::find(p, end, orbital_lines::kTerminator);
    line_.append(p, stop);
    if (line_.size() > kMaxLineBytes) {
      Drop(DropReason::OversizedLine);
      return;
    }
    if (stop == end) break;
    owner_.OnLine(self, std::move(line_));
    line_.clear();
    p = stop + 1;
  }
}

void Session::Send(std::string_view line) {
  if (!open_ || overflowed_) return;
  std::string framed;
  framed.reserve(line.size() + 1);
  framed.append(line);
  framed.push_back(orbital_lines::kTerminator);
  queuedBytes_ += framed.size();
  if (queuedBytes_ > kMaxQueuedBytes) {
    // A peer that does not read must not make the server hold its lines
    // forever. The close comes later: the lobby may be walking a member
    // list that this session is on.
    overflowed_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Drop(DropReason::SlowReader); });
    return;
  }
  queue_.push_back(std::move(framed));
  if (!writing_) Write();
}

void Session::Write() {
  // Everything queued so far goes out in one write: a chat line fanned out
  // to a room costs each member one system call per burst, not per line.
  writing_ = true;
  batch_.clear();
  std::vector<asio::const_buffer> buffers;
  while (!queue_.empty() && batch_.size() < 64) {
    batch_.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  buffers.reserve(batch_.size());
  for (const auto& b : batch_) buffers.push_back(asio::buffer(b));
  asio::async_write(socket_, buffers,
                    [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                      self->writing_ = false;
                      if (!self->open_) return;
                      if (ec) {
                        self->Close();
                        return;
                      }
                      self->queuedBytes_ -= n;
                      if (!self->queue_.empty()) self->Write();
                    });
}

void Session::After(std::chrono::milliseconds delay, std::function<void()> fn) {
  timer_.expires_after(delay);
  timer_.async_wait([self = shared_from_this(), fn = std::move(fn)](const boost::system::error_code& ec) {
    if (!ec && self->open_) fn();
  });
}

void Session::Drop(DropReason why) {
  if (!open_) return;
  dropped_ = why;
  Close();
}

void Session::Close() {
  if (!open_) return;
  open_ = false;
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  timer_.cancel();
  // The batch stays until the session is freed: an aborted write may still
  // refer to it.
  owner_.OnClosed(shared_from_this());
}

}  // namespace qev::orbital
