/*
 * Tests the XML reader and writer around XmlNode handles. Parse returns a top node holding the
 * document, or the first element with a wanted name, and reports an XmlResult through an optional
 * out-pointer. Lookups by element or attribute name ignore letter case, and lookups that miss
 * return an empty handle instead of failing. Nodes can also be built with CreateTop, AddChild,
 * AddAttribute and AddText and written compactly or indented. Written output must read back into
 * the same tree, including for random and mutated input.
 */
#include "engine/base/xml.h"

#include "common/text.h"

#include <gtest/gtest.h>

#include <random>

namespace qev {
namespace {

// Converts to UTF-8 so gtest failure messages can print the wide documents.
std::string N(const std::wstring& w) { return WideToUtf8(w); }

TEST(Xml, LookupsIgnoreLetterCaseAndReferencesDecode) {
  XmlResult r;
  // Parse returns a top node whose child is the Config element, not the element itself.
  XmlNode top = XmlNode::Parse(
      L"<Config>\n  <Orb Id=\"7\" NAME='Tom &amp; Jerry'/>\n  <Orb id=\"8\"/>\n</Config>", &r);
  ASSERT_EQ(r, XmlResult::Ok);
  // The lookup uses a different letter case from the document, as do the later lookups for orb, id
  // and name.
  XmlNode config = top.Child(L"CONFIG");
  ASSERT_FALSE(config.IsEmpty());
  XmlNode orb = config.Child(L"orb");
  ASSERT_FALSE(orb.IsEmpty());
  EXPECT_EQ(orb.Name(), L"Orb");
  EXPECT_EQ(orb.Attribute(L"id"), L"7");
  EXPECT_EQ(orb.Attribute(L"name"), L"Tom & Jerry");
  EXPECT_EQ(orb.Attribute(L"missing"), std::nullopt);
  // ChildCount() counts every child element, while ChildCount(name) counts only those with that
  // name.
  EXPECT_EQ(config.ChildCount(), 2u);
  EXPECT_EQ(config.ChildCount(L"ORB"), 2u);
  // Child(name, i) picks the i-th child of that name, counting from 0; an index past the last
  // match gives an empty handle.
  EXPECT_EQ(config.Child(L"orb", 1).Attribute(L"ID"), L"8");
  EXPECT_TRUE(config.Child(L"orb", 2).IsEmpty());
  EXPECT_TRUE(config.Child(5).IsEmpty());
  EXPECT_TRUE(config.Child(L"nothing").IsEmpty());
  // Lookups on the empty handle stay empty rather than failing.
  EXPECT_TRUE(XmlNode().Child(L"x").Child(0).IsEmpty());
  EXPECT_EQ(XmlNode().Text(), L"");
}

// Numeric references may be decimal, hex with x or X, or named (named ones in any letter case). A
// bare ampersand, an unknown name, an empty number, 0, a surrogate, a value above U+10FFFF or an
// overflowing number all fail with UnknownReference and leave an empty tree.
TEST(Xml, CharacterReferencesInTextsValuesAndNames) {
  struct Case {
    std::wstring doc;
    XmlResult code;
    std::wstring text;  // the text of <a>, when the parse succeeds
  } cases[] = {
      {L"<a>&#65;&#x42;&#X43;</a>", XmlResult::Ok, L"ABC"},
      {L"<a>&AMP;&Lt;&gT;&quot;&apos;</a>", XmlResult::Ok, L"&<>\"'"},
      {L"<a>&#233;t&#xE9;</a>", XmlResult::Ok, L"\u00E9t\u00E9"},
      {L"<a>1&nbsp;2</a>", XmlResult::UnknownReference, L""},
      {L"<a>fish & chips</a>", XmlResult::UnknownReference, L""},
      {L"<a>&#;</a>", XmlResult::UnknownReference, L""},
      {L"<a>&#x110000;</a>", XmlResult::UnknownReference, L""},
      {L"<a>&#xD800;</a>", XmlResult::UnknownReference, L""},
      {L"<a>&#0;</a>", XmlResult::UnknownReference, L""},
      {L"<a>&#99999999999999999999;</a>", XmlResult::UnknownReference, L""},
      {L"<a x='&bogus;'/>", XmlResult::UnknownReference, L""},
      // Names are decoded too, and must still be names afterwards.
      {L"<&#97;>n</a>", XmlResult::Ok, L"n"},
      {L"<a&lt;>n</a&lt;>", XmlResult::SyntaxError, L""},
  };
  for (const auto& c : cases) {
    XmlResult r;
    XmlNode top = XmlNode::Parse(c.doc, &r);
    EXPECT_EQ(r, c.code) << N(c.doc);
    // Only successful parses are checked for text; every failure here must leave the returned
    // handle empty.
    if (c.code == XmlResult::Ok) {
      EXPECT_EQ(top.Child(L"a").Text(), c.text) << N(c.doc);
    } else {
      EXPECT_TRUE(top.IsEmpty()) << N(c.doc);
    }
  }
}

// MissingEndTag and NoElement still return a tree, even for empty input. SyntaxError and
// FirstElementNotFound return an empty handle. With a wanted name, the first element matching it
// in any letter case is returned itself.
TEST(Xml, ResultCodesAndWhichTreeSurvives) {
  struct Case {
    std::wstring doc;
    std::wstring wanted;
    XmlResult code;
    bool tree;
  } cases[] = {
      {L"<a><b/></a>", L"", XmlResult::Ok, true},
      {L"<a><b>", L"", XmlResult::MissingEndTag, true},
      {L"", L"", XmlResult::NoElement, true},
      {L"  just words  ", L"", XmlResult::NoElement, true},
      {L"<a></b>", L"", XmlResult::SyntaxError, false},
      {L"</a>", L"", XmlResult::SyntaxError, false},
      {L"<a x=1/>", L"", XmlResult::SyntaxError, false},
      {L"<a x=\"1/>", L"", XmlResult::SyntaxError, false},
      {L"< a/>", L"", XmlResult::SyntaxError, false},
      {L"<a", L"", XmlResult::SyntaxError, false},
      {L"<a b", L"", XmlResult::SyntaxError, false},
      {L"<a/><!-- never closed", L"", XmlResult::SyntaxError, false},
      {L"<a!b/>", L"", XmlResult::SyntaxError, false},
      {L"<a/>", L"b", XmlResult::FirstElementNotFound, false},
      {L"words", L"b", XmlResult::FirstElementNotFound, false},
      {L"<a/><B/>", L"b", XmlResult::Ok, true},
  };
  for (const auto& c : cases) {
    XmlResult r;
    XmlNode top = XmlNode::Parse(c.doc, &r, c.wanted);
    EXPECT_EQ(r, c.code) << N(c.doc);
    EXPECT_EQ(!top.IsEmpty(), c.tree) << N(c.doc);
  }
  XmlResult r;
  // Elements left open at the end keep their content: "kept" stays the text of b.
  EXPECT_EQ(XmlNode::Parse(L"<a><b>kept", &r).Child(L"a").Child(L"b").Text(), L"kept");
  // The returned node is the B element itself, so its attribute can be read directly.
  EXPECT_EQ(XmlNode::Parse(L"<a/><B x='1'/>", &r, L"b").Attribute(L"x"), L"1");
}

TEST(Xml, DeclarationsAtTheTop) {
  XmlResult r;
  // A declaration followed by one element: the element is found by name.
  const std::wstring doc = L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<root><v>1</v></root>";
  XmlNode root = XmlNode::Parse(doc, &r, L"ROOT");
  ASSERT_EQ(r, XmlResult::Ok);
  EXPECT_EQ(root.Name(), L"root");
  EXPECT_EQ(root.Child(L"v").Text(), L"1");
  // Without a wanted name, the declaration is child 0 of the top and the root is the second of its
  // two children.
  XmlNode top = XmlNode::Parse(doc, &r);
  ASSERT_EQ(top.ChildCount(), 2u);
  EXPECT_TRUE(top.Child(0).IsDeclaration());
  EXPECT_EQ(top.Child(0).Attribute(L"encoding"), L"utf-8");

  // A sole declaration is itself the result, and a wanted name is looked
  // for among its children.
  XmlNode decl = XmlNode::Parse(L"<?xml version='1.0'?>", &r);
  EXPECT_EQ(r, XmlResult::Ok);
  EXPECT_TRUE(decl.IsDeclaration());
  EXPECT_EQ(decl.Name(), L"xml");
  EXPECT_TRUE(XmlNode::Parse(L"<?xml version='1.0'?>", &r, L"root").IsEmpty());
  EXPECT_EQ(r, XmlResult::FirstElementNotFound);
}

// Each of these sections is kept whole as a single clear piece, neither parsed nor counted as a
// child or text. Its contents, including tags and unknown references such as &nbsp;, come back
// verbatim. A script section ends at its end tag in any letter case.
TEST(Xml, ClearSectionsAreKeptAsWrittenAndNotParsed) {
  const std::wstring sections[] = {
      L"<![CDATA[ <b/> & ]]>",
      L"<!DOCTYPE html>",
      L"<PRE> <b/> &nbsp; </PRE>",
      L"<script>if (a < b && c) {}</Script>",
      L"<!-- <b/> &nbsp; -->",
  };
  for (const auto& s : sections) {
    XmlResult r;
    XmlNode a = XmlNode::Parse(L"<a>" + s + L"</a>", &r).Child(L"a");
    ASSERT_EQ(r, XmlResult::Ok) << N(s);
    EXPECT_EQ(a.ChildCount(), 0u) << N(s);
    EXPECT_EQ(a.TextCount(), 0u) << N(s);
    ASSERT_EQ(a.ClearCount(), 1u) << N(s);
    EXPECT_EQ(a.ClearPiece(0), s);
    EXPECT_EQ(a.Write(), L"<a>" + s + L"</a>");
  }
}

// Attribute(name, &pos) resumes its search from pos and advances it, so repeated calls return each
// matching value in document order until nullopt ends the loop.
TEST(Xml, AttributeWalkVisitsEveryAttributeOfAName) {
  XmlNode a = XmlNode::Parse(L"<a k='1' j='x' K=\"2\" flag k='3'/>").Child(L"a");
  std::size_t pos = 0;
  std::vector<std::wstring> seen;
  while (auto v = a.Attribute(L"k", &pos)) seen.push_back(*v);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"1", L"2", L"3"}));
  // An attribute without a value gives an empty string, which is distinct from the nullopt
  // returned for a missing attribute.
  EXPECT_EQ(a.Attribute(L"flag"), L"");  // present without a value
  // All five attributes are counted, including the three duplicates of k.
  EXPECT_EQ(a.AttributeCount(), 5u);
}

