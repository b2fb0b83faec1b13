#include "services/orbital/tls_identity.h"

#include <openssl/err.h>

#include <stdexcept>

namespace qev::orbital {

namespace ssl = boost::asio::ssl;

namespace {

// OpenSSL's own reason is the useful part ("no start line", "key values
// mismatch"); the error code's message adds only the library's name.
std::string Reason(const boost::system::error_code& ec) {
  if (ec.category() == boost::asio::error::get_ssl_category()) {
    if (const char* r = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) return r;
  }
  return ec.message();
}

}  // namespace

std::shared_ptr<ssl::context> LoadServerContext(const std::string& certFile, const std::string& keyFile) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  context->use_certificate_chain_file(certFile, ec);
  if (ec) throw std::runtime_error("cannot use the certificate " + certFile + ": " + Reason(ec));
  // OpenSSL refuses a key that does not belong to the certificate here
  // ("key values mismatch").
  context->use_private_key_file(keyFile, ssl::context::pem, ec);
  if (ec) throw std::runtime_error("cannot use the private key " + keyFile + ": " + Reason(ec));
  return context;
}

TlsIdentity::TlsIdentity(std::string certFile, std::string keyFile)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)),
      context_(LoadServerContext(certFile_, keyFile_)) {}

bool TlsIdentity::Reload(std::string& error) {
  try {
    context_ = LoadServerContext(certFile_, keyFile_);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace qev::orbital
