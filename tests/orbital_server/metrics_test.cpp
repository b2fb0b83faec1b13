// qevOrbital's "/metrics": scraped over HTTP from a real server on loopback
// after sign-ins, a delivery, a chat line and a relayed datagram, parsed as
// the text format and checked figure by figure; the connections the server
// ends and the database failures it meets are counted by cause; and only
// loopback, or what --metrics-from names, may read it.

#include "common/registration_mac.h"
#include "services/orbital/metrics.h"
#include "tests/orbital_server/orbital_rig.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

namespace qev::orbital {
namespace {

using namespace test;
namespace asio = boost::asio;
using asio::ip::tcp;

struct HttpAnswer {
  int status = 0;
  std::string contentType;
  std::string body;
};

// One GET to `host`:`port`, from the local address `from` when one is given.
HttpAnswer HttpRequest(const std::string& host, unsigned short port, const std::string& target,
                       const std::string& from = "") {
  asio::io_context io;
  tcp::socket socket(io);
  socket.open(tcp::v4());
  if (!from.empty()) socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
  socket.connect(tcp::endpoint(asio::ip::make_address(host), port));
  asio::write(socket, asio::buffer("GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n"));
  std::string response;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(response), ec);

  HttpAnswer answer;
  const std::size_t headEnd = response.find("\r\n\r\n");
  if (headEnd == std::string::npos) return answer;
  std::istringstream head(response.substr(0, headEnd));
  std::string line, version;
  std::getline(head, line);
  std::istringstream(line) >> version >> answer.status;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (boost::algorithm::istarts_with(line, "Content-Type: ")) answer.contentType = line.substr(14);
  }
  answer.body = response.substr(headEnd + 4);
  return answer;
}

// A metrics document read the way a scraper reads it: every sample by its
// name and labels as written ("name" or "name{label=\"value\"}"). What
// breaks the format fails the test: a sample of a family without HELP and
// TYPE before it, a counter not named *_total, a name outside the server's
// prefix, a sample given twice.
struct Scrape {
  std::map<std::string, std::uint64_t> samples;
  std::map<std::string, std::string> types;

  explicit Scrape(const std::string& text) {
    std::set<std::string> helped;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string first, name, type;
      if (boost::algorithm::starts_with(line, "# HELP ")) {
        words >> first >> first >> name;
        helped.insert(name);
      } else if (boost::algorithm::starts_with(line, "# TYPE ")) {
        words >> first >> first >> name >> type;
        EXPECT_TRUE(helped.count(name)) << "TYPE before HELP: " << line;
        EXPECT_TRUE(type == "counter" || type == "gauge") << line;
        if (type == "counter") {
          EXPECT_TRUE(boost::algorithm::ends_with(name, "_total")) << line;
        }
        EXPECT_TRUE(types.emplace(name, type).second) << "family twice: " << line;
      } else {
        const std::size_t space = line.rfind(' ');
        if (space == std::string::npos) {
          ADD_FAILURE() << "not a sample: " << line;
          continue;
        }
        const std::string key = line.substr(0, space);
        const std::string family = key.substr(0, key.find('{'));
        EXPECT_TRUE(boost::algorithm::starts_with(family, "qev_orbital_")) << line;
        EXPECT_TRUE(types.count(family)) << "sample before its TYPE: " << line;
        std::size_t used = 0;
        const std::uint64_t value = std::stoull(line.substr(space + 1), &used);
        EXPECT_EQ(space + 1 + used, line.size()) << line;
        EXPECT_TRUE(samples.emplace(key, value).second) << "sample twice: " << line;
      }
    }
  }

  // The sample's value; fails the test when it is missing.
  std::uint64_t operator()(const std::string& key) const {
    auto it = samples.find(key);
    if (it == samples.end()) {
      ADD_FAILURE() << "no sample " << key;
      return ~std::uint64_t{0};
    }
    return it->second;
  }
  std::uint64_t In(const std::string& kind) const { return (*this)("qev_orbital_lines_in_total{kind=\"" + kind + "\"}"); }
  std::uint64_t Out(const std::string& kind) const {
    return (*this)("qev_orbital_lines_out_total{kind=\"" + kind + "\"}");
  }
  std::uint64_t Dropped(const std::string& reason) const {
    return (*this)("qev_orbital_clients_dropped_total{reason=\"" + reason + "\"}");
  }
};

