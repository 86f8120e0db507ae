/*
 * Exercises the editing side of CMarkup: adding, replacing and removing elements, attributes, data
 * and other nodes. The tests mostly compare the exact text after an edit, because an edit may
 * touch only its own span. Many then call ExpectSameAsReparse, which parses the resulting text
 * afresh and walks both documents side by side, so a stored offset that was not moved along shows
 * up as a difference. The last two tests put ill-formed text in raw and check that later searches
 * still end and stay correct.
 */
#include <gtest/gtest.h>

#include <CantixCommon/Markup.h>

#include <functional>

namespace {

// After an edit the stored positions must agree with a fresh parse of the new text.
void ExpectSameAsReparse(CMarkup& edited) {
  CMarkup fresh(MCD_CSTR(edited.GetDoc()));
  // Held in a std::function so that the lambda can call itself for the children. Each IntoElem is
  // paired with an OutOfElem, which puts the position back on the parent so that the next FindElem
  // goes on to its sibling. A failed ASSERT leaves only the current level.
  std::function<void(CMarkup&, CMarkup&)> walk = [&](CMarkup& a, CMarkup& b) {
    while (true) {
      bool fa = a.FindElem(), fb = b.FindElem();
      ASSERT_EQ(fa, fb) << edited.GetDoc();
      if (!fa)
        break;
      ASSERT_EQ(a.GetSubDoc(), b.GetSubDoc());
      ASSERT_EQ(a.GetAttribName(0), b.GetAttribName(0));
      a.IntoElem();
      b.IntoElem();
      walk(a, b);
      a.OutOfElem();
      b.OutOfElem();
    }
  };
  // The walk must start before the first root element in both documents. The caller's position in
  // the edited document is lost here.
  edited.ResetPos();
  walk(edited, fresh);
}

TEST(MarkupEdit, BuildsADocumentOneElementPerLine) {
  CMarkup m;
  EXPECT_TRUE(m.AddElem(L"root"));
  EXPECT_TRUE(m.AddChildElem(L"a", L"1 < 2"));
  EXPECT_TRUE(m.AddChildElem(L"b", 7));
  // Without this the insertion would go in front of the current child, b. With no child position
  // it goes in front of all children.
  m.ResetChildPos();
  EXPECT_TRUE(m.InsertChildElem(L"first"));
  EXPECT_EQ(m.GetDoc(), L"<root>\r\n<first/>\r\n<a>1 &lt; 2</a>\r\n<b>7</b>\r\n</root>\r\n");
  ExpectSameAsReparse(m);
}

// The self-closing tag has to be split into a start and an end tag to hold the child, while the
// markup around it keeps its single line.
TEST(MarkupEdit, AddingToAnEmptyElementOpensIt) {
  CMarkup m(MCD_CSTR(L"<r><e/></r>"));
  m.FindElem();
  m.IntoElem();
  m.FindElem(L"e");
  EXPECT_TRUE(m.AddChildElem(L"c"));
  EXPECT_EQ(m.GetDoc(), L"<r><e>\r\n<c/>\r\n</e></r>");
  ExpectSameAsReparse(m);
}

TEST(MarkupEdit, AddElemFlags) {
  CMarkup m(MCD_CSTR(L"<r></r>"));
  m.FindElem();
  // Without an end tag the element has no place for data, so the call is refused and the text
  // stays as it was.
  EXPECT_FALSE(m.AddChildElem(L"x", L"data", CMarkup::MNF_WITHNOEND));
  EXPECT_EQ(m.GetDoc(), L"<r></r>");
  EXPECT_TRUE(m.AddChildElem(L"x", MCD_CSTR(), CMarkup::MNF_WITHXHTMLSPACE));
  EXPECT_EQ(m.GetDoc(), L"<r>\r\n<x />\r\n</r>");
  EXPECT_TRUE(m.AddChildElem(L"open", MCD_CSTR(), CMarkup::MNF_WITHNOEND));
  EXPECT_EQ(m.GetDoc(), L"<r>\r\n<x />\r\n<open>\r\n</r>");
}

// Setting data would wipe out the child, so the call fails and leaves the text alone.
TEST(MarkupEdit, SetDataRefusesElementsWithChildren) {
  CMarkup m(MCD_CSTR(L"<r><c/></r>"));
  m.FindElem();
  EXPECT_FALSE(m.SetData(L"x"));
  EXPECT_EQ(m.GetDoc(), L"<r><c/></r>");
}

// A CDATA section cannot contain "]]>", so the data is cut between "]]" and ">": the first section
// holds "a]]" and the second ">b". Reading joins them again.
TEST(MarkupEdit, CDataWithTerminatorSplitsAndReadsBack) {
  CMarkup m(MCD_CSTR(L"<r><d>old</d></r>"));
  m.FindElem();
  m.FindChildElem(L"d");
  EXPECT_TRUE(m.SetChildData(L"a]]>b", CMarkup::MNF_WITHCDATA));
  EXPECT_EQ(m.GetDoc(), L"<r><d><![CDATA[a]]]]><![CDATA[>b]]></d></r>");
  EXPECT_EQ(m.GetChildData(), L"a]]>b");
  ExpectSameAsReparse(m);
}

// An existing attribute is replaced where it stands and a new one goes behind the others, so k
// stays in front of q. The tag grows and shrinks along the way, and the positions of z must follow
// each time.
TEST(MarkupEdit, SetAttribEscapesQuotesAndReplaces) {
  CMarkup m(MCD_CSTR(L"<r><e k=\"v\"/><z/></r>"));
  m.FindElem();
  m.FindChildElem(L"e");
  EXPECT_TRUE(m.SetChildAttrib(L"q", L"say \"hi\""));
  EXPECT_TRUE(m.SetChildAttrib(L"k", L"w"));
  EXPECT_TRUE(m.SetChildAttrib(L"q", 5));
  EXPECT_EQ(m.GetDoc(), L"<r><e k=\"w\" q=\"5\"/><z/></r>");
  m.SetChildAttrib(L"q", L"say \"hi\"");
  EXPECT_EQ(m.GetDoc(), L"<r><e k=\"w\" q=\"say &quot;hi&quot;\"/><z/></r>");
  EXPECT_EQ(m.GetChildAttrib(L"q"), L"say \"hi\"");
  ExpectSameAsReparse(m);
}

// In-place edits keep the text outside the edited span byte for byte.
TEST(MarkupEdit, EditsKeepTheRestOfTheDocument) {
  // Mixes bare line feeds, a tab, single quotes and uneven spaces, so any tidying of untouched
  // text would break the comparison.
  const std::wstring doc =
      L"<?xml version=\"1.0\"?>\n<!-- keep\tme -->\n<cat>\n  <song id=\"1\"  x = 'y'>A &amp; B</song>\n"
      L"  <song id=\"2\"/>\n<tail>  odd   spacing </tail>\n</cat>\n";
  {
    CMarkup m{MCD_CSTR(doc)};
    m.FindElem(L"cat");
    m.IntoElem();
    m.FindElem(L"song");
    ASSERT_TRUE(m.SetAttrib(L"id", L"9"));
    std::wstring expected = doc;
    // The search includes both quotes, so it passes over "1.0" in the declaration.
    expected.replace(expected.find(L"\"1\""), 3, L"\"9\"");
    EXPECT_EQ(m.GetDoc(), expected);
    ExpectSameAsReparse(m);
  }
  {
    CMarkup m{MCD_CSTR(doc)};
    m.FindElem(L"cat");
    m.IntoElem();
    m.FindElem(L"song");
    ASSERT_TRUE(m.SetData(L"C"));
    std::wstring expected = doc;
    expected.replace(expected.find(L"A &amp; B"), 9, L"C");
    EXPECT_EQ(m.GetDoc(), expected);
    ExpectSameAsReparse(m);
  }
  {
    CMarkup m{MCD_CSTR(doc)};
    m.FindElem(L"cat");
    m.IntoElem();
    m.FindElem(L"song");
    m.FindElem(L"song");
    ASSERT_TRUE(m.RemoveElem());
    std::wstring expected = doc;
    // The 15 characters are the 14 of the tag plus its line feed. The two spaces of indentation in
    // front stay and now stand before the tail element.
    expected.erase(expected.find(L"<song id=\"2\"/>\n"), 15);
    EXPECT_EQ(m.GetDoc(), expected);
    EXPECT_EQ(m.GetAttrib(L"id"), L"1");  // the previous sibling is the main position
    ExpectSameAsReparse(m);
  }
  {
    CMarkup m{MCD_CSTR(doc)};
    m.FindElem(L"cat");
    m.IntoElem();
    m.FindElem(L"song");
    ASSERT_TRUE(m.AddElem(L"new", L"n"));
    std::wstring expected = doc;
    // The new element goes in behind the line break and indentation that follow the first song, so
    // it takes over that indentation and the second song starts at the beginning of a line.
    expected.insert(expected.find(L"<song id=\"2\""), L"<new>n</new>\r\n");
    EXPECT_EQ(m.GetDoc(), expected);
    ExpectSameAsReparse(m);
  }
}

TEST(MarkupEdit, SubDocsAndElemContent) {
  CMarkup m(MCD_CSTR(L"<r><a/></r>"));
  m.FindElem();
  m.IntoElem();
  m.FindElem(L"a");
  EXPECT_TRUE(m.AddSubDoc(L"  <b x=\"1\"><c/></b>  "));
  EXPECT_EQ(m.GetTagName(), L"b");
  EXPECT_TRUE(m.FindChildElem(L"c"));
  EXPECT_FALSE(m.AddSubDoc(L"<d/><e/>"));  // two elements: inserted, reported false
  // Although the call returned false, both elements are in the document and can be found.
  EXPECT_TRUE(m.FindElem(L"e"));
  EXPECT_FALSE(m.InsertSubDoc(L"<broken>"));
  // Even after the ill-formed insertion, the stored positions must match a fresh parse.
  ExpectSameAsReparse(m);
  m.ResetPos();
  m.FindElem();
  EXPECT_TRUE(m.SetElemContent(L"<only>1</only>"));
  EXPECT_EQ(m.GetDoc(), L"<r><only>1</only></r>");
  EXPECT_TRUE(m.FindChildElem(L"only"));
  EXPECT_EQ(m.GetChildData(), L"1");
  // Ill-formed content still replaces the old content; only the return value tells of the problem.
  EXPECT_FALSE(m.SetElemContent(L"<x></y>"));
  EXPECT_EQ(m.GetDoc(), L"<r><x></y></r>");
}

TEST(MarkupEdit, NodesAddSetAndRemove) {
  CMarkup m(MCD_CSTR(L"<r>text<!--c--></stray></r>"));
  m.FindElem();
  m.IntoElem();
  EXPECT_EQ(m.FindNode(CMarkup::MNT_COMMENT), CMarkup::MNT_COMMENT);
  EXPECT_TRUE(m.SetData(L"changed"));
  EXPECT_TRUE(m.AddNode(CMarkup::MNT_PROCESSING_INSTRUCTION, L"pi a"));
  EXPECT_EQ(m.GetDoc(), L"<r>text<!--changed--><?pi a?>\r\n</stray></r>");
  // Unlike SetChildData with the CDATA flag, a single node cannot be split in two, so the
  // terminator makes the call fail.
  EXPECT_FALSE(m.AddNode(CMarkup::MNT_CDATA_SECTION, L"x]]>y"));
  EXPECT_EQ(m.FindNode(CMarkup::MNT_LONE_END_TAG), CMarkup::MNT_LONE_END_TAG);
  EXPECT_TRUE(m.RemoveNode());
  EXPECT_EQ(m.GetDoc(), L"<r>text<!--changed--><?pi a?>\r\n</r>");
  // After the removal the position falls back to the node in front, the line break that came with
  // the processing instruction.
  EXPECT_EQ(m.GetNodeType(), CMarkup::MNT_WHITESPACE);
  m.ResetPos();
  m.FindElem();
  EXPECT_TRUE(m.SetData(L"plain"));  // no child elements: ok
  EXPECT_EQ(m.GetDoc(), L"<r>plain</r>");
}

TEST(MarkupEdit, EscapeText) {
  EXPECT_EQ(CMarkup::EscapeText(L"<a & 'b' \"c\">"), L"&lt;a &amp; 'b' \"c\"&gt;");
  EXPECT_EQ(CMarkup::EscapeText(L"'\"", CMarkup::MNF_ESCAPEQUOTES), L"&apos;&quot;");
  // With this flag an ampersand that begins a complete reference is kept. The bare one and "&x",
  // which has no semicolon, are escaped.
  EXPECT_EQ(CMarkup::EscapeText(L"&amp; &#65; & &x", CMarkup::MNF_WITHREFS), L"&amp; &#65; &amp; &amp;x");
}

}  // namespace

