#pragma once
// Line formats the engine object sends. Placeholders "%1%", "%2%", ... are
// filled in order with Fmt (common/text.h).

namespace qev::lines {

// To the orbital server.
inline constexpr const wchar_t* kDeliver = L"QEV_DELIVER;%1%;%2%;%3%;%4%;%5%;;0;";
inline constexpr const wchar_t* kDeliverAddress = L"6";  // delivery kind: here is my address
inline constexpr const wchar_t* kDeliverGoodbye = L"8";  // delivery kind: I am leaving
inline constexpr const wchar_t* kLocalConsole = L"QEV_LOCAL_CONSOLE;%1%;";
inline constexpr const wchar_t* kLeaveChatRoom = L"QEV_CHATMODE;;";
inline constexpr const wchar_t* kLeaveArena = L"QEV_VECTOR;;;";

// To peers and the orbital server's UDP port (narrow, no terminator).
inline constexpr const char* kContactPing = "1;0;%s;";  // version string
inline constexpr const char* kArenaPing = "3;%s;";      // version string
inline constexpr const char* kOrbitalKeepalive = "K;";

}  // namespace qev::lines
