// The main window's search box: suggestion timing on the fake clock, stale replies, the history drop-down and
// the stored history, the choice of suggestions and the length limit.
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <win/clock.h>

#include <memory>
#include <string>
#include <vector>

#include <protocol/CProtocolSmartSearch.h>
#include <protocol/ProtocolCommon.h>

#include "PageTestSupport.h"
#include "SearchTestSupport.h"
#include "SongRoadSupport.h"
#include "windows/SearchBox.h"

namespace {

using searchtest::Store;
using searchtest::StoredHistory;

// Stands in for the window around the search box: CSearchBox reads text, focus and the recording
// state from here, and its calls back are recorded. Requests, opened pages and messages pile up in
// order, while suggestions and history hold just the last list shown. The two shown flags stay set
// until a hide call, so a test that expects a second showing, or none, clears them by hand first.
struct FakeBox : ISearchBoxHost {
  CStringW text;
  bool focus = true;
  bool recording = false;
  std::vector<CStringW> requests, opened, messages;
  std::vector<CStringW> suggestions, history;
  bool suggestionsShown = false, historyShown = false;

  CStringW GetBoxText() override { return text; }
  void SetBoxText(const CStringW& t) override { text = t; }
  bool BoxHasFocus() override { return focus; }
  bool DropDownsReady() override { return true; }
  void ShowSuggestions(const std::vector<CStringW>& items) override {
    suggestions = items;
    suggestionsShown = true;
  }
  void HideSuggestions() override { suggestionsShown = false; }
  void ShowHistory(const std::vector<CStringW>& items) override {
    history = items;
    historyShown = true;
  }
  void HideHistory() override { historyShown = false; }
  void SendSuggestionRequest(const CStringW& key) override { requests.push_back(key); }
  void OpenSearchPage(const CStringW& url) override { opened.push_back(url); }
  bool IsRecordingBusy() override { return recording; }
  void ShowMessage(const wchar_t* t, const wchar_t* caption) override {
    // The caption goes in front of the text with a bar between, so one string comparison checks
    // both.
    messages.push_back(CStringW(caption) + L"|" + t);
  }
};

class SearchBox : public pagetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The store outlives a single test, so the key is deleted before the box is built; a history
    // left by an earlier test would otherwise upset the counts and the order checked here.
    Store()->DeleteKey(CSearchBox::kHistoryDomain, CSearchBox::kHistoryKey);
    search_ = std::make_unique<CSearchBox>(&box_, Store());
  }
  void TearDown() override {
    // The box goes before the engine it was built on, the reverse of SetUp. The key is deleted
    // last, so that nothing the box has stored stays behind.
    search_.reset();
    EngineTest::TearDown();
    Store()->DeleteKey(CSearchBox::kHistoryDomain, CSearchBox::kHistoryKey);
  }
  // Setting the text of the fake notifies nobody, so the change is reported by hand. Tests that
  // need the text to change without re-arming the timer assign box_.text directly.
  void TypeText(const wchar_t* text) {
    box_.text = text;
    search_->OnTextChanged();
  }
  // The list is made with new and not deleted by the tests, because OnSuggestionReply takes it
  // over.
  static std::vector<CStringW>* Reply(std::initializer_list<const wchar_t*> items) {
    auto* list = new std::vector<CStringW>;
    for (const wchar_t* i : items)
      list->push_back(i);
    return list;
  }

  FakeBox box_;
  std::unique_ptr<CSearchBox> search_;
};

TEST_F(SearchBox, OneSuggestionRequestFollows500MsAfterTheLastChange) {
  TypeText(L"a");
  driver_->Advance(200);
  TypeText(L"ab");
  driver_->Advance(200);
  TypeText(L"abc");
  // The clock now stands at 890 ms, 490 after the last change at 400. A timer still running from
  // the first change would have fired at 500 and asked for an unfinished word.
  driver_->Advance(490);
  EXPECT_TRUE(box_.requests.empty()) << "each change re-arms the timer";
  driver_->Advance(20);
  ASSERT_EQ(box_.requests.size(), 1u);
  EXPECT_EQ(box_.requests[0], L"abc");
  EXPECT_EQ(search_->SmartSearchKey(), L"abc");
  driver_->Advance(2000);
  EXPECT_EQ(box_.requests.size(), 1u) << "the timer does not repeat";
}

