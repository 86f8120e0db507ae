// The main window's search box as a user meets it: the box of the main window's layout typed into with the test
// driver, the suggestions asked of the service's stand-in and shown in their drop-down window, the history
// drop-down on an empty box with its hover and delete button, and the searches opening the personal tab's page.
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <win/clock.h>

#include <memory>
#include <string>
#include <vector>

#include <protocol/ProtocolCommon.h>
#include <windows/CantixDlgCore.h>

#include "PageTestSupport.h"
#include "SearchTestSupport.h"
#include "SongRoadSupport.h"
#include "windows/MainSearchBox.h"

namespace {

using pagetest::FakeFrame;
using pagetest::PageLog;

using searchtest::Store;
using searchtest::StoredHistory;

// What the main window does for the search box: the personal tab's frame and the message box.
struct Services : CCantixDlgCore::Services {
  PageLog* page = nullptr;
  std::vector<CString> boxes;
  std::unique_ptr<IPageFrameSeam> CreateTabFrame(int tab) override {
    return std::make_unique<FakeFrame>(page, 100 + tab);
  }
  unsigned MessageBox(const CString& text, const CString& caption, unsigned, const CString&) override {
    boxes.push_back(caption + L"|" + text);
    return 1;
  }
  void ShowMainWindow(int) override {}
};

// The window the suggestion replies come to; the test hands them on when it wants.
class ReplyWindow {
 public:
  ReplyWindow() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &ReplyWindow::Proc;
      wc.lpszClassName = L"SearchReplyWindow";
      return RegisterClassExW(&wc);
    }();
    hwnd_ = CreateWindowExW(0, MAKEINTATOM(atom), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~ReplyWindow() {
    for (LPARAM l : replies)
      delete reinterpret_cast<std::vector<CStringW>*>(l);
    DestroyWindow(hwnd_);
  }
  HWND hwnd() const { return hwnd_; }
  std::vector<LPARAM> replies;

 private:
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<ReplyWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && msg == WM_PROTOCOL_SMART_SEARCH) {
      self->replies.push_back(lp);
      return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }
  HWND hwnd_ = nullptr;
};

class SearchWindows : public pagetest::ServiceEngineTest {
 protected:
  void SetUp() override {
    ServiceEngineTest::SetUp();
    if (HasFatalFailure())
      return;
    Store()->DeleteKey(CSearchBox::kHistoryDomain, CSearchBox::kHistoryKey);
    auto services = std::make_unique<Services>();
    services->page = &page_;
    services_ = services.get();
    core_ = std::make_unique<CCantixDlgCore>(std::move(services));
    layout_.CreateByXtml(nullptr, L"platformxtml:Cantix.xml|CantixWnd");
    ASSERT_TRUE(layout_.IsWindow());
    layout_.ShowWindow(SW_SHOW);
    auto box = std::make_unique<CMainSearchBox>(core_.get(), layout_, replies_.hwnd(), Store());
    ASSERT_TRUE(box->Create());
    box_ = box.get();
    core_->SetSearchBox(std::move(box));
    main_ = layout_.GetHMainWindow();
    driver_->Pump();
  }
  void TearDown() override {
    core_.reset();
    if (layout_.IsWindow())
      layout_.Destroy();
    ServiceEngineTest::TearDown();
    Store()->DeleteKey(CSearchBox::kHistoryDomain, CSearchBox::kHistoryKey);
  }

  hb::test::Elem Edit() { return driver_->Find(main_, L"Search_RichEdit"); }
  // Selects the box's text and types over it.
  void TypeInBox(const wchar_t* text) {
    driver_->Click(Edit());
    CComQIPtr<IHBEdit>(Edit().el.p)->SelectAll();
    driver_->Type(text);
  }
  // Waits for the stand-in's reply and hands it to the main window as 10102.
  bool DeliverReply(size_t count) {
    if (!songroad_test::PumpUntil([&] { return replies_.replies.size() == count; }))
      return false;
    LPARAM list = replies_.replies.back();
    replies_.replies.pop_back();
    core_->DispatchUserMsg(WM_PROTOCOL_SMART_SEARCH, 0, list);
    driver_->Pump();
    return true;
  }
  bool Shown(CPWHBWindow& w) { return w.IsWindow() && IsWindowVisible(w.GetHMainWindow()); }
  CStringW LastOpened() const { return page_.opened.empty() ? CStringW(L"<none>") : page_.opened.back(); }

