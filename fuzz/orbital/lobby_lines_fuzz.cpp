// qevOrbital's lobby, driven by three engines at once over real loopback
// connections: at the start of every input "alice" (slot 0) and "bob"
// (slot 1) are logged in and slot 2 is a connection that has not logged in.
// The input is a series of records, each a selector byte followed by bytes
// up to and including the next 0x01, or up to a 0x02 (left out, so that the
// line stays unfinished for a later record to go on), or to the end:
//
//   selector % 8 = 0, 1, 2  the bytes reach that slot's session through
//                           Session::Receive
//                  3, 4, 5  the bytes are written to slot (s-3)'s socket, so
//                           the session's own read loop takes them
//                  6        an action of the harness, by its first byte
//                           (s and a are digits):
//                             L s a  slot s reconnects and logs in as
//                                    account a (alice, bob, carol, root
//                                    the administrator, mod the moderator)
//                             N s    slot s reconnects without logging in
//                             C s    slot s's engine hangs up
//                             T n    time passes: n (a byte) * 4 seconds, then the
//                                    once-a-second housekeeping runs
//                             W s    slot s sends an overlong line
//                  7        a UDP registration datagram from 127.0.0.1
//                           (port 5000 + selector / 8 % 4), so deliveries
//                           and arena arrivals carry a registered endpoint;
//                           the lobby verifies signed ones
//
// The database (a temporary file) keeps its accounts; everything else in it
// is emptied before each input, so each input starts from the same state.
//
// Properties:
// - the byte stream each engine receives is a series of lines, each ended by
//   0x01, none left unfinished once the server is idle; every line is valid
//   UTF-8 without NUL and starts with a code the server sends;
// - a connection that has not logged in receives only challenges ("!") and
//   refusals ("?");
// - after every record the lobby's own records agree (Lobby::Inconsistency:
//   an arena's user count is the users inside it, a room lists exactly the
//   users in it, user arenas are counted under their parent, nobody offline
//   is on any list);
// - once the lobby has closed every connection, no session is left alive.

#include <sqlite3.h>
#include <stdlib.h>
#include <utf8.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/login_hash.h"
#include "common/orbital_lines.h"
#include "services/orbital/arena_tree.h"
#include "services/orbital/lobby.h"
#include "services/orbital/registrar.h"
#include "services/orbital/session.h"
#include "services/orbital/settings.h"
#include "services/orbital/store.h"

namespace {

namespace asio = boost::asio;
namespace L = qev::orbital_lines;
using qev::NameOf;
using asio::ip::tcp;
using asio::ip::udp;
using qev::orbital::ArenaTree;
using qev::orbital::EndpointBook;
using qev::orbital::Lobby;
using qev::orbital::Role;
using qev::orbital::Session;
using qev::orbital::Settings;
using qev::orbital::Store;

void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", what.c_str());
  __builtin_trap();
}

struct AccountSpec {
  const char* name;
  const char* password;
  Role role;
};
const AccountSpec kAccounts[] = {{"alice", "pw-alice", Role::User},
                                 {"bob", "pw-bob", Role::User},
                                 {"carol", "pw-carol", Role::User},
                                 {"root", "pw-root", Role::Admin},
                                 {"mod", "pw-mod", Role::Moderator}};

const char* const kArenaFile =
    "Arena;0;0;0;;\n"
    "Arena/XBox;0;0;0;;\n"
    "Arena/XBox/Halo 2;1;0;2;;\n"
    "Arena/XBox/Locked;1;0;0;sesame;\n"
    "Arena/XBox/Pair;0;2;0;;\n"
    "Arena/PC;1;3;1;;\n";