TEST_F(SearchBox, AReplyForTheCurrentKeyIsShownAndAStaleOneIsDropped) {
  TypeText(L"love");
  driver_->Advance(510);
  // The user types on before the reply comes.
  box_.text = L"lovely";
  // The reply carries no key, just the list. Whether it is stale can only be told by comparing the
  // box's present text, "lovely", with the key of the last request, "love".
  search_->OnSuggestionReply(Reply({L"love song"}));
  EXPECT_FALSE(box_.suggestionsShown);

  box_.text = L"LOVE";  // the key is compared without case
  search_->OnSuggestionReply(Reply({L"love song", L"love story"}));
  EXPECT_TRUE(box_.suggestionsShown);
  ASSERT_EQ(box_.suggestions.size(), 2u);
  EXPECT_EQ(box_.suggestions[1], L"love story");

  box_.suggestionsShown = false;
  // The text still matches the key, so the missing focus is the one thing left that can keep the
  // list closed.
  box_.focus = false;
  search_->OnSuggestionReply(Reply({L"love"}));
  EXPECT_FALSE(box_.suggestionsShown) << "a box without focus keeps the drop-down closed";
}

TEST_F(SearchBox, AnEmptyFocusedBoxShowsTheStoredHistoryNewestFirst) {
  // The stored form is one string, newest keyword first, with bars between. It is written before a
  // second box is built, since search_ was made in SetUp over an empty store.
  Store()->SetString(CSearchBox::kHistoryDomain, CSearchBox::kHistoryKey, L"new|old|a|b");
  CSearchBox fresh(&box_, Store());
  box_.text = CSearchBox::kPlaceholder;
  fresh.OnSetFocus();
  EXPECT_EQ(box_.text, L"") << "the placeholder leaves the box";
  ASSERT_TRUE(box_.historyShown);
  EXPECT_EQ(box_.history, (std::vector<CStringW>{L"new", L"old", L"a", L"b"}));

  // Emptying the box by typing shows the history again when the timer runs.
  box_.historyShown = false;
  TypeText(L"");
  driver_->Advance(510);
  EXPECT_TRUE(box_.historyShown);
  EXPECT_TRUE(box_.requests.empty()) << "no request for an empty box";
}

TEST_F(SearchBox, TheEleventhKeywordDropsTheOldestAndAKnownOneMovesToTheFront) {
  // Adds one more than the limit of ten. Each keyword goes to the front, so 1 is the oldest by the
  // time 11 arrives and is the one to fall out.
  for (int i = 1; i <= 11; ++i)
    search_->AddSearchHistory(CStringW(std::to_wstring(i).c_str()));
  std::vector<CStringW> shown = search_->ShownHistory();
  ASSERT_EQ(shown.size(), 10u);
  EXPECT_EQ(shown.front(), L"11");
  EXPECT_EQ(shown.back(), L"2") << "keyword 1 is gone";
  EXPECT_EQ(StoredHistory(), L"11|10|9|8|7|6|5|4|3|2");

  // The spaces are trimmed before the lookup, so this is the known 5 and only changes place. Taken
  // as a new keyword it would have pushed out 2.
  search_->AddSearchHistory(L" 5 ");
  shown = search_->ShownHistory();
  EXPECT_EQ(shown.size(), 10u);
  EXPECT_EQ(shown.front(), L"5");
  EXPECT_EQ(StoredHistory(), L"5|11|10|9|8|7|6|4|3|2");
  search_->AddSearchHistory(L"   ");
  EXPECT_EQ(search_->ShownHistory().size(), 10u) << "a blank keyword is ignored";
}