namespace {

// An ill-formed sub-document goes in raw; its error node can swallow the markup after it. Scans over such text
// must stop where text and records disagree instead of reading positions outside the text.
TEST(MarkupEdit, RawIllFormedSubDocKeepsScansInBounds) {
  CMarkup m(MCD_CSTR(L"<a><m><b<>"));
  m.FindElem();
  EXPECT_FALSE(m.AddSubDoc(L"<a x?\"1\"><m><!b"));
  m.ResetPos();
  // Removing while searching works because the position falls back to the node before the removed
  // one.
  while (m.FindNode(CMarkup::MNT_TEXT | CMarkup::MNT_LONE_END_TAG)) {
    EXPECT_NE(m.GetData(), L"b");
    m.RemoveNode();
  }
  m.ResetPos();
  while (m.FindElem())
    EXPECT_EQ(m.GetSubDoc()[0], L'<');
}

}  // namespace

namespace {

// Removing the comment would take the text of b with it while b still has its own position. The
// search must therefore pass over such a node, and b must come through the loop unharmed.
TEST(MarkupEdit, NodeThatSwallowsAnElementIsNotOffered) {
  CMarkup m(MCD_CSTR(L"<a/><b/>"));
  m.FindElem(L"a");
  EXPECT_FALSE(m.AddSubDoc(L"<x/><!--open"));  // raw: the comment now runs over "<b/>"
  m.ResetPos();
  while (m.FindNode(CMarkup::MNT_COMMENT | CMarkup::MNT_NODE_ERROR))
    m.RemoveNode();
  m.ResetPos();
  EXPECT_TRUE(m.FindElem(L"b"));
  EXPECT_EQ(m.GetSubDoc(), L"<b/>");
}

}  // namespace
