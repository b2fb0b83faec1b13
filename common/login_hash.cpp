/*
 * Implements the login hash chain over OpenSSL: SHA-1, Base64, the client key and the two derived
 * values. PasswordVerifier hashes the password and then hashes that digest with the client key.
 * LoginAnswer hashes the verifier with the challenge bytes and encodes the result in Base64.
 * ClientKey reads the environment on every call, with no cached value.
 */
#include "common/login_hash.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <vector>

namespace qev {

Sha1Digest Sha1(std::string_view bytes) {
  Sha1Digest d{};
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return d;
}

std::string Base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock writes a NUL after the text, hence the extra byte. For 20 input bytes that is
  // 4*7+1 = 29 bytes, of which 28 are text.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    // "=" is accepted only in the last two places, and a "=" in the second-to-last place must be
    // followed by another "=", so "QQ==" passes and "Q=Q=" does not.
    bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alpha && !pad) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  // Removes the zero bytes that stand for padding: "QQ==" decodes to 3 bytes, less 2 for padding,
  // giving 1.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::optional<Sha1Digest> ParseClientKey(std::string_view hex) {
  // Exactly 40 digits in either case; any other length or character is refused.
  if (hex.size() != 40) return std::nullopt;
  Sha1Digest d{};
  for (std::size_t i = 0; i < 20; ++i) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = hex[2 * i + k];
      int nib = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
      if (nib < 0) return std::nullopt;
      // The first digit of each pair is the high nibble, so "a5" gives 0xA5.
      v = v * 16 + nib;
    }
    d[i] = static_cast<unsigned char>(v);
  }
  return d;
}

Sha1Digest ClientKey() {
  if (const char* env = std::getenv("QEV_CLIENT_KEY")) {
    // A malformed value falls back to the built-in constant without any report.
    if (auto key = ParseClientKey(env)) return *key;
  }
  return Sha1("Selvo Qev Orbital");
}

Sha1Digest PasswordVerifier(std::string_view password8bit, const Sha1Digest& clientKey) {
  Sha1Digest h1 = Sha1(password8bit);
  // Hashes the 20-byte password digest followed by the 20-byte key, 40 bytes in all.
  std::string buf(reinterpret_cast<const char*>(h1.data()), h1.size());
  buf.append(reinterpret_cast<const char*>(clientKey.data()), clientKey.size());
  return Sha1(buf);
}

std::string LoginAnswer(const Sha1Digest& verifier, std::string_view challengeBytes) {
  std::string buf(reinterpret_cast<const char*>(verifier.data()), verifier.size());
  buf.append(challengeBytes);
  Sha1Digest h3 = Sha1(buf);
  // The 20-byte digest always encodes to 28 characters.
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(h3.data()), h3.size()));
}

std::string ToHex(const Sha1Digest& digest) {
  // Lowercase digits, high nibble first, giving 40 characters for a digest.
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace qev
