#pragma once
// The orbital login: the engine proves it knows the password by answering a
// challenge, and the server keeps only the verifier it needs to check that
// answer (never the password). Both sides use these functions, so the
// computation cannot drift between them.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qev {

using Sha1Digest = std::array<unsigned char, 20>;

Sha1Digest Sha1(std::string_view bytes);
std::string Base64Encode(std::string_view bytes);
// Standard alphabet with "=" padding; empty optional on any malformed input.
std::optional<std::string> Base64Decode(std::string_view text);

// The 20-byte client constant mixed into the verifier: QEV_CLIENT_KEY (40
// hexadecimal digits) when set and well formed, else SHA-1 of
// "Selvo Qev Orbital".
Sha1Digest ClientKey();
std::optional<Sha1Digest> ParseClientKey(std::string_view hex);

// SHA-1(SHA-1(password) + client constant): what the server stores per account.
Sha1Digest PasswordVerifier(std::string_view password8bit, const Sha1Digest& clientKey);

// Base64(SHA-1(verifier + challenge bytes)): the session key the engine sends
// in "QEV_AUTH_SECURE" and the server recomputes.
std::string LoginAnswer(const Sha1Digest& verifier, std::string_view challengeBytes);

std::string ToHex(const Sha1Digest& digest);

}  // namespace qev
