/*
 * Implements the web UI's routes using HTTPSession and the three interfaces held in Deps. Attach
 * starts a new web session id, which later polls and commands must carry. A poll that finds
 * nothing queued waits on the outbox timer and returns false. When Push cancels the timer or it
 * expires, AnswerPoll sends every queued line. The other handlers reply at once with the settings
 * script, strings, log page or status text, escaping any text that comes from users or the
 * language file.
 */
#include "engine/web/web_endpoints.h"

#include <boost/lexical_cast.hpp>

#include <cstdio>

#include "common/fields.h"
#include "common/text.h"
#include "engine/web/http_server.h"
#include "engine/web/http_session.h"
#include "engine/web/log_lines.h"

namespace qev {

namespace {

// This is the 500 body for detach, poll and command when no matching UI is attached.
const char kNotAttached[] = "Not attached";

// A decimal session id; a text that is not one matches no session.
std::optional<std::uint32_t> ParseId(const std::map<std::wstring, std::wstring>& params,
                                     const std::wstring& name) {
  // A missing parameter gives nullopt, and so does text that lexical_cast rejects, such as "12a".
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  try {
    return boost::lexical_cast<std::uint32_t>(it->second);
  } catch (const boost::bad_lexical_cast&) {
    return std::nullopt;
  }
}

std::string Mac(std::uint64_t mac) {
  char buf[16];
  // Keeps the low 48 bits and prints them as 12 upper-case hex digits, zero-padded: 0x1A2B gives
  // 000000001A2B. Thirteen bytes fit in buf.
  std::snprintf(buf, sizeof buf, "%012llX", static_cast<unsigned long long>(mac & 0xFFFFFFFFFFFFull));
  return buf;
}

}  // namespace

std::string Utf8WithBom(const std::wstring& text) { return "\xEF\xBB\xBF" + WideToUtf8(text); }

std::wstring EscapeJs(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'\\': out += L"\\\\"; break;
      case L'"': out += L"\\\""; break;
      case L'\'': out += L"\\'"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'<': out += L"\\u003c"; break;
      case 0x2028: out += L"\\u2028"; break;
      case 0x2029: out += L"\\u2029"; break;
      default:
        if (c < 32) out += Fmt(std::wstring(L"\\u%04x"), static_cast<unsigned>(c));
        else out += c;
    }
  }
  return out;
}

