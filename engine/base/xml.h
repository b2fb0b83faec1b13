#pragma once
// The engine's small XML element tree: language files and server
// configurations from the web service, routers' device descriptions, and the
// SOAP bodies of port-mapping requests.
//
// A node handle is reference counted: copies refer to the same node, and an
// empty handle stands for "no node" (a failed lookup or a failed parse).
// Every lookup by element or attribute name ignores letter case. Documents
// arrive from the network, so the parser never throws, never recurses, and
// refuses nesting deeper than kMaxXmlDepth.
//
// Not thread-safe; a tree belongs to the thread that built it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qev {

enum class XmlResult {
  Ok,
  MissingEndTag,         // the text ended inside an open element; tree kept
  NoElement,             // the text holds no element at all; tree kept
  UnknownReference,      // "&nbsp;" and the like; no tree
  FirstElementNotFound,  // the wanted top element is absent; no tree
  SyntaxError,           // anything else malformed; no tree
};

// Deeper documents are refused as syntax errors: the engine's documents are
// a handful of levels deep, and a bounded tree keeps writing and freeing it
// off the edge of the stack.
constexpr std::size_t kMaxXmlDepth = 256;

class XmlNode {
 public:
  XmlNode() = default;  // the empty handle

  // Parses `text`. The result is the nameless top node holding the
  // document's top-level nodes, or that node's only child when it is a
  // declaration. With a non-empty `wanted`, the result is instead the first
  // top-level element of that name (looking inside a sole declaration).
  static XmlNode Parse(std::wstring_view text, XmlResult* result = nullptr,
                       std::wstring_view wanted = {});

  // A new nameless top node to build a document under.
  static XmlNode CreateTop();

  bool IsEmpty() const { return !node_; }
  explicit operator bool() const { return node_ != nullptr; }

  std::wstring Name() const;
  bool IsDeclaration() const;

  std::size_t ChildCount() const;
  XmlNode Child(std::size_t i) const;
  std::size_t ChildCount(std::wstring_view name) const;
  XmlNode Child(std::wstring_view name, std::size_t n = 0) const;
  // Every child called `name`, in order, found in one pass (a loop over
  // Child(name, i) scans the children again for every i).
  std::vector<XmlNode> Children(std::wstring_view name) const;

  // Value of the first attribute called `name` at or after *position; the
  // position moves past the match, so repeated calls walk every attribute of
  // that name. An attribute written without a value yields an empty text.
  std::optional<std::wstring> Attribute(std::wstring_view name,
                                        std::size_t* position = nullptr) const;
  std::size_t AttributeCount() const;

  std::size_t TextCount() const;
  std::optional<std::wstring> TextPiece(std::size_t i) const;
  // The node's text as callers use it: its first text piece, or "".
  std::wstring Text() const;

  std::size_t ClearCount() const;
  std::optional<std::wstring> ClearPiece(std::size_t i) const;

  // Building. On an empty handle these do nothing (AddChild returns empty).
  XmlNode AddChild(std::wstring_view name, bool declaration = false);
  void AddAttribute(std::wstring_view name, std::optional<std::wstring_view> value);
  void AddText(std::wstring_view text);
  void AddClear(std::wstring_view clear);

  // The node and its subtree as text; the nameless top node writes only its
  // contents. Compact form has no line breaks; formatted puts each element
  // on its own line, indented one tab per level.
  std::wstring Write(bool formatted = false) const;

  bool operator==(const XmlNode& o) const { return node_ == o.node_; }
  bool operator!=(const XmlNode& o) const { return node_ != o.node_; }

  struct Node;

 private:
  explicit XmlNode(std::shared_ptr<Node> n) : node_(std::move(n)) {}
  std::shared_ptr<Node> node_;
};

// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" for the five special characters.
std::wstring XmlEscape(std::wstring_view text);

}  // namespace qev
