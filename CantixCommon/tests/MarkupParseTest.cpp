/*
 * Tests how CMarkup parses text and how elements, attributes, nodes and paths are then found in
 * it. SetDoc returns whether the text is well formed and GetError says what is wrong, but an
 * ill-formed document can still be walked, and several tests depend on that. GetAttribName keeps
 * something between calls, so the attribute tests check that it never changes an answer, by
 * comparing with fresh objects and by changing the document in between. Very deep, long and wide
 * documents are covered too.
 */
#include <gtest/gtest.h>

#include <CantixCommon/Markup.h>

namespace {

// The error is the complete expected message, and it is empty for a well-formed text.
struct ErrorCase {
  const wchar_t* doc;
  bool wellFormed;
  const wchar_t* error;
};

TEST(MarkupParse, ReportsTheFirstProblemWithItsOffset) {
  // Offsets count characters from 0: in "<a><b></a>" the tag b starts at 3 and the end tag at 6.
  // When several elements are left open, as in "<a><b>", the innermost is named. The two
  // well-formed cases at the end have a ">" inside quotes, which must not end the tag or the
  // DOCTYPE.
  const ErrorCase cases[] = {
      {L"", false, L"Empty document"},
      {L"just text", false, L"No root element"},
      {L"<a/><b/>", false, L"Root element has sibling"},
      {L"<a><b></a>", false, L"End tag 'a' at offset 6 does not match start tag 'b' at offset 3"},
      {L"<a>x</c></a>", false, L"No start tag for end tag 'c' at offset 4"},
      {L"<a><b>", false, L"Element 'b' at offset 3 not ended"},
      {L"<a><!-x></a>", false, L"Incorrect comment tag at offset 3"},
      {L"<a><![X></a>", false, L"Incorrect tag at offset 3"},
      {L"<a><!Q></a>", false, L"Incorrect ! tag at offset 3"},
      {L"<a><1></a>", false, L"Incorrect tag name character at offset 3"},
      {L"<a><!-- open", false, L"Comment at offset 3 unterminated"},
      {L"<a x=\"1>", false, L"Element tag at offset 0 unterminated"},
      {L"<a><![CDATA[x", false, L"CDATA Section at offset 3 unterminated"},
      {L"<a></a", false, L"Element end tag at offset 3 unterminated"},
      {L"<?xml x", false, L"Processing instruction at offset 0 unterminated"},
      {L"<!DOCTYPE a [<!ENTITY e \">\">]><a/>", true, L""},
      {L"<?xml version=\"1.0\"?>\r\n<a x='>'>t</a>\r\n", true, L""},
  };
  for (const auto& c : cases) {
    // A new object for each case, so no message can be left over from the one before.
    CMarkup m;
    EXPECT_EQ(m.SetDoc(c.doc), c.wellFormed) << c.doc;
    EXPECT_EQ(m.GetError(), c.error) << c.doc;
  }
}

// A second root makes the text ill-formed, yet both roots stay reachable as siblings.
TEST(MarkupParse, SiblingRootsAreStillFound) {
  CMarkup m;
  EXPECT_FALSE(m.SetDoc(L"<a/><b/>"));
  EXPECT_TRUE(m.FindElem(L"a"));
  EXPECT_TRUE(m.FindElem(L"b"));
  EXPECT_FALSE(m.FindElem());
}

TEST(MarkupParse, UnclosedChildIsNotEndedAndItsChildrenFollowIt) {
  CMarkup m(MCD_CSTR(L"<a><b><c/></a>"));
  EXPECT_FALSE(m.IsWellFormed());
  ASSERT_TRUE(m.FindElem(L"a"));
  ASSERT_TRUE(m.FindChildElem(L"b"));
  // An element without an end tag covers only its start tag.
  EXPECT_EQ(m.GetChildSubDoc(), L"<b>");
  EXPECT_TRUE(m.FindChildElem(L"c"));  // b's child moved up to follow it
  EXPECT_FALSE(m.FindChildElem());
  EXPECT_FALSE(m.FindElem());
}

// The end tag q matches no open element, so it must not close b, and the real end tags after it
// still find their partners.
TEST(MarkupParse, StrayEndTagKeepsNesting) {
  CMarkup m;
  EXPECT_FALSE(m.SetDoc(L"<a><b>x</q></b></a>"));
  ASSERT_TRUE(m.FindElem(L"a"));
  ASSERT_TRUE(m.FindChildElem(L"b"));
  EXPECT_EQ(m.GetChildData(), L"x");
}

// Name matching stops at "[" or "/", so "r[1]" finds r and "item/sub" finds item. The whole name
// must still agree, which is why itemx is passed over and the second search lands on the third
// child.
TEST(MarkupParse, NamesMatchTheLeadingNameOfAPath) {
  CMarkup m(MCD_CSTR(L"<r><item/><itemx/><item/></r>"));
  ASSERT_TRUE(m.FindElem(L"r[1]"));
  ASSERT_TRUE(m.FindChildElem(L"item/sub"));
  EXPECT_EQ(m.GetChildTagName(), L"item");
  ASSERT_TRUE(m.FindChildElem(L"item"));
  m.IntoElem();
  // The number counts only siblings of the same name, so itemx does not make this item[3].
  EXPECT_EQ(m.GetElemPath(), L"/r/item[2]");
}

TEST(MarkupParse, ElemPathNumbersSameNamedSiblingsAtEveryLevelAndReachesDeepElements) {
  CMarkup m(MCD_CSTR(L"<r><a/><b><a/><ab/><a><c/></a></b><b/></r>"));
  ASSERT_TRUE(m.FindElem(L"r"));
  EXPECT_EQ(m.GetElemPath(), L"/r");
  m.IntoElem();
  ASSERT_TRUE(m.FindElem(L"b"));
  m.IntoElem();
  ASSERT_TRUE(m.FindElem(L"a"));
  ASSERT_TRUE(m.FindElem(L"a"));
  m.IntoElem();
  ASSERT_TRUE(m.FindElem(L"c"));
  // The first of its name carries no number, as b shows, though another b follows. ab does not
  // count towards a[2].
  EXPECT_EQ(m.GetElemPath(), L"/r/b/a[2]/c");
  m.ResetPos();
  EXPECT_EQ(m.GetElemPath(), L"");

  // Numbers follow the edits of the sibling list.
  CMarkup list(MCD_CSTR(L"<r><a/><b/><a/><a/></r>"));
  ASSERT_TRUE(list.FindElem(L"r"));
  list.IntoElem();
  std::vector<std::wstring> paths;
  while (list.FindElem())
    paths.push_back(list.GetElemPath());
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"/r/a", L"/r/b", L"/r/a[2]", L"/r/a[3]"}));
  // Going back in front of the first child lets the searches below start over. With the first a
  // removed, the list is b, a, a, so the second hit is a[2].
  list.ResetMainPos();
  ASSERT_TRUE(list.FindElem(L"a"));
  ASSERT_TRUE(list.RemoveElem());
  ASSERT_TRUE(list.FindElem(L"a"));
  ASSERT_TRUE(list.FindElem(L"a"));
  EXPECT_EQ(list.GetElemPath(), L"/r/a[2]");
  // The new element goes in front of the current one and becomes the position, so it is now a[2]
  // and the old one moves on to a[3].
  ASSERT_TRUE(list.InsertElem(L"a"));
  EXPECT_EQ(list.GetElemPath(), L"/r/a[2]");
  ASSERT_TRUE(list.FindElem(L"a"));
  EXPECT_EQ(list.GetElemPath(), L"/r/a[3]");

  // A path as long as the document is deep, made in one pass (building it step by step in front took time in the
  // square of the depth).
  const int depth = 200000;
  std::wstring doc = L"<r>";
  for (int i = 0; i < depth; ++i)
    doc += L"<a>";
  for (int i = 0; i < depth; ++i)
    doc += L"</a>";
  doc += L"</r>";
  CMarkup deep;
  ASSERT_TRUE(deep.SetDoc(doc));
  ASSERT_TRUE(deep.FindElem(L"r"));
  // Each round goes one level down: IntoElem makes the found element the parent and FindElem takes
  // its only child.
  for (int i = 0; i < depth; ++i) {
    ASSERT_TRUE(deep.IntoElem());
    ASSERT_TRUE(deep.FindElem());
  }
  std::wstring expected = L"/r";
  for (int i = 0; i < depth; ++i)
    expected += L"/a";
  // Compared inside EXPECT_TRUE, so a failure does not print two strings of some 400,000
  // characters.
  EXPECT_TRUE(deep.GetElemPath() == expected);
}

