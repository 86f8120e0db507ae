// Building trees from XTML: the reference forms, inline templates, attaching into an element, outside input that
// must fail cleanly, custom controls by class id from HKEY_CLASSES_ROOT, and creation by class id.
#include <Common/FS.h>
#include <Common/NVObject.h>

#include <string>

#include "HBTestSupport.h"
#include "xtml/XtmlReader.h"

namespace hbtest {
namespace {

using Xtml = HBTest;

// A failed get_Name or an unnamed element leaves the BSTR null, and building a wstring from a null
// pointer is undefined. Both cases therefore come back as the empty string.
std::wstring NameOf(IHBElement* e) {
  CComBSTR n;
  e->get_Name(&n);
  return n.m_str ? n.m_str : L"";
}

TEST_F(Xtml, ReferencesNameAFileOfThePackageAndAnElementOfIt) {
  // The same element is asked for twice, once by file alone and once with a package prefix before
  // the colon. Both must give the same name and the same button inside.
  for (const wchar_t* ref : {L"MessageBox.xml|MessageBoxWnd", L"platformxtml:MessageBox.xml|MessageBoxWnd"}) {
    SCOPED_TRACE(win::WideToUtf8(ref));
    CComPtr<IHBElement> root;
    // The last argument tells how the first one is read. It is 0 in this test, where the first
    // argument is a reference of the form file|element, and 1 in the calls that pass XTML text.
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(ref, &root, nullptr, L"platform", 0))
        << win::WideToUtf8(Util::HB::GetLastXtmlError());
    EXPECT_EQ(L"MessageBoxWnd", NameOf(root));
    CComQIPtr<IHBStandardWin> win(root.p);
    ASSERT_TRUE(win);
    CComPtr<IHBElement> ok;
    // The name is a path. PNL_BOX is looked up below the root and okBtn below that.
    EXPECT_EQ(S_OK, root->GetElementByName(L"PNL_BOX/okBtn", &ok));
    EXPECT_TRUE(CComQIPtr<IHBButton>(ok.p));
    win->DestroyWnd();
  }
  CComPtr<IHBElement> none;
  // A missing element must leave the out pointer null and put its name in the error text. The call
  // with the missing file then reuses the same, still null, pointer.
  EXPECT_EQ(E_FAIL, Util::HB::RawCreateHBElementByXtml(L"MessageBox.xml|NoSuchWnd", &none, nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, none.p);
  EXPECT_NE(std::wstring::npos, Util::HB::GetLastXtmlError().find(L"NoSuchWnd"));
  EXPECT_EQ(E_FAIL, Util::HB::RawCreateHBElementByXtml(L"NoSuchFile.xml|X", &none, nullptr, nullptr, 0));
}

TEST_F(Xtml, InlineTemplatesAreBuiltWithoutParentAndCanBeAddedLater) {
  CComPtr<IHBElement> item;
  // The title is declared with width 0 and autoWidth, so any width seen later must come from its
  // text and not from the layout.
  ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(
                      L"<frame name=\"Item\" size=\"100,20\"><static name=\"title\" text=\"歌曲\" autoWidth=\"1\" "
                      L"size=\"0,20\"/></frame>",
                      &item, nullptr, nullptr, 1));
  CComPtr<IHBElement> parent;
  // No parent is reported as S_FALSE, which SUCCEEDED accepts. Callers have to compare with S_OK
  // or look at the pointer.
  EXPECT_EQ(S_FALSE, item->get_Parent(&parent));
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"200,100\"><frame name=\"list\" anchor=\"FILL\"/></window>",
                &win);
  CComQIPtr<IHBFrame> list(D().Find(h, L"list").el.p);
  // AddFrame takes frames, so both elements are first queried for IHBFrame. Once the item is
  // added, the window's lookup reaches it by the path list/Item/title.
  ASSERT_EQ(S_OK, list->AddFrame(CComQIPtr<IHBFrame>(item.p), 0));
  hb::test::Elem title = D().Find(h, L"list/Item/title");
  ASSERT_TRUE(title);
  EXPECT_EQ(L"歌曲", D().Text(title));
  SIZE s{0, 0};
  // The bound is loose on purpose: the exact width depends on the font, and any value above 10
  // already rules out the declared 0.
  CComQIPtr<IHBFrame>(title.el.p)->get_Size(&s);
  EXPECT_GT(s.cx, 10) << "auto width took the text's width";
  // A full document inline gives its first element.
  CComPtr<IHBElement> other;
  EXPECT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(L"<xtml><frame name=\"A\"/><frame name=\"B\"/></xtml>", &other,
                                                     nullptr, nullptr, 1));
  EXPECT_EQ(L"A", NameOf(other));
  win->DestroyWnd();
}

