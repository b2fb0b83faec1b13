// qevUI's picture downloads against scripted HTTP servers on loopback, and
// TLS servers with certificates of an authority made for the test, into a
// data folder of the test's own; the answer reader fed in pieces; the
// address of the content host from the command line and the environment.

#include "ui/content_host.h"
#include "ui/picture_downloads.h"

#include "tests/orbital_server/test_authority.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qev {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;
using test::ScriptedResponse;

// A picture in name only: a few leading signature bytes, filler text and two closing bytes, 25
// bytes in all (4 + 19 + 2), which the assertion on the chunked case relies on. Other cases pair
// it with a mismatched Content-Type to show that the bytes are checked against the type.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "drawn for the tests" + std::string("\xFF\xD9", 2);
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "drawn for the tests";
const std::string kGif = "GIF89a" + std::string("drawn for the tests");

// Fills the picture out to exactly `size` bytes while keeping its leading signature, so the
// size-limit cases can sit on either side of kMaxBytes; callers pass a size no smaller than the
// picture.
std::string Padded(const std::string& picture, std::size_t size) {
  return picture + std::string(size - picture.size(), 'x');
}

// A 200 answer carrying a Content-Type. With withLength false the body is sent without a length,
// so the reader can only know it has ended when the server closes the connection.
ScriptedResponse Picture(const std::string& type, const std::string& body, bool withLength = true) {
  return ScriptedResponse::Http(200, "OK", body, withLength, {"Content-Type: " + type});
}

class PictureDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so each test gets its own empty data folder;
    // the trailing slash added below lets file names be joined to folder_ by plain concatenation.
    char pattern[] = "/tmp/qev-pictures-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = std::string(pattern) + "/";
  }
  void TearDown() override {
    // The error_code overload keeps teardown from throwing when a test has already removed the
    // folder or a file within it.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  static std::string Address(const LoopbackHttpServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
  }

  // Each download that finishes is announced through this callback, which records the file name in
  // loaded_; tests compare loaded_ with what should have been kept. The limits default unless a
  // test narrows the number of parallel downloads or shortens the deadline.
  std::unique_ptr<UiPictureDownloads> Downloads(std::optional<UiProxy> proxy = std::nullopt,
                                                PictureDownloadLimits limits = {}) {
    return std::make_unique<UiPictureDownloads>(
        io_, folder_, std::move(proxy), [this](const std::string& file) { loaded_.push_back(file); }, limits);
  }

  // Until every download has ended; each one has a deadline, so this ends.
  void RunAll() {
    // run() returns once no handler or timer is left; restart() is needed before the same
    // io_context can run again in a later step of the test.
    io_.run();
    io_.restart();
  }

  // Returns nullopt when the file is absent, so "nothing kept" is told apart from a file that
  // exists but is empty.
  std::optional<std::string> Contents(const std::string& file) const {
    std::ifstream in(folder_ + file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Every file below the data folder, so a temporary one left behind shows.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    // Walks the whole tree and returns paths relative to folder_, so a stray temporary file or a
    // file in an unexpected subfolder makes the comparison with the one expected name fail.
    for (const auto& entry : fs::recursive_directory_iterator(folder_))
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder_).string());
    return files;
  }

  boost::asio::io_context io_;
  std::string folder_;
  std::vector<std::string> loaded_;
};

TEST_F(PictureDownloadsTest, APictureIsAskedForOnceWrittenWholeAndAnnounced) {
  LoopbackHttpServer server;
  server.Enqueue(Picture("image/jpeg", kJpeg));
  auto downloads = Downloads();
  const std::string file = "avatarcache/user_bob.jpg";

  downloads->FetchPicture(Address(server, "/media/avatars/bob.jpg"), file);
  RunAll();

  ASSERT_EQ(server.Requests().size(), 1u);
  // The exact bytes of the request: the origin-form target, a Host carrying the port, and
  // Connection: Close, which lets a body without a length end at the close.
  EXPECT_EQ(server.Requests()[0], "GET /media/avatars/bob.jpg HTTP/1.1\r\nHost: 127.0.0.1:" +
                                      std::to_string(server.Port()) + "\r\nConnection: Close\r\n\r\n");
  EXPECT_EQ(Contents(file), kJpeg);
  EXPECT_EQ(loaded_, std::vector<std::string>{file});
  // Only the final file may be left; any intermediate file used while writing must be gone by the
  // time the picture is announced.
  EXPECT_EQ(Files(), std::vector<std::string>{file});
  EXPECT_EQ(downloads->Pending(), 0u);
}

