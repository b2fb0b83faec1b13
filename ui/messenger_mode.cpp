// Messenger mode: contacts online and offline, their link quality and
// location, voice marks, adding and deleting contacts; and the online
// contacts as Arena mode lists them. The engine carries no voice, so the
// rows offer no voice toggle; the marks follow its voice lines should one
// ever send them.

#include <algorithm>
#include <cwctype>

#include "common/text.h"
#include "common/ui_lines.h"
#include "ui/engine_line.h"
#include "ui/mode_panels.h"
#include "ui/screen.h"

namespace qev {

namespace l = ui_lines;

namespace {

// Lowercases each character with towlower, giving the case-insensitive keys that place contact
// rows in name order.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// "Arena/XBox 360/Halo 3" reads "Arena (..Halo 3)"; one level stays as it is.
std::wstring LocationText(const std::wstring& location) {
  // A path with one slash or none comes back unchanged, and so does an empty one, which lets
  // HandleContactPing keep a row's old text; otherwise only the name after the last slash is kept.
  if (std::count(location.begin(), location.end(), L'/') <= 1) return location;
  return L"Arena (.." + location.substr(location.rfind(L'/') + 1) + L")";
}

}  // namespace

void UiScreen::HandleConnectedMessenger() {
  // Hints are rebuilt only when the contact list holds hints alone or nothing, so contacts already
  // listed survive this call.
  if (!List(ListId::kContacts).HasRealRows()) RebuildHints();
  StartSettleTimer();
  SwitchMode(UiMode::kMessenger);
}

void UiScreen::InsertOfflineContact(const std::wstring& user) {
  CQevList& list = List(ListId::kContacts);
  list.DropHints();
  auto row = std::make_unique<CQevMessengerOfflinePanel>();
  row->title = user;
  row->text = L"is offline";
  row->picture = PictureKind::kContactOffline;
  row->fill = {240, 240, 240};
  row->selectedFill = {225, 225, 225};
  row->AddRowButton(Face::kDelete, L"Delete contact", [this, user] { ConfirmDeleteContact(user); });
  const std::wstring key = Lower(user);
  // Skips every row that is not an offline contact, and each offline contact whose lowercase name
  // is at or before the new one; with Anna online and bob, dave offline, Carl stops at dave and
  // lands at index 2, and a tie goes after.
  int at = 0;
  while (at < list.Count() &&
         (list.GetAt(at)->kind != kPanelOfflineContact || Lower(list.GetAt(at)->title) <= key))
    ++at;
  list.InsertAt(std::move(row), at);
}

void UiScreen::HandleAddContact(const std::wstring& user) {
  // An exact title already in the list, online or offline, makes the add do nothing.
  if (List(ListId::kContacts).FindByName(user) >= 0) return;
  InsertOfflineContact(user);
  Relayout();
}

void UiScreen::HandleContactOnline(const std::wstring& user) {
  CQevList& list = List(ListId::kContacts);
  const int listed = list.FindByName(user);
  // Only a listed contact can come online; its offline row is replaced by a fresh online row
  // rather than edited.
  if (listed < 0) return;
  list.RemoveAt(listed);
  auto row = std::make_unique<CQevMessengerOnlinePanel>();
  row->title = user;
  // This text stays until a ping brings a location.
  row->text = L"Establishing Link..";
  row->picture = PictureKind::kUser;
  row->framed = true;
  row->AddFixedButton(Face::kDelete, L"Delete contact", [this, user] { ConfirmDeleteContact(user); });
  row->AddFixedButton(Face::kPrivateMessage, L"Private message this user",
                      [this, user] { ShowPrivateMessage(user, false); });
  // The buddy row is looked up at click time because pings keep its arena current; if the user is
  // gone, FindByName gives -1, GetAt gives null and the click does nothing.
  row->AddFixedButton(Face::kGo, L"Follow this user", [this, user] {
    const CQevList& contacts = List(ListId::kOnlineContacts);
    if (auto* buddy = dynamic_cast<CQevArenaBuddyPanel*>(contacts.GetAt(contacts.FindByName(user))))
      if (!buddy->arena.empty()) EnterArena(buddy->arena, L"");
  });
  WriteLinkNote(*row, user);
  const std::wstring key = Lower(user);
  // Online rows go within the leading run of online contacts, before the first one not sorting
  // below the new name, so they stay ahead of the offline block.
  int at = 0;
  while (at < list.Count() && list.GetAt(at)->kind == kPanelOnlineContact && Lower(list.GetAt(at)->title) < key) ++at;
  list.InsertAt(std::move(row), at);

  CQevList& online = List(ListId::kOnlineContacts);
  // A buddy row already in Arena mode's list is kept, so a repeated online line adds no duplicate;
  // new ones go to the tail unsorted.
  if (online.FindByName(user) < 0) {
    online.DropHints();
    auto buddy = std::make_unique<CQevArenaBuddyPanel>();
    buddy->user = buddy->title = user;
    buddy->picture = PictureKind::kUser;
    buddy->framed = true;
    buddy->AddFixedButton(Face::kGo, L"Follow this user", [this, user] {
      const CQevList& contacts = List(ListId::kOnlineContacts);
      if (auto* b = dynamic_cast<CQevArenaBuddyPanel*>(contacts.GetAt(contacts.FindByName(user))))
        if (!b->arena.empty()) EnterArena(b->arena, L"");
    });
    buddy->AddFixedButton(Face::kInvite, L"Send an invite", [this, user] { ShowMakeInvite(user); });
    WriteLinkNote(*buddy, user);
    online.AddTail(std::move(buddy));
  }
  client_->SendToEngine(Fmt(l::command::kAvatar, user));
  Relayout();
}

void UiScreen::RemoveOnlineContactRow(const std::wstring& user) {
  CQevList& online = List(ListId::kOnlineContacts);
  const int at = online.FindByName(user);
  if (at < 0) return;
  online.RemoveAt(at);
  HintsIfEmpty(ListId::kOnlineContacts);
}

void UiScreen::HandleContactOffline(const std::wstring& user) {
  CQevList& list = List(ListId::kContacts);
  const int listed = list.FindByName(user);
  if (listed < 0) return;
  // The online row, its Arena-mode twin and any message panel with the user go before the offline
  // row is inserted in its sorted place.
  list.RemoveAt(listed);
  RemoveOnlineContactRow(user);
  CloseMessagePanelOf(user);
  InsertOfflineContact(user);
  Relayout();
}

void UiScreen::HandleRemoveContact(const std::wstring& user) {
  CQevList& list = List(ListId::kContacts);
  const int listed = list.FindByName(user);
  if (listed >= 0) list.RemoveAt(listed);
  CloseMessagePanelOf(user);
  RemoveOnlineContactRow(user);
  HintsIfEmpty(ListId::kContacts);
  Relayout();
}

void UiScreen::HandleContactPing(const std::vector<std::wstring>& t) {
  CQevList& list = List(ListId::kContacts);
  // t[1] names the user, t[2] the location and t[3] the ping; a row that is missing or still
  // offline makes the line do nothing.
  auto* row = dynamic_cast<CQevMessengerOnlinePanel*>(list.GetAt(list.FindByName(t[1])));
  if (!row) return;
  // Quality is 500 less the number: 120 gives 380, which LinkQualityText turns back into "Ping:
  // 120ms"; a number above 500 gives a negative quality, shown as "Ping: Bad".
  row->quality = 500 - static_cast<int>(ReadNumber(t[3]));
  const std::wstring shown = LocationText(t[2]);
  // An empty location keeps the current text, such as "Establishing Link..", rather than blanking
  // it.
  if (!shown.empty() && shown != row->text) row->text = shown;
  list.Touch();
  CQevList& online = List(ListId::kOnlineContacts);
  if (auto* buddy = dynamic_cast<CQevArenaBuddyPanel*>(online.GetAt(online.FindByName(t[1])))) {
    // The buddy keeps the full path for Follow's EnterArena, while its text takes the shortened
    // form, even when that is empty.
    buddy->arena = t[2];
    buddy->text = shown;
    online.Touch();
  }
  Relayout();
}

void UiScreen::HandleVoice(const std::wstring& user, bool on) {
  CQevList& list = List(ListId::kContacts);
  // Only online rows carry a voice mark; an offline or unlisted user leaves this list untouched.
  if (auto* row = dynamic_cast<CQevMessengerOnlinePanel*>(list.GetAt(list.FindByName(user)))) {
    row->voice = on;
    list.Touch();
  }
  CQevList& online = List(ListId::kOnlineContacts);
  if (auto* buddy = dynamic_cast<CQevArenaBuddyPanel*>(online.GetAt(online.FindByName(user)))) {
    buddy->voice = on;
    online.Touch();
  }
  Relayout();
}

void UiScreen::ConfirmDeleteContact(const std::wstring& user) {
  auto panel = std::make_unique<CQevPanel>();
  panel->title = L"Delete " + user + L"?..";
  panel->text = L"Are you sure you want to remove " + user +
                L" from your contact list?\r\n\r\nIf you choose to remove this contact, you will appear offline on "
                L"their contact list, even if you are online.";
  panel->picture = PictureKind::kProblem;
  panel->fill = panel->selectedFill = {255, 255, 160};
  // The button's action lives inside the panel, so raw points at its owning panel whenever the
  // action runs.
  CQevPanel* raw = panel.get();
  panel->AddRowButton(Face::kDelete, L"Delete Contact", [this, raw] {
    // The name comes back out of the title, as the panel shows it.
    std::wstring name = raw->title.substr(7);
    name.resize(name.size() - 3);
    client_->SendToEngine(Fmt(l::kRemoveContact, name));
    ShowNextInfo();
  });
  panel->AddRowButton(Face::kClose, L"Cancel", [this] { ShowNextInfo(); });
  ShowInfoPanel(std::move(panel), true);
}

void UiScreen::ShowAddContact(std::wstring name) {
  auto panel = std::make_unique<CQevPanel>();
  panel->title = L"Add a Contact..";
  panel->text =
      L"Enter the Nomen of your new contact.\r\n\r\nRemember that you will not see your new contact's status unless "
      L"they also add you to their own contact list.";
  panel->picture = PictureKind::kUser;
  panel->fill = panel->selectedFill = {255, 255, 160};
  panel->textLines.push_back({L"Nomen", name, false, true});
  CQevPanel* raw = panel.get();
  panel->AddRowButton(Face::kAddContact, L"Add Contact", [this, raw] {
    // Reads what the user typed into the Nomen line; an empty entry sends nothing but still calls
    // ShowNextInfo.
    const std::wstring nomen = raw->textLines[0].value;
    if (!nomen.empty()) client_->SendToEngine(Fmt(l::kAddContact, nomen));
    ShowNextInfo();
  });
  panel->AddRowButton(Face::kClose, L"Close", [this] { ShowNextInfo(); });
  ShowInfoPanel(std::move(panel), true);
}

}  // namespace qev
