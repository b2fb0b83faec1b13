#pragma once
// Pages of the content host shown by qevUI: the content page beside the
// chat (per arena, and the help), and the sign-up page. They are shown in an
// embedded browser where the toolkit has one that starts; otherwise they go
// to the desktop's browser. Without a content host nothing is shown at all.
//
// Thread: the GUI thread.

#include <wx/dialog.h>

#include <string>

#include "ui/chat_view.h"

class wxWebView;
class wxWindow;

namespace qev {

// The arena the content page names outside any arena, and the one of the
// help page.
inline constexpr wchar_t kContentGeneralChat[] = L"General Chat";
inline constexpr wchar_t kContentHelpArena[] = L"Arena/Special Interest Arena/Technical Support";

// `text` as UTF-8 with everything but letters, digits, "-._~" and "/"
// percent-encoded: arena paths keep their slashes readable, blanks become
// "%20", and "&" or "=" in a name cannot make another field.
std::string UrlEncode(const std::wstring& text);

// contentAddress + "/legacyqevui/content.php?username=" + user + "&arena=" +
// arena, both encoded.
std::string ContentPageAddress(const std::string& contentAddress, const std::wstring& user,
                               const std::wstring& arena);

// The desktop's browser (xdg-open through the toolkit).
void OpenInDesktopBrowser(const std::string& address);

// An embedded browser, made only when first needed: making one starts the
// browser engine's helper processes.
class CQevWebContent {
 public:
  // `embed` false keeps every page in the desktop browser.
  CQevWebContent(wxWindow* parent, bool embed, OpenAddress openInBrowser);

  // Shows `address` in the embedded browser, loading it only when it
  // differs from the page last loaded there. False when there is no
  // embedded browser: the caller decides whether to open it outside.
  bool Load(const std::string& address);
  void OpenOutside(const std::string& address) const;
  // Null until Load made one, and where none can be made.
  wxWebView* view() const { return view_; }
  const std::string& loaded() const { return loaded_; }

 private:
  bool Ensure();

  wxWindow* parent_;
  bool embed_;
  bool failed_ = false;
  OpenAddress openInBrowser_;
  wxWebView* view_ = nullptr;
  std::string loaded_;
};

// "Register a new Nomen": 843 by 800, a browser filling it with the content
// host's home page.
class CQevSignUpDialog : public wxDialog {
 public:
  static constexpr int kWidth = 843;
  static constexpr int kHeight = 800;

  CQevSignUpDialog(wxWindow* parent, const std::string& address);
  wxWebView* view() const { return view_; }

 private:
  wxWebView* view_ = nullptr;
};

// Whether the toolkit can make an embedded browser here at all.
bool EmbeddedBrowserAvailable();

}  // namespace qev