TEST_F(PictureDownloadsTest, OnlyPlainPicturesOfModestSizeAreKept) {
  constexpr std::size_t kMax = PictureAnswer::kMaxBytes;
  const std::string jpegHead = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n";
  struct Case {
    const char* what;
    ScriptedResponse answer;
    std::optional<std::string> kept;
  } cases[] = {
      {"a JPEG with its length", Picture("image/jpeg", kJpeg), kJpeg},
      {"a PNG until the close", Picture("image/png", kPng, false), kPng},
      {"a GIF, headers in other letter cases and a parameter",
       ScriptedResponse::Raw("HTTP/1.1 200 Fine\r\ncontent-type: IMAGE/GIF; name=x\r\nCONTENT-LENGTH: " +
                             std::to_string(kGif.size()) + "\r\n\r\n" + kGif),
       kGif},
      {"bytes beyond the length are not the picture's",
       ScriptedResponse::Raw(jpegHead + "Content-Length: " + std::to_string(kJpeg.size()) + "\r\n\r\n" + kJpeg +
                             "HTTP/1.1 200 OK\r\n"),
       kJpeg},
      {"exactly the largest picture", Picture("image/jpeg", Padded(kJpeg, kMax)), Padded(kJpeg, kMax)},
      {"a web page", Picture("text/html", "<html><body>no picture</body></html>"), std::nullopt},
      {"a web page sent as a picture", Picture("image/jpeg", "<html><body>no picture</body></html>"), std::nullopt},
      {"type and bytes disagree", Picture("image/png", kJpeg), std::nullopt},
      {"no type at all", ScriptedResponse::Http(200, "OK", kJpeg), std::nullopt},
      {"not found", ScriptedResponse::Http(404, "Not Found", kJpeg, true, {"Content-Type: image/jpeg"}),
       std::nullopt},
      {"partial content", ScriptedResponse::Http(206, "Partial Content", kJpeg, true, {"Content-Type: image/jpeg"}),
       std::nullopt},
      {"larger than allowed by its length", Picture("image/jpeg", Padded(kJpeg, kMax + 1)), std::nullopt},
      {"larger than allowed until the close", Picture("image/jpeg", Padded(kJpeg, kMax + 1), false), std::nullopt},
      {"cut short of its length", ScriptedResponse::Raw(jpegHead + "Content-Length: 4000\r\n\r\n" + kJpeg),
       std::nullopt},
      {"chunked",
       ScriptedResponse::Raw(jpegHead + "Transfer-Encoding: chunked\r\n\r\n" + "19\r\n" + kJpeg + "\r\n0\r\n\r\n"),
       std::nullopt},
      {"two lengths", ScriptedResponse::Raw(jpegHead + "Content-Length: 25\r\nContent-Length: 26\r\n\r\n" + kJpeg),
       std::nullopt},
      {"closed without a word", ScriptedResponse::Raw(""), std::nullopt},
      {"a head and no end", ScriptedResponse::Raw(jpegHead), std::nullopt},
  };
  // The chunked case writes its chunk size as hex 19 by hand; this ties that literal to kJpeg's
  // real length of 25.
  ASSERT_EQ(kJpeg.size(), 0x19u);  // the chunk size above
  // Each case gets a fresh server and a fresh downloader, but all share one folder, so the
  // previous case's file is removed first and loaded_ is cleared; otherwise a kept picture would
  // leak into the next case's expectations.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer server;
    server.Enqueue(c.answer);
    auto downloads = Downloads();
    loaded_.clear();
    const std::string file = "avatarcache/user_case.jpg";
    fs::remove(folder_ + file);

    downloads->FetchPicture(Address(server, "/media/avatars/case.jpg"), file);
    RunAll();

    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(Contents(file), c.kept);
    EXPECT_EQ(loaded_, c.kept ? std::vector<std::string>{file} : std::vector<std::string>{});
    EXPECT_EQ(Files(), c.kept ? std::vector<std::string>{file} : std::vector<std::string>{});
  }
}

TEST_F(PictureDownloadsTest, MissingCacheFoldersAreMadeAndBlanksTravelEscaped) {
  LoopbackHttpServer server;
  server.Enqueue(Picture("image/jpeg", kJpeg));
  auto downloads = Downloads();
  // The space in the file name stays as written while the address carries it as %20; the download
  // does not rewrite either one. Both cache folders are created on demand, as the assertion below
  // requires.
  const std::string file = "avatarcache/arenacache/arena_xbox 360.jpg";
  ASSERT_FALSE(fs::exists(folder_ + "avatarcache"));

  downloads->FetchPicture(Address(server, "/media/avatars_50/arena_xbox%20360.jpg"), file);
  RunAll();

  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].rfind("GET /media/avatars_50/arena_xbox%20360.jpg HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(Contents(file), kJpeg);
}

