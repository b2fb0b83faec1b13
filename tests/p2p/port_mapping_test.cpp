/*
 * Checks the router discovery and port mapping helpers as pure functions against literal text,
 * with no network: the search datagrams, the Location headers pulled from a router's answer, the
 * split of a location into host, port and path, and the SOAP body that asks for a mapping.
 */
#include "engine/p2p/port_mapping.h"

#include <gtest/gtest.h>

namespace qev {
namespace {

TEST(RouterSearch, FourSearchesInOrderEachEndingWithAnEmptyLine) {
  const char* expected[] = {
      "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
      "urn:schemas-upnp-org:service:WANIPConnection:1",
      "urn:schemas-upnp-org:service:WANPPPConnection:1",
      "upnp:rootdevice",
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(kRouterSearchTargets[i], expected[i]);
    // Each datagram is the fixed request head, then the search target, then the fixed tail, which
    // ends with an empty line.
    EXPECT_EQ(RouterSearchDatagram(kRouterSearchTargets[i]),
              std::string("M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:") + expected[i] +
                  "\r\nMan:\"ssdp:discover\"\r\nMX:3\r\n\r\n");
  }
}

TEST(RouterAnswer, LocationHeaderNameMatchesInAnyLetterCase) {
  // The cases show that the header name matches in any letter case, trailing spaces are trimmed
  // from the value, bare newlines also end lines, a longer name such as X-Location does not match,
  // and repeated Location headers all come back in order.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"HTTP/1.1 200 OK\r\nLocation: http://192.168.1.1:5000/rootDesc.xml\r\n\r\n",
       {"http://192.168.1.1:5000/rootDesc.xml"}},
      {"HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1:5000/rootDesc.xml \r\nST: x\r\n\r\n",
       {"http://192.168.1.1:5000/rootDesc.xml"}},
      {"HTTP/1.1 200 OK\nlocation:http://10.0.0.1/d.xml\n", {"http://10.0.0.1/d.xml"}},
      {"HTTP/1.1 200 OK\r\nX-Location: http://10.0.0.1/d.xml\r\n", {}},
      {"HTTP/1.1 200 OK\r\nLocation: a\r\nLocation: b\r\n", {"a", "b"}},
  };
  for (const auto& [answer, locations] : cases) EXPECT_EQ(RouterAnswerLocations(answer), locations);
}

struct LocationCase {
  std::string location;
  bool valid;
  std::string host;
  std::uint16_t port;
  std::string path;
};

TEST(RouterAnswer, LocationSplitsIntoHostPortAndPath) {
  const LocationCase cases[] = {
      {"http://192.168.1.1:5000/rootDesc.xml", true, "192.168.1.1", 5000, "/rootDesc.xml"},
      {"http://192.168.1.1/rootDesc.xml", true, "192.168.1.1", 80, "/rootDesc.xml"},
      {"http://192.168.1.1:x/d.xml", true, "192.168.1.1", 0, "/d.xml"},
      {"http://192.168.1.1:99999/d.xml", true, "192.168.1.1", 0, "/d.xml"},
      {"http://10.0.0.1/a:b/c.xml", true, "10.0.0.1", 80, "/a:b/c.xml"},
      {"https://192.168.1.1/d.xml", false, "", 0, ""},
      {"HTTP://192.168.1.1/d.xml", false, "", 0, ""},
      {"http:///d.xml", false, "", 0, ""},
      {"http://:5000/d.xml", false, "", 0, ""},
      {"http://192.168.1.1:5000", false, "", 0, ""},
      {"http://192.168.1.1", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto loc = ParseRouterLocation(c.location);
    // The streamed location names the failing case, and the assertion stops at the first mismatch.
    ASSERT_EQ(loc.has_value(), c.valid) << c.location;
    if (!loc) continue;
    EXPECT_EQ(loc->host, c.host);
    EXPECT_EQ(loc->port, c.port) << c.location;
    EXPECT_EQ(loc->path, c.path);
  }
}

}  // namespace
}  // namespace qev

namespace qev {
namespace {

TEST(RouterMapping, RequestBodyIsTheCompactEnvelopeAfterTheDeclaration) {
  // Port 34523 fills both the external and the internal port, for UDP with lease 0.
  EXPECT_EQ(BuildAddPortMapping(L"192.168.1.20", 34523),
            L"<?xml version=\"1.0\"?>"
            L"<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            L"SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
            L"<SOAP-ENV:Body><m:AddPortMapping xmlns:m=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
            L"<NewRemoteHost></NewRemoteHost><NewExternalPort>34523</NewExternalPort>"
            L"<NewProtocol>UDP</NewProtocol><NewInternalPort>34523</NewInternalPort>"
            L"<NewInternalClient>192.168.1.20</NewInternalClient><NewEnabled>1</NewEnabled>"
            L"<NewPortMappingDescription>Selvo Qev</NewPortMappingDescription>"
            L"<NewLeaseDuration>0</NewLeaseDuration></m:AddPortMapping></SOAP-ENV:Body>"
            L"</SOAP-ENV:Envelope>");
}

}  // namespace
}  // namespace qev
