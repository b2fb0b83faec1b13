// Diagnostics mode: six rows the engine's metrics rewrite while the mode
// shows, and the consoles the engine found, by family.

#include "common/text.h"
#include "common/ui_lines.h"
#include "ui/console_prefixes.h"
#include "ui/engine_line.h"
#include "ui/mode_panels.h"
#include "ui/screen.h"

namespace qev {

namespace {

// Maps a console family to its device-list picture; kNone, and any value outside the listed ones,
// gives kNone, a row with no picture.
PictureKind PictureOf(ConsoleKind kind) {
  switch (kind) {
    case ConsoleKind::kXbox: return PictureKind::kXbox;
    case ConsoleKind::kGameCube: return PictureKind::kGameCube;
    case ConsoleKind::kPlayStation: return PictureKind::kPlayStation;
    case ConsoleKind::kPsp: return PictureKind::kPsp;
    case ConsoleKind::kSwitch: return PictureKind::kSwitch;
    case ConsoleKind::kNone: break;
  }
  return PictureKind::kNone;
}

// Rewrites a count field as a plain decimal: " 42" gives "42", "12abc" gives "12", and an empty or
// non-numeric field gives "0", so the row always shows a number.
std::wstring Number(const std::wstring& field) { return std::to_wstring(ReadNumber(field)); }

}  // namespace

// Fills the diagnostics list afresh with six placeholder rows; HandleMetrics overwrites their
// texts by position, so the order here must match the order of its `texts`.
void UiScreen::BuildDiagnosticsRows() {
  const std::pair<PictureKind, const wchar_t*> rows[] = {
      {PictureKind::kDiagnostics, L"Assessing system state.."},
      {PictureKind::kPublicAddress, L"Public IP: Unknown\r\nPublic Port: Unknown\r\nNetwork Reachable: Unknown"},
      {PictureKind::kNetworkCard, L"Network Card: Unknown\r\nLocked: Unknown\r\nTechnology: Unknown\r\nSSID:"},
      {PictureKind::kTraffic, L"Engine: Unknown\r\nChat: Unknown\r\nOrb: Unknown"},
      {PictureKind::kTraffic, L"Broadcast: Unknown\r\nDirect: Unknown\r\nMAC Cache: Unknown"},
      {PictureKind::kVersion, L"Version: Unknown\r\nPlatform: Unknown\r\nSigned: Unknown"},
  };
  CQevList& list = List(ListId::kDiagnostics);
  // Clearing first keeps a second build from adding six more rows after the old ones.
  list.Clear();
  for (const auto& [picture, text] : rows) {
    auto row = std::make_unique<CQevPanel>();
    row->picture = picture;
    row->text = text;
    // Only the first row added, the heading, is bold, since the list is empty just then.
    row->boldText = list.Count() == 0;
    row->fill = {240, 240, 255};
    row->selectedFill = {230, 230, 255};
    list.AddTail(std::move(row));
  }
}

// Turns one metrics line into the six row texts by token index: t[1] the orbital server, t[2] to
// t[4] reachability, address and port, t[5] to t[7] version, platform and signing, t[8], t[9],
// t[16] and t[22] the network card, t[10] to t[15] three byte-rate pairs, t[17] to t[21] frame and
// cache counts.
void UiScreen::HandleMetrics(const std::vector<std::wstring>& t) {
  // Metrics arriving in any other mode are dropped; the rows change again only with a line that
  // arrives while the mode shows.
  if (mode_ != UiMode::kDiagnostics) return;
  // Locked reads Yes only for the exact text "1"; "0", "true" or an empty field all give No.
  const std::wstring yesNo = t[9] == L"1" ? L"Yes" : L"No";
  // The SSID is shown only when a 23rd token exists and is not empty; otherwise the card row shows
  // the technology, t[16].
  const bool ssid = t.size() > 22 && !t[22].empty();
  // The card name keeps at most ten characters and always gains "..", even when it is shorter. In
  // the frame row the second index of each pair comes first: t[19] = "12" and t[18] = "40" show
  // "Broadcast: 12/40 frames".
  const std::wstring texts[] = {
      L"Your orbital server is:\r\n" + t[1],
      L"Public IP: " + t[3] + L"\r\nPublic Port: " + t[4] + L"\r\nNetwork Reachable: " + t[2],
      L"Network Card: " + t[8].substr(0, 10) + L"..\r\nLocked: " + yesNo +
          (ssid ? L"\r\nSSID: " + t[22] : L"\r\nTechnology: " + t[16]),
      L"Engine: " + t[10] + L"/" + t[11] + L" B/sec.\r\nChat: " + t[12] + L"/" + t[13] + L" B/sec.\r\nOrb: " + t[14] +
          L"/" + t[15] + L" B/sec.",
      L"Broadcast: " + Number(t[19]) + L"/" + Number(t[18]) + L" frames\r\nDirect: " + Number(t[21]) + L"/" +
          Number(t[20]) + L" frames\r\nMAC Cache: " + Number(t[17]) + L" entries",
      L"Version: " + t[5] + L"\r\nPlatform: " + t[6] + L"\r\nSigned: " + t[7],
  };
  CQevList& list = List(ListId::kDiagnostics);
  // Writes at most six rows and no more than the list holds, so a list with fewer rows takes only
  // the texts it has room for.
  for (int i = 0; i < 6 && i < list.Count(); ++i) list.GetAt(i)->text = texts[i];
  list.Touch();
  Relayout();
}

// Adds the row of one device the engine reports. A row with the same address is removed first, so
// a repeated report never makes a duplicate, and the new row goes to the list's end.
void UiScreen::HandleDevice(const std::wstring& address, bool configured) {
  CQevList& list = List(ListId::kDevices);
  list.DropHints();
  for (int i = 0; i < list.Count(); ++i)
    if (auto* row = dynamic_cast<CQevDevicePanel*>(list.GetAt(i)); row && row->address == address) {
      // Only the first match is removed; the break also stops the loop before the indices shift.
      list.RemoveAt(i);
      break;
    }
  auto row = std::make_unique<CQevDevicePanel>();
  row->address = row->title = address;
  row->configured = configured;
  // The console family is judged from the address's first six characters, or the whole address
  // when it is shorter.
  const std::wstring prefix = address.substr(0, 6);
  const ConsoleKind kind = ConsoleOfPrefix(prefix);
  row->picture = PictureOf(kind);
  row->text = ConsoleText(kind, configured);
  // Configured rows are pale blue, unconfigured rows with a retail-only prefix pale yellow (the
  // same when selected), and all others pale red.
  if (configured) {
    row->fill = {240, 240, 255};
    row->selectedFill = {220, 220, 255};
  } else if (IsRetailOnlyPrefix(prefix)) {
    // An Xbox the engine did not configure still plays retail games.
    row->fill = row->selectedFill = {255, 255, 160};
  } else {
    row->fill = {255, 240, 240};
    row->selectedFill = {255, 220, 220};
  }
  list.AddTail(std::move(row));
  Relayout();
}

}  // namespace qev