TEST(Xml, TextsAreTrimmedAndMisnestedEndTagsCloseUpToTheirElement) {
  XmlResult r;
  // </A> closes the still-open c and b as well, and the result stays Ok.
  XmlNode a = XmlNode::Parse(L"<A>\n  hello  world \r\n<b>one<c>two</A>", &r).Child(L"a");
  EXPECT_EQ(r, XmlResult::Ok);
  ASSERT_EQ(a.TextCount(), 1u);
  // Leading and trailing whitespace is trimmed, including the CRLF, while the two inner spaces are
  // kept.
  EXPECT_EQ(a.Text(), L"hello  world");
  EXPECT_EQ(a.Child(L"b").Text(), L"one");
  EXPECT_EQ(a.Child(L"b").Child(L"c").Text(), L"two");
  EXPECT_EQ(a.TextPiece(1), std::nullopt);
}

TEST(Xml, ElementsNamedLikeAClearSectionWriteAsElements) {
  // "<pre >" and "<script\t>" open elements; written as "<pre>" and
  // "<script>" they would read back as clear sections.
  for (const std::wstring doc : {L"<pre >x<b/></pre >", L"<SCRIPT\t>if (a) b();</SCRIPT>", L"<pre a>x</pre>"}) {
    XmlNode tree = XmlNode::Parse(doc);
    ASSERT_EQ(tree.ChildCount(), 1u) << N(doc);
    ASSERT_EQ(tree.ClearCount(), 0u) << N(doc);
    for (bool formatted : {false, true}) {
      XmlResult r;
      XmlNode again = XmlNode::Parse(tree.Write(formatted), &r);
      ASSERT_EQ(r, XmlResult::Ok) << N(doc);
      EXPECT_EQ(again.ClearCount(), 0u) << N(tree.Write(formatted));
      ASSERT_EQ(again.ChildCount(), 1u) << N(tree.Write(formatted));
      EXPECT_EQ(again.Child(0).Name(), tree.Child(0).Name());
      EXPECT_EQ(again.Child(0).Text(), tree.Child(0).Text());
      EXPECT_EQ(again.Write(formatted), tree.Write(formatted));
    }
  }
  // A space after the name is kept when writing a pre element, while the prefix element is written
  // without one.
  EXPECT_EQ(XmlNode::Parse(L"<pre >x</pre>").Write(), L"<pre >x</pre>");
  // Other names keep the plain form.
  EXPECT_EQ(XmlNode::Parse(L"<prefix >x</prefix>").Write(), L"<prefix>x</prefix>");
}

