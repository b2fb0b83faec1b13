/*
 * Builds and drives the window's model: twelve lists of rows, the header panel, the info area, the
 * sign-in panel and the empty-list hints. The constructor fills every list slot and creates the
 * client, and Start builds the header before anything else. Most readers, such as headerTitle,
 * status and MarkModeButtons, expect row 0 of the header list. Engine lines reach OnEngineLine and
 * are sent on by their first token to handlers for each mode. The header buttons and the client's
 * listener calls both change the shared mode_, previousMode_ and view fields. Three steady_timers
 * on the same io_context poll, flash buttons and redraw, and each stops when its wait is
 * cancelled.
 */
#include "ui/screen.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "common/ui_lines.h"
#include "ui/engine_line.h"
#include "ui/mode_panels.h"

namespace qev {

namespace l = ui_lines;

namespace {

// Period of the OnEstablishingTimer cycle, which re-arms itself after every run.
constexpr std::chrono::seconds kEstablishingRedraw{10};

// The platform the welcome names, as the engine's own texts name it.
#if defined(_WIN32)
constexpr const wchar_t* kPlatform = L"Windows";
#elif defined(__APPLE__)
constexpr const wchar_t* kPlatform = L"macOS";
#else
constexpr const wchar_t* kPlatform = L"Linux";
#endif

// One empty-list hint: the list that shows it, its heading, its body lines and its picture.
struct HintTexts {
  ListId list;
  const wchar_t* heading;
  std::vector<std::wstring> lines;
  PictureKind picture;
};

// In the order the hints are visited.
const std::vector<HintTexts>& Hints() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<HintTexts> hints = {
      {ListId::kSubArenas,
       L"There are no more sub-arenas in this arena!",
       {L"Seeing no sub-arenas is not a problem - it just means that you've arrived somewhere where you should play",
        L"You can view the users in this arena (if any) by pressing the folder button",
        L"You also have the option to create your own private Arena",
        L"For more information, press the blue help (?) button"},
       PictureKind::kArena},
      {ListId::kArenaUsers,
       L"There are currently no users in this arena!",
       {L"You could switch to another arena, or wait here for a while for others to join",
        L"If you are in your own private arena leaving it will shut it down"},
       PictureKind::kUser},
      {ListId::kFavourites,
       L"You haven't chosen any favorite arenas!",
       {L"Favorite arenas allow you to quickly jump into an arena you often like to play in",
        L"To add an arena to your favorites, press the star icon while in Arena mode",
        L"For more information, press the blue help (?) button"},
       PictureKind::kFavourite},
      {ListId::kOnlineContacts,
       L"None of your contacts are online!",
       {L"When your contacts are online, you can view their status from any arena",
        L"For more information, press the blue help (?) button"},
       PictureKind::kContactOffline},
      {ListId::kDevices,
       L"No consoles have been detected yet!",
       {L"Your consoles are yet to be detected by Qev. Please ensure that you have correctly set up your network",
        L"Make sure your consoles are turned on and that your are 'looking for games'",
        L"For more information, press the blue help (?) button"},
       PictureKind::kHint},
      {ListId::kContacts,
       L"You have no contacts!",
       {L"You have no Messenger Mode contacts in your list. To add a contact, use the small button above",
        L"If you don't have anyone to add at the moment, switch to arena mode to get playing",
        L"Once you have met some people who you want to play regularly, add them to your list to keep tabs on them",
        L"Press the thin '>' button on the far right of this window if you want to open Global Chat"},
       PictureKind::kUser},
  };
  return hints;
}

// Every pointer refers to a string literal or to the static welcome string, so the texts outlive
// the TextsOf call that returns them.
struct ModeTexts {
  const wchar_t* name;
  const wchar_t* helpTitle;
  const wchar_t* helpText;
};

// The three session modes return fixed texts. kNoSession breaks out of the switch, and so does any
// value not listed, so both get the welcome.
ModeTexts TextsOf(UiMode mode) {
  switch (mode) {
    case UiMode::kMessenger:
      return {L"Messenger Mode", L"Messenger Mode..",
              L"You are currently in Messenger Mode. This mode allows you to play with your friends - if you have "
              L"added each other as contacts.\r\n\r\nIf your friends are online and in Messenger Mode, just start "
              L"playing!"};
    case UiMode::kArena:
      return {L"Arena Mode", L"Arena Mode..",
              L"In this mode, you can quickly jump right into the action, even if you haven't added any contacts to "
              L"your list. Simply navigate through the Arena tree with the arrow buttons.\r\n\r\nWhen you reach your "
              L"destination, switch views with the folder icon to see other users."};
    case UiMode::kDiagnostics:
      return {L"Diagnostics Mode", L"Diagnostics Mode..",
              L"This mode is for checking your connections and network setup. It allows you to quickly find out "
              L"whether you're going to have problems using Qev.\r\n\r\nFor more information, press the blue help (?) "
              L"button."};
    case UiMode::kNoSession:
      break;
  }
  // Static so that the c_str() placed in the returned ModeTexts stays valid after the function
  // returns.
  static const std::wstring welcome =
      std::wstring(L"Welcome to the ") + kPlatform +
      L" Qev client. Please sign in with the Nomen and password you registered.\r\n\r\nIf you have yet to register "
      L"an account, please click the small button below.";
  return {L"Qev", L"Welcome To Qev: Tavi VII..", welcome.c_str()};
}

}  // namespace

