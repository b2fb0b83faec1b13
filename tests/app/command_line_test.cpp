/*
 * Tests the engine's command-line parsing: which options set which flags, how values are taken,
 * which lines end the process early with what output and exit code, and how config host addresses
 * split into host, port and scheme. Table-driven cases are run through ParseCommandLine,
 * EarlyExitFor, SplitHostPort and ParseHostAddress, and each result field is compared.
 */
#include "engine/app/command_line.h"

#include <gtest/gtest.h>

namespace qev {
namespace {

// Each case lists the expected flags; options must match whole after trimming, in exact letter
// case, and a blank argument is ignored while a stray word is an error.
TEST(CommandLine, OptionsMatchWholeTrimmedAndInTheirLetterCase) {
  struct Case {
    std::vector<std::string> args;
    bool config, help, log, dev, cross, headless, version;
    bool usable;
  } cases[] = {
      {{}, false, false, false, false, false, false, false, true},
      {{" --config "}, true, false, false, false, false, false, false, true},
      {{"--CONFIG"}, false, false, false, false, false, false, false, false},
      {{"--configx"}, false, false, false, false, false, false, false, false},
      {{"--help", "--log"}, false, true, true, false, false, false, false, true},
      {{"--dev"}, false, false, false, true, false, false, false, true},
      {{"--dev-cross-origin"}, false, false, false, true, true, false, false, true},
      {{"--headless", " "}, false, false, false, false, false, true, false, true},
      {{"--headless", "stray"}, false, false, false, false, false, true, false, false},
      {{"\t--version"}, false, false, false, false, false, false, true, true},
      {{"-version"}, false, false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    CommandLineOptions o = ParseCommandLine(c.args);
    // The last argument labels failures, since it is usually the one under test.
    std::string where = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(o.openConfigUI, c.config) << where;
    EXPECT_EQ(o.helpRequested, c.help) << where;
    EXPECT_EQ(o.log, c.log) << where;
    EXPECT_EQ(o.devMode, c.dev) << where;
    EXPECT_EQ(o.devCrossOrigin, c.cross) << where;
    EXPECT_EQ(o.headless, c.headless) << where;
    EXPECT_EQ(o.versionRequested, c.version) << where;
    // A line is usable exactly when the parser left no error text.
    EXPECT_EQ(o.error.empty(), c.usable) << where << ": " << o.error;
  }
}

// Values keep their spaces as given; a non-numeric mesh count leaves mesh at 0.
TEST(CommandLine, ValuesAreTakenAsGivenAndAMissingValueIsAFault) {
  CommandLineOptions o = ParseCommandLine(
      {"--configfile", " /a b ", "--orb", "orb7", "--mesh", "12", "--confighost", "127.0.0.1:8080"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.configFile.value(), " /a b ");
  EXPECT_EQ(o.orbOverride, "orb7");
  EXPECT_EQ(o.mesh, 12);
  EXPECT_EQ(o.configHost.value(), "127.0.0.1:8080");
  EXPECT_EQ(ParseCommandLine({"--mesh", "many"}).mesh, 0);
  // A value is consumed even when it looks like an option.
  CommandLineOptions v = ParseCommandLine({"--orb", "--log"});
  EXPECT_EQ(v.orbOverride, "--log");
  EXPECT_FALSE(v.log);

  // Each value-taking option placed last lacks its value and must name itself in the error.
  for (const char* option : {"--configfile", "--mesh", "--orb", "--confighost"}) {
    CommandLineOptions m = ParseCommandLine({"--headless", option});
    EXPECT_EQ(m.error, std::string("option '") + option + "' needs a value");
  }
  // A host the engine could not use would send it to the built-in host.
  for (const char* bad : {"", "h:", "h:0", "h:65536", ":80"})
    EXPECT_NE(ParseCommandLine({"--confighost", bad}).error, "") << bad;
}

// What the process does before the engine starts: the engine runs only when
// the whole line is understood.
TEST(CommandLine, FaultsHelpAndVersionEndTheProcessBeforeTheEngineStarts) {
  // Faults exit with code 2, writing the message and then the usage to standard error; help and
  // version exit 0 on standard output, and help wins when both are given.
  struct Case {
    std::vector<std::string> args;
    std::optional<int> code;  // none: the engine starts
    const char* out;          // expected start of standard output
    const char* err;          // expected start of standard error
  } cases[] = {
      {{"--headless", "--confighost", "127.0.0.1:8080"}, std::nullopt, "", ""},
      {{"--version"}, 0, "qevEngine 7.4.34\n", ""},
      {{"--help"}, 0, "Usage: qevEngine [options]\n", ""},
      {{"--version", "--help"}, 0, "Usage: qevEngine", ""},
      {{"--help", "--bogus"}, 2, "", "qevEngine: unknown option '--bogus'\n\nUsage: qevEngine"},
      {{"--version", "-v"}, 2, "", "qevEngine: unknown option '-v'\n\nUsage: qevEngine"},
      {{"--log", "--configfile"}, 2, "", "qevEngine: option '--configfile' needs a value\n\nUsage: qevEngine"},
      {{"--confighost", "host:http"}, 2, "", "qevEngine: --confighost needs HOST[:PORT] or https://HOST[:PORT], not 'host:http'\n"},
      {{"--confighost", "https://host/path"}, 2, "", "qevEngine: --confighost needs HOST[:PORT]"},
  };
  for (const auto& c : cases) {
    std::optional<EarlyExit> e = EarlyExitFor(ParseCommandLine(c.args));
    const std::string where = c.args.back();
    ASSERT_EQ(e.has_value(), c.code.has_value()) << where;
    if (!e) continue;
    EXPECT_EQ(e->code, *c.code) << where;
    // rfind with position 0 is a starts-with test, so only the start of each stream is compared.
    EXPECT_EQ(e->out.rfind(c.out, 0), 0u) << where << ": " << e->out;
    EXPECT_EQ(e->err.rfind(c.err, 0), 0u) << where << ": " << e->err;
    // Emptiness is checked both ways, so an expected-empty stream must really be empty.
    EXPECT_EQ(e->out.empty(), std::string(c.out).empty()) << where;
    EXPECT_EQ(e->err.empty(), std::string(c.err).empty()) << where;
  }
  // The usage lists the option that prints the version.
  EXPECT_NE(std::string(UsageText()).find("--version"), std::string::npos);
}

// Without a port, 80 is assumed; an empty host, or a port that is empty, zero, above 65535 or not
// numeric, is refused.
TEST(CommandLine, ConfigHostWithAndWithoutPort) {
  std::string host;
  unsigned short port = 0;
  EXPECT_TRUE(SplitHostPort("127.0.0.1:8080", host, port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 8080);
  EXPECT_TRUE(SplitHostPort("config.example", host, port));
  EXPECT_EQ(port, 80);
  for (const char* bad : {"", ":80", "h:", "h:0", "h:65536", "h:8x"})
    EXPECT_FALSE(SplitHostPort(bad, host, port)) << bad;
}

// The scheme decides TLS and the default port; the text written back (the
// web UI host) reads as the same address.
TEST(CommandLine, HostAddressesWithAndWithoutScheme) {
  struct Case {
    const char* text;
    const char* host;
    unsigned short port;
    bool secure;
    const char* written;
  } cases[] = {
      {"config.example", "config.example", 80, false, "config.example"},
      {"192.168.1.10:8080", "192.168.1.10", 8080, false, "192.168.1.10:8080"},
      {"http://192.168.1.10:8080/", "192.168.1.10", 8080, false, "192.168.1.10:8080"},
      {"HTTP://config.example:80", "config.example", 80, false, "config.example"},
      {"https://config.example", "config.example", 443, true, "https://config.example"},
      {"https://config.example/", "config.example", 443, true, "https://config.example"},
      {"https://127.0.0.1:8443", "127.0.0.1", 8443, true, "https://127.0.0.1:8443"},
      {"HTTPS://config.example:80", "config.example", 80, true, "https://config.example:80"},
  };
  for (const Case& c : cases) {
    auto a = ParseHostAddress(c.text);
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
    EXPECT_EQ(a->secure, c.secure) << c.text;
    EXPECT_EQ(HostAddressText(*a), c.written) << c.text;
  }
  // An empty host, port zero, other schemes, a path, or a malformed scheme separator are all
  // refused.
  for (const char* bad : {"https://", "https://:443", "https://h:0", "ftp://h", "https://h/x", "h/x", "https//h"})
    EXPECT_FALSE(ParseHostAddress(bad)) << bad;
}

}  // namespace
}  // namespace qev