TEST(Xml, BuildAndWriteCompactAndFormatted) {
  XmlNode top = XmlNode::CreateTop();
  // AddChild with true creates a declaration, which is written as <?xml ...?>.
  top.AddChild(L"xml", true).AddAttribute(L"version", L"1.0");
  XmlNode env = top.AddChild(L"s:Envelope");
  env.AddAttribute(L"xmlns:s", L"http://schemas.xmlsoap.org/soap/envelope/");
  // A nullopt value writes the attribute as a bare name with no equals sign.
  env.AddAttribute(L"bare", std::nullopt);
  XmlNode body = env.AddChild(L"s:Body");
  body.AddChild(L"NewDescription").AddText(L"Qev <\"'&'\"> port");
  body.AddChild(L"Empty");
  XmlNode list = body.AddChild(L"List");
  list.AddAttribute(L"v", L"a<b");

  // In text and attribute values, <, >, ", ' and & are all escaped, and childless elements are
  // written self-closing.
  EXPECT_EQ(top.Write(),
            L"<?xml version=\"1.0\"?><s:Envelope "
            L"xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" bare><s:Body>"
            L"<NewDescription>Qev &lt;&quot;&apos;&amp;&apos;&quot;&gt; port</NewDescription>"
            L"<Empty/><List v=\"a&lt;b\"/></s:Body></s:Envelope>");
  // Formatted output indents each level with one tab and ends every element line with a newline,
  // while text stays on the line of its element.
  EXPECT_EQ(top.Write(true),
            L"<?xml version=\"1.0\"?>\n"
            L"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" bare>\n"
            L"\t<s:Body>\n"
            L"\t\t<NewDescription>Qev &lt;&quot;&apos;&amp;&apos;&quot;&gt; port</NewDescription>\n"
            L"\t\t<Empty/>\n"
            L"\t\t<List v=\"a&lt;b\"/>\n"
            L"\t</s:Body>\n"
            L"</s:Envelope>\n");

  // What was written reads back as the same tree.
  XmlResult r;
  // The wanted name matches the prefixed element name regardless of letter case.
  XmlNode again = XmlNode::Parse(top.Write(true), &r, L"s:envelope");
  ASSERT_EQ(r, XmlResult::Ok);
  EXPECT_EQ(again.Child(L"s:body").Child(L"newdescription").Text(), L"Qev <\"'&'\"> port");
  EXPECT_EQ(again.Child(L"s:body").Child(L"list").Attribute(L"V"), L"a<b");
}

