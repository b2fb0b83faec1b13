/*
 * Turns text into a tree of shared Node records and back again. Parser walks the text once with an
 * index and a heap-held stack of open nodes, so nesting never costs call depth. Text runs, raw
 * clear sections and child elements go into three separate lists on whichever node is open when
 * they are met. XmlNode handles share these records, names are compared with ASCII-only case
 * folding, and WriteNode emits a node's texts, then its clear pieces, then its children, so the
 * interleaving of mixed content is not reproduced.
 */
#include "engine/base/xml.h"

#include <cstdint>

namespace qev {

struct XmlNode::Node {
  struct Attr {
    std::wstring name;
    // nullopt for an attribute written without "=", which writes back as the bare name.
    std::optional<std::wstring> value;
  };
  std::wstring name;
  std::vector<Attr> attributes;
  std::vector<std::wstring> texts;
  std::vector<std::wstring> clears;
  std::vector<std::shared_ptr<Node>> children;
  bool declaration = false;

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Frees a subtree without recursion: a tree built by hand may be deeper
  // than the stack.
  ~Node() {
    // Each node taken from pending that is held only here hands its children to pending before it
    // is released. Every Node destroyed in this loop therefore has no children left. A child still
    // held by a handle (use_count above 1) keeps its subtree and runs the same walk when its last
    // handle goes.
    std::vector<std::shared_ptr<Node>> pending = std::move(children);
    while (!pending.empty()) {
      std::shared_ptr<Node> n = std::move(pending.back());
      pending.pop_back();
      if (n && n.use_count() == 1) {
        for (auto& c : n->children) pending.push_back(std::move(c));
        n->children.clear();
      }
    }
  }
};

namespace {

using NodePtr = std::shared_ptr<XmlNode::Node>;

// Only A to Z are folded, so names that differ in the case of non-ASCII letters never match.
wchar_t Lower(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c - L'A' + L'a');
  return c;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::wstring_view s, std::size_t at, std::wstring_view prefix) {
  return s.size() - at >= prefix.size() && EqualsNoCase(s.substr(at, prefix.size()), prefix);
}

std::size_t FindNoCase(std::wstring_view s, std::size_t from, std::wstring_view what) {
  if (what.size() > s.size()) return std::wstring_view::npos;
  for (std::size_t i = from; i + what.size() <= s.size(); ++i)
    if (EqualsNoCase(s.substr(i, what.size()), what)) return i;
  return std::wstring_view::npos;
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Every character from 0x80 up counts as a name character.
bool IsNameChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'_' || c == L':' || c == L'-' || c == L'.' || c >= 0x80;
}

// Where a raw name token stops.
bool EndsName(wchar_t c) {
  // A quote or "=" ends a token so that name="v" splits into a name and its value. "?" ends it so
  // that <?xml?> reads as the name xml.
  return IsSpace(c) || c == L'<' || c == L'>' || c == L'/' || c == L'?' || c == L'=' ||
         c == L'"' || c == L'\'';
}

std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Decodes one "&...;" reference body (between "&" and ";").
bool DecodeReference(std::wstring_view ref, std::wstring& out) {
  static const struct {
    const wchar_t* name;
    wchar_t c;
  } named[] = {{L"amp", L'&'}, {L"lt", L'<'}, {L"gt", L'>'}, {L"quot", L'"'}, {L"apos", L'\''}};
  for (const auto& n : named) {
    if (EqualsNoCase(ref, n.name)) {
      out += n.c;
      return true;
    }
  }
  // Named references match in any case, so &AMP; gives "&". Otherwise only numeric forms remain:
  // "#65" and "#x41" both give 'A'.
  if (ref.size() < 2 || ref[0] != L'#') return false;
  std::uint32_t value = 0;
  std::wstring_view digits = ref.substr(1);
  int base = 10;
  if (digits[0] == L'x' || digits[0] == L'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  // At most eight digits. The check after each digit keeps value at or below 0x10FFFF before the
  // next multiply, so value * 16 stays well inside 32 bits.
  if (digits.empty() || digits.size() > 8) return false;
  for (wchar_t c : digits) {
    int d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (base == 16 && c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (base == 16 && c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else return false;
    value = value * base + d;
    if (value > 0x10FFFF) return false;
  }
  // Zero and the surrogate range D800 to DFFF are refused.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out += static_cast<wchar_t>(value);
  return true;
}

// Longest reference body worth looking for a ";" in ("#x10FFFF" and the names).
constexpr std::size_t kMaxReference = 10;

bool Decode(std::wstring_view raw, std::wstring& out) {
  out.clear();
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != L'&') {
      out += raw[i];
      continue;
    }
    // The body between "&" and ";" may hold at most kMaxReference characters. For "&amp;" at i =
    // 0, semi is 4 and the body length is 4 - 0 - 1 = 3. A bare "&" with no ";" in reach fails the
    // whole text.
    std::size_t semi = raw.find(L';', i + 1);
    if (semi == std::wstring_view::npos || semi - i - 1 > kMaxReference) return false;
    if (!DecodeReference(raw.substr(i + 1, semi - i - 1), out)) return false;
    i = semi;
  }
  return true;
}

struct ClearSection {
  std::wstring_view open, close;
};
// Stored verbatim, delimiters included, and matched in any case, so <pre> and <SCRIPT> are taken
// here too. They are tried before end tags and start tags, so markup inside them is never parsed.
constexpr ClearSection kClearSections[] = {
    {L"<![CDATA[", L"]]>"}, {L"<!DOCTYPE", L">"},       {L"<PRE>", L"</PRE>"},
    {L"<Script>", L"</Script>"}, {L"<!--", L"-->"},
};

class Parser {
 public:
  explicit Parser(std::wstring_view s) : s_(s) {}

  // The nameless top node sits at the bottom of the open stack and is never popped, so open.back()
  // always names where the next piece goes.
  XmlResult Run(NodePtr& top) {
    top = std::make_shared<XmlNode::Node>();
    std::vector<XmlNode::Node*> open{top.get()};
    while (i_ < s_.size()) {
      if (s_[i_] != L'<') {
        std::size_t end = s_.find(L'<', i_);
        if (end == std::wstring_view::npos) end = s_.size();
        std::wstring text;
        // Each run between two tags is decoded, trimmed and kept as its own piece; a run of only
        // whitespace adds nothing.
        if (!Decode(s_.substr(i_, end - i_), text)) return XmlResult::UnknownReference;
        std::wstring_view trimmed = Trim(text);
        if (!trimmed.empty()) open.back()->texts.emplace_back(trimmed);
        i_ = end;
        continue;
      }
      // TryClear returns false both when no section starts here and when one starts but never
      // closes; bad_ tells the two apart.
      if (TryClear(*open.back(), bad_)) continue;
      if (bad_ != XmlResult::Ok) return bad_;

      if (At(1) == L'/') {
        i_ += 2;
        std::wstring name;
        if (!ReadName(name)) return bad_;
        SkipSpace();
        if (At(0) != L'>') return XmlResult::SyntaxError;
        ++i_;
        // Close up to the element named; an end tag for nothing open is an error.
        std::size_t k = open.size();
        while (k > 1 && !EqualsNoCase(open[k - 1]->name, name)) --k;
        // With a and b open (top, a, b), </a> stops at k = 2 and resize(1) closes both, so a
        // missing </b> passes. </c> walks k down to 1 and fails.
        if (k <= 1) return XmlResult::SyntaxError;
        open.resize(k - 1);
        continue;
      }

      // A declaration never stays open, whatever it ends with, so the elements after it become its
      // siblings.
      bool declaration = At(1) == L'?';
      i_ += declaration ? 2 : 1;
      auto node = std::make_shared<XmlNode::Node>();
      node->declaration = declaration;
      if (!ReadName(node->name)) return bad_;
      bool stays_open = false;
      for (;;) {
        SkipSpace();
        // Text that ends inside a start tag is a syntax error, not MissingEndTag.
        if (i_ >= s_.size()) return XmlResult::SyntaxError;
        if (s_[i_] == L'>') {
          ++i_;
          stays_open = !declaration;
          break;
        }
        if ((s_[i_] == L'/' || s_[i_] == L'?') && At(1) == L'>') {
          i_ += 2;
          break;
        }
        XmlNode::Node::Attr attr;
        if (!ReadName(attr.name)) return bad_;
        SkipSpace();
        // A value runs to the next matching quote and has its references decoded.
        if (At(0) == L'=') {
          ++i_;
          SkipSpace();
          wchar_t quote = At(0);
          if (quote != L'"' && quote != L'\'') return XmlResult::SyntaxError;
          std::size_t end = s_.find(quote, i_ + 1);
          if (end == std::wstring_view::npos) return XmlResult::SyntaxError;
          std::wstring value;
          if (!Decode(s_.substr(i_ + 1, end - i_ - 1), value)) return XmlResult::UnknownReference;
          attr.value = std::move(value);
          i_ = end + 1;
        }
        node->attributes.push_back(std::move(attr));
      }
      XmlNode::Node* raw = node.get();
      open.back()->children.push_back(std::move(node));
      if (stays_open) {
        // open also counts the top node, so 256 nested elements are accepted and a 257th is
        // refused.
        if (open.size() > kMaxXmlDepth) return XmlResult::SyntaxError;
        open.push_back(raw);
      }
    }
    // Parse still returns the tree for this code and for NoElement.
    if (open.size() > 1) return XmlResult::MissingEndTag;
    if (top->children.empty()) return XmlResult::NoElement;
    return XmlResult::Ok;
  }

 private:
  wchar_t At(std::size_t ahead) const {
    return i_ + ahead < s_.size() ? s_[i_ + ahead] : L'\0';
  }
  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }

  // A clear section at i_ becomes a clear piece of `into`, kept as written.
  bool TryClear(XmlNode::Node& into, XmlResult& bad) {
    for (const auto& c : kClearSections) {
      if (!StartsWithNoCase(s_, i_, c.open)) continue;
      std::size_t end = FindNoCase(s_, i_ + c.open.size(), c.close);
      if (end == std::wstring_view::npos) {
        bad = XmlResult::SyntaxError;
        return false;
      }
      end += c.close.size();
      into.clears.emplace_back(s_.substr(i_, end - i_));
      i_ = end;
      return true;
    }
    return false;
  }

  // A name: the raw token up to a delimiter, decoded, made only of letters,
  // digits, "_", ":", "-" and ".".
  bool ReadName(std::wstring& name) {
    // References are decoded before the character check, so &#x41; inside a name becomes A. An
    // empty token, as in "< a>" or "<>", is a syntax error.
    std::size_t start = i_;
    while (i_ < s_.size() && !EndsName(s_[i_])) ++i_;
    if (!Decode(s_.substr(start, i_ - start), name)) {
      bad_ = XmlResult::UnknownReference;
      return false;
    }
    bool ok = !name.empty();
    for (wchar_t c : name) ok = ok && IsNameChar(c);
    if (!ok) bad_ = XmlResult::SyntaxError;
    return ok;
  }

  std::wstring_view s_;
  std::size_t i_ = 0;
  XmlResult bad_ = XmlResult::Ok;
};

void Indent(std::wstring& out, std::size_t level) { out.append(level, L'\t'); }

// The end of a start tag. An element named like a clear section's opening
// ("pre", "script") written as "<pre>" would read back as that section, so
// its tag ends in " >" instead.
void EndStartTag(const XmlNode::Node& n, std::wstring& out) {
  if (n.attributes.empty()) {
    const std::wstring tag = L"<" + n.name + L">";
    for (const auto& c : kClearSections)
      if (StartsWithNoCase(tag, 0, c.open)) out += L' ';
  }
  out += L'>';
}

void WriteAttributes(const XmlNode::Node& n, std::wstring& out) {
  for (const auto& a : n.attributes) {
    out += L' ';
    out += a.name;
    if (a.value) {
      out += L"=\"";
      out += XmlEscape(*a.value);
      out += L'"';
    }
  }
}

void WriteNode(const XmlNode::Node& n, bool formatted, std::size_t level, std::wstring& out);

void WriteContent(const XmlNode::Node& n, bool formatted, std::size_t level, std::wstring& out) {
  for (const auto& t : n.texts) {
    if (formatted) Indent(out, level);
    out += XmlEscape(t);
    if (formatted) out += L'\n';
  }
  for (const auto& c : n.clears) {
    if (formatted) Indent(out, level);
    out += c;
    if (formatted) out += L'\n';
  }
  for (const auto& c : n.children) WriteNode(*c, formatted, level, out);
}

void WriteNode(const XmlNode::Node& n, bool formatted, std::size_t level, std::wstring& out) {
  // A nameless node that is not a declaration is a top node: only its contents are written, at the
  // caller's level.
  if (n.name.empty() && !n.declaration) {
    WriteContent(n, formatted, level, out);
    return;
  }
  if (formatted) Indent(out, level);
  if (n.declaration) {
    out += L"<?";
    out += n.name;
    WriteAttributes(n, out);
    out += L"?>";
    if (formatted) out += L'\n';
    // A declaration's children follow "?>" at the declaration's own level.
    WriteContent(n, formatted, level, out);
    return;
  }
  out += L'<';
  out += n.name;
  WriteAttributes(n, out);
  // No content at all gives a self-closing tag, even for an element parsed from <a></a>.
  if (n.texts.empty() && n.clears.empty() && n.children.empty()) {
    out += L"/>";
  } else if (formatted && n.clears.empty() && n.children.empty()) {
    EndStartTag(n, out);
    for (const auto& t : n.texts) out += XmlEscape(t);
    out += L"</";
    out += n.name;
    out += L'>';
  } else {
    EndStartTag(n, out);
    if (formatted) out += L'\n';
    WriteContent(n, formatted, level + 1, out);
    if (formatted) Indent(out, level);
    out += L"</";
    out += n.name;
    out += L'>';
  }
  if (formatted) out += L'\n';
}

}  // namespace

