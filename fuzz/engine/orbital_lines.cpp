// The orbital server's stream as the engine takes it in: bytes cut into
// reads, framed into lines at the terminator, decoded with a code page,
// split into fields and dispatched to the real handlers of a real engine
// object (recording fakes around it, a fresh one per input).
//
// Input: byte 0 picks the session settings (code page, chat room opened at
// login, UI attached, logged in already to a server record), byte 1 the
// size of the reads, the rest is what the server sends.
//
// Properties: every terminator completes exactly one line, counted with the
// size of its read (and in the chat counter when the line begins with "A");
// what follows the last terminator waits, byte for byte; the connection
// stays open; every UI line begins "QEV_CLIENT_", every orbital line the
// handlers answer with begins "QEV_" and frames as one line; the backlog
// holds at most its limit; the registration secret is 32 bytes or none, and
// every signed registration the engine sends is well formed and, when the
// secret stayed the same through the read, verifies under it.

#include "common/registration_mac.h"
#include "engine/core/engine.h"
#include "engine/orbital/orbital_connection.h"
#include "fuzz/engine/fuzz_check.h"
#include "tests/support/engine_harness.h"
#include "tests/support/recording_session_host.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace qev::fuzz {
namespace {

constexpr int kCodePages[] = {0, 1252, 932, 936, 1251, 1250, 949, 99999};

// `secret` is the engine's registration secret when the read began.
void CheckAnswers(testing::EngineHarness& h, const std::string& secret) {
  const std::string& now = h.engine.registrationSecret;
  Require(now.empty() || now.size() == kRegistrationSecretBytes, "a registration secret is 32 bytes");
  for (const auto& d : h.peers.sent) {
    if (d.bytes.rfind("QEV_ORBITAL_REGISTER;", 0) != 0 || !CarriesRegistrationSignature(d.bytes)) continue;
    auto signature = ParseRegistrationSignature(d.bytes);
    Require(signature.has_value(), "a signed registration is well formed");
    if (signature && secret == now) Require(VerifyRegistrationSignature(now, *signature), "it verifies");
  }
  for (const auto& line : h.ui.lines) Require(StartsWith(line, L"QEV_CLIENT_"), "UI lines begin QEV_CLIENT_");
  for (const auto& line : h.orbital.lines) {
    Require(StartsWith(line, L"QEV_"), "orbital lines begin QEV_");
    const std::string framed = FrameOrbitalLine(line);
    Require(std::count(framed.begin(), framed.end(), OrbitalConnection::kTerminator) == 1,
            "an orbital line frames as one line");
  }
  Require(h.engine.pendingLines.size() <= CQevEngine::kMaxPendingLines, "the backlog keeps its limit");
  h.ClearRecords();
}

}  // namespace
}  // namespace qev::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qev;
  using namespace qev::fuzz;
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t readSize = std::size_t{data[1]} + 1;
  std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::error_code ignored;
  std::filesystem::remove(ScratchFolder() + "qevEnginePersist.txt", ignored);
  testing::RecordingSessionHost host;  // outlives the engine, which holds it
  OrbitalServer server(L"o", L"Orbital One", L"192.0.2.1", 0);  // likewise
  testing::EngineHarness h;
  CQevEngine& e = h.engine;
  e.sessionHost = &host;
  e.sessionSettings.dataFolder = ScratchFolder();
  e.sessionSettings.codePage = kCodePages[mode & 7];
  e.sessionSettings.autoOpenChat = (mode & 8) != 0;
  host.attached = (mode & 16) != 0;
  if (mode & 32) {
    h.LogIn();
    e.orbEndpoint = &server;
  }
  auto conn = std::make_shared<OrbitalConnection>(h.io, e);

  std::size_t waiting = 0;            // bytes of the unfinished line
  std::optional<char> lineFirst;      // its first byte
  while (!stream.empty()) {
    const std::string_view read = stream.substr(0, readSize);
    stream.remove_prefix(read.size());

    std::uint32_t lines = 0, chatLines = 0;
    for (char c : read) {
      if (c == OrbitalConnection::kTerminator) {
        ++lines;
        if (lineFirst == 'A') ++chatLines;
        lineFirst.reset();
        waiting = 0;
      } else {
        if (!lineFirst) lineFirst = c;
        ++waiting;
      }
    }
    const auto before = e.traffic;
    const std::string secret = e.registrationSecret;
    Require(conn->OnBytes(read), "the connection stays open");
    const auto n = static_cast<std::uint32_t>(read.size());
    Require(e.traffic.bytesFromOrbital - before.bytesFromOrbital == lines * n,
            "each terminator completes one line, counted with its read");
    Require(e.traffic.chatBytesFromOrbital - before.chatBytesFromOrbital == chatLines * n,
            "chat lines are counted again");
    Require(conn->PendingLineBytes() == waiting, "the unfinished line waits whole");
    CheckAnswers(h, secret);
  }
  conn->Close();
  return 0;
}