  PageLog page_;
  Services* services_ = nullptr;
  ReplyWindow replies_;
  std::unique_ptr<CCantixDlgCore> core_;
  CPWHBWindow layout_;
  CMainSearchBox* box_ = nullptr;
  HWND main_ = nullptr;
};

TEST_F(SearchWindows, SuggestionsComeUnderTheBox500MsAfterTheLastKeyAndAChosenOneIsSearched) {
  driver_->Click(Edit());
  for (const wchar_t* key : {L"h", L"a", L"r"}) {
    driver_->Type(key);
    driver_->Advance(100);
  }
  driver_->Advance(380);
  EXPECT_EQ(Requests("/fcgi-bin/fcg_suggest").size(), 0u) << "each key re-arms the timer";
  driver_->Advance(30);
  ASSERT_TRUE(DeliverReply(1));
  Json::Value sent = Requests("/fcgi-bin/fcg_suggest");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0]["raw_path"].asString().find("&key=har&"), std::string::npos) << sent.toStyledString();

  CHBSmartSearchWnd& smart = box_->SmartSearchWnd();
  ASSERT_TRUE(Shown(smart));
  ASSERT_EQ(smart.Items().size(), 1u);
  EXPECT_EQ(smart.Items()[0].text, L"Harbour Lights");
  EXPECT_EQ(smart.Items()[0].kind, 2) << "a single suggestion is the last kind";
  hb::test::Elem arrow = driver_->Find(smart.GetHMainWindow(), L"arrowIcon");
  EXPECT_TRUE(driver_->IsVisible(arrow));
  // Placed under the box: 9 pixels right of the anchor, as wide as the box less 8.
  RECT anchor, placed;
  ASSERT_TRUE(box_->GetSearchAnchorRect(&anchor));
  GetWindowRect(smart.GetHMainWindow(), &placed);
  EXPECT_EQ(placed.left, anchor.left + 9);
  EXPECT_EQ(placed.top, anchor.top + 2);
  EXPECT_EQ(placed.right - placed.left, anchor.right - anchor.left - 8);
  EXPECT_GT(placed.bottom - placed.top, 20);

  // Hovering highlights the item; a click searches its text and records it.
  // The item's button is named after its text.
  hb::test::Elem item = driver_->Find(smart.GetHMainWindow(), L"Harbour Lights");
  driver_->Hover(item);
  EXPECT_EQ(smart.HoverIndex(), 0);
  EXPECT_TRUE(driver_->IsVisible(driver_->Find(smart.GetHMainWindow(), L"selectItem")));
  driver_->Click(item);
  EXPECT_NE(LastOpened().Find(L"/pcclient/searchresult.html?keyword=Harbour%20Lights&type=0"), -1)
      << LastOpened().GetString();
  EXPECT_EQ(core_->CurrentTab(), 100);
  EXPECT_FALSE(Shown(smart));
  EXPECT_EQ(driver_->Text(Edit()), L"Harbour Lights");
  driver_->Advance(600);
  EXPECT_EQ(Requests("/fcgi-bin/fcg_suggest").size(), 1u) << "putting the choice into the box asks nothing";
  EXPECT_EQ(StoredHistory(), L"Harbour Lights");
}