// Every list is created here, one per ListId, so List() and lists_[i] never meet an empty slot.
UiScreen::UiScreen(boost::asio::io_context& io, ScreenWindow& window, ScreenStorage& storage, UiClientOptions options)
    : io_(io), window_(window), storage_(storage), secondTimer_(io), settleTimer_(io), establishingTimer_(io) {
  // Stores a new list in the slot given by the ListId's numeric value; rows are light grey unless
  // a colour is given.
  auto make = [this](ListId id, int height, Rgb background = {200, 200, 200}) {
    lists_[static_cast<int>(id)] = std::make_unique<CQevList>(height, background);
  };
  make(ListId::kHeader, 60);
  make(ListId::kInfo, 164);
  make(ListId::kSignIn, 115);
  for (ListId id : {ListId::kContacts, ListId::kFavourites, ListId::kSubArenas, ListId::kArenaUsers,
                    ListId::kOnlineContacts, ListId::kDevices, ListId::kDiagnostics, ListId::kChatHeader})
    make(id, 60);
  // Chat members get shorter rows and a lighter background than the other lists.
  make(ListId::kChatMembers, 40, {240, 240, 240});
  BuildDiagnosticsRows();
  // The client is created last, after all twelve lists exist, because it is handed this screen as
  // its listener.
  client_ = std::make_unique<UiClient>(io, *this, std::move(options));
}

// Cancelling makes each pending wait finish with an error code, and every timer handler returns on
// an error without touching the screen.
UiScreen::~UiScreen() {
  secondTimer_.cancel();
  settleTimer_.cancel();
  establishingTimer_.cancel();
}

// The header comes first, so that SetStatus and headerTitle find row 0. The welcome help with its
// register button follows, then the client starts and the timers are armed.
void UiScreen::Start() {
  BuildHeader();
  BuildChatHeader();
  ShowHelp(TextsOf(UiMode::kNoSession).helpTitle, TextsOf(UiMode::kNoSession).helpText, true);
  client_->Start();
  ScheduleSecondTimer();
  // Called directly, so the first redraw happens now and the 10 s cycle starts from here.
  OnEstablishingTimer();
}

// Timers are stopped before the client detaches, so no later tick polls favourites or asks the
// engine for metrics.
void UiScreen::Close() {
  secondTimer_.cancel();
  settleTimer_.cancel();
  establishingTimer_.cancel();
  client_->Close();
}

