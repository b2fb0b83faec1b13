// The chat pane (header, members, styled text, sending) and the private
// messages of the info area.

#include <algorithm>
#include <ctime>

#include "common/text.h"
#include "common/ui_lines.h"
#include "ui/engine_line.h"
#include "ui/mode_panels.h"
#include "ui/screen.h"

namespace qev {

namespace l = ui_lines;

namespace {

// The room used when the chat opens outside an arena or for an empty path.
constexpr const wchar_t* kGeneralChat = L"General Chat";

std::wstring Trim(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t\r\n");
  // Text that is all blanks and line breaks gives an empty string.
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

// Code 2 back to ";", no-break spaces to blanks, runs of blanks to one.
std::wstring CleanChatText(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : FromWireText(text)) {
    if (c == L'\xa0') c = L' ';
    // No-break spaces become blanks first, so they also collapse: "a\xa0 b" gives "a b".
    if (c == L' ' && !out.empty() && out.back() == L' ') continue;
    out += c;
  }
  return out;
}

std::wstring Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The hour is not padded and the minutes are: 9:05 gives "[9:05] ".
  localtime_r(&now, &local);
  return L"[" + std::to_wstring(local.tm_hour) + (local.tm_min < 10 ? L":0" : L":") + std::to_wstring(local.tm_min) +
         L"] ";
}

}  // namespace

// ---- the pane --------------------------------------------------------------

void UiScreen::BuildChatHeader() {
  auto panel = std::make_unique<CQevPanel>();
  panel->title = L"Qev Network Chat";
  panel->text = L"You are chatting in:\r\n" + client_->currentChatRoom();
  panel->fill = panel->selectedFill = {240, 240, 240};
  // Makes a click handler that flips one ChatOptions flag through the member pointer. It then
  // re-marks the header button whose tooltip matches, so the tooltip passed in must equal the
  // button's own.
  auto toggle = [this](bool ChatOptions::*option, const wchar_t* tooltip) {
    return [this, option, tooltip] {
      chatOptions_.*option = !(chatOptions_.*option);
      if (CQevBitmapButton* b = List(ListId::kChatHeader).GetAt(0)->Button(tooltip)) b->marked = chatOptions_.*option;
      List(ListId::kChatHeader).Touch();
      Relayout();
    };
  };
  panel->AddRowButton(Face::kMessenger, L"Toggle friends filter",
                      toggle(&ChatOptions::friendsFilter, L"Toggle friends filter"));
  panel->AddRowButton(Face::kVoice, L"Toggle audio notification",
                      toggle(&ChatOptions::audio, L"Toggle audio notification"));
  panel->AddRowButton(Face::kDescription, L"Save chat contents", [this] { window_.SaveChat(); });
  panel->AddRowButton(Face::kDelete, L"Clear chat contents", [this] {
    chatText_.Clear();
    Relayout();
  });
  panel->AddRowButton(Face::kArena, L"Toggle Web-Content", [this] { window_.ToggleWebContent(); });
  panel->AddRowButton(Face::kTimestamps, L"Toggle timestamps", toggle(&ChatOptions::timestamps, L"Toggle timestamps"));
  panel->AddRowButton(Face::kEnterBehaviour, L"Toggle <enter> behaviour",
                      toggle(&ChatOptions::enterInsertsBreak, L"Toggle <enter> behaviour"));
  // The initial marks come from the current options, since the header is rebuilt on every room
  // change.
  for (CQevBitmapButton& b : panel->rowButtons) {
    if (b.tooltip == L"Toggle friends filter") b.marked = chatOptions_.friendsFilter;
    if (b.tooltip == L"Toggle audio notification") b.marked = chatOptions_.audio;
    if (b.tooltip == L"Toggle timestamps") b.marked = chatOptions_.timestamps;
    if (b.tooltip == L"Toggle <enter> behaviour") b.marked = chatOptions_.enterInsertsBreak;
  }
  CQevList& header = List(ListId::kChatHeader);
  // Cleared first, so the header list always holds exactly one row.
  header.Clear();
  header.AddTail(std::move(panel));
}

