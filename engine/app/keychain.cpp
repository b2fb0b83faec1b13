/*
 * Wraps the platform credential store for one target name. Each operation first checks the target,
 * then calls the matching platform function and maps its codes onto kOk, kFailed and kNotFound,
 * logging the outcome.
 */
#include "engine/app/keychain.h"

#include "common/text.h"
#include "engine/base/loggers.h"
#include "engine/platform/credentials.h"

namespace qev {

CQevKeyChain::CQevKeyChain(std::string target) : target_(std::move(target)) {}

bool CQevKeyChain::TargetValid() {
  std::wstring wide;
  // An empty target, or one that is not valid UTF-8, fails every operation before the store is
  // touched.
  if (target_.empty() || !TryUtf8ToWide(target_, wide)) {
    QEV_INFO(log::App(), "Target name is invalid!");
    return false;
  }
  return true;
}

int CQevKeyChain::WritePassword(const std::string& account, const std::string& password,
                                std::string& error) {
  QEV_INFO(log::App(), "CQevKeyChain::WritePassword()");
  if (!TargetValid()) return kFailed;
  // Any store code other than ok, including not found, is reported as kFailed.
  int result = platform::WriteCredential(target_, account, password, error);
  if (result == platform::kCredentialOk) {
    QEV_INFO(log::App(), "Credentials saved successfully!");
    return kOk;
  }
  QEV_INFO(log::App(), "Saving credentials failed!");
  return kFailed;
}

int CQevKeyChain::ReadPassword(std::string& account, std::string& password, std::string& error) {
  QEV_INFO(log::App(), "CQevKeyChain::ReadPassword()");
  if (!TargetValid()) return kFailed;
  std::string foundAccount, foundPassword;
  // Reading into locals leaves the caller's account and password unchanged when the store reports
  // not found or an error.
  int result = platform::ReadCredential(target_, foundAccount, foundPassword, error);
  switch (result) {
    case platform::kCredentialOk:
      QEV_INFO(log::App(), "Credentials found! Reading them...");
      account = std::move(foundAccount);
      password = std::move(foundPassword);
      return kOk;
    case platform::kCredentialNotFound:
      QEV_INFO(log::App(), "No credentials found!");
      return kNotFound;
    // Any code other than ok or not found counts as a failure.
    default:
      QEV_INFO(log::App(), "Reading credentials failed!");
      return kFailed;
  }
}

int CQevKeyChain::DeletePassword(std::string& error) {
  QEV_INFO(log::App(), "CQevKeyChain::DeletePassword()");
  if (!TargetValid()) return kFailed;
  int result = platform::DeleteCredential(target_, error);
  switch (result) {
    case platform::kCredentialOk:
      return kOk;
    case platform::kCredentialNotFound:
      QEV_INFO(log::App(), "Credentials not found in the store");
      return kNotFound;
    default:
      QEV_INFO(log::App(), "Failed to delete credentials from the store!");
      return kFailed;
  }
}

}  // namespace qev
