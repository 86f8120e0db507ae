// The message box layout: its snapshot against the golden, and a modal run of it driven from inside the run.
#include <Common/NVObject.h>

#include "HBTestSupport.h"

namespace hbtest {
namespace {

// Answers whichever event it gets by closing the window with its fixed code, so what it reacts to
// is decided by the id it is registered for.
class CloseOnClick : public Util::Com::TObject<IHBEventListener> {
 public:
  CloseOnClick(IHBWin* w, LONG code) : win_(w), code_(code) {}
  STDMETHODIMP OnEvent(DWORD, IHBElement*, INVData*) override { return win_->CloseWindow(code_); }
  STDMETHODIMP OnNamedEvent(LPCSTR, IHBElement*, INVData*) override { return S_OK; }

 private:
  // A plain pointer that adds no reference; the window has to outlive the click that reads it.
  IHBWin* win_;
  LONG code_;
};

using MessageBox = HBTest;

// Returns null when no standard window comes out of the layout, which is why both tests assert on
// the result before using it.
CComPtr<IHBStandardWin> MakeBox() {
  CComPtr<IHBElement> root;
  EXPECT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(L"platformxtml:MessageBox.xml|MessageBoxWnd", &root, nullptr,
                                                     nullptr, 0))
      << win::WideToUtf8(Util::HB::GetLastXtmlError());
  CComQIPtr<IHBStandardWin> box(root.p);
  if (!box)
    return nullptr;
  // A name that finds no control is skipped silently, because the query on a null element leaves c
  // null.
  auto set = [&](const wchar_t* name, const wchar_t* text) {
    CComPtr<IHBElement> e;
    root->GetElementByName(name, &e);
    CComQIPtr<IHBControl> c(e.p);
    if (c)
      c->put_Text(text);
  };
  box->put_Caption(L"提示");
  set(L"TitleText", L"提示");
  set(L"text", L"确定要删除这首歌曲吗？删除后不能恢复。");
  return box;
}

TEST_F(MessageBox, SnapshotMatchesTheGolden) {
  CComPtr<IHBStandardWin> box = MakeBox();
  ASSERT_TRUE(box);
  HWND h = nullptr;
  box->get_hWnd(&h);
  box->ShowWindow(SW_SHOW);
  hb::test::Image img = D().Snapshot(h);
  ASSERT_EQ(360, img.width);
  ASSERT_EQ(170, img.height);
  // The top byte of a pixel is its alpha: 0 at the corner, 0xFF inside the box.
  EXPECT_EQ(0u, img.At(0, 0) >> 24) << "a layered box lets the desktop through its corners";
  EXPECT_EQ(0xFFu, img.At(180, 100) >> 24);
  EXPECT_EQ("", img.CompareGolden(std::string(HB_GOLDEN_DIR) + "/MessageBoxWnd.png", 3));
  std::string dump = D().Dump(h);
  EXPECT_NE(std::string::npos, dump.find("button \"okBtn\""));
  EXPECT_NE(std::string::npos, dump.find("frame \"LinkFrame\" (68,104,288,124) hidden"));
  box->DestroyWnd();
}

TEST_F(MessageBox, ModalRunEndsWithTheButtonsCode) {
  struct Case {
    const wchar_t* button;
    LONG code;
  } cases[] = {{L"okBtn", 1}, {L"cancelBtn", 2}, {L"CloseButton", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.button));
    CComPtr<IHBStandardWin> box = MakeBox();
    ASSERT_TRUE(box);
    // All three buttons are wired in every case, so a click that landed on the wrong one of okBtn
    // and cancelBtn would show up as a different code.
    for (const wchar_t* name : {L"okBtn", L"cancelBtn", L"CloseButton"}) {
      CComPtr<IHBElement> b;
      box->GetElementByName(name, &b);
      CComPtr<CloseOnClick> l;
      l.Attach(new CloseOnClick(box, std::wstring(name) == L"okBtn" ? 1 : 2));
      CComQIPtr<IHBEventSupporter>(b.p)->AddEventListener(HBEVT_CLICK, l);
    }
    // Has to be set up before DoModal, which returns once the window has closed; the click is made
    // from inside the run.
    D().OnWindow(L"MessageBoxWnd", [&](hb::test::Driver& d, HWND w) { d.Click(d.Find(w, c.button)); });
    EXPECT_EQ(c.code, box->DoModal(nullptr, HBMODAL_DISABLEOWNER));
  }
}

}  // namespace
}  // namespace hbtest
