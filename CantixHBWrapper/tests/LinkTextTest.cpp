// Link text: runs and nodes the wrapper builds, the colour of automatic text, and the click events.
#include <CantixHBWrapper/HBEventListenerHelper.h>
#include <CantixHBWrapper/PWHBLinkText.h>
#include <CantixHBWrapper/UtilHB.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// Drives a live rich text control through its wrapper and checks the result from outside: node
// counts, drawn pixels, displayed text and the data that click events carry. Each test starts with
// a window freshly built from a layout and the wrapper attached to its "rich" element. The tests
// then change the runs through the wrapper, and those about events register a Clicks recorder on
// the control before simulating a click. Snapshots and clicks need the window shown, so the
// fixture does that first.
class LinkText : public WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"Controls.xml|Controls").c_str(), &window_,
                                                       nullptr, nullptr, 0));
    CComQIPtr<IHBWin>(window_.p)->ShowWindow(SW_SHOW);
    ASSERT_TRUE(link_.AttachToElementByName(window_, const_cast<wchar_t*>(L"rich")));
  }
  void TearDown() override {
    link_.Release();
    // A fatal assertion in SetUp skips the test body but not TearDown, so the window may still be
    // null here.
    if (window_)
      window_->Destroy();
    window_.Release();
    WrapperTest::TearDown();
  }
  LONG Nodes() {
    // Starting at -1 keeps a call that never wrote a count apart from a control with no nodes.
    LONG n = -1;
    static_cast<IHBRichStaticEx*>(link_)->get_NodeCount(&n);
    return n;
  }
  hb::test::Elem Rich() { return D().Find(HwndOf(window_), L"rich"); }
  // Pixels of the element whose colour is close to `rgb` (0xRRGGBB).
  int PixelsNear(DWORD rgb) {
    hb::test::Image shot = D().Snapshot(Rich());
    int n = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        const DWORD p = shot.At(x, y);
        // Holds the largest difference over the blue, green and red bytes, so one channel that is
        // far off rejects the pixel. Against 0xFF0000, pixel 0xFFE01010 differs by 31, 16 and 16
        // and counts; 0xFFFF8080 differs by 128 and does not.
        int d = 0;
        for (int s = 0; s < 24; s += 8)
          d = std::max(d, std::abs(int((p >> s) & 0xFF) - int((rgb >> s) & 0xFF)));
        // Only fully opaque pixels count. The tolerance below 40 per channel lets slightly blended
        // glyph edges through.
        n += (p >> 24) == 0xFF && d < 40;
      }
    return n;
  }

  CComPtr<IHBElement> window_;
  CPWHBLinkText link_;
};

struct Clicks {
  Clicks() : helper(this) {}
  HRESULT OnNode(INVData* data) {
    LPCWSTR v = nullptr;
    // A key that is absent, fails to read or yields null is stored as "?", so a comparison with
    // the expected text fails visibly.
    for (LPCWSTR key : {L"bsType", L"cursor", L"label", L"toolTip", L"content", L"config"})
      seen[key] = data && SUCCEEDED(data->GetString(key, &v)) && v ? v : L"?";
    BOOL link = FALSE;
    if (data)
      data->GetBool(L"link", &link);
    linkFlag = link;
    ++nodes;
    return S_OK;
  }
  HRESULT OnLink(INVData* data) {
    LPCWSTR v = nullptr;
    lastValue = data && SUCCEEDED(data->GetString(L"value", &v)) && v ? v : L"";
    lastConfig = data && SUCCEEDED(data->GetString(L"config", &v)) && v ? v : L"";
    ++links;
    return S_OK;
  }
  std::map<std::wstring, std::wstring> seen;
  std::wstring lastValue, lastConfig;
  BOOL linkFlag = FALSE;
  int nodes = 0, links = 0;
  // Declared last, so it is built after the fields the handlers write to and destroyed before
  // them.
  CHBEventListenerHelper<Clicks> helper;
};