TEST_F(PictureDownloadsTest, NothingIsAskedForAFileThatExistsOrIsOnItsWay) {
  LoopbackHttpServer server;
  server.Enqueue(Picture("image/jpeg", kJpeg));
  auto downloads = Downloads();
  // The file is written before any fetch, so the first request must be skipped on the spot:
  // Pending stays 0 without the io_context ever running.
  ASSERT_TRUE(CreateUiDataFolders(folder_));
  std::ofstream(folder_ + "avatarcache/user_ann.jpg") << "an older picture";

  downloads->FetchPicture(Address(server, "/media/avatars/ann.jpg"), "avatarcache/user_ann.jpg");
  EXPECT_EQ(downloads->Pending(), 0u);
  downloads->FetchPicture(Address(server, "/media/avatars/bob.jpg"), "avatarcache/user_bob.jpg");
  // The same file is asked for again under another address while the first request for it is in
  // flight; it adds nothing, so Pending stays 1 and the server sees only the bob.jpg request.
  downloads->FetchPicture(Address(server, "/media/avatars/default.jpg"), "avatarcache/user_bob.jpg");
  EXPECT_EQ(downloads->Pending(), 1u);
  RunAll();

  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(server.Requests()[0].find("/media/avatars/bob.jpg"), std::string::npos);
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_EQ(Contents("avatarcache/user_ann.jpg"), "an older picture");
  EXPECT_EQ(loaded_, std::vector<std::string>{"avatarcache/user_bob.jpg"});

  // Once there, asking again costs nothing.
  downloads->FetchPicture(Address(server, "/media/avatars/bob.jpg"), "avatarcache/user_bob.jpg");
  RunAll();
  EXPECT_EQ(server.Connections(), 1u);
}

TEST_F(PictureDownloadsTest, AFailedPictureIsAskedForAgainNextTime) {
  // With nothing queued the server answers 404, so the first attempt keeps nothing. The failure is
  // not remembered, and the second fetch goes out again and succeeds.
  LoopbackHttpServer server;  // its first answer is a 404
  auto downloads = Downloads();
  const std::string file = "avatarcache/user_cy.jpg";

  downloads->FetchPicture(Address(server, "/media/avatars/cy.jpg"), file);
  RunAll();
  EXPECT_FALSE(Contents(file));
  server.Enqueue(Picture("image/jpeg", kJpeg));
  downloads->FetchPicture(Address(server, "/media/avatars/cy.jpg"), file);
  RunAll();

  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(Contents(file), kJpeg);
}

TEST_F(PictureDownloadsTest, UnfitAddressesAndFileNamesAskForNothing) {
  LoopbackHttpServer server;
  // Any connection would be answered with a valid picture, so a zero connection count shows that
  // each case was refused before connecting. The cases cover a scheme other than http, a file
  // address, a header smuggled in through CRLF, an empty name, an absolute path, paths that climb
  // out of the folder, and a name that is only a folder.
  server.SetDefault(Picture("image/jpeg", kJpeg));
  auto downloads = Downloads();
  const std::string address = Address(server, "/media/avatars/bob.jpg");
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string address, file;
  } cases[] = {
      {"ftp://127.0.0.1:" + port + "/media/avatars/bob.jpg", "avatarcache/user_bob.jpg"},
      {"file:///etc/passwd", "avatarcache/user_bob.jpg"},
      {"http://127.0.0.1:" + port + "/a.jpg HTTP/1.1\r\nX-Extra: 1", "avatarcache/user_bob.jpg"},
      {address, ""},
      {address, "/tmp/user_bob.jpg"},
      {address, "../user_bob.jpg"},
      {address, "avatarcache/../../user_bob.jpg"},
      {address, "avatarcache/"},
  };
  for (const auto& c : cases) downloads->FetchPicture(c.address, c.file);
  EXPECT_EQ(downloads->Pending(), 0u);
  RunAll();

  EXPECT_EQ(server.Connections(), 0u);
  EXPECT_TRUE(loaded_.empty());
  EXPECT_TRUE(Files().empty());
}

TEST_F(PictureDownloadsTest, ThroughAProxyTheRequestLineCarriesTheWholeAddress) {
  LoopbackHttpServer proxy;
  proxy.Enqueue(Picture("image/jpeg", kJpeg));
  // The picture's own host is never looked up or reached: the proxy is.
  auto downloads = Downloads(UiProxy{LoopbackHttpServer::Host(), proxy.Port()});
  const std::string address = "http://pictures.invalid:8080/media/avatars_50/arena_psp.jpg";
  const std::string file = "avatarcache/arenacache/arena_psp.jpg";

  downloads->FetchPicture(address, file);
  RunAll();

  ASSERT_EQ(proxy.Requests().size(), 1u);
  // Through a proxy the request line carries the absolute address, while Host still names the
  // picture's own host and port.
  EXPECT_EQ(proxy.Requests()[0],
            "GET " + address + " HTTP/1.1\r\nHost: pictures.invalid:8080\r\nConnection: Close\r\n\r\n");
  EXPECT_EQ(Contents(file), kJpeg);
}