void UiScreen::ToggleChatPane() {
  if (chatOpen_) {
    // Closing sends an empty room. chatOpen_ itself is set only by OnChatRoom.
    client_->SendToEngine(Fmt(l::kChatMode, L""));
    return;
  }
  const std::wstring arena = client_->currentArena();
  // In messenger mode, or with no arena, the chat opens in General Chat. Otherwise the room is the
  // arena path.
  const std::wstring room = mode_ == UiMode::kMessenger || arena.empty() ? std::wstring(kGeneralChat) : arena;
  client_->SendToEngine(Fmt(l::kChatMode, room));
}

void UiScreen::SendChatRoomForArena(const std::wstring& path) {
  // Nothing is sent while the chat is closed.
  if (chatOpen_) client_->SendToEngine(Fmt(l::kChatMode, path.empty() ? std::wstring(kGeneralChat) : path));
}

void UiScreen::OnChatRoom(const std::wstring& room) {
  List(ListId::kChatMembers).Clear();
  chatText_.Clear();
  // An empty room means the chat was closed. The members and text are cleared either way.
  chatOpen_ = !room.empty();
  BuildChatHeader();
  Relayout();
}

void UiScreen::SetChatHostNames(std::vector<std::wstring> names, std::wstring replacement) {
  // Longer names first: "www.host" must not lose its "host" to the shorter
  // entry before its own turn.
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  chatHostNames_ = std::move(names);
  chatHostReplacement_ = std::move(replacement);
}

void UiScreen::SendChatInput(std::wstring text) {
  text = Trim(text);
  // Whitespace-only input is not sent.
  if (text.empty()) return;
  // The engine's relayed line shows it; no echo here.
  client_->SendToEngine(Fmt(l::command::kChat, ToWireText(text)));
}

// ---- members -----------------------------------------------------------------

bool UiScreen::IsAdministrator(const std::wstring& user) const {
  // The list holds names each ending in '/'. A '/' is put in front so the first name matches too:
  // "x/yz/" becomes "/x/yz/", which holds "/yz/" but not "/z/".
  return (L"/" + client_->adminList()).find(L"/" + user + L"/") != std::wstring::npos;
}

bool UiScreen::IsModerator(const std::wstring& user) const {
  return (L"/" + client_->moderatorList()).find(L"/" + user + L"/") != std::wstring::npos;
}

void UiScreen::HandleJoinsChat(const std::wstring& room, const std::wstring& user) {
  CQevList& members = List(ListId::kChatMembers);
  // Lines for another room, and names already listed, are ignored.
  if (room != client_->currentChatRoom() || members.FindByName(user) >= 0) return;
  auto row = std::make_unique<CQevChatUserPanel>();
  row->user = row->title = user;
  row->picture = PictureKind::kUser;
  row->smallPicture = true;
  row->AddRowButton(Face::kInfo, L"Info", [this, user] { ShowProfile(user); });
  members.AddSorted(std::move(row));
  // All rows are refreshed, not just the new one, because the privilege lists may have changed.
  RefreshChatMembers();
}

void UiScreen::HandleLeavesChat(const std::wstring& room, const std::wstring& user) {
  CQevList& members = List(ListId::kChatMembers);
  if (room != client_->currentChatRoom()) return;
  const int at = members.FindByName(user);
  if (at < 0) return;
  members.RemoveAt(at);
  Relayout();
}

// Roles come from the privilege lists, which may change at any time.
void UiScreen::RefreshChatMembers() {
  CQevList& members = List(ListId::kChatMembers);
  for (int i = 0; i < members.Count(); ++i) {
    CQevPanel* row = members.GetAt(i);
    // An administrator is never also labelled a moderator.
    const bool admin = IsAdministrator(row->title), moderator = !admin && IsModerator(row->title);
    row->text = admin ? L"Administrator" : moderator ? L"Moderator" : L"User";
    row->fill = admin || moderator ? Rgb{230, 230, 245} : Rgb{240, 240, 255};
    // The selected fill is 20 darker in red and green only: 230 becomes 210 and 240 becomes 220.
    row->selectedFill = {static_cast<std::uint8_t>(row->fill.r - 20), static_cast<std::uint8_t>(row->fill.g - 20),
                         row->fill.b};
  }
  members.Touch();
  Relayout();
}