// Example: in arena mode with arenaView_ == kArenaUsers the middle list is kArenaUsers. In
// messenger mode any view other than kContacts gives kFavourites.
ListId UiScreen::MiddleList() const {
  switch (mode_) {
    case UiMode::kNoSession:
      return ListId::kSignIn;
    case UiMode::kMessenger:
      return messengerView_ == MessengerView::kContacts ? ListId::kContacts : ListId::kFavourites;
    case UiMode::kArena:
      switch (arenaView_) {
        case ArenaView::kSubArenas: return ListId::kSubArenas;
        case ArenaView::kArenaUsers: return ListId::kArenaUsers;
        case ArenaView::kFavourites: return ListId::kFavourites;
        case ArenaView::kOnlineContacts: return ListId::kOnlineContacts;
      }
      // An arena view outside the four cases falls through to the sign-in list below.
      break;
    case UiMode::kDiagnostics:
      return diagnosticsView_ == DiagnosticsView::kPanels ? ListId::kDiagnostics : ListId::kDevices;
  }
  return ListId::kSignIn;
}

// Both accessors read row 0 of list 0, the header, so they need BuildHeader to have run.
const std::wstring& UiScreen::headerTitle() const { return lists_[0]->GetAt(0)->title; }
const std::wstring& UiScreen::status() const { return lists_[0]->GetAt(0)->text; }

void UiScreen::Relayout() { window_.Changed(); }

// ---- header -------------------------------------------------------------

void UiScreen::BuildHeader() {
  // Replaces the single header panel with a new one for the current mode. The status line and the
  // Messenger button's flashing carry over from the old panel.
  CQevList& header = List(ListId::kHeader);
  // Read before header.Clear() below; while there is no header yet, the status starts empty.
  const std::wstring status = header.Count() ? header.GetAt(0)->text : std::wstring();
  auto panel = std::make_unique<CQevPanel>();
  panel->title = TextsOf(mode_).name;
  panel->text = status;
  panel->fill = panel->selectedFill = {240, 240, 240};
  panel->AddFixedButton(Face::kHelp, L"Show Help", [this] {
    // Before sign-in the help button does nothing.
    if (mode_ != UiMode::kNoSession) window_.ShowHelpContent();
  });
  panel->AddFixedButton(Face::kDiagnostics, L"Switch to Diagnostics Mode", [this] {
    if (mode_ != UiMode::kDiagnostics && mode_ != UiMode::kNoSession) SwitchMode(UiMode::kDiagnostics);
  });
  panel->AddFixedButton(Face::kArena, L"Switch to Arena Mode", [this] {
    // Coming back from diagnostics returns to arena only when arena was the mode before. Otherwise
    // the remembered arena is entered, or the root "Arena" if none is remembered.
    if (mode_ == UiMode::kNoSession) return;
    if (mode_ == UiMode::kDiagnostics && previousMode_ == UiMode::kArena) return SwitchMode(UiMode::kArena);
    EnterArena(rememberedArena_.empty() ? L"Arena" : rememberedArena_, L"");
  });
  panel->AddFixedButton(Face::kMessenger, L"Switch to Messenger Mode", [this] {
    // The flash is stopped on every click, even when the mode check below returns at once.
    if (CQevBitmapButton* b = List(ListId::kHeader).GetAt(0)->Button(L"Switch to Messenger Mode")) b->flashing = false;
    if (mode_ == UiMode::kNoSession) return;
    if (mode_ == UiMode::kDiagnostics && previousMode_ == UiMode::kMessenger) return SwitchMode(UiMode::kMessenger);
    // Leaving the arenas leaves one's own private arena behind too.
    const std::wstring own = L"/" + client_->userName();
    // Example: rememberedArena_ "Arena/Games/bob" with user "bob" gives own "/bob"; the suffix
    // matches, so the path becomes "Arena/Games". A path equal to "/bob" is left alone, because of
    // the strict >.
    if (!client_->userName().empty() && rememberedArena_.size() > own.size() &&
        rememberedArena_.compare(rememberedArena_.size() - own.size(), own.size(), own) == 0)
      rememberedArena_.resize(rememberedArena_.size() - own.size());
    // No local mode switch happens here: only the vector line, with both fields empty, goes to the
    // engine.
    client_->SendToEngine(Fmt(l::kVector, L"", L""));
  });
  // Row buttons depend on the mode; the sign-in header has only the fixed buttons.
  switch (mode_) {
    case UiMode::kArena:
      panel->AddRowButton(Face::kHome, L"Go to the home Arena", [this] { GoHome(); });
      panel->AddRowButton(Face::kBack, L"Go back to the previous Arena", [this] { GoBack(); });
      panel->AddRowButton(Face::kSwitchView, L"Switch Arena view", [this] { SwitchView(); });
      panel->AddRowButton(Face::kCreateArena, L"Create a Private Arena", [this] { ShowCreateArena(); });
      panel->AddRowButton(Face::kArenaStatus, L"Set my Arena status", [this] { ShowArenaStatus(); });
      break;
    case UiMode::kMessenger:
      panel->AddRowButton(Face::kSwitchView, L"Switch Messenger view", [this] { SwitchView(); });
      panel->AddRowButton(Face::kAddContact, L"Add a Contact", [this] { ShowAddContact(L""); });
      break;
    case UiMode::kDiagnostics:
      panel->AddRowButton(Face::kSwitchView, L"Switch Diagnostics view", [this] { SwitchView(); });
      break;
    case UiMode::kNoSession:
      break;
  }
  // Keep a flashing Messenger button flashing across mode changes.
  if (header.Count()) {
    // The old panel is still in the list here, because Clear comes after; the new panel always has
    // this button, since it was added above.
    const CQevBitmapButton* old = header.GetAt(0)->Button(L"Switch to Messenger Mode");
    if (old) panel->Button(L"Switch to Messenger Mode")->flashing = old->flashing;
  }
  header.Clear();
  header.AddTail(std::move(panel));
  // Runs after AddTail, because MarkModeButtons reads the new row 0.
  MarkModeButtons();
}

