#pragma once
// Orbital line formats of the orbital session and of the orbital message handlers.
// Placeholders "%1%", "%2%", ... are filled in order with Fmt (common/text.h).

namespace qev::lines {

// To the orbital server over TCP.
inline constexpr const wchar_t* kEngineStatus = L"QEV_ENGINE_STATUS;%1%;%2%;%3%";
inline constexpr const wchar_t* kStatusServer = L"%1%=%2%/";  // one answering server and its round trip
inline constexpr const wchar_t* kGetContacts = L"QEV_GET_CONTACTS;";
inline constexpr const wchar_t* kKeepalive = L"QEV_KEEPALIVE;;";
inline constexpr const wchar_t* kStats =
    L"QEV_STATS;%1%;%2%;%3%/%4%;%5%;%6%;%7%;%8%;%9%;%10%;%11%;%12%;%13%;%14%;%15%;%16%;%17%;";
inline constexpr const wchar_t* kAuthSecure = L"QEV_AUTH_SECURE;%1%;%2%;%3%;";
inline constexpr const wchar_t* kChatMode = L"QEV_CHATMODE;%1%;";
inline constexpr const wchar_t* kDeliverAnswer = L"7";  // delivery kind: answer to "6"

// To each orbital server's UDP port (narrowed, no terminator).
inline constexpr const wchar_t* kRegister = L"QEV_ORBITAL_REGISTER;%1%;%2%;;0;";

// Names the handlers and the session compare with or send.
inline constexpr const wchar_t* kGeneralChat = L"General Chat";
inline constexpr const wchar_t* kMeshSender = L"Qev Orbital Mesh";
inline constexpr const wchar_t* kGameChannelName = L"**GAMECHANNEL";

}  // namespace qev::lines
