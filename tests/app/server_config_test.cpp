/*
 * Feeds the engine's server-configuration and language-file parsers XML built inline and checks
 * the structs they return. ParseServerConfig takes the body, a callback giving the local web UI's
 * packed version, a callback answering an upgrade question, and a bool that ends up holding that
 * answer. The version packers and ConsoleFamilyFromNames are checked directly, since the upgrade
 * and catalogue results rest on them. The last two tests build documents just under and just over
 * the size caps.
 */
#include "engine/app/language.h"
#include "engine/app/server_config.h"

#include <gtest/gtest.h>

#include <limits>

namespace qev {
namespace {

// One row: the version element to embed, whether the upgrade callback must run, and whether its
// question must be marked required.
struct UpgradeCase {
  const char* versionElement;
  bool asked;
  bool required;
};

TEST(ServerConfig, UpgradeDecisionFollowsPackedVersions) {
  const UpgradeCase cases[] = {
      {R"(<version module="qev" current="7.4.34" min="7.0.0"/>)", false, false},
      {R"(<version module="qev" current="7.4.35" min="7.0.0"/>)", true, false},
      {R"(<version module="qev" current="7.4.34.1" min="7.0.0"/>)", true, false},
      // "7.5" has two parts and is not used: the minimum stays unknown.
      {R"(<version module="qev" current="7.4.34" min="7.5"/>)", true, true},
      {R"(<version module="qev" current="7.4.34"/>)", true, true},
      {R"(<version module="QEV" current="9.0.0" min="9.0.0"/>)", false, false},
      {R"(<version current="9.0.0" min="9.0.0"/>)", false, false},
  };
  for (const auto& c : cases) {
    std::string body = std::string("<config>") + c.versionElement +
                       R"(<console id="Xbox 360" manufacturer="Microsoft"><mac>0050F2</mac></console></config>)";
    bool asked = false;
    UpgradeQuestion question;
    bool goOn = true;
    ServerConfig config = ParseServerConfig(
        body, [] { return 0u; },
        [&](const UpgradeQuestion& q) {
          asked = true;
          question = q;
          return !q.required;
        },
        goOn);
    EXPECT_TRUE(config.configAccepted) << c.versionElement;
    EXPECT_EQ(asked, c.asked) << c.versionElement;
    // goOn carries the callback's answer, so it is compared only when the callback ran: false
    // exactly for the required rows.
    if (asked) {
      EXPECT_EQ(question.required, c.required) << c.versionElement;
      EXPECT_EQ(goOn, !c.required) << c.versionElement;
    }
  }
}

// The first part lands from bit 24 up and the third in bits 8 to 15; a part that is not a number
// counts as 0, a fourth part adds to the low bits, and two parts give nothing. A web UI version is
// major << 16 plus minor, so 2.15 is 0x0002000F and a lone "3" gives nothing.
TEST(ServerConfig, PackingRules) {
  EXPECT_EQ(PackVersion(L"7.4.34").value(), kOwnVersion);
  EXPECT_EQ(PackVersion(L"7.4.34.1").value(), kOwnVersion + 1);
  EXPECT_EQ(PackVersion(L"7.x.34").value(), (7u << 24) | (34u << 8));
  EXPECT_FALSE(PackVersion(L"7.5"));
  EXPECT_EQ(PackWebUIVersion(L"2.15").value(), (2u << 16) + 15);
  EXPECT_FALSE(PackWebUIVersion(L"3"));
}

// Server 2.15 packs to 0x0002000F, so a local 0x0002000E is older and marked outdated while an
// equal one is not. An unpackable "3" never marks it outdated, yet its server attribute still
// becomes webUIHost.
TEST(ServerConfig, WebUIVersionHostAndOrbitalServers) {
  bool goOn = true;
  auto parse = [&](const std::string& inner, std::uint32_t local) {
    return ParseServerConfig("<config>" + inner +
                                 R"(<console id="Wii" manufacturer="Nintendo"><mac>0009BF</mac></console></config>)",
                             [local] { return local; }, [](const UpgradeQuestion&) { return true; }, goOn);
  };
  EXPECT_TRUE(parse(R"(<version module="webui" current="2.15"/>)", 0x0002000E).webUIOutdated);
  EXPECT_FALSE(parse(R"(<version module="webui" current="2.15"/>)", 0x0002000F).webUIOutdated);
  ServerConfig noDot = parse(R"(<version module="webui" current="3" server="ui.example"/>)", 0);
  EXPECT_FALSE(noDot.webUIOutdated);
  EXPECT_EQ(noDot.webUIHost.value(), L"ui.example");

  // Of five orb elements four are kept: the one without a name is dropped, element and attribute
  // names match in any case, a missing load is 0 and "12%" reads as 12.
  ServerConfig orbs = parse(R"(<orb ip="127.0.0.1" id="1" name="Home" load="12%"/>)"
                            R"(<orb ip="127.0.0.2" id="2"/>)"
                            R"(<ORB IP="127.0.0.3" ID="3" NAME="Third"/>)"
                            // Loads beyond what an int holds are the largest, never negative
                            // or wrapped round to a small one.
                            R"(<orb ip="127.0.0.4" id="4" name="Full" load="4294967295"/>)"
                            R"(<orb ip="127.0.0.5" id="5" name="Fuller" load="99999999999"/>)",
                            0);
  ASSERT_EQ(orbs.orbitalServers.size(), 4u);
  EXPECT_EQ(orbs.orbitalServers[0].load, 12);
  EXPECT_EQ(orbs.orbitalServers[1].name, L"Third");
  EXPECT_EQ(orbs.orbitalServers[1].load, 0);
  EXPECT_EQ(orbs.orbitalServers[2].load, std::numeric_limits<int>::max());
  EXPECT_EQ(orbs.orbitalServers[3].load, std::numeric_limits<int>::max());
}

// A body without a config root is refused. A console without mac children leaves
// hasConsolePrefixes false, even beside a customconsole address, while the document itself is
// still accepted.
TEST(ServerConfig, CatalogueAndItsFatalConditions) {
  bool goOn = true;
  auto ask = [](const UpgradeQuestion&) { return true; };
  auto none = [] { return 0u; };
  EXPECT_FALSE(ParseServerConfig("<html>Service unavailable</html>", none, ask, goOn).configAccepted);
  ServerConfig empty = ParseServerConfig(
      R"(<config><console id="Wii" manufacturer="Nintendo"/><customconsole id="Wii" manufacturer="Nintendo"><mac>0009BF000001</mac></customconsole></config>)",
      none, ask, goOn);
  EXPECT_TRUE(empty.configAccepted);
  EXPECT_FALSE(empty.hasConsolePrefixes);

  ServerConfig c = ParseServerConfig(
      R"(<config><console id="Playstation 3" manufacturer="Sony"><mac>001FA7</mac><mac>0019C5</mac></console>)"
      R"(<console manufacturer="Sony"><mac>AABBCC</mac></console>)"
      R"(<customconsole id="Wii U" manufacturer="Nintendo"><mac>001FA7A1B2C3</mac></customconsole></config>)",
      none, ask, goOn);
  // Two built-in entries come first, broadcast with family 255 and multicast with prefix 0x01005E,
  // then the parsed ones in document order. The Sony console with no id is dropped; a
  // customconsole's twelve-digit MAC becomes a full 48-bit address rather than a prefix.
  ASSERT_EQ(c.consoles.size(), 4u);  // broadcast, multicast, PS3, custom Wii U
  EXPECT_EQ(c.consoles[0].consoleFamily, 255);
  EXPECT_EQ(c.consoles[1].prefixes[0], 0x01005Eu);
  EXPECT_EQ(c.consoles[2].consoleFamily, 7);
  EXPECT_EQ(c.consoles[2].prefixes, (std::vector<std::uint32_t>{0x001FA7, 0x0019C5}));
  EXPECT_EQ(c.consoles[3].addresses[0], 0x001FA7A1B2C3u);
  EXPECT_EQ(c.consoles[3].consoleFamily, 12);
}

// Both names must match exactly, case included: lower-case "microsoft" and an unlisted model both
// give 0. The Broadcast and Multicast manufacturers give 255 and 254 whatever the model, even an
// empty one.
TEST(ServerConfig, FamilyIsAnExactMatchOfBothNames) {
  struct {
    const wchar_t* manufacturer;
    const wchar_t* model;
    int family;
  } rows[] = {{L"Microsoft", L"Xbox", 1},        {L"Microsoft", L"Xbox 360", 2},
              {L"microsoft", L"Xbox", 0},        {L"Sony", L"PS Vita", 5},
              {L"Nintendo", L"Wii U", 12},       {L"Nintendo", L"Switch", 10},
              {L"Broadcast", L"anything", 255},  {L"Multicast", L"", 254},
              {L"Sony", L"Playstation 5", 0}};
  for (const auto& r : rows) EXPECT_EQ(ConsoleFamilyFromNames(r.manufacturer, r.model), r.family);
}

// The tables treat repeats differently: in languageStrings a later string replaces an earlier one,
// in uiStrings the first string stays but a guistring replaces it, and in languageList the first
// name stays. uiStrings also turns CR LF into <br/>, and UTF-8 text is decoded.
TEST(Language, TablesKeepTheirOwnDuplicateRules) {
  auto t = ParseLanguageXML(
      "<?xml version=\"1.0\"?><qevstrings>"
      "<string id=\"ID_A\">first\r\nline</string><string id=\"ID_A\">second</string>"
      "<string id=\"ID_B\">b</string><guistring id=\"ID_B\">gui b</guistring>"
      "<language id=\"de\">Deutsch</language><language id=\"de\">German</language>"
      "<string id=\"ID_C\">caf\xC3\xA9</string></qevstrings>");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->languageStrings.at("ID_A"), L"second");
  EXPECT_EQ(t->uiStrings.at("ID_A"), L"first<br/>line");
  EXPECT_EQ(t->uiStrings.at("ID_B"), L"gui b");
  EXPECT_EQ(t->languageList.at(L"de"), L"Deutsch");
  EXPECT_EQ(t->languageStrings.at("ID_C"), L"caf\u00E9");

