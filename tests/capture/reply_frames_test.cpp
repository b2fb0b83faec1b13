// The frames the engine answers consoles with, checked byte by byte and by
// decoding them the way a console's network stack would.

#include <gtest/gtest.h>

#include <string>

#include "engine/capture/dhcp_answer.h"
#include "engine/capture/frame_bytes.h"
#include "engine/capture/reply_frames.h"
#include "tests/capture/kit/lan_kit.h"

namespace qev::test {
namespace {

using frame::InternetChecksum;

const Mac kAdapterMac = MacOf("02:00:00:00:00:01");

std::string Ipv4(const std::uint8_t* p) {
  return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
         std::to_string(p[3]);
}

// The DHCP options of a reply as (code → value bytes).
std::map<int, Bytes> Options(const std::uint8_t* f) {
  std::map<int, Bytes> options;
  // Walks the options of a 346-byte reply. The 14 Ethernet, 20 IPv4, 8 UDP and 236 fixed DHCP
  // bytes put the magic cookie at 278 and the first option at 282. Each option is code, length,
  // value: e.g. 53, 1, 2 stores options[53] = {2} and moves o on by 3. The walk stops at the end
  // option 255 or at the frame's end, and a repeated code keeps its last value.
  std::size_t o = 282;
  while (o < 346 && f[o] != 255) {
    options[f[o]] = Bytes(f + o + 2, f + o + 2 + f[o + 1]);
    o += 2 + f[o + 1];
  }
  return options;
}

// Offer and ack of each family share one fixed header that differs only in the family's second
// address octet s. As in a ones'-complement checksum, the expected header checksum drops by one
// for each step up in s: 252 gives 0x79D8 and 253 gives 0x79D7.
TEST(DhcpReplyTemplate, FixedHeaderPerFamily) {
  struct Case {
    ConsoleFamily console;
    std::uint8_t s;
    std::uint16_t checksum;
  } cases[] = {{ConsoleFamily::kXbox360, 252, 0x79D8}, {ConsoleFamily::kXboxOne, 252, 0x79D8},
               {ConsoleFamily::kPs3, 253, 0x79D7},     {ConsoleFamily::kSwitch, 254, 0x79D6},
               {ConsoleFamily::kWiiU, 254, 0x79D6}};
  ReplyTemplates t;
  for (const Case& c : cases) {
    SCOPED_TRACE(NumberOf(c.console));
    DhcpFamilyTemplates* family = t.DhcpOf(c.console);
    ASSERT_NE(family, nullptr);
    for (const DhcpReplyTemplate* r : {&family->offer, &family->ack}) {
      const std::uint8_t* f = r->data();
      EXPECT_EQ(Get16(f, 24), c.checksum);
      // Summing the header together with its stored checksum gives zero only when the stored value
      // is right.
      EXPECT_EQ(InternetChecksum(f + 14, 20), 0);
      // IPv4 total length 330 is the 346-byte frame minus the 14-byte Ethernet header; the UDP
      // length of 310 below is 330 minus the 20-byte IPv4 header.
      EXPECT_EQ(Get16(f, 16), 330);
      EXPECT_EQ(Get16(f, 18), 0xB4CE);
      EXPECT_EQ(f[22], 128);
      EXPECT_EQ(Ipv4(f + 26), "10." + std::to_string(c.s) + ".0.1");
      EXPECT_EQ(Ipv4(f + 30), "255.255.255.255");
      // Server port 67 to client port 68, sent to the broadcast address.
      EXPECT_EQ(Get16(f, 34), 67);
      EXPECT_EQ(Get16(f, 36), 68);
      EXPECT_EQ(Get16(f, 38), 310);
      EXPECT_EQ(Get32(f, 278), 0x63825363u);
      EXPECT_EQ(f[282], 53);  // the message type comes first
    }
    // Option 53 sits at 282 (code), 283 (length) and 284 (value): 2 marks the offer, 5 the ack.
    EXPECT_EQ(family->offer.data()[284], 2);
    EXPECT_EQ(family->ack.data()[284], 5);
  }
  // These families have no DHCP templates, and the lookup returns null.
  EXPECT_EQ(t.DhcpOf(ConsoleFamily::kPsp), nullptr);
  EXPECT_EQ(t.DhcpOf(ConsoleFamily::kPsVita), nullptr);
  EXPECT_EQ(t.DhcpOf(ConsoleFamily::kUnknown), nullptr);
}

TEST(DhcpAnswer, WiiUDiscoverGetsItsAddressFromItsMac) {
  ReplyTemplates t;
  RecordingAdapter adapter;
  Bytes discover = DhcpFrame(kWiiU, 1, 0xDEADBEEF);
  // The return value is the DHCP message type sent, 2 for an offer; the reply goes out through the
  // adapter, which records it.
  EXPECT_EQ(AnswerDhcpRequest(discover.data(), discover.size(), *t.DhcpOf(ConsoleFamily::kWiiU), adapter), 2);
  ASSERT_EQ(adapter.sent.size(), 1u);
  const Bytes& offer = adapter.sent[0];
  ASSERT_EQ(offer.size(), 346u);
  EXPECT_TRUE(std::equal(kWiiU.begin(), kWiiU.end(), offer.begin()));
  // Ethernet destination is the console's MAC, and the source is the adapter's MAC.
  EXPECT_TRUE(std::equal(kAdapterMac.begin(), kAdapterMac.end(), offer.begin() + 6));
  // The transaction id at 46 (42 + 4) is copied from the discover.
  EXPECT_EQ(Get32(offer.data(), 46), 0xDEADBEEFu);
  // yiaddr at 58 (42 + 16) comes from the MAC; in the rig test, a console MAC ending 0b:0c is
  // offered 10.254.11.12.
  EXPECT_EQ(Ipv4(&offer[58]), "10.254.11.12");
  // chaddr at 70 holds the six MAC bytes, and the ten bytes after them, to the end of the 16-byte
  // field, stay zero.
  EXPECT_TRUE(std::equal(kWiiU.begin(), kWiiU.end(), offer.begin() + 70));
  EXPECT_TRUE(std::all_of(offer.begin() + 76, offer.begin() + 86, [](auto b) { return b == 0; }));
  auto options = Options(offer.data());
  EXPECT_EQ(options[53], Bytes{2});
  for (int code : {54, 3, 6}) EXPECT_EQ(Ipv4(options[code].data()), "10.254.0.1") << code;
  EXPECT_EQ(Ipv4(options[1].data()), "255.255.0.0");
  // Lease (51), renewal (58) and rebinding (59) times are all 0xFFFFFFFF, which udhcpc reports as
  // lease=4294967295 in the rig test.
  for (int code : {51, 58, 59}) EXPECT_EQ(Get32(options[code].data(), 0), 0xFFFFFFFFu) << code;
  EXPECT_EQ(options[46], Bytes{4});
  // The domain option carries a trailing NUL; building the expected string with an explicit length
  // of 10 keeps that byte.
  EXPECT_EQ(std::string(options[15].begin(), options[15].end()), std::string("selvo-qev\0", 10));
}

// Answering the same request twice gives byte-identical acks, so nothing the reply depends on
// changes between calls.
TEST(DhcpAnswer, RequestsAreAcknowledgedAndNothingIsRemembered) {
  ReplyTemplates t;
  RecordingAdapter adapter;
  Bytes request = DhcpFrame(kPs3, 3, 0x01020304);
  AnswerDhcpRequest(request.data(), request.size(), *t.DhcpOf(ConsoleFamily::kPs3), adapter);
  AnswerDhcpRequest(request.data(), request.size(), *t.DhcpOf(ConsoleFamily::kPs3), adapter);
  ASSERT_EQ(adapter.sent.size(), 2u);
  EXPECT_EQ(adapter.sent[0], adapter.sent[1]);
  auto options = Options(adapter.sent[0].data());
  EXPECT_EQ(options[53], Bytes{5});
  EXPECT_EQ(Ipv4(options[3].data()), "10.253.0.1");
  EXPECT_EQ(Ipv4(options[1].data()), "255.255.0.0");
  // kPs3's MAC ends in 0x34, 0x56, as the ARP test's expected frame shows, so the 10.253 family
  // offers 10.253.52.86.
  EXPECT_EQ(Ipv4(&adapter.sent[0][58]), "10.253.52.86");
}

// Only the value of the first option decides the answer: 1 gets an offer (return 2), 3 an ack
// (return 5), and any other value no reply (return 0). With option 61 first, its value 3 turns a
// discover into an ack.
TEST(DhcpAnswer, TypeIsTheFirstOptionValueWhateverTheOption) {
  struct Case {
    int leadingOption;
    std::uint8_t leadingValue;
    std::uint8_t realType;
    int answered;
  } cases[] = {
      {-1, 0, 1, 2},  // plain discover
      {-1, 0, 3, 5},  // plain request
      {-1, 0, 7, 0},  // release: no answer
      {-1, 0, 8, 0},  // inform
      {61, 3, 1, 5},  // another option first: its value decides
      {61, 7, 3, 0},
  };
  for (const Case& c : cases) {
    // Packs the case into one traced number, e.g. 61, 3, 1 gives 61031.
    SCOPED_TRACE(c.leadingOption * 1000 + c.leadingValue * 10 + c.realType);
    ReplyTemplates t;
    RecordingAdapter adapter;
    Bytes f = DhcpFrame(kWii, c.realType, 7, c.leadingOption, c.leadingValue);
    EXPECT_EQ(AnswerDhcpRequest(f.data(), f.size(), *t.DhcpOf(ConsoleFamily::kWii), adapter), c.answered);
    EXPECT_EQ(adapter.sent.size(), c.answered ? 1u : 0u);
  }
}

TEST(DhcpAnswer, UnreadableAdapterMacGivesZeroSource) {
  ReplyTemplates t;
  RecordingAdapter adapter;
  // With the adapter's MAC unreadable, the reply still goes out, with six zero bytes as its
  // Ethernet source.
  adapter.macReadable = false;
  Bytes f = DhcpFrame(kWii, 1, 7);
  AnswerDhcpRequest(f.data(), f.size(), *t.DhcpOf(ConsoleFamily::kWii), adapter);
  ASSERT_EQ(adapter.sent.size(), 1u);
  EXPECT_EQ(Bytes(adapter.sent[0].begin() + 6, adapter.sent[0].begin() + 12), Bytes(6, 0));
}

TEST(ArpReplyTemplate, AnswersForTheGateway) {
  ArpReplyTemplate arp;
  Bytes req = ArpFrame(kBroadcastMac, kPs3, 1, Ip(10, 253, 52, 86), Ip(10, 253, 0, 1));
  const std::uint8_t* f = arp.Fill(req.data(), req.size(), kAdapterMac, 253);
  Bytes expected = {
      0x00, 0x04, 0x1f, 0x12, 0x34, 0x56, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06,  // eth
      0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02,                                      // arp
      0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 10,   253,  0,    1,                             // sender
      0x00, 0x04, 0x1f, 0x12, 0x34, 0x56, 10,   253,  52,   86,                            // target
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,
      0x0e, 0xde, 0xad, 0xbf};
  // The whole kSize-byte frame is compared, trailing bytes included.
  EXPECT_EQ(Bytes(f, f + ArpReplyTemplate::kSize), expected);
}

// A name in a DNS message, following compression pointers.
std::string ReadName(const std::uint8_t* dns, std::size_t& off) {
  std::string name;
  // o follows labels and pointers, while off is moved only past the name where it sits in the
  // message, so the caller can read the fields that follow it.
  std::size_t o = off;
  bool jumped = false;
  // The 64-step guard stops pointer cycles; a name that never ends yields "<loop>".
  for (int guard = 0; guard < 64; ++guard) {
    std::uint8_t len = dns[o];
    if (len == 0) {
      if (!jumped) off = o + 1;
      return name;
    }
    // A length byte with both top bits set starts a two-byte pointer whose low 14 bits are an
    // offset from the message start; e.g. C0 0C jumps to offset 12, the question name.
    if ((len & 0xC0) == 0xC0) {
      if (!jumped) off = o + 2;
      jumped = true;
      o = ((len & 0x3F) << 8) | dns[o + 1];
      continue;
    }
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(dns + o + 1), len);
    o += 1 + len;
  }
  return "<loop>";
}

TEST(DnsReplyTemplate, AnswersTheConnectionTestWithTwoAliasesAndTwoAddresses) {
  DnsReplyTemplate dns;
  Bytes q = DnsQuery(MacOf("02:00:00:00:00:01"), kWii, Ip(10, 254, 11, 11), Ip(10, 254, 0, 1),
                     "ctest.example", 0x5A5A, 51000);
  const std::uint8_t* f = dns.Fill(q.data(), q.size(), kAdapterMac);
  const std::size_t size = dns.size();
  // Lengths follow from the names.
  EXPECT_EQ(Get16(f, 16), size - 14);
  // The UDP length leaves out the 34 bytes of Ethernet and IPv4 headers.
  EXPECT_EQ(Get16(f, 38), size - 34);
  EXPECT_EQ(InternetChecksum(f + 14, 20), 0);
  // The IPv4 id is fixed at 0x4287, with fragment field 0, TTL 57 and protocol 17 (UDP).
  EXPECT_EQ(Get16(f, 18), 0x4287);
  EXPECT_EQ(Get16(f, 20), 0);
  EXPECT_EQ(f[22], 57);
  EXPECT_EQ(f[23], 17);
  EXPECT_EQ(Ipv4(f + 26), "10.254.0.1");
  // The reply goes from the gateway address to the querying console, from source port 53 to the
  // query's own port.
  EXPECT_EQ(Ipv4(f + 30), "10.254.11.11");
  EXPECT_EQ(Get16(f, 34), 53);
  EXPECT_EQ(Get16(f, 36), 51000);
  // A UDP checksum of 0 means none was computed, which IPv4 allows.
  EXPECT_EQ(Get16(f, 40), 0);
  EXPECT_TRUE(std::equal(kWii.begin(), kWii.end(), f));

  // The DNS message starts after 42 bytes of Ethernet, IPv4 and UDP headers.
  const std::uint8_t* m = f + 42;
  EXPECT_EQ(Get16(m, 0), 0x5A5A);
  // Flags 0x8180 mark a response with recursion desired and available and no error; the counts are
  // one question and four answers.
  EXPECT_EQ(Get16(m, 2), 0x8180);
  EXPECT_EQ(Get16(m, 4), 1);
  EXPECT_EQ(Get16(m, 6), 4);
  // The question name starts right after the 12-byte DNS header and is followed by type 1 (A) and
  // class 1 (IN).
  std::size_t off = 12;
  EXPECT_EQ(ReadName(m, off), DnsReplyTemplate::kTestHost);
  EXPECT_EQ(Get16(m, off), 1);
  EXPECT_EQ(Get16(m, off + 2), 1);
  off += 4;
  // The expected chain, all in class 1: the test host is a CNAME for kAlias1 with TTL 540, kAlias1
  // is a CNAME for kAlias2, and kAlias2 has two A records for the gateway.
  struct Answer {
    std::string owner;
    int type;
    std::uint32_t ttl;
    std::string data;
  } expected[] = {
      {DnsReplyTemplate::kTestHost, 5, 540, DnsReplyTemplate::kAlias1},
      {DnsReplyTemplate::kAlias1, 5, 60, DnsReplyTemplate::kAlias2},
      {DnsReplyTemplate::kAlias2, 1, 60, "10.254.0.1"},
      {DnsReplyTemplate::kAlias2, 1, 60, "10.254.0.1"},
  };
  for (const Answer& a : expected) {
    EXPECT_EQ(ReadName(m, off), a.owner);
    EXPECT_EQ(Get16(m, off), a.type);
    EXPECT_EQ(Get16(m, off + 2), 1);
    EXPECT_EQ(Get32(m, off + 4), a.ttl);
    std::uint16_t rdlen = Get16(m, off + 8);
    off += 10;
    std::size_t rd = off;
    // A records carry four address bytes. CNAME data is a name that may use pointers, so it is
    // read through a copy of the offset, and off moves by rdlen instead.
    EXPECT_EQ(a.type == 1 ? Ipv4(m + rd) : ReadName(m, rd), a.data);
    off += rdlen;
  }
  // Every byte of the reply is accounted for: the walk ends exactly at the frame's size.
  EXPECT_EQ(off + 42, size);
}

TEST(SynAckTemplate, ChecksumsAndAcknowledgement) {
  struct Case {
    std::uint32_t seq;
    std::uint32_t ack;
  } cases[] = {{0x11223344, 0x11223345}, {0xFFFFFFFF, 0}, {0, 1}};
  for (const Case& c : cases) {
    SynAckTemplate t;
    Bytes syn = TcpFrame(kAdapterMac, kWii, Ip(10, 254, 11, 11), Ip(10, 254, 0, 1), 49152, 80,
                         c.seq, 0x02);
    const std::uint8_t* f = t.Fill(syn.data(), syn.size(), kAdapterMac);
    EXPECT_EQ(InternetChecksum(f + 14, 20), 0);
    // TCP's pseudo-header sum: the source and destination addresses as four 16-bit words, plus
    // protocol 6 and the TCP length of 40 bytes.
    std::uint32_t pseudo = Get16(f, 26) + Get16(f, 28) + Get16(f, 30) + Get16(f, 32) + 6 + 40;
    EXPECT_EQ(InternetChecksum(f + 34, 40, pseudo), 0);
    // IPv4 total length 60 is 20 bytes of IPv4 plus 40 of TCP; 0x4000 sets don't-fragment.
    EXPECT_EQ(Get16(f, 16), 60);
    EXPECT_EQ(Get16(f, 20), 0x4000);
    EXPECT_EQ(Ipv4(f + 30), "10.254.11.11");
    EXPECT_EQ(Get16(f, 34), 80);
    EXPECT_EQ(Get16(f, 36), 49152);
    // The reply's own sequence number is the same fixed value whatever the SYN's is.
    EXPECT_EQ(Get32(f, 38), 0xAA90DB8Eu);
    EXPECT_EQ(Get32(f, 42), c.ack);
    // 0xA0 gives a data offset of 10 words, a 40-byte TCP header; 0x12 sets SYN and ACK.
    EXPECT_EQ(f[46], 0xA0);
    EXPECT_EQ(f[47], 0x12);
    EXPECT_EQ(Get16(f, 48), 28960);
    // The 20 option bytes after the fixed 20-byte TCP header are compared as they stand.
    Bytes options(f + 54, f + 74);
    EXPECT_EQ(options, (Bytes{2, 4, 5, 0xb4, 4, 2, 8, 10, 0xf7, 0x7b, 0xec, 0x19, 0x3d, 0xf4,
                              0x95, 0x35, 1, 3, 3, 7}));
  }
}

}  // namespace
}  // namespace qev::test