TEST_F(Xtml, TheSameInlineTemplateBuildsIndependentTreesAndAChangedOneIsReadAgain) {
  const wchar_t* text = L"<frame name=\"Row\" size=\"10,10\"><static name=\"t\" text=\"a\"/></frame>";
  CComPtr<IHBElement> one, two, changed;
  // The same text is built twice. The trees must be separate objects, so renaming the first to
  // First leaves the second named Row.
  ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(text, &one, nullptr, nullptr, 1));
  ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(text, &two, nullptr, nullptr, 1));
  EXPECT_NE(one.p, two.p);
  one->put_Name(L"First");
  EXPECT_EQ(L"Row", NameOf(two));
  ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(L"<frame name=\"Row2\"/>", &changed, nullptr, nullptr, 1));
  EXPECT_EQ(L"Row2", NameOf(changed));
  // A bad text fails every time.
  for (int i = 0; i < 2; ++i) {
    CComPtr<IHBElement> bad;
    // The frame is never closed, so the text is not well formed. The second pass shows that an
    // earlier failure does not turn into a success when the same text comes again.
    EXPECT_NE(S_OK, Util::HB::RawCreateHBElementByXtml(L"<frame name=\"x\">", &bad, nullptr, nullptr, 1));
    EXPECT_EQ(nullptr, bad.p);
  }
  // These trees were never added to a parent or a window, so the test destroys each one itself
  // before the smart pointers let go.
  for (IHBElement* e : {one.p, two.p, changed.p})
    e->Destroy();
}

TEST_F(Xtml, AttachBuildsTheLayoutIntoAnExistingElement) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"200,100\"><frame name=\"host\" anchor=\"FILL\"/></window>",
                &win);
  CComPtr<IHBElement> host = D().Find(h, L"host").el;
  // The layout's root creates no element of its own: its attributes land on host and its children
  // go below host. Host is now called inner, which is why the next lookup is inner/go and not
  // host/inner/go.
  ASSERT_EQ(S_OK, Util::HB::RawAttachHBElementByXtml(
                      L"<frame name=\"inner\"><button name=\"go\" size=\"10,10\"/></frame>", host, nullptr, nullptr, 1));
  EXPECT_TRUE(D().Find(h, L"inner/go"));
  EXPECT_EQ(L"inner", NameOf(host)) << "the layout's attributes go to the element";
  // A failing attach leaves the element as it was.
  LONG before = 0, after = 0;
  host->get_ChildCount(&before);
  // The button comes before the unknown kind, so the failure is met after a valid child has been
  // read. Equal child counts show that this button was not left in host.
  EXPECT_EQ(E_FAIL, Util::HB::RawAttachHBElementByXtml(L"<frame><button/><nosuchkind/></frame>", host, nullptr,
                                                       nullptr, 1));
  host->get_ChildCount(&after);
  EXPECT_EQ(before, after);
  win->DestroyWnd();
}

