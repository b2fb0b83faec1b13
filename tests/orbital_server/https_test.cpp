// HTTPS between the engine's HTTP client and qevOrbital's web service, with
// an authority made for the test by the openssl program: what verifies is
// fetched, a certificate for another name or from an authority the engine
// does not trust is refused with the reason, unusable files stop the
// program before it starts, and SIGHUP puts renewed files in use.
#include "orbital_rig.h"
#include "test_authority.h"

#include "common/text.h"
#include "engine/base/httpclient.h"
#include "tests/support/logger_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <optional>
#include <regex>

namespace qev::orbital::test {
namespace {

namespace fs = std::filesystem;

// The authorities the client trusts, for the life of the object: the file
// given, or (nothing) the system's own store.
class TrustedAuthorities {
 public:
  // Keeps the variable's earlier value, if any, before changing it, so the destructor can put back
  // exactly what was there. With no file given the variable is removed, not set to an empty path.
  explicit TrustedAuthorities(const std::optional<std::string>& caFile) {
    if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
    if (caFile)
      ::setenv("SSL_CERT_FILE", caFile->c_str(), 1);
    else
      ::unsetenv("SSL_CERT_FILE");
  }
  // Restores on scope exit, so each loop case's choice of authority ends with that case instead of
  // carrying into the next.
  ~TrustedAuthorities() {
    if (saved_)
      ::setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    else
      ::unsetenv("SSL_CERT_FILE");
  }

 private:
  // Empty means the variable was unset at construction, which differs from set to an empty string.
  std::optional<std::string> saved_;
};

// A status of -1 means the completion callback never filled this in.
struct Fetched {
  std::int32_t status = -1;
  std::string body;
  std::string reason;
};

// One https GET with the engine's client, to its completion.
Fetched HttpsGet(const std::string& host, unsigned short port, const std::string& target) {
  // A fresh context per call: run() returns only once the request has completed or failed and no
  // work is left, so the function blocks until then.
  boost::asio::io_context io;
  HttpClientSettings settings{L"7.4.34", L"", 0, ""};
  settings.tls = true;
  Fetched out;
  // The client lives until the function returns, so it outlives run() and the callback that reads
  // from it.
  std::unique_ptr<httpclient> client = std::make_unique<httpclient>(
      WidenBytes(host), port, WidenBytes(target), L"", L"", L"", io,
      [&](httpclient& c) {
        // The lambda captures out by reference; this is safe because run() executes it before
        // returning.
        out = {c.GetStatus(), c.GetBodyBytes(), c.FailureReason()};
      },
      settings);
  io.run();
  return out;
}

// The served file is a template: the server fills the placeholders, and the test expects them to
// become "test" and the host:port the client asked for, such as "localhost:PORT".
constexpr const char* kConfigTemplate =
    "<config><orb id=\"{{ORB_ID}}\"/><version module=\"webui\" server=\"{{WEB_HOST}}\"/></config>";
// The path part names the file the fixture writes under the web root.
constexpr const char* kConfigTarget = "/connector/clientgetconfig2.php?tick=1";

class HttpsTest : public ::testing::Test {
 protected:
  // dir is declared before authority, so the folder exists when the authority is built in it. The
  // key pairs declared after are issued only once the authority exists.
  HttpsTest() : authority(dir.path()) {
    WriteFile(TestSettings(dir.path()).webRoot + "/connector/clientgetconfig2.php", kConfigTemplate);
  }

  // Two servers built from this at once share a data folder unless the caller changes it, as the
  // first test does.
  Settings ServedWith(const KeyPair& pair) const {
    Settings s = TestSettings(dir.path());
    s.tlsCertFile = pair.cert;
    s.tlsKeyFile = pair.key;
    return s;
  }