TEST_F(SearchBox, ADeletedEntryHidesAtOnceAndLeavesTheStoreThreeSecondsLater) {
  search_->AddSearchHistory(L"one");
  search_->AddSearchHistory(L"two");
  // A deletion works in two steps: the shown list shrinks and is handed to the host at once, while
  // the store keeps the entry until the delay is over. The checks at 2990 and 3010 ms stand on
  // either side of the three seconds.
  search_->OnHistoryDeleteItem(L"two");
  EXPECT_EQ(search_->ShownHistory(), std::vector<CStringW>{L"one"});
  EXPECT_EQ(box_.history, std::vector<CStringW>{L"one"});
  EXPECT_EQ(StoredHistory(), L"two|one");
  driver_->Advance(2990);
  EXPECT_EQ(StoredHistory(), L"two|one");
  driver_->Advance(20);
  EXPECT_EQ(StoredHistory(), L"one");

  search_->OnHistoryDeleteItem(L"one");
  driver_->Advance(3010);
  EXPECT_EQ(StoredHistory(), L"<none>") << "an empty history deletes the key";
  // This keyword was deleted above, so the test also shows that an earlier deletion does not go on
  // hiding a word that is searched again.
  search_->AddSearchHistory(L"two");
  EXPECT_EQ(search_->ShownHistory(), std::vector<CStringW>{L"two"}) << "searching it again brings it back";
}

TEST_F(SearchBox, FortyCharactersAreRefusedAndThirtyNineSearched) {
  // Forty is the first length refused: the user gets a message, the box is emptied and no page
  // opens. Thirty-nine is the longest that goes through.
  box_.text = CStringW(std::wstring(40, L'x').c_str());
  search_->SearchFromBox();
  EXPECT_TRUE(box_.opened.empty());
  ASSERT_EQ(box_.messages.size(), 1u);
  EXPECT_EQ(box_.messages[0], L"请重试|搜索数据过长， 请重新输入");
  EXPECT_EQ(box_.text, L"");

  box_.text = CStringW(std::wstring(39, L'x').c_str());
  search_->SearchFromBox();
  ASSERT_EQ(box_.opened.size(), 1u);
  EXPECT_NE(box_.opened[0].Find(CStringW(L"keyword=") + std::wstring(39, L'x').c_str() + L"&type=0"), -1)
      << box_.opened[0].GetString();
  EXPECT_EQ(search_->ShownHistory().front(), box_.text);
}

TEST_F(SearchBox, TheKeywordIsEncodedAndARecordingBlocksTheSearch) {
  // The keyword is encoded as UTF-8 bytes, so each of the two Chinese characters gives three
  // escapes, and the space becomes %20, not a plus sign.
  search_->SearchByKeyWord(L"周 杰", 0);
  ASSERT_EQ(box_.opened.size(), 1u);
  EXPECT_NE(box_.opened[0].Find(L"/pcclient/searchresult.html?keyword=%E5%91%A8%20%E6%9D%B0&type=0"), -1)
      << box_.opened[0].GetString();
  box_.recording = true;
  search_->SearchByKeyWord(L"other", 0);
  EXPECT_EQ(box_.opened.size(), 1u);
  EXPECT_EQ(search_->ShownHistory().size(), 1u) << "a blocked search is not recorded";
}

TEST(SearchSuggestion, TheSuggestionFormsGiveTheWordAndTheSearchType) {
  struct Case {
    const wchar_t* text;
    const wchar_t* word;
    int type;
  } cases[] = {
      {L"搜\"abc\"相关用户", L"abc", 1}, {L"搜\"abc\"相关伴奏", L"abc", 0}, {L"搜\"abc\"", L"搜\"abc\"", 0},
      {L"plain song", L"plain song", 0}, {L"搜\"\"相关用户", L"", 1},
  };
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so a parse that leaves the type unset fails the
    // check.
    int type = -1;
    EXPECT_EQ(CSearchBox::ParseSuggestion(c.text, &type), c.word) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
  }
}