// Each of the three mode buttons is marked only when it matches mode_, so without a session none
// is marked. An empty header list returns early.
void UiScreen::MarkModeButtons() {
  CQevPanel* header = List(ListId::kHeader).GetAt(0);
  if (!header) return;
  header->Button(L"Switch to Diagnostics Mode")->marked = mode_ == UiMode::kDiagnostics;
  header->Button(L"Switch to Arena Mode")->marked = mode_ == UiMode::kArena;
  header->Button(L"Switch to Messenger Mode")->marked = mode_ == UiMode::kMessenger;
  List(ListId::kHeader).Touch();
}

void UiScreen::SetStatus(const std::wstring& text) {
  CQevList& header = List(ListId::kHeader);
  // A status that arrives before any header exists builds one, so row 0 is there to write to.
  if (!header.Count()) BuildHeader();
  header.GetAt(0)->text = text;
  header.Touch();
  Relayout();
}

void UiScreen::OnLinkState(LinkState, const std::wstring& text) {
  // An empty link-state text keeps the status that is showing.
  if (!text.empty()) SetStatus(text);
}

void UiScreen::OnStatus(const std::wstring& text) { SetStatus(text); }

void UiScreen::OnActivity() {
  // Counts 0 to kActivityFrames - 1 and wraps, one step for each activity report.
  activityFrame_ = (activityFrame_ + 1) % kActivityFrames;
  List(ListId::kHeader).Touch();
}

void UiScreen::OnCloseRequested() { window_.Close(); }

// ---- modes and views ------------------------------------------------------