TEST_F(SearchWindows, AReplyForTextTypedPastIsNotShownAndAnInactiveDropDownHides) {
  driver_->Click(Edit());
  driver_->Type(L"har");
  driver_->Advance(510);
  ASSERT_TRUE(songroad_test::PumpUntil([&] { return replies_.replies.size() == 1; }));
  driver_->Type(L"b");  // the reply for "har" arrives after this
  ASSERT_TRUE(DeliverReply(1));
  EXPECT_FALSE(Shown(box_->SmartSearchWnd()));
  EXPECT_TRUE(box_->SmartSearchWnd().Items().empty());
  // The next one, for the current text, is.
  driver_->Advance(510);
  ASSERT_TRUE(DeliverReply(1));
  EXPECT_TRUE(Shown(box_->SmartSearchWnd()));
  // A drop-down that loses the activation hides.
  SendMessageW(box_->SmartSearchWnd().GetHMainWindow(), WM_ACTIVATE, WA_INACTIVE, 0);
  driver_->Pump();
  EXPECT_FALSE(Shown(box_->SmartSearchWnd()));
}

TEST_F(SearchWindows, TheHistoryDropsItsOldestAtTheEleventhAndADeletedEntryLeavesTheStoreLater) {
  for (int i = 1; i <= 11; ++i) {
    TypeInBox((L"song" + std::to_wstring(i)).c_str());
    driver_->Key(VK_RETURN);
  }
  EXPECT_NE(LastOpened().Find(L"keyword=song11&type=0"), -1) << LastOpened().GetString();
  // An empty focused box shows the history, newest first, ten entries.
  CComQIPtr<IHBEdit>(Edit().el.p)->put_Text(L"");
  driver_->Pump();
  CHBDefaultSearchWnd& history = box_->DefaultSearchWnd();
  driver_->Click(driver_->Find(main_, L"MainTitle"));  // the box loses the focus
  EXPECT_FALSE(Shown(history));
  driver_->Click(Edit());
  ASSERT_TRUE(Shown(history));
  ASSERT_EQ(history.Items().size(), 10u);
  EXPECT_EQ(history.Items().front().text, L"song11");
  EXPECT_EQ(history.Items().back().text, L"song2") << "song1 was dropped";
  RECT anchor, placed;
  ASSERT_TRUE(box_->GetSearchAnchorRect(&anchor));
  GetWindowRect(history.GetHMainWindow(), &placed);
  EXPECT_EQ(placed.left, anchor.left + 7) << "the history sits 2 pixels left of the suggestions";
  EXPECT_EQ(placed.top, anchor.top + 2);

  // The hovered entry shows its delete button; a click on it removes the entry at once.
  HWND h = history.GetHMainWindow();
  hb::test::Elem item{history.Items()[1].button, h};
  driver_->Hover(item);
  hb::test::Elem del{history.Items()[1].deleteButton, h};
  EXPECT_TRUE(driver_->IsVisible(del));
  EXPECT_FALSE(driver_->IsVisible(hb::test::Elem{history.Items()[0].deleteButton, h}));
  driver_->Click(del);
  ASSERT_EQ(history.Items().size(), 9u);
  EXPECT_EQ(history.Items()[1].text, L"song9");
  EXPECT_NE(StoredHistory().find(L"song10"), std::wstring::npos) << "stored again three seconds later";
  driver_->Advance(3010);
  EXPECT_EQ(StoredHistory().find(L"song10"), std::wstring::npos);

  // Choosing an entry searches it.
  driver_->Click(hb::test::Elem{history.Items()[2].button, h});
  EXPECT_NE(LastOpened().Find(L"keyword=song8&type=0"), -1) << LastOpened().GetString();
  EXPECT_FALSE(Shown(history));
}

TEST_F(SearchWindows, FortyCharactersAreRefusedAndThirtyNineSearched) {
  const std::wstring forty(40, L'x');
  TypeInBox(forty.c_str());
  driver_->Click(driver_->Find(main_, L"Button_Search"));
  ASSERT_EQ(services_->boxes.size(), 1u);
  EXPECT_EQ(services_->boxes[0], L"请重试|搜索数据过长， 请重新输入");
  EXPECT_EQ(driver_->Text(Edit()), L"");
  EXPECT_TRUE(page_.opened.empty());

  TypeInBox(forty.substr(1).c_str());
  driver_->Click(driver_->Find(main_, L"Button_Search"));
  EXPECT_EQ(services_->boxes.size(), 1u);
  EXPECT_NE(LastOpened().Find((L"keyword=" + forty.substr(1) + L"&type=0").c_str()), -1);
}

}  // namespace