TEST(MarkupParse, IgnoreCaseFlagClosesMixedCaseTags) {
  CMarkup strict(MCD_CSTR(L"<Ab>x</aB>"));
  EXPECT_FALSE(strict.IsWellFormed());
  // The flag is set before parsing because it decides whether the end tag matches. It also applies
  // to searches, so "AB" finds "Ab".
  CMarkup lenient(CMarkup::MDF_IGNORECASE);
  EXPECT_TRUE(lenient.SetDoc(L"<Ab>x</aB>"));
  EXPECT_TRUE(lenient.FindElem(L"AB"));
}

TEST(MarkupParse, UnescapeText) {
  // A reference that cannot be resolved keeps its own text: an unknown or overlong name, code 0, a
  // missing semicolon or a bare ampersand.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"&AMP;", L"&"},         {L"&#65;", L"A"},         {L"&#x41;&#X41;", L"AA"},
      {L"&bogus;", L"&bogus;"}, {L"&#0;", L"&#0;"},       {L"a & b", L"a & b"},
      {L"&agrave;", L"\u00C0"}, {L"&rarr;", L"\u21D2"},   {L"&#x1F600;", L"\U0001F600"},
      {L"&lt;&gt;&quot;&apos;", L"<>\"'"}, {L"&amp", L"&amp"}, {L"&averyveryverylong;", L"&averyveryverylong;"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(CMarkup::UnescapeText(in), out) << in;
}

TEST(MarkupParse, AttributesDataAndNoBreakSpace) {
  CMarkup m(MCD_CSTR(L"<r a=\"1&amp;2\" b='x\u00A0y' c=z d><t>pre&lt;<![CDATA[<raw>]]><!--c-->post</t></r>"));
  ASSERT_TRUE(m.FindElem());
  EXPECT_EQ(m.GetAttrib(L"a"), L"1&2");
  // The no-break space comes back as an ordinary space, because SetDoc replaces it throughout the
  // text.
  EXPECT_EQ(m.GetAttrib(L"b"), L"x y");
  EXPECT_EQ(m.GetAttrib(L"c"), L"z");
  EXPECT_EQ(m.GetAttrib(L"missing"), L"");
  EXPECT_EQ(m.GetAttribName(0), L"a");
  // An attribute without a value still has a name and takes up an index.
  EXPECT_EQ(m.GetAttribName(3), L"d");
  EXPECT_EQ(m.GetAttribName(4), L"");
  EXPECT_EQ(m.GetData(), L"");  // has a child element
  ASSERT_TRUE(m.FindChildElem(L"t"));
  // Data is put together from text and CDATA pieces, and the comment between them is left out:
  // "pre<", "<raw>" and "post".
  EXPECT_EQ(m.GetChildData(), L"pre<<raw>post");
}

// GetAttrib of the name GetAttribName just gave must still answer with the first attribute that matches it: a
// duplicate before it, or a shorter name before it that the name rule lets match ("x" for "x[1]").
TEST(MarkupParse, AttribByNameAfterWalkingNames) {
  CMarkup m(MCD_CSTR(L"<r x=\"1\" x[1]=\"2\" d=\"3\" d=\"4\" e=\"5\"/>"));
  ASSERT_TRUE(m.FindElem());
  // For n = 1 the name is "x[1]", but matching stops at the bracket, so the first attribute
  // answers with 1. For n = 3 the second d gets the 3 of the first.
  const wchar_t* expected[] = {L"1", L"1", L"3", L"3", L"5"};
  for (int n = 0; n < 5; ++n) {
    MCD_STR name = m.GetAttribName(n);
    EXPECT_EQ(m.GetAttrib(name), expected[n]) << name;
  }
  EXPECT_EQ(m.GetAttribName(5), L"");
}

// Walking the attributes in order answers as each call on its own would: the expected names and values come
// from objects that never saw an earlier call, over the forms a start tag can take.
TEST(MarkupParse, AttribWalkAnswersAsSingleCalls) {
  const wchar_t* tags[] = {
      L"<r a=\"1\" bb='2' ccc=\"&lt;3&gt;\"/>",
      L"<r a = \"1\"  b\t=\t'2'\r\nc=3 d e=\"\"/>",
      L"<r \"q n\"=\"1\" 'x'='2' y=\"3\">text</r>",
      L"<r a=\"x>y\" b='it''s' c=u/v d=\"/\"/>",
      L"<r A=\"1\" a=\"2\" a=\"3\" A=\"4\"/>",
      L"<r x[1]=\"1\" x=\"2\" y/z=\"3\" y=\"4\"/>",
      L"<r x=\"1\" x[1]=\"2\" \"y z\"=\"3\" y=\"4\" 'y z'=\"5\" y=\"6\"/>",
      L"<r =\"1\" a=\"2\" /b=\"3\"/>",
      L"<r \u4e2d=\"\u6587\" \u00A0k=\"v\"/>",
  };
  for (const wchar_t* tag : tags) {
    // Ignoring case changes which attribute is the first match, as with A and a, so each tag is
    // walked both ways.
    for (int flags : {0, int(CMarkup::MDF_IGNORECASE)}) {
      CMarkup walk(flags);
      walk.SetDoc(tag);
      ASSERT_TRUE(walk.FindElem()) << tag;
      // Twelve is only an upper bound. The longest tag has six attributes, and the empty name
      // after the last one ends the loop.
      for (int n = 0; n < 12; ++n) {
        CMarkup single(flags);
        single.SetDoc(tag);
        single.FindElem();
        const MCD_STR name = walk.GetAttribName(n);
        ASSERT_EQ(name, single.GetAttribName(n)) << tag << " " << n;
        if (name.empty())
          break;
        // A third object is needed because single has already been asked for a name, and this
        // lookup must come from one that has not.
        CMarkup byName(flags);
        byName.SetDoc(tag);
        byName.FindElem();
        EXPECT_EQ(walk.GetAttrib(name), byName.GetAttrib(name)) << tag << " " << name;
      }
    }
  }
}

// Quoted values may hold ">", "=" and the other quote; wherever they fall in the text the tag ends at the first
// ">" outside a value, also when the tag is the last thing in the text.
TEST(MarkupParse, StartTagDelimitersAtEveryOffset) {
  // Each step moves all delimiters by one character, so a scan that works through the text in
  // blocks meets them at different places within a block.
  for (int pad = 0; pad < 20; ++pad) {
    const std::wstring tag = L"<r" + std::wstring(size_t(pad), L' ') + L" a=\"x>y=z'\" b='q\"r>' c=d />";
    // The tag is tried at the very end of the text, before a line break and inside a parent.
    for (const std::wstring& doc : {tag, tag + L"\r\n", L"<p>" + tag + L"</p>"}) {
      CMarkup m;
      ASSERT_TRUE(m.SetDoc(doc)) << doc << " " << m.GetError();
      ASSERT_TRUE(m.FindElem());
      // Only the wrapped form starts with a p, and there the tag is one level further down.
      if (doc[1] == L'p') {
        ASSERT_TRUE(m.IntoElem());
        ASSERT_TRUE(m.FindElem());
      }
      EXPECT_EQ(m.GetAttrib(L"a"), L"x>y=z'") << doc;
      EXPECT_EQ(m.GetAttrib(L"b"), L"q\"r>") << doc;
      EXPECT_EQ(m.GetAttrib(L"c"), L"d") << doc;
      // If the ">" inside a value had been taken for the end of the tag, this text would be cut
      // short.
      EXPECT_EQ(m.GetSubDoc().substr(0, tag.size()), tag) << doc;
    }
    CMarkup open;
    // The open quote takes in the ">", so the tag never ends, whatever the padding.
    EXPECT_FALSE(open.SetDoc(L"<r" + std::wstring(size_t(pad), L' ') + L" a=\"never closed>"));
    EXPECT_EQ(open.GetError(), L"Element tag at offset 0 unterminated");
  }
}

// What GetAttribName remembers goes with every change: edits, a new text, the letter-case flag and copies.
TEST(MarkupParse, AttribWalkAfterChanges) {
  CMarkup m(MCD_CSTR(L"<r a=\"1\" b=\"2\" c=\"3\"><s a=\"9\"/></r>"));
  ASSERT_TRUE(m.FindElem());
  EXPECT_EQ(m.GetAttribName(0), L"a");
  // The value grows from 1 to 12 characters, so b and c move by 11 and an offset remembered from
  // before would point into the new value.
  ASSERT_TRUE(m.SetAttrib(L"a", L"longer value"));  // moves what follows
  EXPECT_EQ(m.GetAttribName(1), L"b");
  EXPECT_EQ(m.GetAttrib(L"b"), L"2");
  EXPECT_EQ(m.GetAttribName(2), L"c");
  ASSERT_TRUE(m.AddAttrib(L"d", L"4"));
  EXPECT_EQ(m.GetAttribName(3), L"d");
  EXPECT_EQ(m.GetAttrib(L"d"), L"4");

  // A first "A" hides the later "a" once letter case is ignored.
  CMarkup c(MCD_CSTR(L"<r A=\"1\" a=\"2\"/>"));
  ASSERT_TRUE(c.FindElem());
  EXPECT_EQ(c.GetAttribName(1), L"a");
  c.SetDocFlags(CMarkup::MDF_IGNORECASE);
  EXPECT_EQ(c.GetAttrib(L"a"), L"1");
  // Turning the flag off again must bring the second attribute back, so nothing found under the
  // other setting may be kept.
  c.SetDocFlags(0);
  EXPECT_EQ(c.GetAttribName(1), L"a");
  EXPECT_EQ(c.GetAttrib(L"a"), L"2");

  // The same offset in a new text, and a copy, answer from their own text.
  CMarkup t(MCD_CSTR(L"<r a=\"1\" b=\"2\"/>"));
  ASSERT_TRUE(t.FindElem());
  EXPECT_EQ(t.GetAttribName(0), L"a");
  // Both attributes stand at the same offsets as in the old text, but the second is now called a
  // as well, so the lookup must still give the first one.
  t.SetDoc(L"<r a=\"1\" a=\"2\"/>");
  ASSERT_TRUE(t.FindElem());
  EXPECT_EQ(t.GetAttribName(1), L"a");
  EXPECT_EQ(t.GetAttrib(L"a"), L"1");
  // The copy is made after a name was remembered. It must not use that for its own new text, nor
  // disturb the object it came from.
  CMarkup copy(t);
  copy.SetDoc(L"<r x=\"5\" a=\"6\"/>");
  ASSERT_TRUE(copy.FindElem());
  EXPECT_EQ(copy.GetAttribName(1), L"a");
  EXPECT_EQ(copy.GetAttrib(L"a"), L"6");
  EXPECT_EQ(t.GetAttrib(L"a"), L"1");
}

// SetDoc of the document's own text, no-break spaces at the edges of the blocks the text is copied in, and a
// text handed over.
TEST(MarkupParse, SetDocOwnTextAndLongText) {
  CMarkup m(MCD_CSTR(L"<r a='\u00A0'/>"));
  // The argument is the string that the call is about to replace, so the text has to be read
  // before the old one is given up. The next line does the same through a pointer.
  EXPECT_TRUE(m.SetDoc(m.GetDoc()));
  EXPECT_TRUE(m.SetDoc(m.GetDoc().c_str() + 0));
  EXPECT_EQ(m.GetDoc(), L"<r a=' '/>");
  std::wstring doc = L"<r>";
  // After "<r>" the no-break spaces fall on every odd index from 3, so index 4095, checked below,
  // holds one.
  while (doc.size() < 10000)
    doc += L"\u00A0x";
  doc += L"</r>";
  ASSERT_TRUE(m.SetDoc(doc));
  EXPECT_EQ(m.GetDoc().find(wchar_t(0xA0)), std::wstring::npos);
  // One character replaces one character, so the length and all offsets stay the same.
  EXPECT_EQ(m.GetDoc().size(), doc.size());
  EXPECT_EQ(m.GetDoc()[4095], doc[4095] == wchar_t(0xA0) ? L' ' : doc[4095]);

  // A text handed over is parsed the same, no-break spaces included, and the caller's string is left empty.
  CMarkup copied;
  ASSERT_TRUE(copied.SetDoc(doc));
  std::wstring moved = doc;
  ASSERT_TRUE(m.SetDoc(std::move(moved)));
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(m.GetDoc(), copied.GetDoc());
  // A handed-over text must report errors just like a copied one.
  EXPECT_FALSE(m.SetDoc(std::wstring(L"<a><b></a>")));
  EXPECT_EQ(m.GetError(), L"End tag 'a' at offset 6 does not match start tag 'b' at offset 3");
}

TEST(MarkupParse, FindNodeVisitsEveryKind) {
  CMarkup m(MCD_CSTR(L"<?xml version=\"1.0\"?><!--c--><r>t<![CDATA[d]]><?pi x?></x><e/> </r>"));
  EXPECT_EQ(m.FindNode(), CMarkup::MNT_PROCESSING_INSTRUCTION);
  // A processing instruction answers like an element, with its target as the tag name and its
  // parts as attributes.
  EXPECT_EQ(m.GetTagName(), L"xml");
  EXPECT_EQ(m.GetAttrib(L"version"), L"1.0");
  EXPECT_EQ(m.FindNode(), CMarkup::MNT_COMMENT);
  EXPECT_EQ(m.GetData(), L"c");
  EXPECT_EQ(m.FindNode(), CMarkup::MNT_ELEMENT);
  ASSERT_TRUE(m.IntoElem());
  // The nodes inside r in document order, with the stray end tag and the lone space as nodes of
  // their own. The closing 0 means that there are no more.
  const int expected[] = {CMarkup::MNT_TEXT, CMarkup::MNT_CDATA_SECTION, CMarkup::MNT_PROCESSING_INSTRUCTION,
                          CMarkup::MNT_LONE_END_TAG, CMarkup::MNT_ELEMENT, CMarkup::MNT_WHITESPACE, 0};
  for (int type : expected)
    EXPECT_EQ(m.FindNode(), type);
  m.ResetMainPos();
  // With a type given, the search skips the text, CDATA, instruction and stray end tag in front of
  // e.
  EXPECT_EQ(m.FindNode(CMarkup::MNT_ELEMENT), CMarkup::MNT_ELEMENT);
  EXPECT_EQ(m.GetTagName(), L"e");
}

TEST(MarkupParse, SavedPositionsRestoreAndDieWithTheirElement) {
  CMarkup m(MCD_CSTR(L"<r><a/><b/></r>"));
  m.FindElem();
  m.FindChildElem(L"b");
  EXPECT_TRUE(m.SavePos(L"b"));
  m.ResetPos();
  // Restoring brings back the child position as well, not only the parent.
  ASSERT_TRUE(m.RestorePos(L"b"));
  EXPECT_EQ(m.GetChildTagName(), L"b");
  EXPECT_FALSE(m.RestorePos(L"unknown"));
  m.IntoElem();
  m.FindElem(L"b");
  EXPECT_TRUE(m.RemoveElem());
  // The saved name still exists, but its element has been removed, so restoring must fail and not
  // land on some other place.
  EXPECT_FALSE(m.RestorePos(L"b"));
  EXPECT_TRUE(m.SetMapSize(3, 2));
  EXPECT_FALSE(m.SetMapSize(5, 2));
}

TEST(MarkupParse, CopyIsIndependent) {
  CMarkup a(MCD_CSTR(L"<r><x/></r>"));
  a.FindElem();
  CMarkup b(a);
  // This works without a search because the copy also takes over the position on r. The edit must
  // then leave the text and the children of the first object alone.
  b.AddChildElem(L"y");
  EXPECT_EQ(a.GetDoc(), L"<r><x/></r>");
  EXPECT_TRUE(a.FindChildElem(L"x"));
  EXPECT_FALSE(a.FindChildElem(L"y"));
}

TEST(MarkupParse, LargeDocumentCrossesSegments) {
  std::wstring doc = L"<r>";
  for (int i = 0; i < 70000; ++i)
    doc += L"<i n=\"" + std::to_wstring(i) + L"\"/>";
  doc += L"</r>";
  CMarkup m;
  ASSERT_TRUE(m.SetDoc(doc));
  m.FindElem();
  m.IntoElem();
  int n = 0;
  // Each element carries its own index, so one that was skipped, repeated or out of order shows up
  // at once, and the final count shows that none is missing at the end.
  while (m.FindElem(L"i"))
    EXPECT_EQ(m.GetAttrib(L"n"), std::to_wstring(n++));
  EXPECT_EQ(n, 70000);
}

}  // namespace