  TempDir dir;
  TestAuthority authority;
  // Covers both names the tests ask for, so either one verifies.
  KeyPair local = authority.Issue("local", "DNS:localhost,IP:127.0.0.1");
  KeyPair elsewhere = authority.Issue("wrong", "DNS:wrong.test,IP:192.0.2.9");
};

TEST_F(HttpsTest, OnlyATrustedCertificateForTheHostAskedForIsAccepted) {
  Settings localSettings = ServedWith(local);
  Settings elsewhereSettings = ServedWith(elsewhere);
  // The two servers run at the same time, so the second gets a data folder of its own.
  elsewhereSettings.dataFolder = dir.path() + "/elsewhere";
  fs::create_directories(elsewhereSettings.dataFolder);
  RunningServer rightName(localSettings, ArenaTree::Parse(kTestArenas));
  RunningServer wrongName(elsewhereSettings, ArenaTree::Parse(kTestArenas));
  struct Case {
    RunningServer* server;
    const char* host;
    bool trustTheAuthority;
    std::int32_t status;
    const char* reason;
  } cases[] = {
      {&rightName, "localhost", true, 200, ""},
      {&rightName, "127.0.0.1", true, 200, ""},
      {&wrongName, "localhost", true, httpclient::kConnectFailed, "certificate verify failed: hostname mismatch"},
      {&wrongName, "127.0.0.1", true, httpclient::kConnectFailed, "certificate verify failed: IP address mismatch"},
      {&rightName, "localhost", false, httpclient::kConnectFailed,
       "certificate verify failed: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    const std::string where = std::string(c.host) + (c.trustTheAuthority ? "" : ", authority not trusted");
    TrustedAuthorities trust(c.trustTheAuthority ? std::optional(authority.CaFile()) : std::nullopt);
    // Collects error-level lines from httpClientLog for this case only, so its expectations see no
    // lines from other cases.
    qev::testing::LoggerCapture log("httpClientLog", log4cplus::ERROR_LOG_LEVEL);
    Fetched f = HttpsGet(c.host, c.server->Http(), kConfigTarget);
    EXPECT_EQ(f.status, c.status) << where;
    EXPECT_EQ(f.reason, c.reason) << where;
    // On success the body shows the substituted template and nothing is logged. On failure the
    // body is empty and exactly one line reports host, port and the reason.
    if (c.status == 200) {
      // The Host header arrived through TLS and named the host asked for.
      EXPECT_EQ(f.body, "<config><orb id=\"test\"/><version module=\"webui\" server=\"" + std::string(c.host) +
                            ":" + std::to_string(c.server->Http()) + "\"/></config>")
          << where;
      EXPECT_TRUE(log.Lines().empty()) << where;
    } else {
      EXPECT_EQ(f.body, "") << where;
      EXPECT_EQ(log.Lines(), std::vector<std::string>{"HTTPS request to " + std::string(c.host) + ":" +
                                                      std::to_string(c.server->Http()) + " failed: " + c.reason})
          << where;
    }
  }
  // The port speaks only TLS: a plain request gets no answer.
  EXPECT_EQ(HttpGet(rightName.Http(), kConfigTarget).first, 0);
}

// Behind a certificate the port speaks only TLS: the avatar addresses the
// lobby hands out say https, and what they name is fetched over it.
TEST_F(HttpsTest, AvatarAddressesNameHttpsWhenTheServiceSpeaksTls) {
  Settings settings = ServedWith(local);
  WriteFile(settings.webRoot + "/media/avatars/alice.jpg", "alice's picture");
  WriteFile(settings.webRoot + "/media/avatars/default.jpg", "anyone's picture");
  AddAccount(settings, "alice", "pw-alice");
  AddAccount(settings, "bob", "pw-bob");
  RunningServer server(settings, ArenaTree::Parse(kTestArenas));
  // Bob signs in on the orbital TCP port; "#" as the first field of the reply marks a completed
  // login.
  EngineClient bob(server.Tcp());
  ASSERT_EQ(bob.Login("bob", "pw-bob")[0], "#");
  // Trust is needed only for the HTTPS fetches below, not for the TCP login.
  TrustedAuthorities trust(authority.CaFile());
  const std::string base = "https://127.0.0.1:" + std::to_string(server.Http()) + "/media/avatars/";
  struct Case {
    const char* user;
    std::string address;
    const char* picture;
  } cases[] = {
      {"alice", base + "alice.jpg", "alice's picture"},
      {"bob", base + "default.jpg", "anyone's picture"},
  };
  for (const Case& c : cases) {
    bob.Send(std::string("QEV_GET_AVATAR;") + c.user + ";");
    // The "&" reply has four fields, and the third is the avatar address. Bob has no picture of
    // his own, so his address names default.jpg.
    Fields line = bob.Expect("&");
    ASSERT_EQ(line.size(), 4u) << c.user;
    EXPECT_EQ(line[2], c.address) << c.user;
    // Only the part from "/media/" onward is fetched, against the same port the address named.
    const std::string path = c.address.substr(c.address.find("/media/"));
    EXPECT_EQ(HttpsGet("127.0.0.1", server.Http(), path).body, c.picture) << c.user;
  }
}

TEST_F(HttpsTest, UnusableFilesStopTheProgramBeforeItStarts) {
  const std::string garbage = dir.path() + "/garbage.pem";
  WriteFile(garbage, "not a certificate\n");
  const std::string missing = dir.path() + "/missing.pem";
  struct Case {
    std::vector<std::string> tls;
    std::string error;
  } cases[] = {
      {{"--tls-cert", local.cert}, "qevOrbital: --tls-cert and --tls-key go together\n"},
      {{"--tls-key", local.key}, "qevOrbital: --tls-cert and --tls-key go together\n"},
      {{"--tls-cert", missing, "--tls-key", local.key}, "qevOrbital: cannot use the certificate " + missing},
      {{"--tls-cert", garbage, "--tls-key", local.key}, "qevOrbital: cannot use the certificate " + garbage},
      {{"--tls-cert", local.cert, "--tls-key", garbage}, "qevOrbital: cannot use the private key " + garbage},
      {{"--tls-cert", local.cert, "--tls-key", elsewhere.key},
       "qevOrbital: cannot use the private key " + elsewhere.key + ": key values mismatch"},
  };
  // Every case must end with exit code 2, nothing on stdout, and stderr starting with the expected
  // text. The prefix check leaves room for any reason that follows, as in the missing-file case.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--data", dir.path() + "/data", "--port", "0", "--http-port", "0",
                                     "--listen", "127.0.0.1", "--http-listen", "127.0.0.1"};
    args.insert(args.end(), c.tls.begin(), c.tls.end());
    Child child = Spawn(args, "", true);
    std::string out = ReadAll(child.out);
    std::string err = ReadAll(child.err);
    EXPECT_EQ(Wait(child), 2) << c.error;
    EXPECT_EQ(out, "") << c.error;
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
  }
}

TEST_F(HttpsTest, HangupReadsRenewedFilesAndKeepsTheOldOnesWhenTheNewFail) {
  const std::string cert = dir.path() + "/live.pem", key = dir.path() + "/live.key";
  auto install = [&](const KeyPair& pair) {
    fs::copy_file(pair.cert, cert, fs::copy_options::overwrite_existing);
    fs::copy_file(pair.key, key, fs::copy_options::overwrite_existing);
  };
  // The server starts with the pair for the wrong name, so the first fetch fails and any later
  // success can only come from the reload.
  install(elsewhere);
  Child server = Spawn({"--data", dir.path() + "/data", "--port", "0", "--http-port", "0", "--listen", "127.0.0.1",
                        "--http-listen", "127.0.0.1", "--web-root", TestSettings(dir.path()).webRoot,
                        "--tls-cert", cert, "--tls-key", key},
                       "", true);
  // With HTTP port 0 the system picks the port, and the banner is the only place it appears.
  std::string banner = ReadLine(server.out);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(banner, m, std::regex("https 127\\.0\\.0\\.1:(\\d+)"))) << banner;
  const auto port = static_cast<unsigned short>(std::stoi(m[1]));
  TrustedAuthorities trust(authority.CaFile());