// ---- chat lines ----------------------------------------------------------------

void UiScreen::AppendChat(std::wstring text, int style) { chatText_.Append(std::move(text), style); }

void UiScreen::HandleChatLine(const std::vector<std::wstring>& t, bool continuation, bool noGap) {
  // Fields: t[1] room, t[2] user, t[3] text. Lines for another room are ignored.
  if (t[1] != client_->currentChatRoom()) return;
  const std::wstring& user = t[2];
  std::wstring text = t[3];
  for (const std::wstring& host : chatHostNames_) {
    if (host.empty()) continue;
    // The search resumes after the inserted replacement, so a replacement that contains the host
    // name is not replaced again.
    for (size_t at = text.find(host); at != std::wstring::npos; at = text.find(host, at + chatHostReplacement_.size()))
      text.replace(at, host.size(), chatHostReplacement_);
  }
  text = CleanChatText(text);
  // Continuation lines carry on an earlier line, so they get no timestamp or name.
  if (chatOptions_.timestamps && !continuation) AppendChat(Timestamp(), 1);

  if (user == kOrbitalSender) {
    // An orbital line gets a line break and the sender's name in front only when the chat already
    // holds text.
    if (!chatText_.Empty() && !continuation) AppendChat(L"\r\n" + user + L": ", 5);
    AppendChat(text, 5);
    if (!noGap) AppendChat(L"\r\n\r\n", 5);
  } else if (user == kEngineSender) {
    if (!continuation) AppendChat(user, 3);
    AppendChat(text + L"\r\n", 3);
  } else {
    int nameStyle = 7, textStyle = 2;
    if (IsAdministrator(user)) {
      nameStyle = 5;
      textStyle = 6;
    } else if (IsModerator(user)) {
      nameStyle = 11;
      textStyle = 3;
    } else if (user == client_->userName()) {
      nameStyle = 9;
      textStyle = 4;
    }
    // For other users, the friends filter overrides the role styles: contacts get 7 and 1,
    // everyone else 8 and 0.
    if (chatOptions_.friendsFilter && user != client_->userName()) {
      const bool contact = List(ListId::kContacts).FindByName(user) >= 0 &&
                           List(ListId::kContacts).GetAt(List(ListId::kContacts).FindByName(user))->kind != kPanelHint;
      nameStyle = contact ? 7 : 8;
      textStyle = contact ? 1 : 0;
    }
    if (!continuation) AppendChat(user + L": ", nameStyle);
    AppendChat(text + L"\r\n", textStyle);
  }
  // No sound plays for your own lines or during the settle time after an arena change.
  if (chatOptions_.audio && soundsAllowed_ && user != client_->userName()) window_.PlaySound(Sound::kMessage);
  Relayout();
}

// ---- private messages ------------------------------------------------------------

std::wstring* UiScreen::HistoryOf(const std::wstring& user, bool arena) {
  // The history lives on the user's row, so the pointer stays valid only until that row is
  // removed. It is null when there is no row or the row is of another type.
  CQevList& list = List(arena ? ListId::kArenaUsers : ListId::kContacts);
  CQevPanel* row = list.GetAt(list.FindByName(user));
  if (auto* r = dynamic_cast<CQevArenaOnlinePanel*>(row)) return &r->history;
  if (auto* r = dynamic_cast<CQevMessengerOnlinePanel*>(row)) return &r->history;
  return nullptr;
}

CQevBitmapButton* UiScreen::MessageButtonOf(const std::wstring& user, bool arena) {
  CQevList& list = List(arena ? ListId::kArenaUsers : ListId::kContacts);
  CQevPanel* row = list.GetAt(list.FindByName(user));
  // Found by tooltip, so it must match the text HandleJoinsVector gives the button.
  return row ? row->Button(L"Private message this user") : nullptr;
}

