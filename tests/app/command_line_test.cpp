#include "engine/app/command_line.h"

#include <gtest/gtest.h>

namespace qev {
namespace {

TEST(CommandLine, OptionsMatchWholeTrimmedAndInTheirLetterCase) {
  struct Case {
    std::vector<std::string> args;
    bool config, help, log, dev, cross, headless;
  } cases[] = {
      {{}, false, false, false, false, false, false},
      {{" --config "}, true, false, false, false, false, false},
      {{"--CONFIG"}, false, false, false, false, false, false},
      {{"--configx"}, false, false, false, false, false, false},
      {{"--help", "--log"}, false, true, true, false, false, false},
      {{"--dev"}, false, false, false, true, false, false},
      {{"--dev-cross-origin"}, false, false, false, true, true, false},
      {{"--headless", "stray"}, false, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    CommandLineOptions o = ParseCommandLine(c.args);
    std::string where = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(o.openConfigUI, c.config) << where;
    EXPECT_EQ(o.helpRequested, c.help) << where;
    EXPECT_EQ(o.log, c.log) << where;
    EXPECT_EQ(o.devMode, c.dev) << where;
    EXPECT_EQ(o.devCrossOrigin, c.cross) << where;
    EXPECT_EQ(o.headless, c.headless) << where;
  }
}

TEST(CommandLine, ValuesAreTakenAsGivenAndAMissingValueIgnoresTheOption) {
  CommandLineOptions o = ParseCommandLine({"--configfile", " /a b ", "--orb", "orb7", "--mesh", "12"});
  EXPECT_EQ(o.configFile.value(), " /a b ");
  EXPECT_EQ(o.orbOverride, "orb7");
  EXPECT_EQ(o.mesh, 12);

  EXPECT_FALSE(ParseCommandLine({"--configfile"}).configFile);
  EXPECT_EQ(ParseCommandLine({"--mesh"}).mesh, 8);
  EXPECT_EQ(ParseCommandLine({"--mesh", "many"}).mesh, 0);
  // A value is consumed even when it looks like an option.
  CommandLineOptions v = ParseCommandLine({"--orb", "--log"});
  EXPECT_EQ(v.orbOverride, "--log");
  EXPECT_FALSE(v.log);
}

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

}  // namespace
}  // namespace qev
