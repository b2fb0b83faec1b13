#pragma once
// Lines qevUI sends to the engine. Placeholders are filled in order with Fmt
// (common/text.h); free text in private messages goes through ToWireText
// first, because fields are never escaped.

namespace qev::clientlines {

inline constexpr const wchar_t* kDiscover = L"QEV_CLIENT_DISCOVER;";
inline constexpr const wchar_t* kAttach = L"QEV_CLIENT_ATTACH;";
inline constexpr const wchar_t* kTakeover = L"QEV_CLIENT_TAKEOVER;";
// The client understands the third revision of the engine's capabilities.
inline constexpr const wchar_t* kCaps = L"QEV_CLIENT_CAPS;03;";
inline constexpr const wchar_t* kGetState = L"QEV_CLIENT_GETSTATE;";
inline constexpr const wchar_t* kDetach = L"QEV_CLIENT_DETACH;";
inline constexpr const wchar_t* kLogin = L"QEV_CLIENT_LOGIN;%1%;%2%;";
inline constexpr const wchar_t* kPm = L"QEV_CLIENT_PM;%1%;%2%;";
inline constexpr const wchar_t* kArenaPm = L"QEV_CLIENT_ARENA_PM;%1%;%2%;";
inline constexpr const wchar_t* kChat = L"QEV_CLIENT_CHAT;%1%;";

}  // namespace qev::clientlines