void SendDatagram(int fd, unsigned short port, const std::string& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::optional<std::string> ReceiveDatagram(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return std::nullopt;
  char buf[2048];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// An engine: its orbital connection and, once registered, its peer socket.
struct Engine {
  std::unique_ptr<EngineClient> tcp;
  int udp = -1;

  ~Engine() {
    if (udp >= 0) close(udp);
  }
};

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"alice", "bob", "carol", "dave"}) AddAccount(settings, n, std::string("pw-") + n);
  }
  void Start() { server = std::make_unique<RunningServer>(settings, arenas); }

  std::unique_ptr<Engine> SignIn(const std::string& name, const std::string& password) {
    auto e = std::make_unique<Engine>();
    e->tcp = std::make_unique<EngineClient>(server->Tcp());
    lastLogin = e->tcp->Login(name, password)[0];
    return e;
  }
  // Signed in, registered over UDP and with the relay announced.
  std::unique_ptr<Engine> SignInForRelay(const std::string& name) {
    auto e = SignIn(name, "pw-" + name);
    e->udp = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(UdpExchange(server->Udp(), "QEV_ORBITAL_REGISTER;" + name + ";0;;0;", nullptr, e->udp).substr(0, 2),
              "0;");
    e->tcp->Send("QEV_RELAY_CAPABLE;1;");
    return e;
  }
  void Enter(Engine& e, const std::string& arena) {
    e.tcp->Send("QEV_VECTOR;" + arena + ";;");
    e.tcp->Expect("G");
  }
  Scrape ScrapeMetrics() {
    HttpAnswer a = HttpRequest("127.0.0.1", server->Http(), "/metrics");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.contentType, "text/plain; version=0.0.4");
    return Scrape(a.body);
  }

  TempDir dir;
  Settings settings = TestSettings(dir.path());
  ArenaTree arenas = ArenaTree::Parse(kTestArenas);
  std::unique_ptr<RunningServer> server;
  std::string lastLogin;
};

