#pragma once
// The settings the UI server reads, each at the moment it needs it: the
// composition root answers from the user's settings, tests from plain
// values. The UI server never sees the settings object itself.

#include <string>

namespace qev {

class UiSettings {
 public:
  virtual ~UiSettings() = default;
  // The code page the engine's lines to the interface are written in.
  virtual int CodePage() const = 0;
  // Whether the engine signs in by itself with the stored account.
  virtual bool AutoLogin() const = 0;
  // The stored account: its name, and its password as exact bytes.
  virtual std::wstring UserName() const = 0;
  virtual std::string Password() const = 0;
  // Whether interfaces on other computers may attach.
  virtual bool AcceptRemote() const = 0;
  // Whether the engine ends when its interface closes.
  virtual bool CloseWithInterface() const = 0;
};

}  // namespace qev