  // Bytes that are not UTF-8 are taken one character each.
  auto latin = ParseLanguageXML("<qevstrings><string id=\"X\">caf\xE9</string></qevstrings>");
  EXPECT_EQ(latin->languageStrings.at("X"), L"caf\u00E9");
  EXPECT_FALSE(ParseLanguageXML("<strings/>"));
}

// Large documents come from the configuration host over plain HTTP. Up to
// the cap every element is read in one pass per kind (reading them by index
// took minutes for a megabyte); beyond it the document is refused.
TEST(ServerConfig, LargeDocumentsAreReadWholeUpToTheCapAndRefusedBeyond) {
  // Orb i gets ip 10.0.(i / 250).(i % 250), so the last of 9000, i = 8999, is 10.0.35.249.
  auto document = [](std::size_t orbs) {
    std::string xml = "<config><console id=\"Wii\" manufacturer=\"Nintendo\"><mac>0009BF</mac></console>";
    for (std::size_t i = 0; i < orbs; ++i)
      xml += "<orb ip=\"10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\" id=\"" +
             std::to_string(i) + "\" name=\"o\"/>";
    return xml + "</config>";
  };
  auto parse = [](const std::string& body) {
    bool go = true;
    return ParseServerConfig(body, [] { return 0u; }, [](const UpgradeQuestion&) { return true; }, go);
  };
  // 9000 orbs stay under kMaxServerConfigBytes and must all be read; 20000 exceed it and the whole
  // document is refused rather than cut short.
  const std::string large = document(9000);
  ASSERT_LE(large.size(), kMaxServerConfigBytes);
  ServerConfig c = parse(large);
  EXPECT_TRUE(c.configAccepted);
  ASSERT_EQ(c.orbitalServers.size(), 9000u);
  EXPECT_EQ(c.orbitalServers.back().ip, L"10.0.35.249");

  const std::string tooLarge = document(20000);
  ASSERT_GT(tooLarge.size(), kMaxServerConfigBytes);
  EXPECT_FALSE(parse(tooLarge).configAccepted);
}

TEST(Language, LargeFilesAreReadWholeUpToTheCapAndRefusedBeyond) {
  auto document = [](std::size_t strings) {
    std::string xml = "<qevstrings>";
    for (std::size_t i = 0; i < strings; ++i)
      xml += "<string id=\"ID_" + std::to_string(i) + "\">text " + std::to_string(i) + "</string>";
    return xml + "</qevstrings>";
  };
  const std::string large = document(12000);
  ASSERT_LE(large.size(), kMaxLanguageFileBytes);
  auto t = ParseLanguageXML(large);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->languageStrings.size(), 12000u);
  EXPECT_EQ(t->languageStrings.at("ID_11999"), L"text 11999");

  const std::string tooLarge = document(30000);
  ASSERT_GT(tooLarge.size(), kMaxLanguageFileBytes);
  EXPECT_FALSE(ParseLanguageXML(tooLarge));
}

}  // namespace
}  // namespace qev