// Two servers that never answer hold both places; the others wait until the
// deadline frees them, and never more than two connections are open.
TEST_F(PictureDownloadsTest, AFewAtOnceTheRestInTurnEachWithADeadline) {
  LoopbackHttpServer server;
  server.Enqueue(ScriptedResponse::Silence());
  server.Enqueue(ScriptedResponse::Silence());
  server.SetDefault(Picture("image/jpeg", kJpeg));
  // The limits are two downloads at once and a 300 ms deadline. The server answers connections in
  // order, so the first two connections are the silent ones and can only end by timing out.
  auto downloads = Downloads(std::nullopt, {2, std::chrono::milliseconds(300)});
  const std::vector<std::string> files = {"avatarcache/user_a.jpg", "avatarcache/user_b.jpg",
                                          "avatarcache/user_c.jpg", "avatarcache/user_d.jpg"};

  for (const auto& file : files) downloads->FetchPicture(Address(server, "/media/avatars/x.jpg"), file);
  EXPECT_EQ(downloads->Pending(), 4u);
  while (downloads->Pending() > 0) {
    // run_one executes one handler at a time, so the bound below is checked after every step. A
    // return of 0 would mean downloads are pending with no work left to run, and the assertion
    // stops the test there.
    ASSERT_EQ(io_.run_one(), 1u);
    // A connection the server saw was opened by a download that began; only
    // two may run at once.
    const std::size_t ended = files.size() - downloads->Pending();
    // Example: with no download ended yet, at most 2 connections may exist; once one times out, a
    // third may open.
    EXPECT_LE(server.Connections(), ended + 2);
  }
  RunAll();

  EXPECT_EQ(server.Connections(), 4u);
  // The two silent downloads hit their deadlines and leave nothing, while the two that waited are
  // served by the default picture.
  EXPECT_FALSE(Contents(files[0]));
  EXPECT_FALSE(Contents(files[1]));
  EXPECT_EQ(Contents(files[2]), kJpeg);
  EXPECT_EQ(Contents(files[3]), kJpeg);
}

TEST_F(PictureDownloadsTest, DownloadsCutOffByTheirOwnerEndQuietly) {
  LoopbackHttpServer server;
  server.SetDefault(ScriptedResponse::Silence());
  auto downloads = Downloads();
  downloads->FetchPicture(Address(server, "/media/avatars/a.jpg"), "avatarcache/user_a.jpg");
  while (server.Requests().empty()) io_.run_one_for(std::chrono::milliseconds(10));

  // The loop above waits until the request has arrived, so the download is truly in flight when
  // its owner is destroyed. Its handlers must then neither announce the file nor leave a partial
  // one behind.
  downloads.reset();
  RunAll();

  EXPECT_TRUE(loaded_.empty());
  EXPECT_TRUE(Files().empty());
}

// A TLS server on 127.0.0.1 over the test's io_context: it presents
// `identity`, answers each of the next `connections` connections with
// `answer` after reading a request's head, then closes with TLS's closing
// message. It records the requests and the name each client asked for.
class TlsPictureServer {
 public:
  // Binding to port 0 lets the system choose a free port, which Port() reports; accepting starts
  // at once on the test's own io_context.
  TlsPictureServer(boost::asio::io_context& io, const orbital::test::KeyPair& identity, std::string answer,
                   int connections = 1)
      : context_(boost::asio::ssl::context::tls_server),
        acceptor_(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
        answer_(std::move(answer)),
        left_(connections) {
    context_.use_certificate_chain_file(identity.cert);
    context_.use_private_key_file(identity.key, boost::asio::ssl::context::pem);
    Accept();
  }
  unsigned short Port() const { return acceptor_.local_endpoint().port(); }

  std::vector<std::string> requests;
  std::vector<std::string> names;  // the server name each handshake carried

 private:
  struct Connection {
    Connection(boost::asio::ip::tcp::socket s, boost::asio::ssl::context& c) : socket(std::move(s)), tls(socket, c) {}
    boost::asio::ip::tcp::socket socket;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> tls;
    boost::asio::streambuf head;
  };
  using error_code = boost::system::error_code;

  void Accept() {
    // left_ is tested and then decremented. With connections = 1, the first call sees 1 and arms
    // one accept; the call made after that accept sees 0 and stops.
    if (left_-- == 0) return;
    acceptor_.async_accept([this](const error_code& ec, boost::asio::ip::tcp::socket socket) {
      if (ec) return;
      // The shared_ptr captured in each handler keeps the socket, the stream and the buffer alive
      // across the chain of asynchronous steps. An error at any step returns early, and the
      // Connection is freed when its last handler ends.
      auto c = std::make_shared<Connection>(std::move(socket), context_);
      c->tls.async_handshake(boost::asio::ssl::stream_base::server, [this, c](const error_code& ec) {
        if (ec) return;
        // The SNI host name sent in the client hello; it is null when the client sent none, and
        // that is recorded as an empty string.
        const char* name = SSL_get_servername(c->tls.native_handle(), TLSEXT_NAMETYPE_host_name);
        names.push_back(name ? name : "");
        boost::asio::async_read_until(c->tls, c->head, "\r\n\r\n", [this, c](const error_code& ec, std::size_t n) {
          if (ec) return;
          auto data = c->head.data();
          // n counts bytes up to and including the blank line; anything read past it stays in the
          // buffer and is not recorded.
          requests.emplace_back(boost::asio::buffers_begin(data), boost::asio::buffers_begin(data) + n);
          boost::asio::async_write(c->tls, boost::asio::buffer(answer_), [c](const error_code& ec, std::size_t) {
            // The answer is followed by TLS's closing message, so a body without a length ends
            // cleanly. The outcome of the shutdown is ignored.
            if (!ec) c->tls.async_shutdown([c](const error_code&) {});
          });
        });
      });
      // The next accept is armed before this connection's handshake completes, so connections are
      // accepted independently of one another.
      Accept();
    });
  }

  boost::asio::ssl::context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string answer_;
  int left_;
};

// The authorities qevUI trusts for the life of the object: the file given,
// or (nothing) the system's own store.
class TrustedAuthorities {
 public:
  explicit TrustedAuthorities(const std::optional<std::string>& caFile) {
    // The previous value is kept so the destructor can restore it, even across cases that unset
    // the variable.
    if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
    // SSL_CERT_FILE is the environment variable OpenSSL reads for its default file of trusted
    // authorities. Unsetting it leaves only the system's store, which does not hold the test's
    // authority.
    if (caFile)
      ::setenv("SSL_CERT_FILE", caFile->c_str(), 1);
    else
      ::unsetenv("SSL_CERT_FILE");
  }
  ~TrustedAuthorities() {
    if (saved_)
      ::setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    else
      ::unsetenv("SSL_CERT_FILE");
  }