const std::set<std::string_view, std::less<>> kServerCodes = {
    NameOf(L::kRelayPeer), NameOf(L::kAdminPrivileges), NameOf(L::kAppSpecific), NameOf(L::kAuthFailed), NameOf(L::kUserData),
    NameOf(L::kAvatar), NameOf(L::kArenaEntered), NameOf(L::kChallenge), NameOf(L::kChatLine),
    NameOf(L::kContactAdded), NameOf(L::kContactRemoved), NameOf(L::kContactList), NameOf(L::kKeepaliveRequest),
    NameOf(L::kModeratorPrivileges), NameOf(L::kSynced), NameOf(L::kSpecificCountAnswer), NameOf(L::kSubArena),
    NameOf(L::kRemoveSubArena), NameOf(L::kSubArenaUpdate), NameOf(L::kJoinsChat), NameOf(L::kJoinsArena),
    NameOf(L::kLeavesChat), NameOf(L::kLeavesArena), NameOf(L::kProfile), NameOf(L::kArenaPasswordRefused),
    NameOf(L::kArenaRefused), NameOf(L::kArenaFull), NameOf(L::kOrbPm), NameOf(L::kOrbInvite),
    NameOf(L::kFriendReqSent), NameOf(L::kFriendReqAccepted), NameOf(L::kFriendReqCancelled),
    NameOf(L::kFriendReqIgnored), NameOf(L::kFriendRemoved), NameOf(L::kPendingFriendReqList),
    NameOf(L::kIgnoredFriendReqList), NameOf(L::kUserBlocked), NameOf(L::kUserUnblocked), NameOf(L::kBlockedUserList),
    NameOf(L::kDeliverAddress), NameOf(L::kDeliverAddressAnswer), NameOf(L::kDeliverGone),
    NameOf(L::kRegisterSecret), NameOf(L::kPeerKeyOf)};

// What lives for the whole run: the data folder, the store and its accounts,
// the arena tree, and the listening socket the engines connect to.
struct World {
  World() : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qev-fuzz-lobby.XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    dir = templ;
    settings.serverName = "Fuzz Orbital";
    settings.dataFolder = dir;
    settings.webRoot = dir + "/web";
    settings.clientKey = qev::Sha1("Selvo Qev Orbital");
    std::filesystem::create_directories(settings.webRoot + "/media/avatars");
    std::ofstream(settings.webRoot + "/media/avatars/alice.jpg") << "jpeg";
    arenas = ArenaTree::Parse(kArenaFile);
    store = std::make_unique<Store>(settings.DatabasePath());
    for (const auto& a : kAccounts) {
      store->AddAccount(a.name, qev::PasswordVerifier(a.password, settings.clientKey));
      store->SetRole(a.name, a.role);
    }
    if (sqlite3_open(settings.DatabasePath().c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(db, 5000);
    // Emptying the tables needs no flush to the disk.
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  }

  // Everything but the accounts goes, so that no input sees what an
  // earlier one left.
  void EmptyTables() {
    if (emptying.empty()) {
      // Every table the store made, whatever it holds.
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'accounts'", -1, &st,
                         nullptr);
      emptying = "BEGIN;";
      while (sqlite3_step(st) == SQLITE_ROW) {
        emptying += std::string("DELETE FROM \"") + reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + "\";";
      }
      sqlite3_finalize(st);
      emptying += "COMMIT;";
    }
    if (sqlite3_exec(db, emptying.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "cannot empty the database: %s\n", sqlite3_errmsg(db));
      std::abort();
    }
  }

  std::string dir;
  Settings settings;
  ArenaTree arenas;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::unique_ptr<Store> store;
  sqlite3* db = nullptr;
  std::string emptying;  // the statements that empty the tables
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    static std::string dir = w->dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return w;
  }();
  return *world;
}

// One engine: its end of the connection and what it has received.
struct Engine {
  explicit Engine(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::weak_ptr<Session> session;
  std::string pending;         // received bytes after the last 0x01
  bool authenticated = false;  // the harness logged it in on this connection
};

class Run {
 public:
  explicit Run(World& w) : w_(w), lobby_(w.settings, *w.store, w.arenas, book_) {
    start_ = Session::Clock::now();
  }

