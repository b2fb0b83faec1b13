#pragma once
// The system's secret store, holding one credential per target name: an
// account name and a secret kept byte for byte. Callers see three results:
// stored/found/deleted, nothing stored, or a failure with the store's own
// message. Where no store runs at all, every call fails at once instead of
// waiting for one to appear.

#include <string>

namespace qev::platform {

enum CredentialResult : int {
  kCredentialOk = 0,
  kCredentialFailed = 1,
  kCredentialNotFound = 2,
};

// Stores `account` and `secret` under `target`, replacing whatever was stored
// under that target before. `account` and `target` are UTF-8.
int WriteCredential(const std::string& target, const std::string& account,
                    const std::string& secret, std::string& error);

// Fills `account` and `secret` from the credential stored under `target`.
int ReadCredential(const std::string& target, std::string& account, std::string& secret,
                   std::string& error);

// Removes every credential stored under `target`.
int DeleteCredential(const std::string& target, std::string& error);

}  // namespace qev::platform