void UiScreen::ShowPrivateMessage(std::wstring user, bool arena) {
  if (CQevPanel* header = List(ListId::kHeader).GetAt(0))
    if (CQevBitmapButton* b = header->Button(L"Switch to Messenger Mode")) b->flashing = false;
  if (CQevBitmapButton* b = MessageButtonOf(user, arena)) b->flashing = false;
  auto* shown = dynamic_cast<CQevPMPanel*>(List(ListId::kInfo).GetAt(0));
  // When the same conversation is already showing, only the flashing is stopped.
  if (shown && shown->partner == user && shown->arena == arena) return;
  // Cleared so late profile or avatar replies do not touch this panel.
  profileUser_.clear();
  auto panel = std::make_unique<CQevPMPanel>();
  panel->partner = user;
  panel->arena = arena;
  panel->title = user + L" (PM)";
  if (const std::wstring* history = HistoryOf(user, arena)) panel->text = *history;
  panel->picture = PictureKind::kUser;
  // The single unnamed text line is the message box read by Send PM.
  panel->textLines.push_back({L"", L"", false, true});
  CQevPMPanel* raw = panel.get();
  panel->AddRowButton(Face::kGo, L"Send PM", [this, raw] {
    const std::wstring text = raw->textLines[0].value;
    if (text.empty()) return;
    client_->SendPrivateMessage(raw->partner, text, raw->arena);
    // The sent line is echoed locally into both the panel and the row's history, unlike chat
    // input.
    const std::wstring line = client_->userName() + L": " + text + L"\r\n";
    raw->text += line;
    if (std::wstring* history = HistoryOf(raw->partner, raw->arena)) *history += line;
    raw->textLines[0].value.clear();
    List(ListId::kInfo).Touch();
    Relayout();
  });
  panel->AddRowButton(Face::kClose, L"Close", [this] { ShowNextInfo(); });
  ShowInfoPanel(std::move(panel), true);
}

void UiScreen::OnPrivateMessage(const std::wstring& user, const std::wstring& text, bool arena, bool whileAway) {
  // The server carries every private message as a messenger one: from an
  // arena user who is not a contact it belongs to the arena user's row.
  if (!arena && !HistoryOf(user, false) && HistoryOf(user, true)) arena = true;
  std::wstring* history = HistoryOf(user, arena);
  if (!history) return;  // neither a contact nor in the arena
  const std::wstring line = user + L": " + text + (whileAway ? L" (while you were away)" : L"") + L"\r\n";
  *history += line;
  auto* shown = dynamic_cast<CQevPMPanel*>(List(ListId::kInfo).GetAt(0));
  if (shown && shown->partner == user && shown->arena == arena) {
    shown->text += line;
    List(ListId::kInfo).Touch();
    Relayout();
    return;
  }
  // Only reached when the conversation is not showing.
  if (CQevBitmapButton* b = MessageButtonOf(user, arena)) b->flashing = true;
  // Messenger messages also play a sound and flash the header's mode button outside messenger
  // mode. Arena messages only flash the row's button.
  if (!arena) {
    window_.PlaySound(Sound::kMessage);
    if (mode_ != UiMode::kMessenger)
      if (CQevPanel* header = List(ListId::kHeader).GetAt(0))
        if (CQevBitmapButton* b = header->Button(L"Switch to Messenger Mode")) b->flashing = true;
  }
  if (chatOpen_)
    AppendChat(user + L" has sent you a PM (" + (arena ? L"Arena" : L"Messenger") + L" mode)\r\n", 1);
  List(arena ? ListId::kArenaUsers : ListId::kContacts).Touch();
  List(ListId::kHeader).Touch();
  Relayout();
}

void UiScreen::CloseMessagePanelOf(const std::wstring& user) {
  const auto* shown = dynamic_cast<const CQevPMPanel*>(List(ListId::kInfo).GetAt(0));
  // The partner is matched whatever the panel's arena flag.
  if (shown && shown->partner == user) ShowNextInfo();
}

}  // namespace qev