  void Connect(int slot) {
    HangUp(slot);
    auto e = std::make_unique<Engine>(w_.io);
    // libFuzzer's timer signals may interrupt the blocking calls. An
    // interrupted connect goes on in the system: asking again on the same
    // socket finishes it (a fresh socket would leave the first connection in
    // the acceptor's queue, and the next engine would be paired with it).
    boost::system::error_code ec;
    e->socket.open(tcp::v4(), ec);
    if (ec) throw boost::system::system_error(ec, "open");
    do {
      e->socket.connect(w_.acceptor.local_endpoint(), ec);
    } while (ec == asio::error::interrupted || ec == asio::error::already_started);
    if (ec == asio::error::already_connected) ec = {};
    if (ec) throw boost::system::system_error(ec, "connect");
    // Hanging up resets the connection, so that no side waits in TIME_WAIT:
    // a run makes thousands of connections.
    e->socket.set_option(asio::socket_base::linger(true, 0));
    e->socket.non_blocking(true);
    tcp::socket server(w_.io);
    do {
      w_.acceptor.accept(server, ec);
    } while (ec == asio::error::interrupted);
    if (ec) throw boost::system::system_error(ec, "accept");
    auto session = std::make_shared<Session>(std::move(server), lobby_, nextId_++);
    e->session = session;
    engines_[slot] = std::move(e);
    lobby_.Accept(session);
    Settle();
  }

  void LogIn(int slot, const AccountSpec& account) {
    Connect(slot);
    auto s = engines_[slot]->session.lock();
    if (!s || s->client.challenge.empty()) return;  // the guard delays the challenge
    std::string answer =
        qev::LoginAnswer(qev::PasswordVerifier(account.password, w_.settings.clientKey), s->client.challenge);
    engines_[slot]->authenticated = true;
    s->Receive(std::string("QEV_ENGINE_STATUS;7.4.34;fuzz;\x01QEV_AUTH_SECURE;") + account.name + ";" + answer +
               ";\x01");
    Check(s->client.loggedIn, std::string("the right answer logs ") + account.name + " in");
    Settle();
  }

  void HangUp(int slot) {
    if (!engines_[slot]) return;
    gone_.push_back(engines_[slot]->session);
    boost::system::error_code ec;
    engines_[slot]->socket.close(ec);
    Settle();
    engines_[slot].reset();
  }

  void Receive(int slot, std::string_view bytes) {
    if (!engines_[slot]) return;
    if (auto s = engines_[slot]->session.lock()) s->Receive(bytes);
    Settle();
  }

  void Write(int slot, std::string_view bytes) {
    if (!engines_[slot]) return;
    for (int stuck = 0; !bytes.empty() && stuck < 100;) {
      boost::system::error_code ec;
      std::size_t n = engines_[slot]->socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
      if (ec && ec != asio::error::would_block) break;  // the server hung up
      bytes.remove_prefix(n);
      stuck = n == 0 ? stuck + 1 : 0;
      Settle();  // the server reads, making room
    }
    Settle();
  }

  void Tick(int steps) {
    elapsed_ += std::chrono::seconds(4 * steps);
    lobby_.Tick(start_ + elapsed_);
    Settle();
  }

  void Register(std::string_view datagram, unsigned short port) {
    qev::orbital::AnswerDatagram(book_, datagram, udp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                 start_ + elapsed_, &lobby_);
    Settle();
  }

  // Every connection is left complete and idle; then the lobby closes them
  // all and must let go of every session.
  void Finish() {
    for (auto& e : engines_) {
      auto s = e ? e->session.lock() : nullptr;
      if (s && s->IsOpen()) Check(e->pending.empty(), "the last line an engine received is finished");
    }
    std::vector<std::weak_ptr<Session>> all;
    for (auto& e : engines_) {
      if (e) all.push_back(e->session);
    }
    all.insert(all.end(), gone_.begin(), gone_.end());
    lobby_.CloseAll();
    Settle();
    for (auto& e : engines_) e.reset();
    Settle();
    Check(lobby_.SessionCount() == 0, "no session is kept after all closed");
    for (auto& s : all) Check(s.expired(), "a closed session is freed");
  }

