#pragma once
// Registrations bound to the signed-in session: after login the server gives
// the engine a secret of that session alone, and the engine signs every
// registration datagram it sends that server (kRegisterSigned in
// common/orbital_lines.h) with a counter that grows by one per datagram. The
// server takes a registration as the user's own only when it verifies under
// the secret of the user's online session with a counter above the last one
// it accepted. Both sides use these functions, so the computation cannot
// drift between them. Secrets are never logged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qev {

inline constexpr std::size_t kRegistrationSecretBytes = 32;
inline constexpr std::size_t kRegistrationMacDigits = 32;

// A fresh random secret; throws when the system has no random bytes.
std::string NewRegistrationSecret();
// The secret as kRegisterSecret carries it: 64 lower-case hexadecimal digits.
std::string RegistrationSecretHex(std::string_view secret);
// Exactly 64 hexadecimal digits (either case) as the secret's 32 bytes;
// nothing when the text is anything else.
std::optional<std::string> ParseRegistrationSecret(std::string_view hex);

// The MAC field of a signed registration over `text`: the first 16 bytes of
// HMAC-SHA256 under `secret`, as 32 lower-case hexadecimal digits.
std::string RegistrationMac(std::string_view secret, std::string_view text);

// The signed registration datagram for `user` (the bytes as they go on the
// wire, one per character), `port` and `counter`.
std::string SignedRegistrationDatagram(std::string_view user, unsigned port, std::uint64_t counter,
                                       std::string_view secret);

// The signature a registration datagram carries, pointing into it.
struct RegistrationSignature {
  std::string_view signedText;  // from the start through the ";" after the counter
  std::uint64_t counter = 0;
  std::string_view mac;         // 32 lower-case hexadecimal digits
};

// Whether `datagram` carries anything after a plain registration's fields,
// that is, tries to be signed (well formed or not).
bool CarriesRegistrationSignature(std::string_view datagram);
// The signature of a registration shaped exactly as kRegisterSigned: the
// counter 1 to 19 decimal digits, the MAC 32 lower-case hexadecimal digits,
// nothing after its ";". Nothing for any other datagram.
std::optional<RegistrationSignature> ParseRegistrationSignature(std::string_view datagram);
// Whether the signature's MAC is the one `secret` gives its text (compared
// in constant time). The counter is the caller's to check.
bool VerifyRegistrationSignature(std::string_view secret, const RegistrationSignature& signature);

}  // namespace qev
