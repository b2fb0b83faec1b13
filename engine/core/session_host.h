#pragma once
// What the orbital session needs from the application around the engine:
// language texts, notices, the fatal exit, the UI server's attachment and
// the web UI package. The application wires the real services; tests record.
// Every call arrives on the I/O thread. The defaults do nothing, so an engine
// without an application (unit tests of other parts) still runs.

#include <string>

namespace qev {

class SessionHost {
 public:
  virtual ~SessionHost() = default;

  // The language table; a missing identifier yields an empty text.
  virtual std::wstring LanguageText(const std::string& id) const { return {}; }
  virtual void TrayNotification(const std::wstring& text, const std::wstring& title) {}
  // Ends the process (exit code 255) after showing `text`.
  virtual void FatalError(const std::wstring& text) {}
  virtual void LaunchUI() {}

  // The UI server: whether a UI (UDP/TCP or web) is attached, and detaching
  // every one of them.
  virtual bool UiAttached() const { return false; }
  virtual void DetachUis() {}

  // The capture manager's adapter identifier, sent with the login answer.
  virtual std::wstring AdapterId() const { return {}; }

  // The web UI package in the data folder: its check and the run-time flags
  // around its download (the download itself is the engine's start hook).
  virtual bool CheckWebUIPackage() { return false; }
  virtual void ClearWebUIOutdated() {}
  // Clears launchUIAfterDownload and returns what it was.
  virtual bool TakeLaunchUIAfterDownload() { return false; }
};

// Settings the session reads, copied in by the application.
struct SessionSettings {
  int codePage = 0;           // qevCodepage, reported to the UIs at login
  bool autoOpenChat = true;   // qevAutoOpenChat
  bool pat = false;           // qevPAT: register with port 0
  std::wstring orbChoice;     // --orb: only this orbital server id; empty for all
  std::string dataFolder;     // where qevEnginePersist.txt lives; ends in "/" or is empty
};

}  // namespace qev