void UiScreen::OnMode(UiMode mode) {
  // Losing the session changes the mode and header but not the help, unlike SwitchMode, so the
  // info area keeps what it shows.
  if (mode == UiMode::kNoSession) {
    previousMode_ = mode_;
    mode_ = mode;
    BuildHeader();
    Relayout();
    return;
  }
  if (mode == UiMode::kMessenger) return HandleConnectedMessenger();
  // Connected in Arena mode.
  SwitchMode(UiMode::kArena);
  // Arena mode connects, and OnSettleTimer runs kSettle (2 s) later unless the timer is re-armed
  // first.
  StartSettleTimer();
}

void UiScreen::SwitchMode(UiMode mode) {
  // previousMode_ moves only on a real change, so switching again to the same mode keeps the mode
  // that the arena and messenger buttons return to from diagnostics.
  if (mode != mode_) previousMode_ = mode_;
  mode_ = mode;
  BuildHeader();
  const ModeTexts texts = TextsOf(mode);
  // Each switch replaces the info area with that mode's help and remembers it for OnHelp.
  ShowHelp(texts.helpTitle, texts.helpText);
  Relayout();
}

void UiScreen::SwitchView() {
  switch (mode_) {
    case UiMode::kArena:
      // Cycles SubArenas, ArenaUsers, Favourites, OnlineContacts and back: OnlineContacts is 3,
      // and (3 + 1) % 4 is 0.
      arenaView_ = static_cast<ArenaView>((static_cast<int>(arenaView_) + 1) % 4);
      break;
    case UiMode::kMessenger:
      messengerView_ =
          messengerView_ == MessengerView::kContacts ? MessengerView::kFavourites : MessengerView::kContacts;
      break;
    case UiMode::kDiagnostics:
      diagnosticsView_ =
          diagnosticsView_ == DiagnosticsView::kPanels ? DiagnosticsView::kDevices : DiagnosticsView::kPanels;
      break;
    case UiMode::kNoSession:
      return;
  }
  Relayout();
}

void UiScreen::ToggleInfoArea() {
  infoShown_ = !infoShown_;
  Relayout();
}

void UiScreen::SetFontSize(int index) {
  // Indexes outside 0 to 4, the five kFontSizes entries, are ignored.
  if (index < 0 || index > 4) return;
  fontSize_ = index;
  // Stored under "Fontsize" only for a signed-in user; without a user name the size holds for this
  // run only.
  if (!client_->userName().empty()) storage_.Write(client_->userName(), L"Fontsize", std::to_wstring(index));
  Relayout();
}

// ---- info area --------------------------------------------------------------

void UiScreen::ShowInfoPanel(std::unique_ptr<CQevPanel> panel, bool reveal) {
  // The info area holds one panel at a time. A false reveal leaves the visibility as it was.
  CQevList& info = List(ListId::kInfo);
  info.Clear();
  info.AddTail(std::move(panel));
  if (reveal) infoShown_ = true;
  // Focus goes to the first enabled text line; a panel with none moves no focus.
  for (int i = 0; i < static_cast<int>(info.GetAt(0)->textLines.size()); ++i)
    if (info.GetAt(0)->textLines[i].enabled) {
      window_.FocusTextLine(ListId::kInfo, 0, i);
      break;
    }
  Relayout();
}

void UiScreen::ShowHelp(std::wstring title, std::wstring text, bool withRegister) {
  helpTitle_ = std::move(title);
  helpText_ = std::move(text);
  // The help is remembered so that OnHelp can show it again after other panels have taken the
  // area.
  helpRemembered_ = true;
  auto panel = std::make_unique<CQevPanel>();
  panel->title = helpTitle_;
  panel->text = helpText_;
  panel->picture = PictureKind::kHelp;
  panel->fill = panel->selectedFill = {240, 240, 255};
  if (withRegister) panel->AddRowButton(Face::kRegister, L"Register a new Nomen", [this] { window_.OpenSignUp(); });
  ShowInfoPanel(std::move(panel), false);
}

void UiScreen::ShowNextInfo() { client_->ShowNextInfo(); }

