#include "engine/p2p/p2ppacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qev {
namespace {

using Fields = std::vector<std::string>;

struct ParseCase {
  std::string datagram;
  Fields elements;
};

TEST(PeerDatagram, ParseKeepsEveryElementIncludingTheEmptyLastOne) {
  const ParseCase cases[] = {
      // An arena ping with a version: kind, version and the empty last element.
      {"3;7.4.34;", {"3", "7.4.34", ""}},
      // A contact ping answer with empty arena and reserved fields has five.
      {"2;;;7.4.34;", {"2", "", "", "7.4.34", ""}},
      // An arena ping answer without the separator after its second number.
      {"4;2;1", {"4", "2", "1"}},
      {"1", {"1"}},
      {"P;;;", {"P", "", "", ""}},
      // A zero byte ends the text.
      {std::string("P;bob\0;x;", 9), {"P", "bob"}},
  };
  for (const auto& c : cases) {
    std::string copy = c.datagram;
    copy.push_back('\0');  // as the receive path leaves it
    _p2ppacket p(reinterpret_cast<std::uint8_t*>(copy.data()), c.datagram.size(), {});
    EXPECT_TRUE(p.fields.empty());
    p.Parse();
    EXPECT_EQ(p.fields, c.elements) << c.datagram;
  }
}

TEST(PeerDatagram, ReceivedBytesWidenOneCharacterEach) {
  std::string d = "P;\xe9l\xe8ve;hi;";
  _p2ppacket p(reinterpret_cast<std::uint8_t*>(d.data()), d.size(), {});
  p.Parse();
  EXPECT_EQ(p.Wide(1), L"\u00e9l\u00e8ve");
  EXPECT_EQ(p.Wide(9), L"");
}

TEST(PeerDatagram, BuildersFollowTheLayouts) {
  const std::pair<std::string, std::string> cases[] = {
      {ContactPingDatagram(L"7.4.34"), "1;0;7.4.34;"},
      {ContactPingAnswerDatagram(L"Xbox/Halo", L"", L"7.4.34"), "2;Xbox/Halo;;7.4.34;"},
      {ContactPingAnswerDatagram(L"", L"", L"7.4.34"), "2;;;7.4.34;"},
      {ArenaPingDatagram(L"7.4.34"), "3;7.4.34;"},
      {ArenaPingAnswerDatagram(2, 1, L"", L"7.4.34"), "4;2;1;;7.4.34;"},
      {ArenaPingAnswerDatagram(0, -1, L"", L"v"), "4;0;-1;;v;"},
      {OrbitalKeepaliveDatagram(), "K;"},
      {OrbitalRegisterDatagram(L"alice", 0), "QEV_ORBITAL_REGISTER;alice;0;;0;"},
      {OrbitalRegisterDatagram(L"alice", 34523), "QEV_ORBITAL_REGISTER;alice;34523;;0;"},
      // A character above U+00FF goes out as its low 8 bits: U+0141 as 0x41.
      {OrbitalRegisterDatagram(L"\u0141ukasz", 1), "QEV_ORBITAL_REGISTER;Aukasz;1;;0;"},
      {ContactPingAnswerDatagram(L"Caf\u00e9", L"", L"v"), "2;Caf\xe9;;v;"},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

TEST(PeerDatagram, StatusNumbersThatDoNotParseReadAsZero) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"3", 3}, {"-1", -1}, {"", 0}, {"x", 0}, {"12abc", 0}, {" 2", 0}, {"99999999999", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(DecimalOrZero(text), value) << text;
}

}  // namespace
}  // namespace qev
