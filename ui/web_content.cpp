/*
 * Builds percent-encoded addresses for the content host's pages and holds the embedded browsers
 * that show them. CQevWebContent makes its web view only on the first Load, remembers a failed
 * start so it never retries, and skips loads of the address already shown. The sign-up dialog
 * makes its own view at once and stays empty when none can be made.
 */
#include "ui/web_content.h"

#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/webview.h>

namespace qev {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Null where the toolkit has no browser engine or it will not start.
wxWebView* MakeWebView(wxWindow* parent, const std::string& address, const wxString& name) {
  if (!EmbeddedBrowserAvailable()) return nullptr;
  wxLogNull quiet;  // a browser that will not start is not worth a dialog
  return wxWebView::New(parent, wxID_ANY, address, wxDefaultPosition, wxDefaultSize, wxWebViewBackendDefault, 0,
                        name);
}

}  // namespace

std::string UrlEncode(const std::wstring& text) {
  static const char kHex[] = "0123456789ABCDEF";
  // Encoding works on the UTF-8 bytes, so each byte of a multibyte character gets its own escape:
  // "é" becomes "%C3%A9".
  const std::string utf8 = wxString(text).ToStdString(wxConvUTF8);
  std::string out;
  for (const char byte : utf8) {
    const auto c = static_cast<unsigned char>(byte);
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low: a blank, byte 0x20, gives "%20".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string ContentPageAddress(const std::string& contentAddress, const std::wstring& user,
                               const std::wstring& arena) {
  return contentAddress + "/legacyqevui/content.php?username=" + UrlEncode(user) + "&arena=" + UrlEncode(arena);
}

void OpenInDesktopBrowser(const std::string& address) { wxLaunchDefaultBrowser(wxString::FromUTF8(address)); }

bool EmbeddedBrowserAvailable() { return wxWebView::IsBackendAvailable(wxWebViewBackendDefault); }

// --- content beside the chat -----------------------------------------------------

CQevWebContent::CQevWebContent(wxWindow* parent, bool embed, OpenAddress openInBrowser)
    : parent_(parent), embed_(embed), openInBrowser_(std::move(openInBrowser)) {}

bool CQevWebContent::Ensure() {
  if (view_) return true;
  // After one failed start, later calls return false at once and do not try to make another
  // engine.
  if (!embed_ || failed_) return false;
  view_ = MakeWebView(parent_, "about:blank", "webContent");
  failed_ = view_ == nullptr;
  // The new view starts hidden; Load does not show it.
  if (view_) view_->Hide();
  return view_ != nullptr;
}

bool CQevWebContent::Load(const std::string& address) {
  if (!Ensure()) return false;
  // An address equal to the last one is not sent again, so the page shown is not reloaded.
  if (address != loaded_) {
    loaded_ = address;
    view_->LoadURL(wxString::FromUTF8(address));
  }
  return true;
}

void CQevWebContent::OpenOutside(const std::string& address) const {
  // A callback given at construction replaces the desktop browser.
  if (openInBrowser_)
    openInBrowser_(address);
  else
    OpenInDesktopBrowser(address);
}

// --- sign-up ---------------------------------------------------------------------

CQevSignUpDialog::CQevSignUpDialog(wxWindow* parent, const std::string& address)
    : wxDialog(parent, wxID_ANY, "Register a new Nomen", wxDefaultPosition, wxSize(kWidth, kHeight),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "signUp") {
  view_ = MakeWebView(this, address, "signUpPage");
  // Without a browser no sizer is set and the dialog stays empty.
  if (!view_) return;
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(view_, 1, wxEXPAND);
  SetSizer(sizer);
  SetSize(kWidth, kHeight);
}

}  // namespace qev