 private:
  std::optional<std::string> saved_;
};

class SecurePictureTest : public PictureDownloadsTest {
 protected:
  void SetUp() override {
    PictureDownloadsTest::SetUp();
    char pattern[] = "/tmp/qev-authority-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    authorityFolder_ = pattern;
    authority_.emplace(authorityFolder_);
    local_ = authority_->Issue("local", "DNS:localhost,IP:127.0.0.1");
    elsewhere_ = authority_->Issue("elsewhere", "DNS:pictures.invalid,IP:192.0.2.9");
  }
  void TearDown() override {
    // The base class removes the data folder; the authority's folder, with its keys, is removed
    // after it.
    PictureDownloadsTest::TearDown();
    std::error_code ec;
    fs::remove_all(authorityFolder_, ec);
  }

  std::string authorityFolder_;
  std::optional<orbital::test::TestAuthority> authority_;
  orbital::test::KeyPair local_, elsewhere_;
};

// Written out in full because the TLS server sends its answer exactly as given, with a
// Content-Length so the body's end is known before the close.
std::string JpegAnswer() {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(kJpeg.size()) +
         "\r\n\r\n" + kJpeg;
}

// A picture over https is fetched when the certificate chains to a trusted
// authority and is made out to the address's host, by name or by address;
// any other certificate ends the download in the handshake, before a
// request leaves, and nothing is kept.
TEST_F(SecurePictureTest, OnlyATrustedCertificateForTheAddressedHostGivesAPicture) {
  struct Case {
    const char* what;
    const char* host;
    bool otherName;
    bool trustTheAuthority;
    bool kept;
  } cases[] = {
      {"by name", "localhost", false, true, true},
      {"by address", "127.0.0.1", false, true, true},
      {"a name of another host", "localhost", true, true, false},
      {"an address of another host", "127.0.0.1", true, true, false},
      {"an authority not trusted", "localhost", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Trust is set before the downloader is made and is restored when the case ends, so cases do
    // not affect one another.
    TrustedAuthorities trust(c.trustTheAuthority ? std::optional(authority_->CaFile()) : std::nullopt);
    // Each case gets its own server and port on the shared io_context; the server's pending accept
    // is cancelled when it goes out of scope at the end of the case.
    TlsPictureServer server(io_, c.otherName ? elsewhere_ : local_, JpegAnswer());
    auto downloads = Downloads();
    loaded_.clear();
    const std::string file = "avatarcache/user_case.jpg";
    fs::remove(folder_ + file);
    const std::string authority = std::string(c.host) + ":" + std::to_string(server.Port());

    downloads->FetchPicture("https://" + authority + "/media/avatars/case.jpg", file);
    RunAll();

    if (c.kept) {
      ASSERT_EQ(server.requests.size(), 1u);
      EXPECT_EQ(server.requests[0],
                "GET /media/avatars/case.jpg HTTP/1.1\r\nHost: " + authority + "\r\nConnection: Close\r\n\r\n");
      // The name travels in the handshake for the server to choose its
      // certificate; an address does not.
      EXPECT_EQ(server.names, std::vector<std::string>{std::string(c.host) == "localhost" ? "localhost" : ""});
    } else {
      // For a refused certificate, the request head never reaches the server: verification ends
      // the download during the handshake.
      EXPECT_TRUE(server.requests.empty());
    }
    EXPECT_EQ(Contents(file), c.kept ? std::optional(kJpeg) : std::nullopt);
    EXPECT_EQ(loaded_, c.kept ? std::vector<std::string>{file} : std::vector<std::string>{});
    EXPECT_EQ(Files(), c.kept ? std::vector<std::string>{file} : std::vector<std::string>{});
  }
}

// An https address served by a plain web server: the handshake never
// completes, and plain http is not tried in its place.
TEST_F(SecurePictureTest, AnHttpsAddressIsNeverFetchedOverPlainHttp) {
  TrustedAuthorities trust(authority_->CaFile());
  LoopbackHttpServer server;
  server.SetDefault(Picture("image/jpeg", kJpeg));
  // The 500 ms deadline bounds the stalled handshake. The plain server sees only the TLS hello
  // bytes, and those never contain "GET ".
  auto downloads = Downloads(std::nullopt, {4, std::chrono::milliseconds(500)});

  downloads->FetchPicture("https://127.0.0.1:" + std::to_string(server.Port()) + "/media/avatars/bob.jpg",
                          "avatarcache/user_bob.jpg");
  RunAll();

  for (const std::string& request : server.Requests()) EXPECT_EQ(request.find("GET "), std::string::npos);
  EXPECT_TRUE(loaded_.empty());
  EXPECT_TRUE(Files().empty());
}

// Through a proxy an https picture asks for a tunnel to its host; a proxy
// that refuses one gets no request of any other kind.
TEST_F(SecurePictureTest, ThroughAProxyHttpsAsksForATunnel) {
  TrustedAuthorities trust(authority_->CaFile());
  LoopbackHttpServer proxy;
  // The proxy refuses every tunnel with a 403, so neither download ever gets as far as TLS.
  proxy.SetDefault(ScriptedResponse::Http(403, "Forbidden", ""));
  auto downloads = Downloads(UiProxy{LoopbackHttpServer::Host(), proxy.Port()});

  // No port is given, so the tunnel asks for 443. The IPv6 address below keeps its brackets in
  // both the CONNECT target and the Host header.
  downloads->FetchPicture("https://pictures.invalid/media/avatars/bob.jpg", "avatarcache/user_bob.jpg");
  downloads->FetchPicture("https://[2001:db8::1]:8443/a.jpg", "avatarcache/user_ann.jpg");
  RunAll();

  std::vector<std::string> requests = proxy.Requests();
  // The two downloads run in parallel, so their requests may arrive in either order; sorting makes
  // the comparison independent of that order.
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\n\r\n",
                          "CONNECT pictures.invalid:443 HTTP/1.1\r\nHost: pictures.invalid:443\r\n\r\n"}));
  EXPECT_TRUE(loaded_.empty());
  EXPECT_TRUE(Files().empty());
}