TEST_F(MetricsTest, FiguresMatchWhatEnginesDid) {
  Start();
  auto alice = SignInForRelay("alice");
  auto bob = SignInForRelay("bob");
  auto carol = SignIn("carol", "not her password");
  EXPECT_EQ(lastLogin, "?");
  auto dave = SignIn("dave", "pw-dave");
  Enter(*alice, "Arena/XBox/Halo 2");
  Enter(*bob, "Arena/XBox/Halo 2");
  Enter(*dave, "Arena/XBox");

  // alice's engine signs its registrations; one under dave's name with her
  // secret proves nothing.
  alice->tcp->Send("QEV_REGISTER_AUTH;1;");
  const std::string secret = ParseRegistrationSecret(alice->tcp->Expect("QEV_REGISTER_SECRET")[1]).value_or("");
  EXPECT_EQ(UdpExchange(server->Udp(), SignedRegistrationDatagram("alice", 0, 1, secret), nullptr, alice->udp)
                .substr(0, 2),
            "0;");
  EXPECT_EQ(UdpExchange(server->Udp(), SignedRegistrationDatagram("dave", 0, 1, secret)).substr(0, 2), "0;");
  alice->tcp->Send("QEV_DELIVER;bob;6;alice;192.0.2.1;5000;;0;");
  bob->tcp->Expect("6");
  for (auto* e : {alice.get(), bob.get()}) {
    e->tcp->Send("QEV_CHATMODE;Lounge;");
    e->tcp->Sync();  // past the room's welcome
  }
  alice->tcp->Send("QEV_CHAT;Lounge;hello;");
  EXPECT_EQ(bob->tcp->Expect("A"), (Fields{"A", "Lounge", "alice", "hello", ""}));
  SendDatagram(alice->udp, server->Udp(), "QEV_RELAY;bob;peer datagram");
  EXPECT_EQ(ReceiveDatagram(bob->udp), "QEV_RELAYED;alice;peer datagram");
  // A line no engine sends, and one only the server sends, count as "other".
  alice->tcp->Send("QEV_MADE_UP;1;");
  alice->tcp->Send("~;bob;");
  for (auto* e : {alice.get(), bob.get(), dave.get()}) e->tcp->Sync();

  Scrape m = ScrapeMetrics();
  EXPECT_EQ(m.types["qev_orbital_users_online"], "gauge");
  EXPECT_EQ(m.types["qev_orbital_sessions"], "gauge");
  EXPECT_EQ(m.types["qev_orbital_arenas_in_use"], "gauge");
  EXPECT_EQ(m("qev_orbital_users_online"), 3u);
  EXPECT_EQ(m("qev_orbital_sessions"), 4u);  // carol's connection stays open
  EXPECT_EQ(m("qev_orbital_arenas_in_use"), 2u);
  EXPECT_EQ(m("qev_orbital_logins_rejected_total"), 1u);
  EXPECT_EQ(m("qev_orbital_deliveries_relayed_total"), 1u);
  EXPECT_EQ(m("qev_orbital_relay_datagrams_total"), 1u);
  EXPECT_EQ(m("qev_orbital_signed_registrations_total{result=\"accepted\"}"), 1u);
  EXPECT_EQ(m("qev_orbital_signed_registrations_total{result=\"refused\"}"), 1u);
  EXPECT_EQ(m("qev_orbital_database_errors_total"), 0u);
  EXPECT_EQ(m.Dropped("replaced") + m.Dropped("not_an_engine") + m.Dropped("idle"), 0u);

  const std::map<std::string, std::uint64_t> in = {
      {"QEV_ENGINE_STATUS", 4}, {"QEV_AUTH_SECURE", 4}, {"QEV_RELAY_CAPABLE", 2}, {"QEV_VECTOR", 3},
      {"QEV_DELIVER", 1},       {"QEV_CHATMODE", 2},    {"QEV_CHAT", 1},          {"other", 2},
      {"QEV_PM", 0},            {"QEV_REGISTER_AUTH", 1}};
  for (const auto& [kind, n] : in) EXPECT_EQ(m.In(kind), n) << kind;
  // Everyone who signed in got a challenge; the right answers "#", the wrong
  // one "?"; bob got the delivery under its kind; and every line the server
  // sent has a name of its own.
  const std::map<std::string, std::uint64_t> out = {{"!", 4}, {"#", 3}, {"?", 1}, {"6", 1}, {"G", 3}, {"other", 0},
                                                     {"QEV_REGISTER_SECRET", 1}};
  for (const auto& [kind, n] : out) EXPECT_EQ(m.Out(kind), n) << kind;

  // dave goes: bob, who lists him, is told so by a line of kind "8" that is
  // the server's own, not a relayed delivery.
  bob->tcp->Send("QEV_ADD_CONTACT;dave;");
  bob->tcp->Expect("/");
  dave.reset();
  EXPECT_EQ(bob->tcp->Expect("8")[1], "dave");
  Scrape after = ScrapeMetrics();
  EXPECT_EQ(after("qev_orbital_users_online"), 2u);
  EXPECT_EQ(after("qev_orbital_sessions"), 3u);
  EXPECT_EQ(after("qev_orbital_arenas_in_use"), 1u);
  EXPECT_EQ(after.Out("8"), 1u);
  EXPECT_EQ(after("qev_orbital_deliveries_relayed_total"), 1u);
  EXPECT_EQ(after.Dropped("idle"), 0u);  // he hung up himself
}

TEST_F(MetricsTest, ConnectionsTheServerEndsAndDatabaseFailuresAreCountedByCause) {
  Start();
  EngineClient chatter(server->Tcp());  // talks before signing in
  chatter.Send("HELLO;");
  EXPECT_TRUE(chatter.Closed());
  EngineClient flooder(server->Tcp());  // a line past the limit
  flooder.SendRaw(std::string(70 * 1024, 'x'));
  EXPECT_TRUE(flooder.Closed());
  auto first = SignIn("alice", "pw-alice");
  auto second = SignIn("alice", "pw-alice");  // the newest login wins
  EXPECT_TRUE(first->tcp->Closed());

  // The table the engine's reports go to disappears under the server.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(settings.DatabasePath().c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DROP TABLE engine_reports", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  second->tcp->Send("QEV_STATS;1;2;3/4;0;0;0;0;0;0;0;0;0;0;0;0;0;");
  second->tcp->Sync();

  Scrape m = ScrapeMetrics();
  const std::map<std::string, std::uint64_t> dropped = {{"not_an_engine", 1}, {"oversized_line", 1}, {"replaced", 1},
                                                        {"idle", 0},          {"login_timeout", 0},  {"kicked", 0},
                                                        {"slow_reader", 0}};
  for (const auto& [reason, n] : dropped) EXPECT_EQ(m.Dropped(reason), n) << reason;
  EXPECT_EQ(m("qev_orbital_database_errors_total"), 1u);
  EXPECT_EQ(m.In("other"), 1u);  // "HELLO"; the cut-off line never became one
  EXPECT_EQ(m("qev_orbital_users_online"), 1u);
  EXPECT_EQ(m("qev_orbital_sessions"), 1u);
}