TEST_F(Xtml, ElementsTakeTheirStylesAttributesAndTheirOwnOverThem) {
  struct Case {
    const char* what;
    const wchar_t* xtml;
    const wchar_t* text;
    tagARGB color;
    LONG fontSize;
    DWORD pixel;  // at (5, 5) of the window, premultiplied
  };
  // The first case takes text and font size 20 from the style, while its own red color beats the
  // style's green. In the third case background stands before style in the tag and still wins, so
  // the order of the attributes does not matter.
  const Case cases[] = {
      {"the layout's own style",
       L"<xtml><style name=\"S\" text=\"styled\" color=\"#FF00FF00\" font=\"sans-serif 20\"/>"
       L"<window name=\"W\" kind=\"popup\" size=\"40,20\"><static name=\"s\" style=\"S\" size=\"40,20\" "
       L"color=\"#FFFF0000\" background=\"#FF0000FF\"/></window></xtml>",
       L"styled", 0xFFFF0000u, 20, 0xFF0000FFu},
      {"a style of the package",
       L"<window name=\"W\" kind=\"popup\" size=\"40,20\"><static name=\"s\" size=\"40,20\" "
       L"style=\"SongListView_Vertscrollbar\" text=\"own\"/></window>",
       L"own", 0, 12, 0x30000000u},
      {"a style of the package overridden",
       L"<window name=\"W\" kind=\"popup\" size=\"40,20\"><static name=\"s\" size=\"40,20\" "
       L"background=\"#FF00FF00\" style=\"SongListView_Vertscrollbar\"/></window>",
       L"", 0, 12, 0xFF00FF00u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IHBWin> win;
    HWND h = Show(c.xtml, &win);
    ASSERT_TRUE(h);
    hb::test::Elem s = D().Find(h, L"s");
    CComQIPtr<IHBControl> label(s.el.p);
    ASSERT_TRUE(label);
    CComBSTR text;
    label->get_Text(&text);
    EXPECT_EQ(c.text, std::wstring(text.m_str ? text.m_str : L""));
    // A color of 0 in the table means that the case does not check the text color.
    if (c.color) {
      tagARGB color = 0;
      label->get_TextColor(&color);
      EXPECT_EQ(c.color, color);
    }
    CComPtr<IHBFont> font;
    // The size stays 12 when the control reports no font, so the cases expecting 12 also accept a
    // control without one.
    LONG size = 12;
    if (SUCCEEDED(label->get_Font(&font)) && font)
      font->get_Size(&size);
    EXPECT_EQ(c.fontSize, size);
    EXPECT_EQ(c.pixel, D().Snapshot(h).At(5, 5));
    // The window goes away before the next case, since all the cases use the names W and s and
    // each lookup should see only its own window.
    win->DestroyWnd();
  }
}

TEST_F(Xtml, TagsNameKindsByTheirOwnNamesAndTheOtherNames) {
  // The left side is the tag written in the layout, the right side the kind the built element
  // reports. For example richedit must report edit, and check must report checkbox.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"frame", L"frame"},           {L"static", L"static"},         {L"image", L"image"},
      {L"imagestatic", L"image"},     {L"richedit", L"edit"},         {L"combobox2", L"combobox"},
      {L"check", L"checkbox"},        {L"richstaticex", L"richstatic"}, {L"button", L"button"},
  };
  for (auto& [tag, kind] : cases) {
    SCOPED_TRACE(win::WideToUtf8(tag));
    CComPtr<IHBElement> root;
    // The tag is wrapped in a frame, so the element under test is child 0 of the root.
    std::wstring xtml = std::wstring(L"<frame size=\"10,10\"><") + tag + L" name=\"e\"/></frame>";
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(xtml.c_str(), &root, nullptr, nullptr, 1))
        << win::WideToUtf8(Util::HB::GetLastXtmlError());
    CComPtr<IHBElement> e;
    ASSERT_EQ(S_OK, root->GetChild(0, &e));
    CComBSTR got;
    e->get_Kind(&got);
    EXPECT_EQ(kind, std::wstring(got.m_str ? got.m_str : L""));
    root->Destroy();
  }
  // Frame with a capital letter is refused although frame is accepted, so tag names are case
  // sensitive. These names are tried as children of a frame, not as roots.
  for (const wchar_t* bad : {L"window", L"Frame", L"nosuchkind", L"floating"}) {
    SCOPED_TRACE(win::WideToUtf8(bad));
    CComPtr<IHBElement> root;
    std::wstring xtml = std::wstring(L"<frame><") + bad + L"/></frame>";
    EXPECT_NE(S_OK, Util::HB::RawCreateHBElementByXtml(xtml.c_str(), &root, nullptr, nullptr, 1));
  }
}