void UiScreen::OnHelp() {
  // With no help remembered, the info area is hidden and emptied instead.
  if (!helpRemembered_) {
    infoShown_ = false;
    List(ListId::kInfo).Clear();
    Relayout();
    return;
  }
  // The register button comes back only while there is no session.
  const bool welcome = mode_ == UiMode::kNoSession;
  ShowHelp(helpTitle_, helpText_, welcome);
}

bool UiScreen::ShowsInvitation() const {
  // What the info area holds now, seen: one hidden with the area would
  // otherwise keep every later invitation waiting in silence.
  const CQevPanel* shown = lists_[static_cast<int>(ListId::kInfo)]->GetAt(0);
  // An empty info area, or a hidden one, gives false.
  return infoShown_ && shown && shown->kind == kPanelInvitation;
}

void UiScreen::OnInvitation(const std::wstring& line) {
  const std::vector<std::wstring> t = ParseEngineLine(line);
  // The sender is t[1], the arena t[2] and the time t[3]; lines with fewer than five tokens are
  // dropped.
  if (t.size() < 5) return;
  const std::wstring from = t[1], arena = t[2], time = t[3];
  auto panel = std::make_unique<CQevPanel>(kPanelInvitation);
  panel->title = L"Invite From " + from + L"..";
  panel->text = from + L" has invited you to join: \r\n\r\n" + arena + L".\r\n\r\nThe request was sent at " + time +
                L". Press the green arrow below to accept the invite.";
  panel->picture = PictureKind::kInvitation;
  panel->fill = panel->selectedFill = {255, 255, 160};
  // The arena is captured by value, so the button still works after the engine line is gone.
  panel->AddRowButton(Face::kGo, L"Accept Invite", [this, arena] { EnterArena(arena, L""); });
  panel->AddRowButton(Face::kClose, L"Close", [this] { ShowNextInfo(); });
  // Invitations reveal the info area even when it was hidden.
  ShowInfoPanel(std::move(panel), true);
  window_.PlaySound(Sound::kInvitation);
}

// ---- sign-in ----------------------------------------------------------------

void UiScreen::OnSignIn(const std::wstring& user, const std::wstring& password, bool userLocked) {
  auto panel = std::make_unique<CQevPanel>();
  panel->title = L"Enter your details..";
  panel->picture = PictureKind::kSignIn;
  panel->fill = panel->selectedFill = {240, 240, 255};
  panel->framed = true;
  // The name line is enabled only when the user is not locked, so FocusTextLine-style searches for
  // enabled lines skip a locked name.
  panel->textLines.push_back({L"Nomen (Username)", user, false, !userLocked});
  panel->textLines.push_back({L"Password", password, true, true});
  // Points into the panel that the sign-in list is about to own; the button reads through it.
  CQevPanel* raw = panel.get();
  panel->AddRowButton(Face::kGo, L"Sign in", [this, raw] {
    // The values are copied before the Clear below frees the panel they live in.
    const std::wstring name = raw->textLines[0].value, secret = raw->textLines[1].value;
    List(ListId::kSignIn).Clear();  // destroys `raw`
    client_->SignIn(name, secret);
    Relayout();
  });
  CQevList& signIn = List(ListId::kSignIn);
  signIn.Clear();
  signIn.AddTail(std::move(panel));
  // A remembered name asks only for the password.
  window_.FocusTextLine(ListId::kSignIn, 0, !user.empty() && (password.empty() || userLocked) ? 1 : 0);
  Relayout();
}

// ---- link notes -------------------------------------------------------------