TEST(PictureAnswer, ReadsTheSameInPiecesCutAnywhere) {
  struct Case {
    const char* what;
    std::string bytes;
    bool closes;  // the body ends with the connection
    std::string body;
  } cases[] = {
      {"with a length",
       "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(kJpeg.size()) +
           "\r\n\r\n" + kJpeg,
       false, kJpeg},
      {"until the close", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n" + kPng, true, kPng},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every split point is tried, including 0 and the full length, so one piece is empty. The
    // state after both pieces must match an uncut feed.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      PictureAnswer answer;
      answer.Feed(std::string_view(c.bytes).substr(0, cut));
      answer.Feed(std::string_view(c.bytes).substr(cut));
      // With a Content-Length the answer is complete once the last body byte arrives. Without one
      // it stays kReading until Closed() says the connection has ended.
      EXPECT_EQ(answer.state(), c.closes ? PictureAnswer::State::kReading : PictureAnswer::State::kPicture);
      if (c.closes) answer.Closed();
      ASSERT_EQ(answer.state(), PictureAnswer::State::kPicture);
      EXPECT_EQ(answer.body(), c.body);
    }
    PictureAnswer byBytes;
    // Then a byte at a time, the harshest split, which crosses every line break and header
    // boundary.
    for (char ch : c.bytes) byBytes.Feed(std::string_view(&ch, 1));
    if (c.closes) byBytes.Closed();
    EXPECT_EQ(byBytes.body(), c.body);
  }
}

// The loop keeps feeding lines until the reader leaves kReading, so the test relies on the reader
// capping the size of a head and refusing once the cap is passed.
TEST(PictureAnswer, AHeadThatNeverEndsIsRefused) {
  PictureAnswer answer;
  answer.Feed("HTTP/1.0 200 OK\r\n");
  std::string line = "X-Filler: " + std::string(100, 'y') + "\r\n";
  while (answer.state() == PictureAnswer::State::kReading) answer.Feed(line);
  EXPECT_EQ(answer.state(), PictureAnswer::State::kRefused);
}

