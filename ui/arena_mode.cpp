// Arena mode: the arena tree, its users and their consoles, private arenas,
// the arena status, favourites, invitations and profiles.

#include <algorithm>
#include <cwctype>

#include "common/text.h"
#include "common/ui_lines.h"
#include "ui/console_prefixes.h"
#include "ui/engine_line.h"
#include "ui/mode_panels.h"
#include "ui/screen.h"

namespace qev {

namespace l = ui_lines;

namespace {

// Text of a newly joined arena user's row. WriteLinkNote may change it at once, and
// WriteConsoleText replaces it when a ping or device line for that user arrives.
constexpr const wchar_t* kEstablishing = L"Establishing Link..";

// Path depth is the number of '/' in the path: "Arena" is 0 and "Arena/Halo" is 1. HandleSubVector
// compares these depths to size the pictures.
int Slashes(const std::wstring& path) { return static_cast<int>(std::count(path.begin(), path.end(), L'/')); }

// Negative counts are shown as "?", so -1 gives "?" and 7 gives "7".
std::wstring Count(int n) { return n < 0 ? L"?" : std::to_wstring(n); }

// Replaces each ';' with the character of code 2. This is the reverse of the code-2-to-';' step
// that incoming text goes through, so a typed ';' never reaches the engine line raw.
std::wstring WithCode2(std::wstring text) {
  std::replace(text.begin(), text.end(), L';', L'\x02');
  return text;
}

template <typename Row>
Row* FindRow(CQevList& list, const std::wstring& title) {
  // The result is null when the row at the found position is not a Row. Callers test for null
  // before using it.
  return dynamic_cast<Row*>(list.GetAt(list.FindByName(title)));
}

}  // namespace

// Builds two lines. For example, users 12 and privateArenas -1 give "12 users\r\n? private
// arenas".
std::wstring ArenaCountText(int users, int privateArenas) {
  return Count(users) + L" users\r\n" + Count(privateArenas) + L" private arenas";
}

std::wstring ArenaHostingText(int hosting) {
  // The arena status's choices: 1 looking for a game, 2 hosting one now,
  // 3 a dedicated host. The words are short: they end the row's last line
  // beside the ping, which has room for a word after "8 Players".
  switch (hosting) {
    case 2: return L"Hosting";
    case 3: return L"Server";
    // Status 1, and any value outside 1 to 3, gives no word. WriteConsoleText then leaves off the
    // " - " part.
    default: return L"";
  }
}

// Keeps the text after the last '/': "Arena/Halo/Team" gives "Team". A path with no slash comes
// back whole.
std::wstring ShownArenaName(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Public arenas show only their counts. Private ones show how full they are, plus their
// description in quotes.
void CQevArenaSubPanel::WriteText(bool updated) {
  if (!isPrivate) {
    text = ArenaCountText(users, privateArenas);
    return;
  }
  // An empty description is shown as 'No description', with the quotes.
  const std::wstring quoted = L"'" + (description.empty() ? std::wstring(L"No description") : description) + L"'";
  // With a limit, users 3 and maxPlayers 8 give "Private arena with 3/8 users.". Unknown users
  // (-1) give "?/?". With no limit, the period appears only when called with updated set, which
  // HandleSubVectorUpdate does.
  if (maxPlayers > 0)
    text = L"Private arena with " + Count(users) + (users < 0 ? L"/?" : L"/" + std::to_wstring(maxPlayers)) +
           L" users.\r\n" + quoted;
  else
    text = L"Private arena with " + Count(users) + (updated ? L" users.\r\n" : L" users\r\n") + quoted;
}

void CQevArenaOnlinePanel::WriteConsoleText() {
  // GameCube and Switch counters add up to one Nintendo figure. A negative players value is shown
  // as 0. For example, 1, 1+1, 0, players 4 and hosting 2 give "1 Microsoft\r\n2 Nintendo\r\n0
  // Sony - 4 Players - Hosting".
  text = std::to_wstring(microsoft) + L" Microsoft\r\n" + std::to_wstring(nintendoGameCube + nintendoSwitch) +
         L" Nintendo\r\n" + std::to_wstring(sony) + L" Sony - " + std::to_wstring(std::max(players, 0)) +
         L" Players";
  const std::wstring role = ArenaHostingText(hosting);
  if (!role.empty()) text += L" - " + role;
}

// Uses the same two-line count text as the public sub-arena rows.
void CQevFavouritePanel::WriteText() { text = ArenaCountText(users, privateArenas); }

// ---- entering and leaving ------------------------------------------------

void UiScreen::EnterArena(std::wstring path, std::wstring password) {
  // Dismisses the current info panel first, such as the password prompt whose Join button called
  // this. Then it asks the engine for the arena, with the password, which may be empty.
  ShowNextInfo();
  client_->SendToEngine(Fmt(l::kVector, path, password));
}

void UiScreen::GoHome() { EnterArena(L"Arena", L""); }

// Goes one level up: "Arena/Halo/Team" becomes "Arena/Halo". At a path with no slash, such as
// "Arena", it does nothing.
void UiScreen::GoBack() {
  const std::wstring current = client_->currentArena();
  const size_t slash = current.rfind(L'/');
  if (slash == std::wstring::npos) return;
  EnterArena(current.substr(0, slash), L"");
}

void UiScreen::HandleVector(const std::wstring& path, bool) {
  // Both lists are emptied before the new vectors are requested, so the replies fill fresh lists.
  // An empty path means the arena was left, so the screen falls back to messenger mode.
  List(ListId::kSubArenas).Clear();
  if (path.empty() && mode_ != UiMode::kMessenger) SwitchMode(UiMode::kMessenger);
  if (!path.empty() && mode_ != UiMode::kArena) SwitchMode(UiMode::kArena);
  // Only non-empty paths are remembered, so leaving the arena keeps the last one.
  if (!path.empty()) rememberedArena_ = path;
  // Sounds stay off until the settle timer fires, so the burst of joins on arrival plays no join
  // sounds.
  soundsAllowed_ = false;
  // Cleared so OnSettleTimer can tell whether any sub-arena line came for the new path.
  subVectorSinceChange_ = false;
  hasSubArenas_ = false;
  List(ListId::kArenaUsers).Clear();
  // The request is sent even for an empty path, and the chat room follows the arena while the chat
  // is open.
  client_->SendToEngine(Fmt(l::command::kGetVectors, path));
  SendChatRoomForArena(path);
  BuildHeader();
  // Set by EnterSubArena for a private row, or by the Create button of ShowCreateArena. It is used
  // once: that arrival opens the user list, and every other arrival opens the sub-arena list.
  if (enteredFromPrivateRow_) {
    enteredFromPrivateRow_ = false;
    arenaView_ = ArenaView::kArenaUsers;
  } else {
    arenaView_ = ArenaView::kSubArenas;
  }
  // When it fires, OnSettleTimer runs.
  StartSettleTimer();
  Relayout();
}

void UiScreen::OnArena(const std::wstring&) {}

void UiScreen::OnSettleTimer() {
  // Turns the sounds back on after the arrival burst. If no sub-arena line came since the change,
  // in a non-empty arena and still in arena mode, it offers the arena status panel.
  soundsAllowed_ = true;
  RebuildHints();
  if (!client_->currentArena().empty() && !subVectorSinceChange_ && mode_ == UiMode::kArena) ShowArenaStatus();
}

void UiScreen::EnterSubArena(const std::wstring& path) {
  CQevArenaSubPanel* row = nullptr;
  CQevList& list = List(ListId::kSubArenas);
  // Looks up the row by path. An unknown path or a public row is entered straight away with no
  // password.
  for (int i = 0; i < list.Count() && !row; ++i) {
    auto* r = dynamic_cast<CQevArenaSubPanel*>(list.GetAt(i));
    if (r && r->path == path) row = r;
  }
  if (!row || !row->isPrivate) return EnterArena(path, L"");
  // Set before entering, so the following HandleVector opens the user list.
  enteredFromPrivateRow_ = true;
  if (!row->passworded) return EnterArena(path, L"");
  auto panel = std::make_unique<CQevPanel>();
  panel->title = L"Passworded Arena";
  panel->text =
      L"The requested arena is passworded. Please enter the password below, then press the green arrow. If you do "
      L"not know the password, you will not be able to join this Arena.";
  panel->picture = PictureKind::kPrivateArena;
  panel->fill = panel->selectedFill = {255, 255, 160};
  panel->textLines.push_back({L"Password", L"", true, true});
  // The unique_ptr is moved into the info list, so the Join lambda keeps the raw pointer and reads
  // the typed password only when it is pressed.
  CQevPanel* raw = panel.get();
  panel->AddRowButton(Face::kGo, L"Join", [this, raw, path] { EnterArena(path, raw->textLines[0].value); });
  panel->AddRowButton(Face::kClose, L"Close", [this] { ShowNextInfo(); });
  ShowInfoPanel(std::move(panel), true);
}

// ---- sub-arenas -------------------------------------------------------------

void UiScreen::HandleSubVector(const std::vector<std::wstring>& t, bool isPrivate) {
  // Set even for a duplicate line: any sub-arena line stops OnSettleTimer from offering the status
  // panel.
  subVectorSinceChange_ = true;
  CQevList& list = List(ListId::kSubArenas);
  for (int i = 0; i < list.Count(); ++i) {
    auto* r = dynamic_cast<CQevArenaSubPanel*>(list.GetAt(i));
    // A path already listed is ignored, so repeated lines add no second row.
    if (r && r->path == t[1]) return;
  }
  // Hint rows go away as soon as a real row arrives. HintsIfEmpty brings them back when the list
  // empties.
  list.DropHints();
  auto row = std::make_unique<CQevArenaSubPanel>();
  row->path = t[1];
  row->title = ShownArenaName(t[1]);
  // Fields: t[1] path, t[2] users, t[3] private arenas, t[4] passworded when 1, t[5] maximum
  // players, and t[6] the description of private arenas only.
  row->users = static_cast<int>(ReadNumber(t[2]));
  row->privateArenas = static_cast<int>(ReadNumber(t[3]));
  row->passworded = ReadNumber(t[4]) == 1;
  row->maxPlayers = static_cast<int>(ReadNumber(t[5]));
  row->isPrivate = isPrivate;
  if (isPrivate) row->description = FromWireText(t[6]);
  row->WriteText(false);
  row->framed = true;
  row->fill = {240, 240, 255};
  row->selectedFill = {230, 230, 255};
  row->picture = isPrivate ? PictureKind::kPrivateArena : PictureKind::kArena;
  const int c = Slashes(client_->currentArena()), r = Slashes(row->path);
  // Rows two levels below the current arena get the small picture, and so does any row of depth
  // two or more while at the root. At "Arena/Halo" (1), "Arena/Halo/A/B" (3) is small and
  // "Arena/Halo/A" (2) is not. At "Arena" (0), "Arena/X/Y" (2) is small.
  row->smallPicture = (c == 0 && r >= 2) || r == c + 2;
  // The path is copied because the row is moved into the list below, and the buttons need it
  // afterwards.
  const std::wstring path = row->path;
  row->AddFixedButton(Face::kGo, L"Enter this Arena", [this, path] { EnterSubArena(path); });
  if (isPrivate) {
    const std::wstring shown = row->title, description = row->description;
    row->AddFixedButton(Face::kDescription, L"View full description", [this, shown, description] {
      auto panel = std::make_unique<CQevPanel>();
      panel->title = shown + L"'s Arena..";
      panel->text = description;
      panel->picture = PictureKind::kPrivateArena;
      panel->AddRowButton(Face::kClose, L"Close", [this] { ShowNextInfo(); });
      ShowInfoPanel(std::move(panel), true);
    });
  } else {
    // Only public rows mark the arena as having sub-arenas. Private rows leave the flag alone.
    hasSubArenas_ = true;
    // The picture file lies in the arena cache; the downloads of the
    // pictures fill it.
    std::wstring file = row->path;
    // '/' becomes '_' and letters are lowered: "Arena/Halo 3" gives
    // "avatarcache/arenacache/arena_halo 3.jpg".
    for (wchar_t& ch : file) ch = ch == L'/' ? L'_' : static_cast<wchar_t>(std::towlower(ch));
    row->pictureFile = "avatarcache/arenacache/" + WideToUtf8(file) + ".jpg";
    if (downloads_ && !contentAddress_.empty()) {
      std::string name = WideToUtf8(file) + ".jpg";
      std::string escaped;
      // Only spaces are escaped, so "arena_halo 3.jpg" is fetched as "arena_halo%203.jpg".
      // SetDownloads has stripped trailing slashes from the address, so the joined address has a
      // single slash.
      for (char ch : name) escaped += ch == ' ' ? std::string("%20") : std::string(1, ch);
      downloads_->FetchPicture(contentAddress_ + "/media/avatars_50/" + escaped, row->pictureFile);
    }
    CQevBitmapButton& star = row->AddFixedButton(Face::kAddFavourite, L"Add to Favorites", [this, path] {
      // The limit is checked only when the list holds real rows. A list showing only hints never
      // blocks an addition.
      if (List(ListId::kFavourites).HasRealRows() && List(ListId::kFavourites).Count() >= kFavouriteLimit)
        return ShowProblem(L"Cannot add Favorite..",
                           L"You can only have a total of 16 favorites at any time.\r\n\r\nPlease delete at least one "
                           L"favorite arena before trying to add a new one");
      auto panel = std::make_unique<CQevPanel>();
      panel->title = L"Add a Favorite..";
      panel->text = L"Do you want to add:\r\n\r\n" + path +
                    L"\r\n\r\nYou may have up to 16 arenas in your favorites list, and you can easily check them "
                    L"without leaving your current game.";
      panel->picture = PictureKind::kFavourite;
      panel->fill = panel->selectedFill = {255, 255, 160};
      panel->AddRowButton(Face::kGo, L"Add Favorite", [this, path] { AddFavourite(path); });
      panel->AddRowButton(Face::kClose, L"Close", [this] { ShowNextInfo(); });
      ShowInfoPanel(std::move(panel), true);
    });
    // The star starts marked when the saved favourites text already holds this path followed by
    // ';'.
    star.marked = favouritesText_.find(path + L";") != std::wstring::npos;
  }
  // Sub-arenas keep their arrival order, while favourites are inserted sorted.
  list.AddTail(std::move(row));
  Relayout();
}

void UiScreen::HandleSubVectorUpdate(const std::vector<std::wstring>& t) {
  CQevList& list = List(ListId::kSubArenas);
  for (int i = 0; i < list.Count(); ++i) {
    auto* r = dynamic_cast<CQevArenaSubPanel*>(list.GetAt(i));
    // Only the two counts are refreshed. A path not in the list is ignored.
    if (!r || r->path != t[1]) continue;
    r->users = static_cast<int>(ReadNumber(t[2]));
    r->privateArenas = static_cast<int>(ReadNumber(t[3]));
    r->WriteText(true);
    list.Touch();
    Relayout();
    return;
  }
}

void UiScreen::HandleRemoveSubVector(const std::wstring& path) {
  CQevList& list = List(ListId::kSubArenas);
  for (int i = 0; i < list.Count(); ++i) {
    auto* r = dynamic_cast<CQevArenaSubPanel*>(list.GetAt(i));
    if (r && r->path == path) {
      list.RemoveAt(i);
      // When the last row goes, HintsIfEmpty puts the hint rows back.
      HintsIfEmpty(ListId::kSubArenas);
      Relayout();
      return;
    }
  }
}

// ---- arena users --------------------------------------------------------------

void UiScreen::HandleJoinsVector(const std::wstring& user) {
  CQevList& list = List(ListId::kArenaUsers);
  // The row's title is the user name, which makes this lookup work. A user already listed is
  // ignored.
  if (list.FindByName(user) >= 0) return;
  list.DropHints();
  auto row = std::make_unique<CQevArenaOnlinePanel>();
  row->user = row->title = user;
  row->text = kEstablishing;
  row->joined = std::chrono::steady_clock::now();
  row->picture = PictureKind::kUser;
  row->framed = true;
  // Each button captures the user name by value, so it acts on that user even after the list
  // changes.
  row->AddFixedButton(Face::kKick, L"Kick this user (moderators only)",
                      [this, user] { client_->SendToEngine(Fmt(l::command::kArenaKick, user)); });
  row->AddFixedButton(Face::kBan, L"Ban this user (moderators only)",
                      [this, user] { client_->SendToEngine(Fmt(l::command::kArenaBan, user)); });
  row->AddFixedButton(Face::kDisconnect, L"Disconnect this user from your game",
                      [this, user] { client_->SendToEngine(Fmt(l::command::kArenaBreakStream, user)); });
  row->AddFixedButton(Face::kPrivateMessage, L"Private message this user",
                      [this, user] { ShowPrivateMessage(user, true); });
  // The engine may have spoken of the link before the user came here.
  WriteLinkNote(*row, user);
  list.AddTail(std::move(row));
  // The join sound plays only after the settle timer and only when the audio option is on.
  if (soundsAllowed_ && chatOptions_.audio) window_.PlaySound(Sound::kJoin);
  Relayout();
}

void UiScreen::HandleLeavesVector(const std::wstring& user) {
  CQevList& list = List(ListId::kArenaUsers);
  const int at = list.FindByName(user);
  if (at < 0) return;
  list.RemoveAt(at);
  HintsIfEmpty(ListId::kArenaUsers);
  // A PM panel open for this user is closed, whichever mode it was for.
  CloseMessagePanelOf(user);
  Relayout();
}

void UiScreen::HandleArenaPing(const std::vector<std::wstring>& t) {
  CQevList& list = List(ListId::kArenaUsers);
  // Fields: t[1] user, t[2] ping, t[3] hosting status, t[4] players. A user not in the list is
  // ignored.
  auto* row = FindRow<CQevArenaOnlinePanel>(list, t[1]);
  if (!row) return;
  // Marks the user's row as linked; this flag is set only here.
  row->linked = true;
  // Higher is better: a ping of 120 gives 380. A ping above 500 gives a negative value.
  row->quality = 500 - static_cast<int>(ReadNumber(t[2]));
  const int hosting = static_cast<int>(ReadNumber(t[3])), players = static_cast<int>(ReadNumber(t[4]));
  // The console text is rebuilt only when the players or hosting value changed, but the list is
  // touched on every ping so the quality is redrawn.
  if (players != row->players || hosting != row->hosting) {
    row->players = players;
    row->hosting = hosting;
    row->WriteConsoleText();
  }
  list.Touch();
  Relayout();
}

void UiScreen::HandleRemoteArenaDevice(const std::wstring& user, const std::wstring& mac) {
  CQevList& list = List(ListId::kArenaUsers);
  auto* row = FindRow<CQevArenaOnlinePanel>(list, user);
  if (!row) return;
  std::wstring prefix;
  // Takes the first six hex digits, uppercased, skipping separators: "00:1a:2b:3c:4d:5e" gives
  // "001A2B".
  for (wchar_t c : mac)
    if (std::iswxdigit(c) && prefix.size() < 6) prefix += static_cast<wchar_t>(std::towupper(c));
  // Each device line adds one to a single vendor counter.
  switch (ConsoleOfPrefix(prefix)) {
    case ConsoleKind::kXbox: ++row->microsoft; break;
    case ConsoleKind::kGameCube: ++row->nintendoGameCube; break;
    case ConsoleKind::kSwitch: ++row->nintendoSwitch; break;
    case ConsoleKind::kPlayStation: ++row->sony; break;
    default: return;  // PSP and unknown prefixes count nothing
  }
  row->WriteConsoleText();
  list.Touch();
  Relayout();
}

// ---- private arenas, status, problems -------------------------------------------

void UiScreen::ShowProblem(std::wstring title, std::wstring text) {
  auto panel = std::make_unique<CQevPanel>();
  panel->title = std::move(title);
  panel->text = std::move(text);
  panel->picture = PictureKind::kProblem;
  // The yellow fill matches the other prompt panels. The only button closes the panel.
  panel->fill = panel->selectedFill = {255, 255, 160};
  panel->AddRowButton(Face::kClose, L"Close", [this] { ShowNextInfo(); });
  ShowInfoPanel(std::move(panel), true);
}

void UiScreen::HandleVectorDisallowed(const std::wstring& arena, const std::wstring& reason) {
  // The arena name and the server's reason are shown word for word.
  ShowProblem(L"Failed to join Arena..", L"Qev failed to join the " + arena +
                                             L" Arena.\r\n\r\nThe reason given by the orbital server was:\r\n\r\n" +
                                             reason);
}

void UiScreen::ShowCreateArena() {
  // When user arenas are off here, only the problem panel is shown and nothing is sent.
  if (!client_->userArenasAllowed())
    return ShowProblem(L"Cannot create Private Arena..",
                       L"Qev was unable to create your private arena here:\r\n\r\nUser arenas are disabled in '" +
                           client_->currentArena() +
                           L"'.\r\n\r\nPlease navigate to another Arena where private games are allowed.");
  auto panel = std::make_unique<CQevPanel>();
  panel->title = L"Create a Private Arena..";
  panel->text = L"Select your arena options, then press the green button to create.";
  panel->picture = PictureKind::kPrivateArena;
  panel->fill = panel->selectedFill = {255, 255, 160};
  // Item 0 is "Unlimited". Then come 2, 3, 4, 5, 6 and 8 people, then 10 to 32 in steps of 2.
  CQevCombo players{L"Maximum Players", {L"Unlimited"}, 0};
  for (int n : {2, 3, 4, 5, 6, 8}) players.items.push_back(std::to_wstring(n) + L" people");
  for (int n = 10; n <= 32; n += 2) players.items.push_back(std::to_wstring(n) + L" people");
  panel->combos.push_back(players);
  panel->textLines.push_back({L"Description", L"", false, true});
  panel->textLines.push_back({L"Password (optional)", L"", true, true});
  CQevPanel* raw = panel.get();
  panel->AddRowButton(Face::kGo, L"Create", [this, raw] {
    const std::wstring chosen = raw->combos[0].Selected();
    // The number is the text before the first space, so "8 people" gives 8. "Unlimited" has no
    // space, so the whole word goes to ReadNumber.
    const int players = static_cast<int>(ReadNumber(chosen.substr(0, chosen.find(L' '))));
    // The description and password both get ';' turned into code 2 before they are sent.
    const std::wstring description = WithCode2(raw->textLines[0].value), password = WithCode2(raw->textLines[1].value);
    client_->SendToEngine(Fmt(l::command::kCreateVector, std::to_wstring(players), description, password));
    // Set so the arrival that follows the creation opens the user list.
    enteredFromPrivateRow_ = true;
    ShowNextInfo();
  });
  panel->AddRowButton(Face::kClose, L"Cancel", [this] { ShowNextInfo(); });
  ShowInfoPanel(std::move(panel), true);
}

void UiScreen::ShowArenaStatus() {
  auto panel = std::make_unique<CQevPanel>();
  panel->title = L"Set my Arena Status..";
  panel->text = L"Make other users aware of your status while in Arena mode.\r\n\r\nHow many players are here?";
  panel->picture = PictureKind::kArenaStatus;
  panel->fill = panel->selectedFill = {255, 255, 160};
  CQevCombo players{L"", {L"Just me"}, 0};
  for (int n = 2; n <= 8; ++n) players.items.push_back(std::to_wstring(n) + L" people");
  // The stored indices are clamped to the combo ranges: 0 to 7 for players and 0 to 2 for hosting.
  players.selection = std::clamp(client_->playersIndex(), 0, 7);
  CQevCombo hosting{L"Am I hosting?", {L"No, I'm trying to join", L"Yes, I'm hosting now", L"Yes, I'm a dedicated host"},
                    std::clamp(client_->hostingIndex(), 0, 2)};
  panel->combos.push_back(players);
  panel->combos.push_back(hosting);
  CQevPanel* raw = panel.get();
  panel->AddRowButton(Face::kGo, L"Set Status", [this, raw] {
    const int playersIndex = raw->combos[0].selection, hostingIndex = raw->combos[1].selection;
    client_->SendToEngine(
        Fmt(l::kArenaStatus, std::to_wstring(hostingIndex + 1), std::to_wstring(playersIndex + 1)));
    ShowNextInfo();
  });
  panel->AddRowButton(Face::kClose, L"Close", [this] { ShowNextInfo(); });
  ShowInfoPanel(std::move(panel), true);
}

// ---- favourites ---------------------------------------------------------------

void UiScreen::AddFavourite(std::wstring path) {
  CQevList& list = List(ListId::kFavourites);
  // The persisted form is each path followed by ';'. No duplicate check is made here.
  favouritesText_ += path + L";";
  list.DropHints();
  auto row = std::make_unique<CQevFavouritePanel>();
  row->path = path;
  row->title = ShownArenaName(path);
  row->WriteText();
  row->picture = PictureKind::kFavourite;
  row->framed = true;
  row->AddRowButton(Face::kGo, L"Enter arena", [this, path] { EnterArena(path, L""); });
  row->AddRowButton(Face::kDelete, L"Delete favorite", [this, path] { DeleteFavourite(path); });
  // Favourites are kept sorted, unlike sub-arenas.
  list.AddSorted(std::move(row));
  // Closes the confirmation panel that called this. HandleUserData also calls it once for each
  // stored entry.
  ShowNextInfo();
  // Saved only when a user name is known, under that user's FAVORITES key.
  if (!client_->userName().empty()) storage_.Write(client_->userName(), L"FAVORITES", favouritesText_);
  Relayout();
}

void UiScreen::DeleteFavourite(std::wstring path) {
  CQevList& list = List(ListId::kFavourites);
  for (int i = 0; i < list.Count(); ++i) {
    auto* r = dynamic_cast<CQevFavouritePanel*>(list.GetAt(i));
    if (r && r->path == path) {
      list.RemoveAt(i);
      break;
    }
  }
  HintsIfEmpty(ListId::kFavourites);
  const std::wstring entry = path + L";";
  // Whole entries only: "Arena/Halo" must not cut into "Arena/Halo 3;".
  for (size_t at = 0; at < favouritesText_.size();) {
    const size_t end = favouritesText_.find(L';', at);
    if (end == std::wstring::npos) break;
    // Compares the segment from at up to and including its ';' with the whole entry. "Arena/Halo
    // 3;" and "Arena/Halo;" differ in length, so they never match.
    if (favouritesText_.compare(at, end + 1 - at, entry) == 0) {
      favouritesText_.erase(at, entry.size());
      break;
    }
    at = end + 1;
  }
  if (!client_->userName().empty())
    storage_.Write(client_->userName(), L"FAVORITES", favouritesText_.empty() ? L";" : favouritesText_);
  Relayout();
}

void UiScreen::HandleUserData(const std::wstring& user) {
  if (const auto size = storage_.Read(user, L"Fontsize")) {
    const long index = ReadNumber(*size);
    // A stored font size outside 0 to 4 falls back to 1.
    fontSize_ = index >= 0 && index <= 4 ? static_cast<int>(index) : 1;
  }
  // A new session reads the favourites afresh.
  List(ListId::kFavourites).Clear();
  favouritesText_.clear();
  // -1 makes the next PollFavourites ask for row 0.
  favouritePoll_ = -1;
  const std::wstring stored = storage_.Read(user, L"FAVORITES").value_or(L";");
  if (stored != L";") {
    for (size_t at = 0; at < stored.size();) {
      const size_t end = stored.find(L';', at);
      if (end == std::wstring::npos) break;
      // Empty segments, such as the one before a leading ';', are skipped. Text after the last ';'
      // is not read.
      if (end > at) AddFavourite(stored.substr(at, end - at));
      at = end + 1;
    }
  }
  Relayout();
}

bool UiScreen::FavouritesShowing() const {
  // True only when the favourites view of the current mode is showing.
  return (mode_ == UiMode::kArena && arenaView_ == ArenaView::kFavourites) ||
         (mode_ == UiMode::kMessenger && messengerView_ == MessengerView::kFavourites);
}

void UiScreen::PollFavourites() {
  CQevList& list = List(ListId::kFavourites);
  if (!list.HasRealRows() || !FavouritesShowing()) return;
  // One request per call, round robin. With three rows the index goes -1, 0, 1, 2, 0. The modulo
  // keeps it in range if the list has shrunk.
  favouritePoll_ = (favouritePoll_ + 1) % list.Count();
  if (auto* row = dynamic_cast<CQevFavouritePanel*>(list.GetAt(favouritePoll_)))
    client_->SendToEngine(Fmt(l::command::kSpecificCount, row->path));
}

void UiScreen::HandleSpecificCount(const std::vector<std::wstring>& t) {
  CQevList& list = List(ListId::kFavourites);
  for (int i = 0; i < list.Count(); ++i) {
    auto* r = dynamic_cast<CQevFavouritePanel*>(list.GetAt(i));
    // Fields: t[1] path, t[2] users, t[3] private arenas. An unknown path is ignored.
    if (!r || r->path != t[1]) continue;
    r->users = static_cast<int>(ReadNumber(t[2]));
    r->privateArenas = static_cast<int>(ReadNumber(t[3]));
    r->WriteText();
    list.Touch();
    Relayout();
    return;
  }
}

// ---- invitations and profiles ---------------------------------------------------

void UiScreen::ShowMakeInvite(const std::wstring& user) {
  auto panel = std::make_unique<CQevPanel>();
  panel->title = L"Invite " + user + L"..";
  panel->text = L"Are you sure you want to invite " + user + L" to play in this Arena? If " + user +
                L" is using a dashboard UI, your invite will be delivered once " + user + L" finishes playing. If " +
                user + L" already has a UI open, the invite will be delivered immediately";
  panel->picture = PictureKind::kInvitation;
  panel->fill = panel->selectedFill = {255, 255, 160};
  panel->AddRowButton(Face::kInvite, L"Send Invite", [this, user] {
    // Sends the user, the current arena path, and an empty third field.
    client_->SendToEngine(Fmt(l::kInvite, user, client_->currentArena(), L""));
    ShowNextInfo();
  });
  panel->AddRowButton(Face::kClose, L"Close", [this] { ShowNextInfo(); });
  ShowInfoPanel(std::move(panel), true);
}

void UiScreen::ShowProfile(std::wstring user) {
  // The panel kind marks it as a profile, so HandleAvatar and HandleUserProfile can tell whether
  // it is still the one showing.
  auto panel = std::make_unique<CQevPanel>(kPanelUserProfile);
  panel->title = user;
  panel->text = L"Retreiving user info from orbital mesh..";
  panel->picture = PictureKind::kUser;
  panel->AddRowButton(Face::kAddContact, L"Add To Contacts", [this, user] { ShowAddContact(user); });
  panel->AddRowButton(Face::kClose, L"Close", [this] { ShowNextInfo(); });
  // Set before the requests go out, so their replies can be matched to this user.
  profileUser_ = user;
  ShowInfoPanel(std::move(panel), true);
  client_->SendToEngine(Fmt(l::command::kGetProfile, user));
  client_->SendToEngine(Fmt(l::command::kAvatar, user));
}

void UiScreen::SetDownloads(ScreenDownloads* downloads, std::string contentAddress) {
  downloads_ = downloads;
  while (!contentAddress.empty() && contentAddress.back() == '/') contentAddress.pop_back();
  contentAddress_ = std::move(contentAddress);
}

// The avatar file: "user_" and the name, with the extension of the address.
void UiScreen::HandleAvatar(const std::wstring& user, const std::wstring& address) {
  if (address.size() < 4 || user.empty()) return;
  // The extension is the address's last three characters, lowered: "pic.JPG" gives "jpg".
  // Addresses shorter than four characters and empty names are dropped.
  std::wstring extension = address.substr(address.size() - 3);
  for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(c));
  // The name becomes a file name: nothing of it may leave the cache folder.
  std::wstring safe = user;
  for (wchar_t& c : safe)
    if (!std::iswalnum(c) && c != L'-' && c != L'_' && c != L'.') c = L'_';
  // An extension holding '/', '\' or '.' stops the handler. An address ending in ".jp" is one
  // example.
  if (extension.find_first_of(L"/\\.") != std::wstring::npos) return;
  // With the name cleaned, "a b/c" with extension "png" gives "avatarcache/user_a_b_c.png".
  const std::string file = "avatarcache/user_" + WideToUtf8(safe) + "." + WideToUtf8(extension);
  if (downloads_) downloads_->FetchPicture(WideToUtf8(address), file);
  // Every row for this user in these four lists gets the new picture.
  for (ListId id : {ListId::kContacts, ListId::kArenaUsers, ListId::kOnlineContacts, ListId::kChatMembers}) {
    CQevList& list = List(id);
    if (CQevPanel* row = list.GetAt(list.FindByName(user))) {
      row->pictureFile = file;
      list.Touch();
    }
  }
  CQevPanel* info = List(ListId::kInfo).GetAt(0);
  // The profile panel takes the picture only while it still shows this same user.
  if (info && info->kind == kPanelUserProfile && profileUser_ == user) {
    info->pictureFile = file;
    List(ListId::kInfo).Touch();
  }
  Relayout();
}

void UiScreen::HandleUserProfile(const std::vector<std::wstring>& t) {
  CQevPanel* panel = List(ListId::kInfo).GetAt(0);
  // Fields: t[1] user, then t[2] to t[8] in the order shown. Replies come after the panel was
  // replaced, or for another user, are dropped.
  if (!panel || panel->kind != kPanelUserProfile || t[1] != profileUser_) return;
  panel->text = L"Age: " + t[2] + L"\r\nBandwidth: " + t[3] + L"\r\nLocation: " + t[4] + L"\r\nXbox: " + t[5] +
                L"\r\nPS2: " + t[6] + L"\r\nGCN: " + t[7] + L"\r\nGames: " + t[8];
  List(ListId::kInfo).Touch();
  Relayout();
}

}  // namespace qev
