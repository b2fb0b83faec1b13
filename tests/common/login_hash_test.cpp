/*
 * Checks the login hash helpers. SHA-1 and Base64 are tested against known vectors, and the client
 * key is read from QEV_CLIENT_KEY or else derived from a fixed phrase. The login answer is checked
 * as Base64 of SHA-1 over the verifier followed by the challenge, where the verifier is SHA-1 over
 * SHA-1 of the password followed by the key.
 */
#include "common/login_hash.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qev {
namespace {

TEST(LoginHash, Sha1AndBase64MatchKnownVectors) {
  EXPECT_EQ(ToHex(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Base64Encode("Man"), "TWFu");
  EXPECT_EQ(Base64Encode("Ma"), "TWE=");
  EXPECT_EQ(Base64Decode("TWE=").value(), "Ma");
  EXPECT_EQ(Base64Decode("TQ==").value(), "M");
  // Rejected inputs: a length that is not a multiple of four, padding before the end, a character
  // outside the alphabet, and padding alone.
  for (const char* bad : {"TWE", "T=E=", "TW?u", "===="}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(LoginHash, ClientKeyDefaultsAndOverride) {
  unsetenv("QEV_CLIENT_KEY");
  EXPECT_EQ(ClientKey(), Sha1("Selvo Qev Orbital"));
  setenv("QEV_CLIENT_KEY", "00112233445566778899aabbccddeeff00112233", 1);
  // Forty hex digits override the key; text that is not hex falls back to the default.
  EXPECT_EQ(ToHex(ClientKey()), "00112233445566778899aabbccddeeff00112233");
  setenv("QEV_CLIENT_KEY", "not hex", 1);
  EXPECT_EQ(ClientKey(), Sha1("Selvo Qev Orbital"));
  unsetenv("QEV_CLIENT_KEY");
}

TEST(LoginHash, AnswerIsBase64OfSha1OfVerifierAndChallenge) {
  Sha1Digest key = Sha1("Selvo Qev Orbital");
  Sha1Digest h1 = Sha1("secret");
  std::string h2in(reinterpret_cast<const char*>(h1.data()), 20);
  h2in.append(reinterpret_cast<const char*>(key.data()), 20);
  Sha1Digest verifier = PasswordVerifier("secret", key);
  EXPECT_EQ(verifier, Sha1(h2in));

  std::string challenge(15, '\x7f');
  std::string h3in(reinterpret_cast<const char*>(verifier.data()), 20);
  h3in += challenge;
  Sha1Digest h3 = Sha1(h3in);
  std::string answer = LoginAnswer(verifier, challenge);
  // 20 digest bytes make seven 4-character groups, the last one padded: 28 characters.
  EXPECT_EQ(answer.size(), 28u);
  EXPECT_EQ(Base64Decode(answer).value(), std::string(reinterpret_cast<const char*>(h3.data()), 20));
}

}  // namespace
}  // namespace qev