TEST(Xml, DeepDocumentsAreRefusedAndDeepTreesFreeWithoutRecursion) {
  auto nested = [](std::size_t depth) {
    std::wstring s;
    for (std::size_t i = 0; i < depth; ++i) s += L"<a>";
    for (std::size_t i = 0; i < depth; ++i) s += L"</a>";
    return s;
  };
  XmlResult r;
  // Nesting to exactly kMaxXmlDepth is accepted; one level more fails with SyntaxError and an
  // empty tree.
  EXPECT_FALSE(XmlNode::Parse(nested(kMaxXmlDepth), &r).IsEmpty());
  EXPECT_EQ(r, XmlResult::Ok);
  EXPECT_TRUE(XmlNode::Parse(nested(kMaxXmlDepth + 1), &r).IsEmpty());
  EXPECT_EQ(r, XmlResult::SyntaxError);
  // 200000 opening brackets and 100000 nested elements must both be refused without exhausting the
  // stack.
  EXPECT_TRUE(XmlNode::Parse(std::wstring(200000, L'<') + L"a>", &r).IsEmpty());
  EXPECT_TRUE(XmlNode::Parse(nested(100000), &r).IsEmpty());

  // A hand-built chain far deeper than any stack.
  XmlNode top = XmlNode::CreateTop();
  XmlNode n = top;
  // Each new child becomes the next parent, so this builds a chain 300000 levels deep.
  for (int i = 0; i < 300000; ++i) n = n.AddChild(L"d");
  // Dropping both handles releases the chain; reaching SUCCEED shows that freeing 300000 levels
  // did not exhaust the stack.
  n = XmlNode();
  top = XmlNode();
  SUCCEED();
}