TEST_F(LinkText, SetTextLeavesExactlyOneRunAndCreationShowsTheText) {
  link_.AddStaticText(L"one", 0, 0);
  link_.AddImage(L"res:MessageBox/info.png");
  link_.AddLinkText(L"two", const_cast<wchar_t*>(L"cfg"));
  // The three Add calls append, one node each, which gives SetText something to replace.
  EXPECT_EQ(3, Nodes());
  link_.SetText(L"only", const_cast<wchar_t*>(L"RSLinkTextNode_NoFont"));
  EXPECT_EQ(1, Nodes());
  EXPECT_EQ(L"only", D().Text(Rich()));
  link_.ClearNodes();
  EXPECT_EQ(0, Nodes());

  CComPtr<IHBElement> panel;
  ASSERT_TRUE(Util::HB::GetElementByName<IHBElement>(window_, L"panel", panel));
  CPWHBLinkText made;
  ASSERT_TRUE(made.CreateLinkText(panel, const_cast<wchar_t*>(L"Fresh")));
  CComBSTR config;
  static_cast<IHBRichStaticEx*>(made)->get_Config(&config);
  EXPECT_STREQ(L"richstaticex", config);
  LONG n = 0;
  static_cast<IHBRichStaticEx*>(made)->get_NodeCount(&n);
  EXPECT_EQ(1, n);
  CPWHBLinkText unbound;
  unbound.SetText(L"x", const_cast<wchar_t*>(L"s"));  // nothing happens
  EXPECT_EQ(0, unbound.GetCurrentRows());
  EXPECT_FALSE(unbound.CreateLinkText(nullptr, nullptr));
  // The null parent above must both return false and raise exactly one assert mentioning pParent.
  EXPECT_EQ(1, CountWith(TakeAsserts(), L"pParent"));
}

TEST_F(LinkText, AutomaticTextTakesItsColourFromHexAndZeroMeansTheControlsOwn) {
  link_.ClearNodes();
  // The colour is read as hexadecimal RRGGBB: FF0000 is 16711680.
  link_.AddAutoText(L"RED RED RED", L"", L"tip", L"FF0000");
  EXPECT_EQ(1, Nodes());
  EXPECT_GT(PixelsNear(0xFF0000), 0) << "16711680 is drawn red (an engine colour without alpha is opaque)";
  link_.ClearNodes();
  link_.AddAutoText(L"RED RED RED", L"", L"tip", L"");
  EXPECT_EQ(0, PixelsNear(0xFF0000)) << "colour 0 becomes -1: the control's colour";
  // With a link it is a link run in the online style whatever the colour.
  Clicks clicks;
  // The recorder is local to the test, so it is destroyed before TearDown releases the control.
  ASSERT_TRUE(clicks.helper.AddListener(static_cast<IHBRichStaticEx*>(link_), HBEVT_LINKCLICK, &Clicks::OnLink));
  link_.ClearNodes();
  link_.AddAutoText(L"GO GO GO GO", L"https://example.invalid/a", L"tip", L"00FF00");
  EXPECT_EQ(0, PixelsNear(0x00FF00));
  // The click reaches the run only if its text covers this point, so the text is kept several
  // words long.
  D().ClickAt(Rich(), POINT{6, 8});
  EXPECT_EQ(1, clicks.links);
  EXPECT_EQ(L"https://example.invalid/a", clicks.lastValue);
  EXPECT_EQ(L"RSOnLineTextNode", clicks.lastConfig);
}

TEST_F(LinkText, ALinkNodeCarriesItsLabelAsContentAndReportsItsClick) {
  Clicks clicks;
  ASSERT_TRUE(clicks.helper.AddListener(static_cast<IHBRichStaticEx*>(link_), HBEVT_LINKNODE_CLICK, &Clicks::OnNode));
  link_.AddStaticText(L"before", 0xFF0000FF, 1);
  link_.SetToolTipLinkText(L"Open Open", L"Opens it", const_cast<wchar_t*>(L"cfg"));
  EXPECT_EQ(1, Nodes()) << "the content is replaced by one link";
  D().ClickAt(Rich(), POINT{6, 8});
  // Fatal, because without a click the map is empty and the lookups below would say nothing
  // useful.
  ASSERT_EQ(1, clicks.nodes);
  EXPECT_EQ(L"link", clicks.seen[L"bsType"]);
  EXPECT_EQ(L"hand", clicks.seen[L"cursor"]);
  EXPECT_EQ(L"Open Open", clicks.seen[L"label"]);
  EXPECT_EQ(L"Open Open", clicks.seen[L"content"]);
  EXPECT_EQ(L"Opens it", clicks.seen[L"toolTip"]);
  EXPECT_EQ(L"cfg", clicks.seen[L"config"]);
  EXPECT_TRUE(clicks.linkFlag);
  link_.ClearNodes();
  link_.AddLinkText(L"Second Second", const_cast<wchar_t*>(L"c2"));
  D().ClickAt(Rich(), POINT{6, 8});
  // The count runs on from the first click. Reaching 2 proves the map was refilled by this click
  // and does not still hold the first link's values.
  ASSERT_EQ(2, clicks.nodes);
  EXPECT_EQ(L"", clicks.seen[L"toolTip"]);
}

}  // namespace
}  // namespace hbwtest