TEST_F(Xtml, BadLayoutsFailWithAReasonAndCreateNothing) {
  // Nests the given number of frames inside each other. With 65 levels it goes exactly one past
  // the limit of 64 named in the expected reason.
  auto deep = [](int levels) {
    std::wstring s;
    for (int i = 0; i < levels; ++i)
      s += L"<frame>";
    for (int i = 0; i < levels; ++i)
      s += L"</frame>";
    return s;
  };
  std::wstring manyAttrs = L"<frame";
  // Adds a0 to a64, which makes 65 attributes, one more than allowed. The names differ so that a
  // duplicate attribute cannot be the cause of the failure.
  for (int i = 0; i < 65; ++i)
    manyAttrs += L" a" + std::to_wstring(i) + L"=\"1\"";
  manyAttrs += L"/>";
  struct Case {
    const char* what;
    std::wstring xtml;
    // Only a part of the message, searched for in the last error. The wording around it may
    // change, but this part must stay.
    const wchar_t* reason;
  } cases[] = {
      {"not XML", L"<frame", L"line 1"},
      {"too deep", deep(65), L"deeper than 64"},
      {"too many attributes", manyAttrs, L"more than 64 attributes"},
      {"a document type", L"<!DOCTYPE x [<!ENTITY e \"x\">]><frame/>", L"document type"},
      {"an unknown kind", L"<frame><gadget/></frame>", L"unknown element <gadget>"},
      {"an unknown style", L"<frame><button style=\"nosuchstyle\"/></frame>", L"unknown style"},
      {"a bad class id", L"<frame><control clsid=\"{nope}\"/></frame>", L"bad clsid"},
      {"an unknown class", L"<frame><control clsid=\"{11111111-2222-3333-4444-555555555555}\"/></frame>",
       L"cannot create <control>"},
      {"a window inside a frame", L"<frame><window/></frame>", L"window inside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IHBElement> root;
    EXPECT_EQ(E_FAIL, Util::HB::RawCreateHBElementByXtml(c.xtml.c_str(), &root, nullptr, nullptr, 1));
    EXPECT_EQ(nullptr, root.p);
    EXPECT_NE(std::wstring::npos, Util::HB::GetLastXtmlError().find(c.reason))
        << win::WideToUtf8(Util::HB::GetLastXtmlError());
  }
  EXPECT_TRUE(D().Windows().empty()) << "no window was left behind";
  // Too large: the reader refuses before parsing.
  std::string big(hb::xtml::Limits().maxBytes + 1, ' ');
  hb::xtml::Document doc;
  std::wstring why;
  EXPECT_FALSE(hb::xtml::Parse(big.data(), big.size(), &doc, &why));
  EXPECT_NE(std::wstring::npos, why.find(L"larger than"));
}

TEST_F(Xtml, PluginControlFromClassesRootGetsInitBeforeAttributes) {
  // The class has to be registered before the layout that names its class id is built.
  RegisterPlugin();
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"200,100\"><frame name=\"box\" anchor=\"FILL\">"
                L"<control clsid=\"{C0FFEE01-3A5B-4C7D-9E1F-2A4B6C8D0E12}\" name=\"custom\" size=\"80,30\" "
                L"frameCount=\"5\" text=\"plug\"/></frame></window>",
                &win);
  ASSERT_NE(nullptr, h);
  hb::test::Elem e = D().Find(h, L"custom");
  ASSERT_TRUE(e);
  // The lookup finds the custom control itself, not its base object.
  CComQIPtr<ITestPluginLog> log(e.el.p);
  ASSERT_TRUE(log);
  // The expected text holds the parent's name, then the metadata type and the text of frameCount,
  // joined as 9:5.
  CComBSTR text;
  log->GetLog(&text);
  // Init with the parent first, then the attributes, the unknown one as metadata text (type 9).
  EXPECT_EQ(L"create(box);attributes(frameCount=9:5);", std::wstring(text.m_str));
  // The base object laid it out and draws and dispatches for it.
  SIZE s{0, 0};
  CComQIPtr<IHBFrame>(e.el.p)->get_Size(&s);
  EXPECT_EQ(80, s.cx);
  CComBSTR shown;
  CComQIPtr<IHBControl>(e.el.p)->get_Text(&shown);
  EXPECT_EQ(L"plug", std::wstring(shown.m_str));
  D().Click(e);
  // The old string is freed first, because GetLog overwrites the pointer it is given.
  text.Empty();
  log->GetLog(&text);
  // The log is never cleared and still begins with the create entry, so the press is searched for
  // instead of compared. 105 is the message number the plug-in writes for a left button press.
  EXPECT_NE(std::wstring::npos, std::wstring(text.m_str).find(L"handler(105)"));
  EXPECT_EQ(1, D().Log().Events(HBEVT_CLICK, L"custom"));
  hb::test::Image img = D().Snapshot(e);
  bool inked = false;
  // The top byte of a pixel is its alpha. One pixel more than half opaque is enough to count as
  // drawn text.
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      inked |= (img.At(x, y) >> 24) > 128;
  EXPECT_TRUE(inked) << "the base control drew the text";
  win->DestroyWnd();
}