// A changed key outweighs the rest: no link forms until it is trusted, so
// its path does not matter.
void UiScreen::WriteLinkNote(CQevPanel& row, const std::wstring& user) const {
  const LinkSeal seal = client_->linkSeal(user);
  const bool relayed = client_->relayed(user);
  // Reset on every call, so a warning clears once the seal is no longer kKeyChanged.
  row.linkWarning = seal == LinkSeal::kKeyChanged;
  if (row.linkWarning) {
    row.linkNote = L"Key changed!";
    row.linkNoteTooltip = user + L"'s key changed, so the link to them is refused. If you know it is really them, "
                                 L"type \"/engine trust " + user + L"\" in the chat to trust the new key.";
    return;
  }
  std::vector<std::wstring> words, meanings;
  if (relayed) {
    words.push_back(L"Via server");
    meanings.push_back(L"No direct path to this user: the orbital server relays.");
  }
  if (seal == LinkSeal::kOpen) {
    // Lower case when it follows "Via server": relayed and open together give "Via server, not
    // encrypted".
    words.push_back(words.empty() ? L"Not encrypted" : L"not encrypted");
    meanings.push_back(L"This user's engine has no key: what goes between you is not encrypted.");
  }
  // Cleared first, so a direct and sealed link leaves an empty note and tooltip.
  row.linkNote.clear();
  row.linkNoteTooltip.clear();
  for (size_t i = 0; i < words.size(); ++i) {
    row.linkNote += (i ? L", " : L"") + words[i];
    row.linkNoteTooltip += (i ? L" " : L"") + meanings[i];
  }
}

void UiScreen::HandleLinkNote(const std::wstring& user) {
  // The same user can have rows in all three lists; each row found is updated.
  for (ListId id : {ListId::kArenaUsers, ListId::kContacts, ListId::kOnlineContacts}) {
    CQevList& list = List(id);
    CQevPanel* row = list.GetAt(list.FindByName(user));
    // Offline contacts have no link to speak of.
    if (!row || row->kind == kPanelOfflineContact || row->kind == kPanelHint) continue;
    WriteLinkNote(*row, user);
    list.Touch();
  }
  Relayout();
}

// ---- hints ------------------------------------------------------------------

// Every list without real rows shows its hints; one that shows them already
// is left as it is.
void UiScreen::RebuildHints() {
  // Lists are visited in the order of Hints(). Lists with real rows, or already showing hints,
  // keep what they have.
  for (const HintTexts& hint : Hints()) {
    CQevList& list = List(hint.list);
    if (list.HasRealRows() || list.ShowsHints()) continue;
    list.ShowHints(hint.heading, hint.lines, hint.picture);
  }
  Relayout();
}

void UiScreen::HintsIfEmpty(ListId id) {
  CQevList& list = List(id);
  // When this one list is empty, the hints of all six lists are rebuilt, not only this one.
  if (!list.HasRealRows() && !list.ShowsHints()) RebuildHints();
}

// ---- engine lines -----------------------------------------------------------

