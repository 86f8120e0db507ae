// The message box driven as a user meets it: shown inside its modal run, its buttons, Escape, the close button,
// the auto-close timer on the fake clock, the OK caption, the link and the grow-in animation, and its picture
// after the animation against the golden.
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "TpcWriter.h"

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// HBMessageBox returns only once its modal run is over, so a check on the living box has to sit in
// the callback a test hands to Run. What outlives the box, such as the result and the log lines,
// is checked after Run returns.
class MessageBoxRun : public WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    // The last argument overwrites a value already in the environment, so the tests do not depend
    // on the machine's own setting.
    setenv("VOCORA_OPENER", "true", 1);  // a link opens nothing on this machine
  }
  void TearDown() override {
    unsetenv("VOCORA_OPENER");
    WrapperTest::TearDown();
  }
  // Runs the box with `inside` inside its modal run (which must end it).
  unsigned Run(unsigned type, std::function<void(hb::test::Driver&, HWND)> inside, int autoCloseMs = -1,
               const wchar_t* okText = nullptr, const wchar_t* link = nullptr, HWND owner = nullptr) {
    // Without this flag a box that never opened would pass unnoticed, because the expectations
    // inside the callback would simply not be executed.
    bool ran = false;
    // Registered before HBMessageBox, since that call blocks until the box closes. The lambda
    // refers to locals of Run, which is sound only because the box lives within this call.
    D().OnWindow(L"MessageBoxWnd", [&](hb::test::Driver& d, HWND h) {
      ran = true;
      inside(d, h);
    });
    unsigned result = HBMessageBox(owner, L"确定要删除这首歌曲吗？删除后不能恢复。", L"提示", type, link, nullptr,
                                   okText, autoCloseMs);
    EXPECT_TRUE(ran) << "the box ran modally";
    return result;
  }
  static RECT Rect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
  }
};