std::wstring EscapeHtml(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Past kMaxLines the oldest line goes, so the 8193rd push drops the first. Cancelling the timer
// wakes every waiting poll, and its handler answers whatever the error code.
void WebOutbox::Push(std::wstring line) {
  lines_.push_back(std::move(line));
  while (lines_.size() > kMaxLines) lines_.pop_front();
  timer_.cancel();
}

// Lines "a" and "b" give a, U+0001, b, U+0001. The queue is then emptied, so each line goes out in
// one poll answer only.
std::wstring WebOutbox::TakeAll() {
  std::wstring body;
  for (const std::wstring& l : lines_) {
    body += l;
    body += L'\x0001';
  }
  lines_.clear();
  return body;
}

WebEndpoints::WebEndpoints(boost::asio::io_context& io, Deps deps) : outbox_(io), deps_(std::move(deps)) {}

void WebEndpoints::AddRoutes(HttpServer& server) {
  // Wraps a member handler as a route callable. It captures this, so the endpoints must outlive
  // the server's routes.
  auto bind = [this](bool (WebEndpoints::*m)(HTTPSession&)) {
    return [this, m](HTTPSession& s) { return (this->*m)(s); };
  };
  server.AddRoute("01: /connector/attach", bind(&WebEndpoints::Attach));
  server.AddRoute("02: /connector/detach", bind(&WebEndpoints::DetachUi));
  server.AddRoute("03: /connector/poll", bind(&WebEndpoints::Poll));
  server.AddRoute("04: /connector/command", bind(&WebEndpoints::Command));
  server.AddRoute("04: /connector/getconfig", bind(&WebEndpoints::GetConfig));
  server.AddRoute("04: /connector/saveconfig", bind(&WebEndpoints::SaveConfig));
  server.AddRoute("10: /avatar", bind(&WebEndpoints::Avatar));
  server.AddRoute("90: /scripts/locale.js", bind(&WebEndpoints::LocaleScript));
  server.AddRoute("96: /api/*", bind(&WebEndpoints::Api));
  server.AddRoute("97: /log.htm", bind(&WebEndpoints::LogPage));
}

bool WebEndpoints::Attach(HTTPSession& s) {
  // AttachWeb tells a UDP or TCP UI that the browser takes over.
  deps_.ui.AttachWeb();
  // A new id makes polls and commands from an earlier browser fail. Clearing the outbox keeps the
  // old lines from reaching the new browser. The first attach gives id 1.
  ++webSessionId_;
  outbox_.Clear();
  s.Reply(200, "text/html", std::to_string(webSessionId_));
  return true;
}

bool WebEndpoints::DetachUi(HTTPSession& s) {
  if (!deps_.ui.IsAttached()) {
    s.Reply(500, "text/html", kNotAttached);
    return true;
  }
  // Detach clears the attachment whichever UI holds it, not only the browser.
  deps_.ui.Detach();
  s.Reply(200, "text/html", "OK");
  return true;
}

bool WebEndpoints::Poll(HTTPSession& s) {
  std::optional<std::uint32_t> id = ParseId(s.QueryParameters(), L"sessionid");
  // The poll is refused unless a UI is attached and the id names the current web session.
  if (!deps_.ui.IsAttached() || !id || *id != webSessionId_) {
    s.Reply(500, "text/html", kNotAttached);
    return true;
  }
  if (!outbox_.Empty()) {
    // Lines are already queued, so the poll is answered at once.
    AnswerPoll(s.weak_from_this(), *id);
    return true;
  }
  // Every waiting poll sleeps on the one timer; a queued line cancels it.
  // A second poll must not move the expiry of the first.
  if (pollsWaiting_ == 0) outbox_.Timer().expires_after(pollTimeout_);
  // The counter lets only the first waiting poll set the expiry. Setting the expiry of a
  // steady_timer cancels the waits already pending on it, so a later poll only adds its own wait.
  // Each handler decrements the counter, so the next poll after all have woken sets a fresh
  // expiry.
  ++pollsWaiting_;
  outbox_.Timer().async_wait(
      [this, weak = s.weak_from_this(), id = *id](const boost::system::error_code&) {
        --pollsWaiting_;
        AnswerPoll(weak, id);
      });
  // Returning false defers the answer: the session handles no further request until AnswerPoll
  // replies.
  return false;
}

void WebEndpoints::AnswerPoll(const std::weak_ptr<HTTPSession>& session, std::uint32_t id) {
  std::shared_ptr<HTTPSession> s = session.lock();
  // A browser that went away leaves its lines for the next poll.
  if (!s || !s->Alive()) return;
  // An attach since the poll began waiting has replaced the id. The stale poll gets 404 and the
  // lines stay for the new browser.
  if (id != webSessionId_) {
    s->ReplyNotFound();
    return;
  }
  // On timeout with nothing queued, the browser gets a 200 with an empty body.
  s->Reply(200, "text/plain", WideToUtf8(outbox_.TakeAll()));
}

bool WebEndpoints::Command(HTTPSession& s) {
  std::optional<std::uint32_t> id = ParseId(s.FormParameters(), L"sessionid");
  auto command = s.FormParameters().find(L"command");
  // A command also needs its "command" form field. A missing field gets the same "Not attached"
  // answer.
  if (!deps_.ui.IsAttached() || !id || *id != webSessionId_ || command == s.FormParameters().end()) {
    s.Reply(500, "text/html", kNotAttached);
    return true;
  }
  // The browser sends the fields of a command separated by TAB, as a
  // stream UI does; ";" is an ordinary character there.
  deps_.ui.ProcessCommand(SplitFields(command->second, L'\t'));
  s.Reply(200, "text/html", "OK");
  return true;
}

bool WebEndpoints::GetConfig(HTTPSession& s) {
  s.Reply(200, "text/javascript; charset=utf-8", Utf8WithBom(deps_.settings.SettingsScript()));
  return true;
}

bool WebEndpoints::SaveConfig(HTTPSession& s) {
  // A refusal stops the save before anything is applied, and its reason goes back as UTF-8 text
  // with status 400.
  if (std::wstring why = deps_.settings.Refusal(s.FormParameters()); !why.empty()) {
    s.Reply(400, "text/plain; charset=utf-8", WideToUtf8(why));
    return true;
  }
  if (deps_.settings.ApplySettings(s.FormParameters())) {
    // The restart is posted to the GUI thread; this answer goes out first.
    deps_.settings.RequestRestart();
    s.Reply(200, "text/html", "RESTART");
  } else {
    s.Reply(200, "text/html", "OK");
  }
  return true;
}

bool WebEndpoints::Avatar(HTTPSession& s) {
  // No avatar is ever served; each request gets 404.
  s.ReplyNotFound();
  return true;
}

bool WebEndpoints::LocaleScript(HTTPSession& s) {
  // The texts come from the downloaded language file: escaped, so that no
  // text can end the string and run as script in the web UI.
  std::wstring out = L"var ui_strings = {\r\n";
  bool first = true;
  // Each entry after the first is preceded by ",\r\n". Two entries give "A": "x",\r\n"B": "y"
  // inside the braces.
  for (const auto& [id, text] : deps_.language) {
    out += Fmt(std::wstring(L"%1%\"%2%\": \"%3%\""), first ? L"" : L",\r\n", EscapeJs(WidenBytes(id)),
               EscapeJs(text));
    first = false;
  }
  out += L"\r\n};\r\n";
  s.Reply(200, "text/javascript; charset=utf-8", Utf8WithBom(out));
  return true;
}

bool WebEndpoints::LogPage(HTTPSession& s) {
  // If the title entry is missing, the page title is left empty.
  auto title = deps_.language.find("ID_ENGINE_LOG_TITLE");
  std::wstring page = Fmt(
      std::wstring(L"<html>\n<head>\n<title>%s</title>\n"
                   L"<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">\n"
                   L"</head>\n<body>\n"),
      EscapeHtml(title == deps_.language.end() ? std::wstring() : title->second));
  // Log lines carry chat texts and names from other users: escaped.
  if (deps_.logLines) {
    for (const std::wstring& line : deps_.logLines->Lines()) page += EscapeHtml(line) + L"<br/>\n";
  }
  page += L"</body>\n</html>\n";
  s.Reply(200, "text/html", WideToUtf8(page));
  return true;
}

std::wstring WebEndpoints::VectorLine(const WebEngineStatus& st) const {
  // An empty arena is reported as the messenger, giving "vector:Messenger\n".
  return L"vector:" + (st.currentArena.empty() ? std::wstring(L"Messenger") : st.currentArena) + L"\n";
}

bool WebEndpoints::Api(HTTPSession& s) {
  const std::string& uri = s.Uri();
  auto tf = [](bool b) { return std::wstring(b ? L"true" : L"false"); };
  // URIs are matched exactly, and any other path under /api/ gets 404.
  if (uri == "/api/v1/isalive") {
    s.Reply(200, "text/html", "OK\n");
  } else if (uri == "/api/v1/getstatus") {
    WebEngineStatus st = deps_.engine.Status();
    std::wstring devices;
    // Each device is followed by a comma, for example 001122334455,AABBCCDDEEFF,
    for (std::uint64_t mac : st.localDevices) devices += WidenBytes(Mac(mac)) + L",";
    std::wstring out;
    out += L"connectedToOrb:" + tf(st.loggedIn) + L"\n";
    out += L"username:" + st.userName + L"\n";
    out += L"orbName:" + st.orbName + L"\n";
    out += L"reachable:" + tf(st.reachable) + L"\n";
    out += L"externalIP:" + st.externalIP + L"\n";
    out += L"externalPort:" + std::to_wstring(st.externalPort) + L"\n";
    out += L"engineVersion:" + deps_.version + L"\n";
    out += L"ethernetAdapter:" + st.activeAdapterName + L"\n";
    out += L"adapterLocked:" + tf(st.adapterLocked) + L"\n";
    out += L"detectedConsoles:" + devices + L"\n";
    out += VectorLine(st);
    s.Reply(200, "text/html", Utf8WithBom(out));
  } else if (uri == "/api/v1/getvector") {
    s.Reply(200, "text/html", Utf8WithBom(VectorLine(deps_.engine.Status())));
  } else if (uri == "/api/v1/setvector") {
    auto it = s.QueryParameters().find(L"vector");
    if (it == s.QueryParameters().end()) {
      s.Reply(500, "text/html", "FAIL\n");
      return true;
    }
    // The wide value is narrowed to bytes, percent-decoded and read as UTF-8. A %-escape that is
    // still in the value after query parsing is therefore decoded once more.
    std::wstring arena = Utf8ToWideOrBytes(PercentDecode(NarrowBytes(it->second)));
    // False means the user is not logged in, and nothing was sent to the engine.
    if (!deps_.engine.RequestArena(arena)) {
      s.Reply(500, "text/html", "FAIL\nNot connected\n");
      return true;
    }
    s.Reply(200, "text/html", Utf8WithBom(L"OK\nrequestedVector:" + arena + L"\n"));
  } else {
    s.ReplyNotFound();
  }
  return true;
}

}  // namespace qev