TEST(MetricsAccess, LoopbackAlwaysOthersOnlyWhenNamed) {
  struct Case {
    std::vector<std::string> from;
    const char* address;
    bool allowed;
  } cases[] = {
      {{}, "127.0.0.1", true},
      {{}, "127.3.2.1", true},
      {{}, "::1", true},
      {{}, "::ffff:127.0.0.1", true},
      {{}, "192.0.2.7", false},
      {{}, "2001:db8::1", false},
      {{"192.0.2.7"}, "192.0.2.7", true},
      {{"192.0.2.7"}, "192.0.2.8", false},
      {{"10.0.0.0/8"}, "10.200.3.4", true},
      {{"10.0.0.0/8"}, "::ffff:10.1.1.1", true},
      {{"10.0.0.0/8"}, "11.0.0.1", false},
      {{"10.9.9.9/8"}, "10.1.1.1", true},  // host bits are ignored
      {{"192.0.2.0/24", "fd00::/8"}, "fd12::5", true},
      {{"192.0.2.0/24", "fd00::/8"}, "fe80::5", false},
      {{"fd00::/8"}, "10.0.0.1", false},
      {{"any"}, "203.0.113.9", true},
      {{"any"}, "2001:db8::1", true},
  };
  for (const auto& c : cases) {
    auto access = MetricsAccess::Parse(c.from);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->Allows(asio::ip::make_address(c.address)), c.allowed)
        << c.address << " with " << c.from.size() << " entries";
  }
}

TEST(MetricsAccess, TheCommandLineRefusesWhatIsNoAddressOrNetwork) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
  } cases[] = {
      {{"--metrics-from", "10.0.0.0/8", "--metrics-from", "fd00::/8"}, true},
      {{"--metrics-from", "any"}, true},
      {{"--metrics-from", "10.0.0.0/33"}, false},
      {{"--metrics-from", "10.0.0.0/"}, false},
      {{"--metrics-from", "lan"}, false},
      {{"--metrics-from", ""}, false},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"qevOrbital"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine cl = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(cl.error.empty(), c.ok) << c.args.back() << ": " << cl.error;
    if (c.ok) {
      EXPECT_EQ(cl.settings.metricsFrom.size(), c.args.size() / 2);
    }
  }
}

// A scraper from an address other than loopback: inside a namespace of the
// test's own, whose `lo` also holds 10.77.0.1, with the web service on every
// address there.
TEST(MetricsFromElsewhere, RefusedUnlessTheOptionNamesIt) {
  const std::string why = qev::test::NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  qev::test::Netns ns("qmet");
  ASSERT_TRUE(ns.Ok());
  ASSERT_EQ(ns.Run("ip addr add 10.77.0.1/32 dev lo"), 0);

  struct Case {
    std::vector<std::string> metricsFrom;
    const char* from;
    int status;
  } cases[] = {
      {{}, "127.0.0.1", 200},
      {{}, "10.77.0.1", 403},
      {{"10.78.0.0/16"}, "10.77.0.1", 403},
      {{"10.77.0.0/16"}, "10.77.0.1", 200},
      {{"any"}, "10.77.0.1", 200},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Settings settings = TestSettings(dir.path());
    settings.httpAddress = "0.0.0.0";
    settings.metricsFrom = c.metricsFrom;
    qev::test::InNamespace inside(ns.Name());
    ASSERT_TRUE(inside.Ok());
    RunningServer server(settings, ArenaTree::Parse(kTestArenas));
    HttpAnswer a = HttpRequest(c.from, server.Http(), "/metrics", c.from);
    EXPECT_EQ(a.status, c.status) << c.from << " with " << c.metricsFrom.size() << " entries";
    EXPECT_EQ(a.body.find("qev_orbital_users_online") != std::string::npos, c.status == 200);
  }
}

}  // namespace
}  // namespace qev::orbital