void UiScreen::OnEngineLine(const std::vector<std::wstring>& t) {
  // The first pattern whose name matches wins, and names that match none are ignored. Each branch
  // reads its tokens by index, so a line must carry as many as its branch uses; for example,
  // kChat2Head needs six.
  const std::wstring& name = t[0];
  auto is = [&name](const wchar_t* pattern) { return name == NameOf(pattern); };
  // The second field is read as a number: any nonzero value means the arena is allowed.
  if (is(l::kVector)) return HandleVector(t[1], ReadNumber(t[2]) != 0);
  if (is(l::kSubVector)) return HandleSubVector(t, false);
  if (is(l::kUserSubVector)) return HandleSubVector(t, true);
  if (is(l::kSubVectorUpdate)) return HandleSubVectorUpdate(t);
  if (is(l::kRemoveSubVector)) return HandleRemoveSubVector(t[1]);
  if (is(l::kJoinsVector)) return HandleJoinsVector(t[1]);
  if (is(l::kLeavesVector)) return HandleLeavesVector(t[1]);
  if (is(l::kArenaPing)) return HandleArenaPing(t);
  if (is(l::kRemoteArenaDevice)) return HandleRemoteArenaDevice(t[1], t[2]);
  if (is(l::kVectorDisallowed)) return HandleVectorDisallowed(t[1], t[2]);
  if (is(l::kSpecificCount)) return HandleSpecificCount(t);
  if (is(l::kUserProfile)) return HandleUserProfile(t);
  if (is(l::kUserData)) return HandleUserData(t[1]);
  if (is(l::kAddContact)) return HandleAddContact(t[1]);
  if (is(l::kContactOnline)) return HandleContactOnline(t[1]);
  if (is(l::kContactOffline)) return HandleContactOffline(t[1]);
  if (is(l::kRemoveContact)) return HandleRemoveContact(t[1]);
  if (is(l::kContactPing)) return HandleContactPing(t);
  if (is(l::kSpeexConnected)) return HandleVoice(t[1], true);
  if (is(l::kSpeexDisconnected)) return HandleVoice(t[1], false);
  if (is(l::kChat)) return HandleChatLine(t, false, false);
  // Fields 4 and 5 equal to "1" set the continuation and no-gap flags; any other text clears them.
  if (is(l::kChat2Head)) return HandleChatLine(t, t[4] == L"1", t[5] == L"1");
  if (is(l::kJoinsChat)) return HandleJoinsChat(t[1], t[2]);
  if (is(l::kLeavesChat)) return HandleLeavesChat(t[1], t[2]);
  // Both privilege lines only redraw the member list, which reads the ranks itself.
  if (is(l::kAdminPrivileges) || is(l::kModeratorPrivileges)) return RefreshChatMembers();
  if (is(l::kAvatar)) return HandleAvatar(t[1], t[2]);
  if (is(l::kMetrics)) return HandleMetrics(t);
  if (is(l::kLocalDevice)) return HandleDevice(t[1], true);
  if (is(l::kDhcpFailure)) return HandleDevice(t[1], false);
  if (is(l::kArenaStatus)) return;  // the client keeps the preselection
  if (is(l::kLinkPath) || is(l::kLinkSeal)) return HandleLinkNote(t[1]);
  // "QEV_CLIENT_SPEEX_ON"/"_OFF" and "QEV_CLIENT_LOGGED_IN" show
  // nothing by design.
}

// ---- timers -----------------------------------------------------------------

void UiScreen::ScheduleSecondTimer() {
  // Re-armed after every tick, so one cancel (in Close or the destructor) ends the chain.
  secondTimer_.expires_after(kSecond);
  secondTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    OnSecondTimer();
    ScheduleSecondTimer();
  });
}

// Favourites are polled every second, and metrics are requested only in diagnostics mode while the
// link is kAttached.
void UiScreen::OnSecondTimer() {
  PollFavourites();
  if (mode_ == UiMode::kDiagnostics && client_->State() == LinkState::kAttached)
    client_->SendToEngine(l::command::kGetMetrics);
  bool flashed = false;
  for (auto& list : lists_)
    for (int i = 0; i < list->Count(); ++i)
      for (auto* buttons : {&list->GetAt(i)->fixedButtons, &list->GetAt(i)->rowButtons})
        for (CQevBitmapButton& b : *buttons)
          if (b.flashing) {
            // Every flashing button flips phase together, and its list is touched so that it
            // repaints.
            b.flashPhase = !b.flashPhase;
            list->Touch();
            flashed = true;
          }
  // The window hears once per tick, and only if some button flashed.
  if (flashed) window_.Changed();
}

void UiScreen::StartSettleTimer() {
  // expires_after cancels a wait still pending, so a second call restarts the full 2 s rather than
  // adding a second run.
  settleTimer_.expires_after(kSettle);
  settleTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) OnSettleTimer();
  });
}

void UiScreen::OnEstablishingTimer() {
  // Each list is touched at most once, at its first row still reading "Establishing Link..". The
  // window is told to change even when no row matched.
  for (auto& list : lists_)
    for (int i = 0; i < list->Count(); ++i)
      if (list->GetAt(i)->text == L"Establishing Link..") {
        list->Touch();
        break;
      }
  window_.Changed();
  establishingTimer_.expires_after(kEstablishingRedraw);
  establishingTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) OnEstablishingTimer();
  });
}

}  // namespace qev