// Fields are host, authority, port, target and secure. The authority keeps the port only if it was
// written and keeps IPv6 brackets; the port defaults to 80 or 443; the target gains a leading "/"
// when the address has no path and keeps its query. The scheme is matched in any letter case.
TEST(PictureAddress, SplitsPlainWebAddressesAndRefusesTheRest) {
  struct Case {
    const char* address;
    std::optional<PictureAddress> parsed;
  } cases[] = {
      {"http://127.0.0.1:8080/media/avatars/bob.jpg",
       PictureAddress{"127.0.0.1", "127.0.0.1:8080", 8080, "/media/avatars/bob.jpg"}},
      {"HTTP://Pictures.example/a.jpg", PictureAddress{"Pictures.example", "Pictures.example", 80, "/a.jpg"}},
      {"http://host", PictureAddress{"host", "host", 80, "/"}},
      {"http://host?x=1", PictureAddress{"host", "host", 80, "/?x=1"}},
      {"http://[::1]:81/p.png", PictureAddress{"::1", "[::1]:81", 81, "/p.png"}},
      {"https://host/a.jpg", PictureAddress{"host", "host", 443, "/a.jpg", true}},
      {"HTTPS://[::1]:8443?p", PictureAddress{"::1", "[::1]:8443", 8443, "/?p", true}},
      {"https:/host/a.jpg", std::nullopt},
      {"https://host:443x/a.jpg", std::nullopt},
      {"ftp://host/a.jpg", std::nullopt},
      {"host/a.jpg", std::nullopt},
      {"http:///a.jpg", std::nullopt},
      {"http://host:0/a.jpg", std::nullopt},
      {"http://host:65536/a.jpg", std::nullopt},
      {"http://host:/a.jpg", std::nullopt},
      {"http://host:8o/a.jpg", std::nullopt},
      {"http://user@host/a.jpg", std::nullopt},
      {"http://host_name/a.jpg", std::nullopt},
      {"http://[::1/a.jpg", std::nullopt},
      {"http://host/a b.jpg", std::nullopt},
      {"http://host/a.jpg\r\nCookie: x", std::nullopt},
      {"", std::nullopt},
  };
  // Every field is compared separately, so a failure names the field that differs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto parsed = ParsePictureAddress(c.address);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.parsed->host);
    EXPECT_EQ(parsed->authority, c.parsed->authority);
    EXPECT_EQ(parsed->port, c.parsed->port);
    EXPECT_EQ(parsed->target, c.parsed->target);
    EXPECT_EQ(parsed->secure, c.parsed->secure);
  }
}