// Gives left, top, right, bottom as one text, so a failed comparison prints both rectangles in
// full.
std::string Str(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

TEST_F(MessageBoxRun, TypesShowTheirPartsAndEveryWayOutGivesItsResult) {
  enum Way { kOk, kCancel, kClose, kEscape, kTimer };
  struct Case {
    unsigned type;
    Way way;
    int autoCloseMs;
    unsigned result;
    // In these rows cancel follows the low hex digit of the type and icon the digit above it: 0x21
    // shows both, 0x01 only the cancel button, and 0x40 neither. A result of 1 comes from OK;
    // every other way out, the timer included, gives 2.
    bool cancel, icon;
  } cases[] = {
      {0x00, kOk, -1, 1, false, false},   {0x01, kCancel, -1, 2, true, false}, {0x21, kClose, -1, 2, true, true},
      {0x40, kEscape, -1, 2, false, false}, {0x11, kTimer, 500, 2, true, true}, {0x31, kOk, 5000, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " way " + std::to_string(c.way));
    // Drops what was logged before, so the counts after the run belong to this case alone.
    TakeLines();
    unsigned got = Run(
        c.type,
        [&](hb::test::Driver& d, HWND h) {
          EXPECT_TRUE(d.IsVisible(d.Find(h, L"okBtn")));
          EXPECT_EQ(c.cancel, d.IsVisible(d.Find(h, L"cancelBtn")));
          EXPECT_EQ(c.icon, d.IsVisible(d.Find(h, L"icon_image")));
          EXPECT_FALSE(d.IsVisible(d.Find(h, L"LinkFrame"))) << "no link given";
          if (!c.cancel) {
            RECT m{};
            CComQIPtr<IHBFrame>(d.Find(h, L"okBtn").el.p)->get_Margin(&m);
            EXPECT_EQ("0,0,15,10", Str(m)) << "OK alone takes the cancel button's corner";
          }
          d.Advance(200);  // the animation ends; nothing closes by itself
          ASSERT_TRUE(IsWindow(h));
          switch (c.way) {
            case kOk:
              d.Click(d.Find(h, L"okBtn"));
              break;
            case kCancel:
              d.Click(d.Find(h, L"cancelBtn"));
              break;
            case kClose:
              d.Click(d.Find(h, L"CloseButton"));
              break;
            case kEscape:
              d.Key(VK_ESCAPE);
              break;
            case kTimer:
              // With the 200 ms already passed this makes 450 ms, short of the 500 ms limit; the
              // 80 ms that follow reach 530 ms and pass it.
              d.Advance(250);
              EXPECT_TRUE(IsWindow(h)) << "not yet";
              d.Advance(80);
              break;
          }
          EXPECT_FALSE(IsWindow(h));
          // Posted, not sent, so the close is handled after this callback has returned.
          if (IsWindow(h))  // never leave the run hanging
            PostMessageW(h, WM_CLOSE, 0, 0);
        },
        c.autoCloseMs);
    EXPECT_EQ(c.result, got);
    auto lines = TakeLines();
    // This holds for the 5000 ms row too, although OK ends that box after 200 ms: the line with
    // the timer's tag is expected whether or not the timer ever fired.
    bool timer = c.autoCloseMs > 0;
    EXPECT_EQ(timer ? 1 : 0, CountWith(lines, L"-CPWHBMessageBox::close-1001"));
    // The timer is never killed: the dying box erases it with the warning.
    EXPECT_EQ(timer ? 1 : 0, CountWith(lines, L"have no release timer"));
    EXPECT_EQ(timer ? 1 : 0, CountWith(lines, L"-CPWHBTimerWindow::release no release timer-1001"));
  }
}

TEST_F(MessageBoxRun, TheOkCaptionIsTheCallersWithTwoSpacesEachSide) {
  struct Case {
    const wchar_t* okText;
    const wchar_t* shown;
  } cases[] = {{L"好的", L"  好的  "}, {L"", L"确定"}, {nullptr, L"确定"}};
  // An empty caption and a null one both fall back to the default, which carries no added spaces;
  // only a caller's own text is padded.
  for (const Case& c : cases) {
    Run(
        1,
        [&](hb::test::Driver& d, HWND h) {
          EXPECT_EQ(c.shown, d.Text(d.Find(h, L"okBtn")));
          EXPECT_EQ(L"提示", d.Text(d.Find(h, L"TitleText")));
          EXPECT_EQ(L"确定要删除这首歌曲吗？删除后不能恢复。", d.Text(d.Find(h, L"text")));
          wchar_t caption[32] = {};
          // The caption is read from the window itself as well, because the title element and the
          // window text are separate and both must carry it.
          GetWindowTextW(h, caption, 32);
          EXPECT_EQ(std::wstring(L"提示"), caption);
          d.Click(d.Find(h, L"cancelBtn"));
        },
        -1, c.okText);
  }
}

TEST_F(MessageBoxRun, WithoutOwnerItGrowsOnTheDesktopAndLooksAsTheGolden) {
  unsigned got = Run(0x21, [&](hb::test::Driver& d, HWND h) {
    EXPECT_EQ(GetDesktopWindow(), GetWindow(h, GW_OWNER));
    // The desktop (0, 0, 1920, 1080), centre (960, 540); the box 360 x 170 grows from half its size.
    EXPECT_EQ("870,498,1050,582", Str(Rect(h)));
    d.Advance(90);
    RECT half = Rect(h);
    // Partway through the growth the left edge lies strictly between its start at 870 and its end
    // at 780; no exact value is asked for.
    EXPECT_LT(half.left, 870);
    EXPECT_GT(half.left, 780);
    d.Advance(200);
    // Full size around the same centre: 960 - 180 = 780 and 540 - 85 = 455.
    EXPECT_EQ("780,455,1140,625", Str(Rect(h)));
    BYTE alpha = 0;
    CComQIPtr<IHBWin>(d.Find(h, L"-").el.p)->get_WindowAlpha(&alpha);
    EXPECT_EQ(255, alpha) << "faded in";
    // Taken only after the growth and the fade have ended, as size and opacity would otherwise
    // depend on the moment of the picture.
    hb::test::Image shot = d.Snapshot(h);
    EXPECT_EQ("", shot.CompareGolden(std::string(HBWRAPPER_GOLDEN_DIR) + "/MessageBoxShown.png", 3));
    d.Click(d.Find(h, L"okBtn"));
  });
  EXPECT_EQ(1u, got);
}

TEST_F(MessageBoxRun, AnOwnerIsDisabledDuringTheRunAndCentresTheBox) {
  CPWHBWindow owner;
  owner.CreateByXtml(nullptr, TestLayout(L"TestWindows.xml|MagB").c_str());  // (600, 100) 200 x 100
  owner.ShowWindow(SW_SHOW);
  HWND o = owner.GetHMainWindow();
  Run(
      1,
      [&](hb::test::Driver& d, HWND h) {
        EXPECT_EQ(o, GetWindow(h, GW_OWNER));
        EXPECT_FALSE(IsWindowEnabled(o));
        d.Advance(300);
        // The owner's centre is (700, 150), so the box starts at 700 - 180 = 520 and 150 - 85 =
        // 65.
        EXPECT_EQ("520,65,880,235", Str(Rect(h)));
        d.Click(d.Find(h, L"cancelBtn"));
      },
      -1, nullptr, nullptr, o);
  // Checked before Destroy, because the handle must still name a living window for the answer to
  // mean anything.
  EXPECT_TRUE(IsWindowEnabled(o));
  owner.Destroy();
}

TEST_F(MessageBoxRun, TheLinkOpensItsUrlAndLeavesTheBoxOpen) {
  struct Case {
    unsigned type;
    const wchar_t* anchor;
  } cases[] = {{0x21, L"BOTTOMLEFT"}, {0x41, L"BOTTOMCENTER"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TakeLines();
    unsigned got = Run(
        c.type,
        [&](hb::test::Driver& d, HWND h) {
          hb::test::Elem frame = d.Find(h, L"LinkFrame");
          EXPECT_TRUE(d.IsVisible(frame));
          CComBSTR anchor;
          CComQIPtr<IHBFrame>(frame.el.p)->get_Anchor(&anchor);
          // A null BSTR is turned into an empty text first; building a wstring from a null pointer
          // is undefined.
          EXPECT_EQ(std::wstring(c.anchor), std::wstring(anchor.m_str ? anchor.m_str : L""));
          // The link line's text is the layout's (or a caller's): give it one link.
          hb::test::Elem text = d.Find(h, L"LinkText");
          CComPtr<INVData> node;
          Util::Data::CreateNVData(&node);
          node->PutString(L"label", L"查看帮助");
          node->PutString(L"content", L"help");
          CComQIPtr<IHBRichStaticEx>(text.el.p)->AddNode(L"link", node);
          // Lets the growth finish, so the click point, given relative to the text element, meets
          // a settled layout.
          d.Advance(300);
          d.ClickAt(text, POINT{6, 10});
          EXPECT_TRUE(IsWindow(h)) << "the link does not close the box";
          d.Click(d.Find(h, L"okBtn"));
        },
        -1, nullptr, L"https://example.invalid/help?id=7");
    EXPECT_EQ(1u, got);
    // The address navigated to is the one passed to HBMessageBox, not the node's content, which is
    // only "help".
    EXPECT_EQ(1, CountWith(TakeLines(), L"Navigate url[https://example.invalid/help?id=7]"));
  }
}

TEST_F(MessageBoxRun, ALayoutWithoutAnElementItBindsGivesTwoAndLeavesNoWindow) {
  // A package whose message box lacks its icon.
  namespace fs = std::filesystem;
  // Works on a temporary copy, so the package the other tests load stays unchanged.
  fs::path folder = fs::path(vocora::testing::MakeTempDir("pkg")) / "Vocora";
  fs::copy(HBWRAPPER_PACKAGE_DIR, folder, fs::copy_options::recursive);
  fs::path layout = folder / "xtml" / "MessageBox.xml";
  std::stringstream text;
  text << std::ifstream(layout).rdbuf();
  std::string xml = text.str();
  size_t icon = xml.find("<image name=\"icon_image\"");
  ASSERT_NE(std::string::npos, icon);
  // Cuts from the start of the tag through its closing "/>"; the 2 is the length of that ending.
  xml.erase(icon, xml.find("/>", icon) + 2 - icon);
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // folder is packed.
  std::ofstream(layout, std::ios::trunc) << xml;
  std::string package = folder.parent_path().string() + "/Broken.tpc", error;
  ASSERT_TRUE(nvcommon::WriteTpcFolder(folder.string(), package, &error)) << error;
  // Both are reset explicitly, the driver before the engine. Assigning from make_unique alone
  // would build the new engine while the old one still existed.
  driver_.reset();
  engine_.reset();
  engine_ = std::make_unique<hb::test::EngineForTests>(win::Utf8ToWide(package));
  ASSERT_TRUE(engine_->Error().empty()) << win::WideToUtf8(engine_->Error());
  driver_ = std::make_unique<hb::test::Driver>(*clock_);

  bool shown = false;
  // Should the box appear after all, this closes it, so the test fails instead of waiting in the
  // modal run.
  D().OnWindow(L"MessageBoxWnd", [&](hb::test::Driver&, HWND h) {
    shown = true;
    PostMessageW(h, WM_CLOSE, 0, 0);
  });
  TakeLines();
  EXPECT_EQ(2u, HBMessageBox(nullptr, L"t", L"c", 0x21, L"https://example.invalid/", nullptr, L"好", 1000));
  EXPECT_FALSE(shown);
  auto lines = TakeLines();
  // The logged line quotes the failed check itself, so a change to that expression in the message
  // box must be repeated here.
  EXPECT_EQ(1, CountWith(lines, L"operation:SUCCEEDED(m_pWnd->GetElementByName(L\"icon_image\", "
                                L"(IHBElement**)&m_pIconImage)) && m_pIconImage"));
  EXPECT_EQ(0, CountWith(lines, L"CPWHBMessageBox::close")) << "it stopped before the timer";
  EXPECT_TRUE(D().Windows().empty()) << "the box that could not be bound is gone";
}

}  // namespace
}  // namespace hbwtest