  EXPECT_EQ(HttpsGet("localhost", port, kConfigTarget).reason, "certificate verify failed: hostname mismatch");
  install(local);
  // SIGHUP makes the server read the same two paths again; the stdout line confirms it before the
  // next fetch.
  kill(server.pid, SIGHUP);
  EXPECT_EQ(ReadLine(server.out), "qevOrbital: TLS certificate and key read again");
  EXPECT_EQ(HttpsGet("localhost", port, kConfigTarget).status, 200);

  // A renewal caught half-written: the service goes on as it was.
  WriteFile(cert, "-----BEGIN CERTIFICATE-----\n");
  // The certificate file now holds only a header line, so the reload fails. The error goes to
  // stderr and the last good pair stays in use, which the 200 below shows.
  kill(server.pid, SIGHUP);
  EXPECT_EQ(ReadLine(server.err).rfind("qevOrbital: TLS reload failed, keeping the current certificate: "
                                       "cannot use the certificate " + cert, 0),
            0u);
  EXPECT_EQ(HttpsGet("localhost", port, kConfigTarget).status, 200);

  // On SIGTERM the server prints its stop line and exits with 0.
  kill(server.pid, SIGTERM);
  EXPECT_EQ(ReadLine(server.out), "qevOrbital stopped");
  EXPECT_EQ(Wait(server), 0);
}

}  // namespace
}  // namespace qev::orbital::test
