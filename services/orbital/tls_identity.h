#pragma once
// The certificate and private key the configuration web service presents
// when it speaks HTTPS, read from PEM files. Certificates are renewed while
// the server runs (SIGHUP), so the files can be read again; connections
// already open keep the identity they started with.
//
// Threads: the server's I/O thread only.

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace qev::orbital {

class TlsIdentity {
 public:
  // Throws std::runtime_error naming the file and what is wrong with it.
  TlsIdentity(std::string certFile, std::string keyFile);

  // Reads both files again. On failure the identity stays as it was and
  // `error` says why.
  bool Reload(std::string& error);

  // What new connections are set up with.
  std::shared_ptr<boost::asio::ssl::context> Context() const { return context_; }

 private:
  std::string certFile_;
  std::string keyFile_;
  std::shared_ptr<boost::asio::ssl::context> context_;
};

// A server context holding the certificate chain and key of the two files;
// throws std::runtime_error with a line fit for the operator.
std::shared_ptr<boost::asio::ssl::context> LoadServerContext(const std::string& certFile,
                                                             const std::string& keyFile);

}  // namespace qev::orbital
