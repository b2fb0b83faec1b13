#pragma once
// The account name and password for the orbital server, kept in the
// system's credential store instead of the configuration file. Only the
// settings (CQevUserConfig) use it: they read the pair when loading and move
// a pair found in an old configuration file into the store when saving.
//
// Called on the GUI thread at start-up and on the I/O thread when the web UI
// saves settings; the store serialises the calls itself.

#include <string>

namespace qev {

class CQevKeyChain {
 public:
  // Results of the three operations.
  enum Result : int { kOk = 0, kFailed = 1, kNotFound = 2 };

  static constexpr const char* kTarget = "TeamSelvo/QevAuth";

  // `target` names the credential; the engine always uses kTarget.
  explicit CQevKeyChain(std::string target = kTarget);

  // Texts are 8-bit: the account name UTF-8, the password its exact bytes.
  // `error` is filled with the store's message when a call fails.
  int WritePassword(const std::string& account, const std::string& password,
                    std::string& error);
  int ReadPassword(std::string& account, std::string& password, std::string& error);
  int DeletePassword(std::string& error);

 private:
  bool TargetValid();

  std::string target_;
};

}  // namespace qev