 private:
  // Runs the server's handlers and reads what each engine received until
  // nothing moves; then checks the lobby.
  void Settle() {
    for (;;) {
      w_.io.restart();
      bool moved = w_.io.poll() > 0;
      for (auto& e : engines_) {
        if (e) moved |= Read(*e);
      }
      if (!moved) break;
    }
    std::string fault = lobby_.Inconsistency();
    Check(fault.empty(), "lobby records agree: " + fault);
  }

  bool Read(Engine& e) {
    bool got = false;
    char buffer[16384];
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = e.socket.read_some(asio::buffer(buffer), ec);
      if (ec || n == 0) break;
      got = true;
      e.pending.append(buffer, n);
    }
    std::size_t start = 0;
    for (std::size_t end; (end = e.pending.find(L::kTerminator, start)) != std::string::npos; start = end + 1) {
      CheckLine(e, std::string_view(e.pending).substr(start, end - start));
    }
    e.pending.erase(0, start);
    return got;
  }

  void CheckLine(const Engine& e, std::string_view line) {
    std::string shown(line.substr(0, 200));
    Check(line.find('\0') == std::string_view::npos, "no NUL in a line: " + shown);
    Check(utf8::is_valid(line.begin(), line.end()), "lines are UTF-8: " + shown);
    auto semicolon = line.find(';');
    Check(semicolon != std::string_view::npos, "a line is a code and fields: " + shown);
    std::string code(line.substr(0, semicolon));
    Check(kServerCodes.count(code) > 0, "a line starts with a code the server sends: " + shown);
    if (!e.authenticated) {
      Check(code == NameOf(L::kChallenge) || code == NameOf(L::kAuthFailed), "before login only \"!\" and \"?\": " + shown);
    }
  }

  World& w_;
  EndpointBook book_;
  Lobby lobby_;
  std::array<std::unique_ptr<Engine>, 3> engines_;
  std::vector<std::weak_ptr<Session>> gone_;
  std::uint64_t nextId_ = 1;
  Session::Clock::time_point start_;
  Session::Clock::duration elapsed_{};
};

}  // namespace

constexpr char kUnfinished = '\x02';
constexpr const char kRecordEnds[] = {L::kTerminator, kUnfinished, '\0'};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = TheWorld();
  w.EmptyTables();
  Run run(w);
  run.LogIn(0, kAccounts[0]);
  run.LogIn(1, kAccounts[1]);
  run.Connect(2);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    unsigned char selector = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    std::size_t end = input.find_first_of(kRecordEnds);
    std::string_view record = input.substr(0, end == std::string_view::npos ? end : end + 1);
    input.remove_prefix(record.size());
    if (!record.empty() && record.back() == kUnfinished) record.remove_suffix(1);
    auto arg = [&](std::size_t i) { return i < record.size() ? static_cast<unsigned char>(record[i]) : 0; };
    auto digit = [&](std::size_t i, int n) { return static_cast<unsigned char>(arg(i) - '0') % n; };

    switch (selector % 8) {
      case 0:
      case 1:
      case 2:
        run.Receive(selector % 8, record);
        break;
      case 3:
      case 4:
      case 5:
        run.Write(selector % 8 - 3, record);
        break;
      case 6:
        switch (arg(0)) {
          case 'L': run.LogIn(digit(1, 3), kAccounts[digit(2, 5)]); break;
          case 'N': run.Connect(digit(1, 3)); break;
          case 'C': run.HangUp(digit(1, 3)); break;
          case 'T': run.Tick(arg(1)); break;
          case 'W': run.Receive(digit(1, 3), std::string(Session::kMaxLineBytes + 1, 'x')); break;
          default: break;
        }
        break;
      case 7: {
        std::string_view datagram = record;
        if (!datagram.empty() && datagram.back() == L::kTerminator) datagram.remove_suffix(1);
        run.Register(datagram, static_cast<unsigned short>(5000 + selector / 8 % 4));
        break;
      }
    }
  }
  run.Finish();
  return 0;
}