// Random and mutated documents: the parser must never crash, and what it
// accepts must write out as a document that parses to the same text again.
TEST(Xml, RandomAndMutatedDocumentsParseSafelyAndWriteStably) {
  const std::wstring tokens[] = {
      L"<",     L">",       L"/>",        L"</",         L"<?",        L"?>",      L"=",
      L"\"",    L"'",       L"&amp;",     L"&#65;",      L"&#x;",      L"&",       L"&nbsp;",
      L"<!--",  L"-->",     L"<![CDATA[", L"]]>",        L"<!DOCTYPE", L"<PRE>",   L"</pre>",
      L"<Script>", L"</script>", L" ",    L"\n",         L"a",         L"B",       L"x:y",
      L"text",  L"\u00E9",  L"<a>",       L"</a>",       L"<b x='1'>", L"</b>",    L"<c/>",
      L"k=\"v\"", L";",     L"\t",        L"\u4E2D",
  };
  const std::wstring sample =
      L"<?xml version=\"1.0\"?><root a='1' b=\"x&amp;y\"><!-- c --><orb id='2'>t&#65;</orb>"
      L"<![CDATA[<raw>]]><empty/><deep><deeper>v</deeper></deep></root>";
  // A fixed seed makes every generated document reproducible.
  std::mt19937 rng(20261212);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::size_t accepted = 0;
  for (int round = 0; round < 6000; ++round) {
    std::wstring doc;
    // Even rounds join 1 to 40 random tokens. Odd rounds apply 1 to 4 edits to the valid sample:
    // erasing up to 8 characters, inserting a token, overwriting one character with an ASCII
    // value, or truncating.
    if (round % 2 == 0) {
      std::size_t n = 1 + pick(40);
      for (std::size_t i = 0; i < n; ++i) doc += tokens[pick(std::size(tokens))];
    } else {
      doc = sample;
      std::size_t edits = 1 + pick(4);
      for (std::size_t e = 0; e < edits && !doc.empty(); ++e) {
        std::size_t at = pick(doc.size());
        switch (pick(4)) {
          case 0: doc.erase(at, 1 + pick(8)); break;
          case 1: doc.insert(at, tokens[pick(std::size(tokens))]); break;
          case 2: doc[at] = static_cast<wchar_t>(pick(0x80)); break;
          case 3: doc.resize(at); break;
        }
      }
    }
    XmlResult r;
    XmlNode tree = XmlNode::Parse(doc, &r);
    // Rejected documents need only not crash.
    if (tree.IsEmpty()) continue;
    ++accepted;
    // The first write may normalise the accepted document, but parsing it again and writing it
    // must give exactly the same text.
    const std::wstring once = tree.Write();
    XmlResult r2;
    XmlNode again = XmlNode::Parse(once, &r2);
    ASSERT_FALSE(again.IsEmpty()) << N(doc) << "\n" << N(once);
    ASSERT_EQ(again.Write(), once) << N(doc);
    // Formatted output of any accepted tree must parse as well.
    EXPECT_FALSE(XmlNode::Parse(tree.Write(true)).IsEmpty()) << N(doc);
  }
  EXPECT_GT(accepted, 100u);  // the loop must exercise more than the error paths
}

}  // namespace
}  // namespace qev
