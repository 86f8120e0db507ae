/*
 * Exercises the public C interface of the XML model: parsing whole and in chunks, printing,
 * moving, copying and deleting tags, attributes, null arguments and very deep nesting. Most checks
 * compare the printed text of a tree with an exact string, which covers structure, order and
 * escaping in one go. Printing also fills the tag's cached text, so where a test prints, edits and
 * prints again, it checks that the edit emptied the cache. Trees held in a Root are deleted at the
 * end of the scope; the others are deleted by hand.
 */
#include <gtest/gtest.h>

#include <orbXML/orbXML.h>

#include <string>
#include <vector>

namespace {

// Deletes a root at the end of a test.
struct Root {
  explicit Root(XMLTag* t) : tag(t) {}
  // A null tag is fine here, so a failed parse needs no special case. A tag held by a Root must
  // not be deleted elsewhere.
  ~Root() { orbDeleteXMLTag(tag); }
  XMLTag* tag;
};

std::string Text(XMLTag* tag) {
  // A std::string must not be made from a null pointer, so null becomes a visible marker.
  const char* s = orbXMLToString(tag);
  return s ? s : "<null>";
}

TEST(XMLTag, ParsedDocumentJoinsTextAndSerialisesByteForByte) {
  Root a(orbXMLFromString("<a x=\"1\">  hi  <b/>\n\t there \r\n</a>"));
  ASSERT_NE(a.tag, nullptr);
  EXPECT_STREQ(orbGetXMLTagName(a.tag), "a");
  // The runs before and after b are trimmed separately and joined: "hi" + "there".
  EXPECT_STREQ(orbGetXMLTagValue(a.tag), "hithere");
  EXPECT_STREQ(orbGetXMLTagAttr(a.tag, "x"), "1");
  ASSERT_EQ(orbGetXMLTagSubTagCount(a.tag), 1);
  XMLTag* b = orbGetXMLTagSubTag(a.tag, 0, 0);
  EXPECT_STREQ(orbGetXMLTagName(b), "b");
  EXPECT_EQ(orbGetXMLTagParentTag(b), a.tag);
  // The text that followed b is now in front of it, since a tag has one value and it is printed
  // first.
  EXPECT_EQ(Text(a.tag), "<a x=\"1\">hithere<b/></a>");
}

TEST(XMLTag, SerialisesTheTreeItHolds) {
  // Each document is parsed and printed; the second string is the exact result. Entities are
  // decoded by the parser and escaped again on output, and CDATA arrives as ordinary text, so it
  // is trimmed and escaped too.
  struct Case {
    const char* document;
    const char* text;
  } cases[] = {
      {"<a x=\"\" y=\"2\"/>", "<a y=\"2\"/>"},  // an empty attribute is not kept
      {"<t k=\"v\" l=\"w\"></t>", "<t k=\"v\" l=\"w\"/>"},
      {"<v>&lt;&amp;&quot;</v>", "<v>&lt;&amp;&quot;</v>"},
      {"<v a=\"&apos;&gt;\">'&gt;</v>", "<v a=\"&apos;&gt;\">&apos;&gt;</v>"},
      {"<?xml version=\"1.0\"?>\n<r>\n  <s>1</s>\n  <s>2</s>\n</r>\n", "<r><s>1</s><s>2</s></r>"},
      {"<r><![CDATA[ <raw> ]]></r>", "<r>&lt;raw&gt;</r>"},
      {"<\xE6\xA0\xB9 \xE5\x90\x8D=\"\xE5\x80\xBC\">\xE6\x96\x87</\xE6\xA0\xB9>",
       "<\xE6\xA0\xB9 \xE5\x90\x8D=\"\xE5\x80\xBC\">\xE6\x96\x87</\xE6\xA0\xB9>"},
  };
  for (const Case& c : cases) {
    Root r(orbXMLFromString(c.document));
    ASSERT_NE(r.tag, nullptr) << c.document;
    EXPECT_EQ(Text(r.tag), c.text) << c.document;
  }
  Root made(orbCreateXMLTag("v"));
  // Set through the interface, the value is plain text: its characters are escaped once, on
  // output.
  orbSetXMLTagValue(made.tag, "<&\"");
  EXPECT_EQ(Text(made.tag), "<v>&lt;&amp;&quot;</v>");
}

TEST(XMLTag, ChunksAndMalformedDocuments) {
  XMLParser* p = orbCreateXMLParser();
  EXPECT_EQ(orbParserXMLBuffer(p, "<r>", 3, 0), 1);
  // r is still open, so there is no root yet.
  EXPECT_EQ(orbGetParserXML(p, 0), nullptr);
  EXPECT_EQ(orbParserXMLBuffer(p, "</r>", 4, 1), 1);
  XMLTag* r = orbGetParserXML(p, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(orbGetXMLTagName(r), "r");
  EXPECT_EQ(orbGetParserXML(p, 0), nullptr);  // taken
  orbDeleteXMLParser(p);
  // Deleting the parser does not free a root that was taken.
  orbDeleteXMLTag(r);

  // Every byte a chunk of its own.
  const std::string doc = "<a k=\"v\"> x <b>y</b> z </a>";
  p = orbCreateXMLParser();
  // Only the last byte is sent as final. The spaces around x and z arrive in calls of their own,
  // so this also shows that trimming waits for the next tag.
  for (size_t i = 0; i < doc.size(); ++i)
    ASSERT_EQ(orbParserXMLBuffer(p, doc.data() + i, 1, i + 1 == doc.size()), 1);
  Root chunked(orbGetParserXML(p, 1));
  orbDeleteXMLParser(p);
  EXPECT_EQ(Text(chunked.tag), "<a k=\"v\">xz<b>y</b></a>");

  // In order: a wrong end tag, an element never closed, a second root, a repeated attribute, no
  // element at all, and text outside an element. In the third, the root has already closed when
  // the error comes, so the parser has to drop a complete tree.
  for (const char* bad : {"<a><b></a>", "<a>", "<a/><b/>", "<a x='1' x='2'/>", "", "text"}) {
    p = orbCreateXMLParser();
    EXPECT_EQ(orbParserXMLBuffer(p, bad, static_cast<int>(strlen(bad)), 1), 0) << bad;
    EXPECT_EQ(orbGetParserXML(p, 0), nullptr) << bad;
    orbDeleteXMLParser(p);
    EXPECT_EQ(orbXMLFromString(bad), nullptr) << bad;
  }
  p = orbCreateXMLParser();
  // Refused before it reaches expat, even though it is marked final, so the same parser still
  // accepts the next chunk.
  EXPECT_EQ(orbParserXMLBuffer(p, nullptr, 0, 1), 0);
  // A parser deleted with elements still open frees them.
  EXPECT_EQ(orbParserXMLBuffer(p, "<a><b><c>", 9, 0), 1);
  orbDeleteXMLParser(p);
  EXPECT_EQ(orbXMLFromString(nullptr), nullptr);
}

TEST(XMLTag, SubTagsMoveAndNeverFormACycle) {
  Root a(orbCreateXMLTag("a"));
  Root other(orbCreateXMLTag("other"));
  // The add returns the sub-tag it was given, so creating and attaching fit in one expression.
  XMLTag* b = orbAddXMLTagSubTag(a.tag, 0, orbCreateXMLTag("b"));
  XMLTag* c = orbAddXMLTagSubTag(b, 0, orbCreateXMLTag("c"));
  ASSERT_NE(c, nullptr);
  // The chain is a > b > c, so any of these three adds would close a loop.
  EXPECT_EQ(orbAddXMLTagSubTag(c, 0, a.tag), nullptr);  // an ancestor
  EXPECT_EQ(orbAddXMLTagSubTag(c, 0, b), nullptr);      // the parent
  EXPECT_EQ(orbAddXMLTagSubTag(c, 0, c), nullptr);      // itself
  EXPECT_EQ(orbAddXMLTagSubTag(b, 5, c), c);            // already there: nothing changes
  EXPECT_EQ(orbAddXMLTagSubTag(a.tag, 0, nullptr), nullptr);
  // Moving c to another tag takes it out of b.
  EXPECT_EQ(orbAddXMLTagSubTag(other.tag, 0, c), c);
  EXPECT_EQ(orbGetXMLTagSubTagCount(b), 0);
  EXPECT_EQ(orbGetXMLTagParentTag(c), other.tag);
  // Index: clamped to the count; -1 as unsigned appends.
  orbAddXMLTagSubTag(other.tag, 100, orbCreateXMLTag("d"));
  // Converted to unsigned, -1 is the largest index and is clamped like 100 above.
  orbAddXMLTagSubTag(other.tag, static_cast<unsigned>(-1), orbCreateXMLTag("e"));
  orbAddXMLTagSubTag(other.tag, 0, orbCreateXMLTag("first"));
  // c was there first, d and e were appended, and "first" at index 0 pushed them all back by one.
  EXPECT_EQ(Text(other.tag), "<other><first/><c/><d/><e/></other>");
  // There are four sub-tags, so 4 is the first index out of range.
  EXPECT_EQ(orbGetXMLTagSubTag(other.tag, 4, 0), nullptr);
  // Taken out, it is the caller's.
  XMLTag* taken = orbGetXMLTagSubTag(other.tag, 0, 1);
  EXPECT_EQ(orbGetXMLTagParentTag(taken), nullptr);
  EXPECT_EQ(orbGetXMLTagSubTagCount(other.tag), 3);
  orbDeleteXMLTag(taken);
  EXPECT_EQ(orbDelXMLTagSubTag(other.tag, b), 0);  // not its sub-tag
  // Deletes c as well as removing it, so c must not be used from here on.
  EXPECT_EQ(orbDelXMLTagSubTag(other.tag, c), 1);
  EXPECT_EQ(orbClearXMLTagSubTag(other.tag), 1);
  EXPECT_EQ(orbGetXMLTagSubTagCount(other.tag), 0);
}

TEST(XMLTag, DeletingATagThatHasAParentTakesItOut) {
  Root a(orbXMLFromString("<a><b><c/></b><d/></a>"));
  XMLTag* b = orbGetXMLTagSubTag(a.tag, 0, 0);
  // Caches the text of a, which the delete below has to empty for the last check to hold.
  EXPECT_EQ(Text(a.tag), "<a><b><c/></b><d/></a>");
  orbDeleteXMLTag(b);
  ASSERT_EQ(orbGetXMLTagSubTagCount(a.tag), 1);
  // d moved up from index 1 to 0.
  EXPECT_STREQ(orbGetXMLTagName(orbGetXMLTagSubTag(a.tag, 0, 0)), "d");
  EXPECT_EQ(Text(a.tag), "<a><d/></a>");
}

TEST(XMLTag, TextAlwaysShowsTheTree) {
  Root a(orbXMLFromString("<a><b><c/></b></a>"));
  XMLTag* b = orbGetXMLTagSubTag(a.tag, 0, 0);
  XMLTag* c = orbGetXMLTagSubTag(b, 0, 0);
  EXPECT_EQ(Text(a.tag), "<a><b><c/></b></a>");
  // Now a and c hold cached texts and b between them holds none.
  EXPECT_EQ(Text(c), "<c/>");
  // A change deep down empties the cached texts above it.
  orbSetXMLTagValue(c, "v");
  // Right only if the walk up from c went past b, which had nothing to clear, and reached a.
  EXPECT_EQ(Text(a.tag), "<a><b><c>v</c></b></a>");
  orbSetXMLTagAttr(b, "k", "1");
  EXPECT_EQ(Text(a.tag), "<a><b k=\"1\"><c>v</c></b></a>");
  orbAddXMLTagSubTag(c, 0, orbCreateXMLTag("n"));
  EXPECT_EQ(Text(a.tag), "<a><b k=\"1\"><c>v<n/></c></b></a>");
  // A copy is a tree of its own.
  Root copy(orbCloneXMLTag(a.tag));
  // a was printed just before the copy was made, so the copy starts with that text cached.
  EXPECT_EQ(orbGetXMLTagParentTag(copy.tag), nullptr);
  // Edits the original only; the two checks below show that the copy keeps "v" while a shows the
  // new value.
  orbSetXMLTagValue(c, "changed");
  EXPECT_EQ(Text(copy.tag), "<a><b k=\"1\"><c>v<n/></c></b></a>");
  EXPECT_EQ(Text(a.tag), "<a><b k=\"1\"><c>changed<n/></c></b></a>");
  Root clonedSub(orbCloneXMLTag(b));
  EXPECT_EQ(orbGetXMLTagParentTag(clonedSub.tag), nullptr);
  // Links inside the copy point to copied tags, not back into the source tree.
  EXPECT_EQ(orbGetXMLTagParentTag(orbGetXMLTagSubTag(clonedSub.tag, 0, 0)), clonedSub.tag);
}

TEST(XMLTag, Attributes) {
  Root t(orbCreateXMLTag("t"));
  EXPECT_EQ(orbCreateXMLTag(""), nullptr);
  EXPECT_EQ(orbCreateXMLTag(nullptr), nullptr);
  // The calls run while the array is being filled, from top to bottom, so each row works on the
  // attributes the rows above left. The list goes from a=1 to a=1 b=2, a=3 b=2, a=3 b=2 a=4 and
  // finally a=3 B=5 a=4; the refused calls change nothing.
  struct Case {
    int result;
    int expected;
    const char* what;
  } cases[] = {
      {orbSetXMLTagAttr(t.tag, "a", "1"), 1, "set new"},
      {orbSetXMLTagAttr(t.tag, "b", "2"), 1, "set another"},
      {orbSetXMLTagAttr(t.tag, "a", "3"), 1, "set replaces the first"},
      {orbSetXMLTagAttr(t.tag, "", "x"), 0, "empty name"},
      {orbSetXMLTagAttr(t.tag, "c", ""), 0, "empty value"},
      {orbSetXMLTagAttr(t.tag, nullptr, "x"), 0, "null name"},
      {orbAddXMLTagAttr(t.tag, "a", "4"), 1, "add appends a repeat"},
      {orbAddXMLTagAttr(t.tag, "a", nullptr), 0, "add null value"},
      {orbSetXMLTagAttrNameValue(t.tag, 1, "B", "5"), 1, "rename at 1"},
      {orbSetXMLTagAttrNameValue(t.tag, 3, "x", "y"), 0, "index equal to the count"},
      {orbSetXMLTagAttrNameValue(t.tag, 0, "x", ""), 0, "empty value at 0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(Text(t.tag), "<t a=\"3\" B=\"5\" a=\"4\"/>");
  EXPECT_EQ(orbGetXMLTagAttrCount(t.tag), 3);
  EXPECT_STREQ(orbGetXMLTagAttrName(t.tag, 1), "B");
  EXPECT_STREQ(orbGetXMLTagAttrValue(t.tag, 2), "4");
  EXPECT_EQ(orbGetXMLTagAttrName(t.tag, 3), nullptr);
  EXPECT_EQ(orbGetXMLTagAttrValue(t.tag, 3), nullptr);
  EXPECT_EQ(orbGetXMLTagAttr(t.tag, "missing"), nullptr);
  EXPECT_EQ(orbDelXMLTagAttr(t.tag, "a"), 1);  // the first
  // With the first a gone, the lookup finds the one added later.
  EXPECT_STREQ(orbGetXMLTagAttr(t.tag, "a"), "4");
  EXPECT_EQ(orbDelXMLTagAttr(t.tag, "zzz"), 0);
  // Two attributes are left, B and a, so index 2 is out of range.
  EXPECT_EQ(orbRemoveXMLTagAttr(t.tag, 2), 0);
  EXPECT_EQ(orbRemoveXMLTagAttr(t.tag, 0), 1);
  EXPECT_EQ(Text(t.tag), "<t a=\"4\"/>");
  EXPECT_EQ(orbClearXMLTagAttr(t.tag), 1);
  EXPECT_EQ(Text(t.tag), "<t/>");
  // A null text counts as an empty value and the call still succeeds.
  EXPECT_EQ(orbSetXMLTagValue(t.tag, nullptr), 1);
  EXPECT_STREQ(orbGetXMLTagValue(t.tag), "");
}

TEST(XMLTag, NullArgumentsDoNothing) {
  EXPECT_EQ(orbXMLToString(nullptr), nullptr);
  EXPECT_EQ(orbCloneXMLTag(nullptr), nullptr);
  // The two deletes return nothing; coming back from them is the check.
  orbDeleteXMLTag(nullptr);
  orbDeleteXMLParser(nullptr);
  EXPECT_EQ(orbGetParserXML(nullptr, 1), nullptr);
  EXPECT_EQ(orbParserXMLBuffer(nullptr, "<a/>", 4, 1), 0);
  EXPECT_EQ(orbGetXMLTagName(nullptr), nullptr);
  EXPECT_EQ(orbGetXMLTagValue(nullptr), nullptr);
  EXPECT_EQ(orbSetXMLTagValue(nullptr, "x"), 0);
  EXPECT_EQ(orbGetXMLTagParentTag(nullptr), nullptr);
  EXPECT_EQ(orbGetXMLTagSubTagCount(nullptr), 0);
  EXPECT_EQ(orbGetXMLTagSubTag(nullptr, 0, 0), nullptr);
  EXPECT_EQ(orbAddXMLTagSubTag(nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(orbDelXMLTagSubTag(nullptr, nullptr), 0);
  EXPECT_EQ(orbClearXMLTagSubTag(nullptr), 0);
  EXPECT_EQ(orbGetXMLTagAttr(nullptr, "a"), nullptr);
  EXPECT_EQ(orbSetXMLTagAttr(nullptr, "a", "b"), 0);
  EXPECT_EQ(orbDelXMLTagAttr(nullptr, "a"), 0);
  EXPECT_EQ(orbClearXMLTagAttr(nullptr), 0);
  EXPECT_EQ(orbGetXMLTagAttrCount(nullptr), 0);
  EXPECT_EQ(orbAddXMLTagAttr(nullptr, "a", "b"), 0);
  EXPECT_EQ(orbRemoveXMLTagAttr(nullptr, 0), 0);
}

// Recursion at this depth would be likely to overflow the call stack, so each operation here has
// to work without it.
TEST(XMLTag, AMillionLevelsParsePrintCopyAndDelete) {
  const size_t depth = 1000000;
  std::string doc;
  // A level takes 7 characters, 3 for the start tag and 4 for the end tag; the innermost "<e/>"
  // adds 4 more.
  doc.reserve(depth * 7 + 8);
  for (size_t i = 0; i < depth; ++i)
    doc += "<e>";
  doc += "<e/>";
  for (size_t i = 0; i < depth; ++i)
    doc += "</e>";
  XMLTag* root = orbXMLFromString(doc.c_str());
  ASSERT_NE(root, nullptr);
  size_t levels = 0;
  // Counts steps down, not tags: the innermost "<e/>" makes one tag more than there are steps.
  for (XMLTag* t = root; orbGetXMLTagSubTagCount(t) == 1; t = orbGetXMLTagSubTag(t, 0, 0))
    ++levels;
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(Text(root), doc);
  XMLTag* copy = orbCloneXMLTag(root);
  // The source goes first, so printing the copy would fail if the two shared any tag.
  orbDeleteXMLTag(root);
  EXPECT_EQ(Text(copy), doc);
  orbDeleteXMLTag(copy);
  // Built one tag at a time down the chain, and changed at the bottom after printing.
  XMLTag* top = orbCreateXMLTag("e");
  XMLTag* bottom = top;
  // No text is cached at this point, as the trees above were deleted, so each add stops its walk
  // at once. Climbing to the top each time would take about 500 billion steps in all.
  for (size_t i = 0; i < depth; ++i)
    bottom = orbAddXMLTagSubTag(bottom, 0, orbCreateXMLTag("e"));
  EXPECT_EQ(Text(top), doc);
  // Only top holds a cached text, a million levels up, and the walk has to reach it.
  orbSetXMLTagValue(bottom, "x");
  // "<e/>" became "<e>x</e>": 8 characters instead of 4.
  EXPECT_EQ(Text(top).size(), doc.size() + 4);
  orbDeleteXMLTag(top);
}

}  // namespace
