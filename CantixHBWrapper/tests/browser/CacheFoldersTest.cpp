// The engine's cache folders on the fake clock: the ten-day circle, the first choice, and the move to the
// other folder when the one in use holds 100 MiB (a sparse file).
#include <CantixCommon/ZLFileApi.h>
#include <sys/stat.h>
#include <win/file.h>
#include <unistd.h>

#include <fstream>

#include "BrowserTestSupport.h"

namespace browsertest {
namespace {

using jrclient::FakeEngine;

// Each test starts with the stored cache choice and check date erased, so the folder the engine
// picks depends only on what the test itself stores. A test sets the clock and the settings, opens
// a frame, then compares the switch the fake engine received with what was written back to the
// store.
class CacheFolders : public BrowserTest {
 public:
  void SetUp() override {
    BrowserTest::SetUp();
    store_ = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
    // A machine where no page ran yet.
    store_->DeleteDomain(L"CachePath.ini");
    store_->DeleteKey(L"DOMAIN_GLOBAL", L"BK_Clean_WebkitCache");
  }
  // A missing key and an empty value both come back as L"", so an expected L"" means "nothing
  // stored". The text is copied before the store frees it.
  std::wstring Get(const wchar_t* domain, const wchar_t* key) {
    wchar_t* text = nullptr;
    std::wstring value;
    if (store_->GetString(domain, key, &text) && text) {
      value = text;
      store_->FreeString(text);
    }
    return value;
  }
  // Polls the event with a zero timeout so that messages keep being pumped; gives false after
  // PumpUntil's five seconds. The frame must already have its control, which supplies the event.
  bool WaitPass(CBrowserFrame& frame) {
    HANDLE done = frame.GetIEBrowser().GetControl()->Proxy().CleanPassDoneEventForTesting();
    return PumpUntil([&] { return WaitForSingleObject(done, 0) == WAIT_OBJECT_0; });
  }
  IConfigInfo* store_ = nullptr;
};

TEST_F(CacheFolders, ACheckIsDueTenDaysAfterTheStoredDateOrInAnotherMonth) {
  CIECompProxy proxy;
  struct Case {
    const wchar_t* stored;  // null: none stored
    int64_t now;
    bool due;
  } cases[] = {
      {L"2024-3-5", kMarch5 + 9 * kDay, false},   // 2024-3-14
      {L"2024-3-5", kMarch5 + 10 * kDay, true},   // 2024-3-15
      {L"2024-3-5", kMarch5 + 27 * kDay, true},   // 2024-4-1
      {L"2024-3-5", kMarch5, false},              // the same day
      {L"2024-3-9", kMarch5, true},               // a stored day after today
      {L"2024-3", kMarch5, true},                 // no second "-"
      {nullptr, kMarch5, true},
  };
  // The store keeps its value between cases, so the null case has to delete the key or it would
  // see the date of the case before.
  for (const Case& c : cases) {
    if (c.stored)
      store_->SetString(L"DOMAIN_GLOBAL", L"BK_Clean_WebkitCache", c.stored);
    else
      store_->DeleteKey(L"DOMAIN_GLOBAL", L"BK_Clean_WebkitCache");
    now_ = c.now;
    EXPECT_EQ(proxy.IsCleanCircleOK(10) != 0, c.due) << (c.stored ? win::WideToUtf8(c.stored) : "none") << " at "
                                                     << (c.now - kMarch5) / kDay;
  }
}

TEST_F(CacheFolders, TheFirstPageOnAMachineChoosesFolderAAndStoresTheDay) {
  WebWindow owner;
  CComPtr<IHBElement> w = MakeWindow();
  auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
  const std::wstring a = std::wstring(frame->GetIEBrowser().GetControl()->Proxy().GetCacheBase()) + L"WebkitCache/";
  // With no groupid stored the engine gets group 0, so the switch is the folder plus "0/", while
  // WebkitPath keeps the folder without the group.
  EXPECT_EQ(CallsWith(L"--cache_path=").at(0), L"AppendSwitch(--cache_path=" + a + L"0/)");
  EXPECT_EQ(Get(L"CachePath.ini", L"WebkitPath"), a);
  EXPECT_EQ(Get(L"CachePath.ini", L"groupid"), L"0");
  EXPECT_EQ(Get(L"DOMAIN_GLOBAL", L"BK_Clean_WebkitCache"), L"2024-3-5");
  DWORD attributes = GetFileAttributesW(a.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);  // the hidden mark cannot be stored on this system
  frame->Destroy();
}

TEST_F(CacheFolders, ADueDayWithAFullFolderMovesTheEngineToFolderBAndDeletesNothing) {
  const std::wstring base = CIECompProxy().GetCacheBase().GetString();
  const std::wstring a = base + L"WebkitCache/", b = base + L"WebkitCache2/";
  const std::string big = win::WideToUtf8(a) + "0/Cache/data_1";
  // The folders have to exist first: ofstream creates a file but not its parents.
  ZL::CreateDirectoryW(win::Utf8ToWide(big).c_str());
  { std::ofstream(big, std::ios::binary); }
  // 104857600 is 100 * 1024 * 1024, exactly the limit, so a folder that just reaches it already
  // counts as full.
  ASSERT_EQ(truncate(big.c_str(), 104857600), 0);
  store_->SetString(L"CachePath.ini", L"WebkitPath", a.c_str());
  // Stored once for both cases. The second is due only if the first leaves this date alone:
  // rewritten to 2024-3-14, it would be one day old instead of ten.
  store_->SetString(L"DOMAIN_GLOBAL", L"BK_Clean_WebkitCache", L"2024-3-5");
  struct Case {
    int64_t now;
    const std::wstring& folder;
  } cases[] = {{kMarch5 + 9 * kDay, a}, {kMarch5 + 10 * kDay, b}};
  for (const Case& c : cases) {
    now_ = c.now;
    FakeEngine::Instance().Reset();
    // A static flag outlives the frame, so it is cleared for the second case to be checked like a
    // first page.
    CIECompProxy::m_bCheckClean = 0;
    store_->SetString(L"CachePath.ini", L"groupid", L"3");
    WebWindow owner;
    CComPtr<IHBElement> w = MakeWindow();
    auto frame = OpenFrame(w, &owner, L"http://www.vocora.invalid/home");
    ASSERT_TRUE(WaitPass(*frame));
    // Compares addresses, which works because Case holds references to a and b themselves. Day 9
    // keeps folder a and group 3 ("3/"); day 10 moves to b and starts again at group 0 ("0/").
    const bool moved = &c.folder == &b;
    EXPECT_EQ(CallsWith(L"--cache_path=").back(),
              L"AppendSwitch(--cache_path=" + c.folder + (moved ? L"0/)" : L"3/)"));
    EXPECT_EQ(Get(L"CachePath.ini", L"WebkitPath"), c.folder);
    EXPECT_EQ(Get(L"CachePath.ini", L"groupid"), moved ? L"0" : L"3");
    // After a move the folder left behind is recorded here with a count of "0"; without one
    // neither key exists.
    EXPECT_EQ(Get(L"CachePath.ini", L"WebkitCleanPath"), moved ? a : L"");
    EXPECT_EQ(Get(L"CachePath.ini", L"WebkitCleanTimes"), moved ? L"0" : L"");
    frame->Destroy();
  }
  struct stat st {};
  ASSERT_EQ(stat(big.c_str(), &st), 0) << "the old folder stays";
  EXPECT_EQ(st.st_size, 104857600);
}

}  // namespace
}  // namespace browsertest
