#pragma once
// A certificate authority made for a test with the openssl program, in a
// folder of the test's, and the server certificates it signs (P-256 keys,
// valid for two days).

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qev::orbital::test {

struct KeyPair {
  std::string cert, key;
};

// A certificate authority in a folder, and the server certificates it signs.
class TestAuthority {
 public:
  explicit TestAuthority(std::string dir) : dir_(std::move(dir)) {
    Write("openssl.cnf",
          "[req]\ndistinguished_name = dn\n[dn]\n"
          "[authority]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
          "subjectKeyIdentifier = hash\n");
    Run("openssl req -x509 -config openssl.cnf -extensions authority " + NewKey("ca.key") +
        " -out ca.pem -days 2 -subj '/CN=Qev Test Authority'");
  }

  std::string CaFile() const { return dir_ + "/ca.pem"; }

  // `altNames` in openssl's notation: "DNS:localhost,IP:127.0.0.1".
  KeyPair Issue(const std::string& name, const std::string& altNames) const {
    Write(name + ".ext",
          "basicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\nsubjectAltName = " + altNames + "\n");
    Run("openssl req -new -config openssl.cnf " + NewKey(name + ".key") + " -out " + name + ".csr -subj '/CN=" +
        name + "'");
    Run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name +
        ".pem -extfile " + name + ".ext");
    return {dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
  }

 private:
  static std::string NewKey(const std::string& file) {
    return "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + file;
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  void Run(const std::string& command) const {
    const std::string line = "cd '" + dir_ + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }

  std::string dir_;
};

}  // namespace qev::orbital::test