TEST_F(SearchBox, ChoosingAUserSuggestionSearchesTheWordAsAUserWithoutANewRequest) {
  search_->OnSmartSearchSelectItem(L"搜\"kim\"相关用户");
  EXPECT_EQ(box_.text, L"kim");
  ASSERT_EQ(box_.opened.size(), 1u);
  EXPECT_NE(box_.opened[0].Find(L"keyword=kim&type=1"), -1);
  // Reports the change that putting the chosen word into the box would cause. The request stays
  // suppressed even after the 500 ms have passed.
  TypeText(L"kim");
  driver_->Advance(600);
  EXPECT_TRUE(box_.requests.empty()) << "the word put into the box asks for nothing until the next click";
  // The click ends the suppression and asks at once: the clock is not moved before the count is
  // checked.
  search_->OnClickInBox();
  EXPECT_EQ(box_.requests.size(), 1u);
}

TEST(SearchAddress, AConfiguredAddressGetsTheKeywordAndType) {
  // Both places of $keywords are filled in, and the keyword goes in as given: %20 is not encoded a
  // second time.
  EXPECT_EQ(CSearchBox::MakeSearchUrl(L"http://h/s?k=$keywords&t=$type&again=$keywords", L"a%20b", 1),
            L"http://h/s?k=a%20b&t=1&again=a%20b");
}

}  // namespace

namespace {

using songroad_test::MessageRecorder;
using songroad_test::PumpUntil;

// The suggestion request itself, sent to the stand-in; its reply comes to a window of the test.
class SearchAgainstService : public pagetest::ServiceEngineTest {
 protected:
  struct Box : FakeBox {
    CProtocolSmartSearch request;
    void SendSuggestionRequest(const CStringW& key) override {
      FakeBox::SendSuggestionRequest(key);
      request.Search(key);
    }
  };
  void SetUp() override {
    ServiceEngineTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // before going on.
    if (HasFatalFailure())
      return;
    box_.request.RegNotifyWnd(window_.hwnd());
    search_ = std::make_unique<CSearchBox>(&box_, nullptr);
  }
  void TearDown() override {
    search_.reset();
    ServiceEngineTest::TearDown();
  }
  // The reply as the main window gets it (message 10102 with a list it takes over).
  bool DeliverReply(int count) {
    // The count is the total since the window was made, not the number of new replies: a test
    // passes 1 for its first reply and 2 for its second.
    if (!PumpUntil([&] { return window_.Count(WM_PROTOCOL_SMART_SEARCH) == count; }))
      return false;
    search_->OnSuggestionReply(
        new std::vector<CStringW>(window_.Last(WM_PROTOCOL_SMART_SEARCH)->As<std::vector<CStringW>>()));
    return true;
  }

  MessageRecorder window_;
  Box box_;
  std::unique_ptr<CSearchBox> search_;
};

TEST_F(SearchAgainstService, TypingAsksTheServiceOnceAndShowsOnlyTheReplyForTheCurrentText) {
  for (const wchar_t* text : {L"h", L"ha", L"har"}) {
    box_.text = text;
    search_->OnTextChanged();
    driver_->Advance(100);
  }
  EXPECT_EQ(Requests("/fcgi-bin/fcg_suggest").size(), 0u);
  // The last key came at 200 ms and the loop ended at 300, so this moves the clock to 750, 550
  // after that key.
  driver_->Advance(450);
  ASSERT_TRUE(DeliverReply(1));
  Json::Value sent = Requests("/fcgi-bin/fcg_suggest");
  ASSERT_EQ(sent.size(), 1u) << "one request, 500 ms after the last key";
  EXPECT_NE(sent[0]["raw_path"].asString().find("&key=har&"), std::string::npos) << sent.toStyledString();
  ASSERT_TRUE(box_.suggestionsShown);
  EXPECT_EQ(box_.suggestions, std::vector<CStringW>{L"Harbour Lights"});

  // The next request's reply comes after the user typed on: it is not shown.
  box_.suggestionsShown = false;
  box_.text = L"harb";
  search_->OnTextChanged();
  driver_->Advance(510);
  // Changed without a notification, so the request for "harb" remains the last one and its reply
  // no longer fits the text.
  box_.text = L"harbx";
  ASSERT_TRUE(DeliverReply(2));
  EXPECT_FALSE(box_.suggestionsShown);
}

}  // namespace
