// The XML reader and writer, as documents from the configuration host,
// routers and SOAP answers reach them (bytes read as UTF-8, or one character
// per byte when they are not UTF-8).
//
// Properties: a parsed tree written compact re-parses to the same tree
// (names, declarations, attributes with and without values, clear sections,
// children, and the text: the writer puts a node's text pieces together, so
// a node's texts read back as their concatenation), and writes the same
// text again (which compares the attributes); that tree written
// formatted re-parses to the very same tree; writing is then a fixed point;
// a lookup of a wanted top element finds an element of that name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "engine/base/xml.h"

namespace {

using qev::XmlNode;
using qev::XmlResult;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::wstring AllText(const XmlNode& n) {
  std::wstring all;
  for (std::size_t i = 0; i < n.TextCount(); ++i) all += *n.TextPiece(i);
  return all;
}

// `mergedTexts`: `b` may hold `a`'s text pieces as one.
bool Same(const XmlNode& a, const XmlNode& b, bool mergedTexts) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
  if (a.Name() != b.Name() || a.IsDeclaration() != b.IsDeclaration()) return false;
  if (a.AttributeCount() != b.AttributeCount()) return false;
  // Attribute names and values are compared through the written text.
  if (mergedTexts) {
    if (AllText(a) != AllText(b) || b.TextCount() > 1) return false;
  } else {
    if (a.TextCount() != b.TextCount()) return false;
    for (std::size_t i = 0; i < a.TextCount(); ++i)
      if (a.TextPiece(i) != b.TextPiece(i)) return false;
  }
  if (a.ClearCount() != b.ClearCount()) return false;
  for (std::size_t i = 0; i < a.ClearCount(); ++i)
    if (a.ClearPiece(i) != b.ClearPiece(i)) return false;
  if (a.ChildCount() != b.ChildCount()) return false;
  for (std::size_t i = 0; i < a.ChildCount(); ++i)
    if (!Same(a.Child(i), b.Child(i), mergedTexts)) return false;
  return true;
}

bool SameNameNoCase(std::wstring_view a, std::wstring_view b) {
  auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

XmlNode Reparse(const std::wstring& text) {
  XmlResult r;
  XmlNode n = XmlNode::Parse(text, &r);
  // What the writer writes closes every element it opens.
  Check(r == XmlResult::Ok || r == XmlResult::NoElement);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = qev::Utf8ToWideOrBytes(
      std::string_view(reinterpret_cast<const char*>(data), size));
  XmlResult result;
  XmlNode tree = XmlNode::Parse(text, &result);
  Check(tree.IsEmpty() == (result != XmlResult::Ok && result != XmlResult::MissingEndTag &&
                           result != XmlResult::NoElement));

  for (std::wstring_view wanted : {L"config", L"qevstrings"}) {
    XmlResult r;
    XmlNode top = XmlNode::Parse(text, &r, wanted);
    if (!top.IsEmpty()) Check(SameNameNoCase(top.Name(), wanted));
  }
  if (tree.IsEmpty()) return 0;

  const std::wstring compact = tree.Write(false);
  XmlNode once = Reparse(compact);
  Check(Same(tree, once, true));
  Check(once.Write(false) == compact);

  const std::wstring formatted = once.Write(true);
  XmlNode twice = Reparse(formatted);
  Check(Same(once, twice, false));
  Check(twice.Write(false) == compact);
  Check(twice.Write(true) == formatted);
  return 0;
}
