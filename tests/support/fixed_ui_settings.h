#pragma once
// The UI server's settings as plain values a test sets, named like the
// settings they stand for.

#include <string>

#include "engine/ui/ui_settings.h"

namespace qev {

struct FixedUiSettings : UiSettings {
  int qevCodepage = 1252;
  bool qevAutoLogin = false;
  std::wstring qevUsername;
  std::string qevPassword;
  bool qevAcceptRemote = false;
  bool qevUIClose = false;

  int CodePage() const override { return qevCodepage; }
  bool AutoLogin() const override { return qevAutoLogin; }
  std::wstring UserName() const override { return qevUsername; }
  std::string Password() const override { return qevPassword; }
  bool AcceptRemote() const override { return qevAcceptRemote; }
  bool CloseWithInterface() const override { return qevUIClose; }
};

}  // namespace qev
