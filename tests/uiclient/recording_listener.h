/*
 * Records each UiClientListener callback as plain strings that a test can compare with expected
 * text. Sign-ins, room chat and private messages are flattened into one string each, joined with
 * '/' or '|', and private messages go into the same chats vector as room chat. ShowsInvitation
 * returns a flag that OnInvitation sets and OnHelp clears.
 */
#pragma once
// A window stand-in that writes down what the engine link asked it to show.

#include <string>
#include <vector>

#include "ui/ui_client.h"

namespace qev::testing {

struct RecordingListener : UiClientListener {
  // Only the text is kept; the LinkState value is dropped, so a test can check what was said but
  // not which state came with it.
  void OnLinkState(LinkState state, const std::wstring& text) override { links.push_back(text); }
  void OnStatus(const std::wstring& text) override { statuses.push_back(text); }
  void OnSignIn(const std::wstring& user, const std::wstring& password, bool userLocked) override {
    signIns.push_back(user + L"/" + password + (userLocked ? L"/locked" : L""));
  }
  void OnChat(const std::wstring& room, const std::wstring& user, const std::wstring& text) override {
    chats.push_back(room + L"|" + user + L"|" + text);
  }
  void OnPrivateMessage(const std::wstring& user, const std::wstring& text, bool arena, bool whileAway) override {
    // Arena and away messages are told apart by prefix and suffix, e.g. an arena message "hi" from
    // bob sent while away becomes "arena pm|bob|hi|away".
    chats.push_back((arena ? L"arena pm|" : L"pm|") + user + L"|" + text + (whileAway ? L"|away" : L""));
  }
  void OnInvitation(const std::wstring& line) override {
    invitations.push_back(line);
    showsInvitation = true;
  }
  void OnHelp() override { showsInvitation = false; }
  bool ShowsInvitation() const override { return showsInvitation; }
  void OnEngineLine(const std::vector<std::wstring>& tokens) override { accepted.push_back(tokens); }
  void OnCloseRequested() override { ++closeRequests; }

  std::vector<std::wstring> links, statuses, signIns, chats, invitations;
  std::vector<std::vector<std::wstring>> accepted;
  int closeRequests = 0;
  bool showsInvitation = false;
};

}  // namespace qev::testing
