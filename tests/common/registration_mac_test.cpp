// The signature of registrations bound to the session: the MAC against a
// published HMAC-SHA256 vector, the datagram the engine builds read back
// and verified, and every way a datagram can fail to be a signed one.
#include "common/registration_mac.h"

#include "common/orbital_lines.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qev {
namespace {

const std::string kSecret(32, '\x5a');

TEST(RegistrationMac, IsTheFirstSixteenBytesOfHmacSha256InLowerCaseHex) {
  // HMAC-SHA256 test case 2 of RFC 4231 ("Jefe"), cut to 16 bytes.
  EXPECT_EQ(RegistrationMac("Jefe", "what do ya want for nothing?"), "5bdcc146bf60754e6a042426089575c7");
}

TEST(RegistrationMac, TheSecretTravelsAsSixtyFourHexDigits) {
  std::string secret;
  for (int i = 0; i < 32; ++i) secret.push_back(static_cast<char>(i * 8 + 1));
  const std::string hex = RegistrationSecretHex(secret);
  EXPECT_EQ(hex, "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9");
  EXPECT_EQ(ParseRegistrationSecret(hex), secret);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ParseRegistrationSecret(upper), secret);
  for (const std::string& bad : {hex.substr(1), hex + "0", hex.substr(2) + "g0", std::string(), hex.substr(0, 62) + " 1"})
    EXPECT_FALSE(ParseRegistrationSecret(bad)) << bad;
  EXPECT_EQ(NewRegistrationSecret().size(), kRegistrationSecretBytes);
  EXPECT_NE(NewRegistrationSecret(), NewRegistrationSecret());
}

TEST(RegistrationMac, TheEnginesDatagramIsTheLinePatternAndVerifiesUnderItsSecret) {
  const std::string datagram = SignedRegistrationDatagram("Zo\xEB", 34523, 7, kSecret);
  const std::string signedText = "QEV_ORBITAL_REGISTER;Zo\xEB;34523;;0;7;";
  EXPECT_EQ(datagram, Fmt(std::string(orbital_lines::kRegisterSigned), "Zo\xEB", 34523, 7,
                          RegistrationMac(kSecret, signedText)));
  EXPECT_TRUE(CarriesRegistrationSignature(datagram));
  auto s = ParseRegistrationSignature(datagram);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->signedText, signedText);
  EXPECT_EQ(s->counter, 7u);
  EXPECT_EQ(s->mac, RegistrationMac(kSecret, signedText));
  EXPECT_TRUE(VerifyRegistrationSignature(kSecret, *s));

  // The largest counter the field holds.
  const std::string largest = SignedRegistrationDatagram("a", 0, 9999999999999999999u, kSecret);
  auto big = ParseRegistrationSignature(largest);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->counter, 9999999999999999999u);
  EXPECT_TRUE(VerifyRegistrationSignature(kSecret, *big));
}

TEST(RegistrationMac, EveryAlteredOrMalformedSignatureIsRefused) {
  const std::string good = SignedRegistrationDatagram("alice", 0, 5, kSecret);
  const std::string mac = good.substr(good.size() - 33, 32);
  std::string upperMac = mac;
  for (char& c : upperMac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto flipped = [&](std::size_t at) {
    std::string d = good;
    d[at] ^= 1;
    return d;
  };
  auto signedWith = [&](const std::string& text) { return text + RegistrationMac(kSecret, text) + ";"; };

  // Well formed, but the MAC is not the secret's for that text.
  const std::vector<std::string> forged = {
      SignedRegistrationDatagram("alice", 0, 5, std::string(32, '\x5b')),  // another secret
      flipped(good.find("alice")),                                          // the name
      flipped(good.find(";0;;0;") + 1),                                     // the port
      "QEV_ORBITAL_REGISTER;alice;0;;0;6;" + mac + ";",                     // another counter
      flipped(good.size() - 2),                                             // the MAC's last digit
  };
  for (const auto& d : forged) {
    auto s = ParseRegistrationSignature(d);
    ASSERT_TRUE(s) << d;
    EXPECT_FALSE(VerifyRegistrationSignature(kSecret, *s)) << d;
  }
  // The secret must be the session's 32 bytes.
  EXPECT_FALSE(VerifyRegistrationSignature(kSecret.substr(1), *ParseRegistrationSignature(good)));

  // Not the signed form at all.
  const std::vector<std::string> malformed = {
      "QEV_ORBITAL_REGISTER;alice;0;;0;5;" + upperMac + ";",                  // upper-case MAC
      "QEV_ORBITAL_REGISTER;alice;0;;0;5;" + mac.substr(1) + ";",             // 31 digits
      "QEV_ORBITAL_REGISTER;alice;0;;0;5;" + mac + "0;",                      // 33 digits
      "QEV_ORBITAL_REGISTER;alice;0;;0;5;" + mac.substr(1) + "g;",            // not hex
      "QEV_ORBITAL_REGISTER;alice;0;;0;5;" + mac,                             // no final separator
      "QEV_ORBITAL_REGISTER;alice;0;;0;5;" + mac + ";x",                      // something after it
      "QEV_ORBITAL_REGISTER;alice;0;;0;5;" + mac + ";;",                      // an extra field
      "QEV_ORBITAL_REGISTER;alice;0;;0;" + mac + ";",                         // no counter
      "QEV_ORBITAL_REGISTER;alice;0;;0;5;;",                                  // no MAC
      "QEV_ORBITAL_REGISTER;alice;0;0;5;" + mac + ";",                        // a field missing before
      signedWith("QEV_ORBITAL_REGISTER;alice;0;x;0;5;"),                      // fixed fields changed
      signedWith("QEV_ORBITAL_REGISTER;alice;0;;1;5;"),
      signedWith("QEV_ORBITAL_REGISTER;alice;0;;0;0;"),                       // counter 0
      signedWith("QEV_ORBITAL_REGISTER;alice;0;;0;05;"),                      // a leading zero
      signedWith("QEV_ORBITAL_REGISTER;alice;0;;0;+5;"),
      signedWith("QEV_ORBITAL_REGISTER;alice;0;;0;-5;"),
      signedWith("QEV_ORBITAL_REGISTER;alice;0;;0;10000000000000000000;"),    // 20 digits
      signedWith("QEV_RELAY;alice;0;;0;5;"),                                  // another datagram
      "QEV_ORBITAL_REGISTER;alice;0;;0;",                                     // plain
      "",
  };
  for (const auto& d : malformed) EXPECT_FALSE(ParseRegistrationSignature(d)) << d;
}

TEST(RegistrationMac, OnlyFieldsBeyondAPlainRegistrationsCountAsATryAtSigning) {
  struct Case {
    std::string datagram;
    bool carries;
  };
  const std::vector<Case> cases = {
      {"QEV_ORBITAL_REGISTER;alice;0;;0;", false},
      {"QEV_ORBITAL_REGISTER;bob;;;", false},
      {"QEV_ORBITAL_REGISTER;alice;0;;0", false},
      {"QEV_ORBITAL_REGISTER;alice;0;;0;;", true},
      {"QEV_ORBITAL_REGISTER;alice;0;;0;x", true},
      {"QEV_ORBITAL_REGISTER;alice;0;;0;1;" + std::string(32, 'a') + ";", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CarriesRegistrationSignature(c.datagram), c.carries) << c.datagram;
}

}  // namespace
}  // namespace qev
