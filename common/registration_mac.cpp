/*
 * Creates session secrets, builds signed registration datagrams, and parses and checks them.
 * SignedRegistrationDatagram appends RegistrationMac over the text through the counter.
 * ParseRegistrationSignature splits a received datagram back into that text, its counter and its
 * MAC. VerifyRegistrationSignature then recomputes the MAC under the secret.
 */
#include "common/registration_mac.h"

#include "common/fields.h"
#include "common/orbital_lines.h"
#include "common/text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace qev {

namespace L = orbital_lines;

namespace {

// The MAC keeps the first 16 bytes of the 32-byte SHA-256 digest, two hex digits each.
constexpr std::size_t kMacBytes = kRegistrationMacDigits / 2;
// "QEV_ORBITAL_REGISTER;user;port;;0;": a plain registration ends with its
// fifth separator.
constexpr int kPlainSeparators = 5;

// High nibble first: the byte 0xA5 gives "a5".
std::string Hex(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// A digit of either case gives its value; anything else gives -1, which makes
// ParseRegistrationSecret reject the whole text.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only lower case passes, so an accepted MAC can equal Hex's output byte for byte.
bool LowerHex(std::string_view text) { return text.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

}  // namespace

std::string NewRegistrationSecret() {
  std::string secret(kRegistrationSecretBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), static_cast<int>(secret.size())) != 1)
    throw std::runtime_error("no random bytes");
  return secret;
}

std::string RegistrationSecretHex(std::string_view secret) {
  return Hex(reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
}

std::optional<std::string> ParseRegistrationSecret(std::string_view hex) {
  if (hex.size() != 2 * kRegistrationSecretBytes) return std::nullopt;
  std::string secret(kRegistrationSecretBytes, '\0');
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const int high = Nibble(hex[2 * i]), low = Nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    secret[i] = static_cast<char>(high * 16 + low);
  }
  return secret;
}

std::string RegistrationMac(std::string_view secret, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &n) ||
      n < kMacBytes)
    throw std::runtime_error("HMAC-SHA256 failed");
  // Only kMacBytes of the digest are kept; the whole buffer is wiped afterwards.
  const std::string mac = Hex(digest, kMacBytes);
  OPENSSL_cleanse(digest, sizeof digest);
  return mac;
}

std::string SignedRegistrationDatagram(std::string_view user, unsigned port, std::uint64_t counter,
                                       std::string_view secret) {
  // The pattern with an empty MAC ends "COUNTER;;": the signed text is all
  // of it but the last separator.
  std::string datagram = Fmt(std::string(L::kRegisterSigned), std::string(user), port, counter, "");
  datagram.pop_back();
  // Signs the text through the counter's ";", exactly what ParseRegistrationSignature later
  // returns as signedText.
  datagram += RegistrationMac(secret, datagram);
  datagram.push_back(';');
  return datagram;
}

bool CarriesRegistrationSignature(std::string_view datagram) {
  std::size_t at = 0;
  for (int i = 0; i < kPlainSeparators; ++i) {
    // For "QEV_ORBITAL_REGISTER;bob;5000;;0;" the fifth ";" is the last byte, so `at` equals the
    // size and the result is false; any further byte makes it true.
    at = datagram.find(';', at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return at < datagram.size();
}

std::optional<RegistrationSignature> ParseRegistrationSignature(std::string_view datagram) {
  const auto f = SplitFields(datagram);
  // name; user; port; ""; "0"; counter; mac; and nothing after.
  if (f.size() != 8 || f[0] != NameOf(L::kRegisterSigned) || !f[3].empty() || f[4] != "0" || !f[7].empty())
    return std::nullopt;
  const std::string& counter = f[5];
  // At most 19 digits with no leading zero keeps the value below 10^19, under the uint64 limit of
  // about 1.8·10^19, so stoull cannot overflow.
  if (counter.empty() || counter.size() > 19 || counter[0] == '0' ||
      counter.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  if (f[6].size() != kRegistrationMacDigits || !LowerHex(f[6])) return std::nullopt;
  RegistrationSignature s;
  s.counter = std::stoull(counter);
  // The MAC is taken as the 32 bytes before the final ";". The signed text is everything before
  // the MAC, ending with the ";" after the counter. Both are views into `datagram`.
  s.mac = datagram.substr(datagram.size() - kRegistrationMacDigits - 1, kRegistrationMacDigits);
  s.signedText = datagram.substr(0, datagram.size() - kRegistrationMacDigits - 1);
  return s;
}

bool VerifyRegistrationSignature(std::string_view secret, const RegistrationSignature& signature) {
  // Checking both sizes first makes the comparison read exactly 32 bytes on each side.
  if (secret.size() != kRegistrationSecretBytes || signature.mac.size() != kRegistrationMacDigits) return false;
  const std::string expected = RegistrationMac(secret, signature.signedText);
  return CRYPTO_memcmp(expected.data(), signature.mac.data(), expected.size()) == 0;
}

}  // namespace qev