TEST_F(Xtml, FontTextsGiveFamilySizeAndStyle) {
  struct Case {
    const wchar_t* text;
    bool ok;
    const wchar_t* family;
    LONG size;
    LONG style;
  };
  // Runs of blanks shrink to one, a style word may stand first in any case, and a missing size
  // becomes 12. A lone number is a size with an empty family. Size 0, a word after the size and an
  // empty text are refused.
  const Case cases[] = {
      {L"sans-serif 14 bold", true, L"sans-serif", 14, HBFONTSTYLE_BOLD},
      {L"Noto Sans  CJK SC 12 italic underline", true, L"Noto Sans CJK SC", 12,
       HBFONTSTYLE_ITALIC | HBFONTSTYLE_UNDERLINE},
      {L"  \tserif\t 9 ", true, L"serif", 9, 0},
      {L"16", true, L"", 16, 0},
      {L"Bold serif", true, L"serif", 12, HBFONTSTYLE_BOLD},
      {L"serif 0", false, L"", 0, 0},
      {L"serif 12 extra", false, L"", 0, 0},
      {L"", false, L"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.text));
    CComPtr<IHBFontString> fs;
    ASSERT_TRUE(Util::HB::CreateObject(IID_IHBFontString, IID_IHBFontString, reinterpret_cast<void**>(&fs)));
    HRESULT hr = fs->put_FontString(c.text);
    EXPECT_EQ(c.ok, SUCCEEDED(hr));
    if (!c.ok)
      continue;
    CComPtr<IHBFont> font;
    ASSERT_EQ(S_OK, fs->get_Font(&font));
    CComBSTR family;
    // The start values are ones no accepted case expects, so a getter that fails without writing
    // cannot pass unnoticed.
    LONG size = 0, style = -1;
    font->get_Family(&family);
    font->get_Size(&size);
    font->get_Style(&style);
    EXPECT_EQ(c.family, std::wstring(family.m_str ? family.m_str : L""));
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(c.style, style);
  }
}

TEST_F(Xtml, CreateObjectMakesEngineKindsObjectsAndRegisteredClasses) {
  CComPtr<IHBControl> control;
  // Engine kinds have no class id of their own here: the interface id is passed both as the class
  // and as the interface wanted.
  ASSERT_TRUE(Util::HB::CreateObject(IID_IHBControl, IID_IHBControl, reinterpret_cast<void**>(&control)));
  CComPtr<IHBListView> list;
  ASSERT_TRUE(Util::HB::CreateObject(IID_IHBListView, IID_IHBListView, reinterpret_cast<void**>(&list)));
  EXPECT_TRUE(CComQIPtr<IHBEventListener>(list.p)) << "the list view listens to its parts";
  CComPtr<IHBTexture> texture;
  ASSERT_TRUE(Util::HB::CreateObject(IID_IHBTexture, IID_IHBTexture, reinterpret_cast<void**>(&texture)));
  texture->put_Image(L"res:MessageBox/info.png");
  // The picture is loaded before its size is asked for, and the test expects a width of 32.
  ASSERT_EQ(S_OK, texture->Load());
  SIZE size{0, 0};
  CComQIPtr<IHBCalcSizeSupporter>(texture.p)->CalcSize(-1, -1, &size);
  EXPECT_EQ(32, size.cx);
  CComPtr<INVData> data;
  EXPECT_TRUE(Util::HB::CreateObject(CLSID_HBData, IID_INVData, reinterpret_cast<void**>(&data)));
  CComPtr<IUnknown> none;
  // An unknown class must leave the pointer null, as the same variable receives the plug-in
  // control below.
  EXPECT_FALSE(Util::HB::CreateObject(win::GuidFromLiteral("{11111111-2222-3333-4444-555555555555}"), IID_IUnknown,
                                      reinterpret_cast<void**>(&none)));
  RegisterPlugin();
  EXPECT_TRUE(Util::HB::CreateObject(CLSID_HBTestPlugin, IID_IHBControl, reinterpret_cast<void**>(&none)));
  // Attribute texts as objects.
  data->PutMetadata(L"bg", L"#80FF0000");
  data->PutMetadata(L"pic", L"res:MessageBox/info.png");
  CComPtr<IHBSolidBrush> brush;
  // The color text is read as alpha, red, green, blue without premultiplying: #80FF0000 gives
  // 0x80FF0000, with red still at FF.
  ASSERT_TRUE(Util::Metadata::TransMd2HBElement(data, L"bg", IID_IHBSolidBrush, reinterpret_cast<void**>(&brush)));
  tagARGB c = 0;
  brush->get_Color(&c);
  EXPECT_EQ(0x80FF0000u, c);
  CComPtr<IHBTexture> pic;
  EXPECT_TRUE(Util::Metadata::TransMd2HBElement(data, L"pic", IID_IHBTexture, reinterpret_cast<void**>(&pic)));
  CComPtr<IHBTexture> missing;
  EXPECT_FALSE(
      Util::Metadata::TransMd2HBElement(data, L"missing", IID_IHBTexture, reinterpret_cast<void**>(&missing)));
}

}  // namespace
}  // namespace hbtest