std::wstring XmlEscape(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

XmlNode XmlNode::Parse(std::wstring_view text, XmlResult* result, std::wstring_view wanted) {
  XmlResult dummy;
  XmlResult& code = result ? *result : dummy;
  NodePtr top;
  code = Parser(text).Run(top);
  // Any other code means no tree. dummy lets callers pass no result pointer.
  if (code != XmlResult::Ok && code != XmlResult::MissingEndTag && code != XmlResult::NoElement)
    return XmlNode();
  NodePtr root = top;
  // A top node whose only child is a declaration is replaced by that declaration, and a wanted
  // name is then looked for among the declaration's children.
  if (top->children.size() == 1 && top->children[0]->declaration) root = top->children[0];
  if (wanted.empty()) return XmlNode(root);
  for (const auto& c : root->children)
    if (EqualsNoCase(c->name, wanted)) return XmlNode(c);
  // This overwrites Ok, MissingEndTag or NoElement whenever the wanted element is absent.
  code = XmlResult::FirstElementNotFound;
  return XmlNode();
}

XmlNode XmlNode::CreateTop() { return XmlNode(std::make_shared<Node>()); }

std::wstring XmlNode::Name() const { return node_ ? node_->name : std::wstring(); }
bool XmlNode::IsDeclaration() const { return node_ && node_->declaration; }

std::size_t XmlNode::ChildCount() const { return node_ ? node_->children.size() : 0; }

XmlNode XmlNode::Child(std::size_t i) const {
  if (!node_ || i >= node_->children.size()) return XmlNode();
  return XmlNode(node_->children[i]);
}

std::size_t XmlNode::ChildCount(std::wstring_view name) const {
  std::size_t n = 0;
  if (node_)
    for (const auto& c : node_->children) n += EqualsNoCase(c->name, name) ? 1 : 0;
  return n;
}

std::vector<XmlNode> XmlNode::Children(std::wstring_view name) const {
  std::vector<XmlNode> out;
  if (node_)
    for (const auto& c : node_->children)
      if (EqualsNoCase(c->name, name)) out.push_back(XmlNode(c));
  return out;
}

XmlNode XmlNode::Child(std::wstring_view name, std::size_t n) const {
  if (!node_) return XmlNode();
  for (const auto& c : node_->children)
    if (EqualsNoCase(c->name, name) && n-- == 0) return XmlNode(c);
  return XmlNode();
}

std::optional<std::wstring> XmlNode::Attribute(std::wstring_view name,
                                               std::size_t* position) const {
  if (!node_) return std::nullopt;
  // A start at or past the end finds nothing. When nothing matches, *position is set to the
  // attribute count, so a further call ends at once.
  std::size_t start = position ? *position : 0;
  for (std::size_t i = start; i < node_->attributes.size(); ++i) {
    const auto& a = node_->attributes[i];
    if (!EqualsNoCase(a.name, name)) continue;
    if (position) *position = i + 1;
    // A valueless attribute and name="" both give an empty text here.
    return a.value ? *a.value : std::wstring();
  }
  if (position) *position = node_->attributes.size();
  return std::nullopt;
}

std::size_t XmlNode::AttributeCount() const { return node_ ? node_->attributes.size() : 0; }

std::size_t XmlNode::TextCount() const { return node_ ? node_->texts.size() : 0; }

std::optional<std::wstring> XmlNode::TextPiece(std::size_t i) const {
  if (!node_ || i >= node_->texts.size()) return std::nullopt;
  return node_->texts[i];
}

std::wstring XmlNode::Text() const {
  // Only the first piece: for "a<b/>c" inside one element the texts are a and c, and this returns
  // a.
  return node_ && !node_->texts.empty() ? node_->texts.front() : std::wstring();
}

std::size_t XmlNode::ClearCount() const { return node_ ? node_->clears.size() : 0; }

std::optional<std::wstring> XmlNode::ClearPiece(std::size_t i) const {
  if (!node_ || i >= node_->clears.size()) return std::nullopt;
  return node_->clears[i];
}

XmlNode XmlNode::AddChild(std::wstring_view name, bool declaration) {
  if (!node_) return XmlNode();
  auto child = std::make_shared<Node>();
  child->name = std::wstring(name);
  child->declaration = declaration;
  // The new child shares its Node with the returned handle, so whatever is added through that
  // handle appears in this tree.
  node_->children.push_back(child);
  return XmlNode(child);
}

void XmlNode::AddAttribute(std::wstring_view name, std::optional<std::wstring_view> value) {
  if (!node_) return;
  Node::Attr a;
  a.name = std::wstring(name);
  if (value) a.value = std::wstring(*value);
  node_->attributes.push_back(std::move(a));
}

void XmlNode::AddText(std::wstring_view text) {
  if (node_) node_->texts.emplace_back(text);
}

void XmlNode::AddClear(std::wstring_view clear) {
  if (node_) node_->clears.emplace_back(clear);
}

std::wstring XmlNode::Write(bool formatted) const {
  std::wstring out;
  if (node_) WriteNode(*node_, formatted, 0, out);
  return out;
}

}  // namespace qev