TEST(ContentAddress, FromTheOptionElseTheEnvironment) {
  using Variables = std::map<std::string, std::string>;
  struct Case {
    std::optional<std::string> option;
    Variables environment;
    std::optional<std::string> address;
  } cases[] = {
      {"203.0.113.5:8080", {}, "http://203.0.113.5:8080"},
      {"content.example", {}, "http://content.example:80"},
      {"a-b.example:65535", {}, "http://a-b.example:65535"},
      {std::nullopt, {{"QEV_CONTENT_HOST", "127.0.0.1:9000"}}, "http://127.0.0.1:9000"},
      {"a.example", {{"QEV_CONTENT_HOST", "b.example"}}, "http://a.example:80"},
      {"https://content.example", {}, "https://content.example:443"},
      {std::nullopt, {{"QEV_CONTENT_HOST", "https://127.0.0.1:8443"}}, "https://127.0.0.1:8443"},
      {"https://", {}, std::nullopt},
      {"https://host:0", {}, std::nullopt},
      {"", {{"QEV_CONTENT_HOST", "b.example"}}, "http://b.example:80"},
      {std::nullopt, {}, std::nullopt},
      {std::nullopt, {{"QEV_CONTENT_HOST", ""}}, std::nullopt},
      // A malformed option does not fall back to the environment.
      {"host:0", {{"QEV_CONTENT_HOST", "b.example"}}, std::nullopt},
      {"host:65536", {}, std::nullopt},
      {"host:", {}, std::nullopt},
      {"host:80x", {}, std::nullopt},
      {"host:80:90", {}, std::nullopt},
      {":80", {}, std::nullopt},
      {"ho st", {}, std::nullopt},
      {"http://host", {}, std::nullopt},
      {"host/path", {}, std::nullopt},
      {"[::1]:80", {}, std::nullopt},
      {"user@host", {}, std::nullopt},
      {"-host", {}, std::nullopt},
      {"a..b", {}, std::nullopt},
      {std::nullopt, {{"QEV_CONTENT_HOST", "bad host"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option.value_or("(no option)"));
    Variables variables = c.environment;
    // The map is captured by value, so the lookup still works after this iteration's `variables`
    // is gone.
    UiEnvironment environment = [variables](const char* name) -> std::optional<std::string> {
      auto it = variables.find(name);
      if (it == variables.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(ContentAddress(c.option, environment), c.address);
  }
}

// Unless named, the content host is the engine's configuration host, read
// from the engine's settings file in the data folder as the engine writes
// it, or the engine's built-in host.
TEST(ContentAddress, ElseTheEnginesConfigurationHost) {
  char pattern[] = "/tmp/qev-content-host-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  // XDG_CONFIG_HOME is set to the temporary folder for each case below, so the settings file is
  // read from here and never from the user's own configuration.
  const std::string file = folder + "/Selvo Qev/qevUserConfig.txt";
  // Builds a file laid out like the engine's own, with the given line placed inside the
  // [QevUserConfig] section between other keys and comments.
  auto settings = [](const std::string& line) {
    return "# Selvo Qev Engine Configuration\n#  Version 7.4.34\n\n[QevUserConfig]\n\n"
           "# Accept connections from user interfaces on other computers\nqevAcceptRemote=0\n\n\n"
           "# Configuration host: languages, server configuration and web UI (HOST[:PORT] or "
           "https://HOST[:PORT]; !=built-in)\n" +
           line + "\n\n# Receive and send buffers\nqevSocketBufferKB=4096\n\n";
  };
  const std::string builtIn = "http://config.selvoqev.net:80";
  using Variables = std::map<std::string, std::string>;
  struct Case {
    std::optional<std::string> file;  // nothing: no settings file
    Variables environment;
    std::optional<std::string> option;
    std::optional<std::string> address;
  } cases[] = {
      {settings("qevConfigHost=lan.example:8080"), {}, std::nullopt, "http://lan.example:8080"},
      {settings("qevConfigHost=https://secure.example"), {}, std::nullopt, "https://secure.example:443"},
      {settings("qevConfigHost=HTTPS://secure.example:8443/"), {}, std::nullopt, "https://secure.example:8443"},
      {settings("qevConfigHost=http://plain.example/\r"), {}, std::nullopt, "http://plain.example:80"},
      {settings("qevConfigHost=\"quoted.example:81\""), {}, std::nullopt, "http://quoted.example:81"},
      {settings("qevConfigHost=!"), {}, std::nullopt, builtIn},
      {std::nullopt, {}, std::nullopt, builtIn},
      // One the engine cannot read either sends both to the built-in host.
      {settings("qevConfigHost=not a host"), {}, std::nullopt, builtIn},
      {settings("qevConfigHost=host:0"), {}, std::nullopt, builtIn},
      // Only the engine's own section counts, and only the first of a key.
      {"qevConfigHost=stray.example\n[Other]\nqevConfigHost=other.example\n", {}, std::nullopt, builtIn},
      {settings("# qevConfigHost=comment.example"), {}, std::nullopt, builtIn},
      {settings("qevConfigHost=first.example\nqevConfigHost=second.example"), {}, std::nullopt,
       "http://first.example:80"},
      // The engine's environment variable wins over its file, as in the engine.
      {settings("qevConfigHost=lan.example"), {{"QEV_CONFIG_HOST", "env.example:9000"}}, std::nullopt,
       "http://env.example:9000"},
      {settings("qevConfigHost=lan.example"), {{"QEV_CONFIG_HOST", ""}}, std::nullopt, "http://lan.example:80"},
      // A host named for qevUI overrides the engine's; a malformed one
      // stops there.
      {settings("qevConfigHost=lan.example"), {}, "pictures.example:8080", "http://pictures.example:8080"},
      {settings("qevConfigHost=lan.example"), {{"QEV_CONTENT_HOST", "https://own.example"}}, std::nullopt,
       "https://own.example:443"},
      {settings("qevConfigHost=lan.example"), {{"QEV_CONTENT_HOST", "bad host"}}, std::nullopt, std::nullopt},
      {settings("qevConfigHost=lan.example"), {}, "host:99999", std::nullopt},
      {settings("qevConfigHost=lan.example"), {{"QEV_CONTENT_HOST", ""}}, "", "http://lan.example:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("(no file)"));
    // The settings folder is removed before every case, so a case without a file does not find the
    // previous case's file.
    fs::remove_all(folder + "/Selvo Qev");
    if (c.file) {
      fs::create_directories(folder + "/Selvo Qev");
      std::ofstream(file, std::ios::binary) << *c.file;
    }
    Variables variables = c.environment;
    variables["XDG_CONFIG_HOME"] = folder;
    // Captured by reference, which is safe here because `variables` outlives this case's single
    // call.
    const UiEnvironment environment = [&variables](const char* name) -> std::optional<std::string> {
      auto it = variables.find(name);
      if (it == variables.end()) return std::nullopt;
      return it->second;
    };
    // The chain checked by these cases is: the option, then QEV_CONTENT_HOST, then
    // QEV_CONFIG_HOST, then the first qevConfigHost in the engine's section, then the built-in
    // host. A malformed option or QEV_CONTENT_HOST gives nullopt, while a malformed engine setting
    // falls back to the built-in host.
    EXPECT_EQ(ChosenContentAddress(c.option, environment), c.address);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qev
