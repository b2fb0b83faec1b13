#pragma once
// The console families qevUI names from a hardware address: the device list
// of Diagnostics mode draws a family's picture and text, and the arena user
// rows count consoles per maker, both from this one table.
//
// The table is the client's own and is separate from the engine's console
// catalogue (which comes from the server configuration); the two can
// disagree, and the client's view only decides what the user is shown.

#include <string>
#include <string_view>

namespace qev {

// In the order a prefix is looked up.
enum class ConsoleKind { kNone, kXbox, kGameCube, kPlayStation, kPsp, kSwitch };

// The family of a manufacturer prefix, six hexadecimal digits. Compared
// exactly as written: the table holds a few entries in lower case, and those
// match only lower-case digits. The engine reports addresses in upper case,
// so they hardly ever match; callers that normalise must upper-case, never
// lower-case. Anything that is not exactly a table entry is kNone.
ConsoleKind ConsoleOfPrefix(std::wstring_view prefix);

// The family of a whole address as the engine reports it (twelve digits),
// by its first six characters.
ConsoleKind ConsoleOfAddress(std::wstring_view address);

// The device list's text for a console of this family, configured by the
// engine or not; empty for kNone.
std::wstring ConsoleText(ConsoleKind family, bool configured);

// The four oldest Xbox prefixes: a console of these that the engine did not
// configure still plays retail games, so its row is drawn as a warning (in
// yellow) rather than a failure.
bool IsRetailOnlyPrefix(std::wstring_view prefix);

}  // namespace qev
