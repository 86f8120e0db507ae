// The CDN keeper: the race among the candidate servers against the stand-in (the fastest stays as the last host, a
// later race chooses nothing), a race that fails everywhere, the race's time-out watch on the test clock, and the
// stored copy of the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Markup.h>
#include <CantixCommon/SharedInstance.h>
#include <HBHost/ClientWindows.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <win/clock.h>
#include <win/text.h>

#include "LogCapture.h"
#include "SongRoadSupport.h"

namespace songroad_test {
namespace {

IConfigInfo* Store() {
  return static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
}

std::wstring StoredRecord() {
  wchar_t* text = nullptr;
  std::wstring out;
  if (Store()->GetString(L"CDN_", L"CdnInfo", &text) && text) {
    out = text;
    Store()->FreeString(text);
  }
  return out;
}

class CdnRaceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (HasFatalFailure())
      return;
    keeper_ = CLiveShowDownloadCDNInfo::GetInstance();
    // The candidates of an earlier case's race (of another stand-in) would race again.
    keeper_->TestFile().m_vecSpeedInfo.clear();
    ClientWindows::SetMainWnd(main_.hwnd());
  }
  void TearDown() override {
    ClientWindows::SetMainWnd(nullptr);
    ServiceTest::TearDown();
  }
  CStringW LastHost() {
    CStringW host;
    status_->get_LastHost(&host);
    return host;
  }

  MessageRecorder main_;
  CLiveShowDownloadCDNInfo* keeper_ = nullptr;
};

TEST_F(CdnRaceTest, TheFasterServerWinsOnceAndALaterRacePostsNothing) {
  if (CProtocolDownloadTestFile::WinnerChosen())
    GTEST_SKIP() << "a race of this process has chosen its winner already (run the case in a process of its own)";
  ASSERT_TRUE(service().SetConfig(R"({"cdn_servers": ["cdn1", "cdn2"]})"));
  ASSERT_NE(service().AddFault(R"({"listener": "cdn1", "mode": "delay", "ms": 400})"), 0);
  ASSERT_EQ(keeper_->StartGetCDNSpeedInfo(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return keeper_->IsCDNDownloadFinish() && main_.Count(WM_PROTOCOL_CDN_RACE); }));
  const CStringW cdn2 = Url("cdn2") + L"/";
  EXPECT_EQ(LastHost(), cdn2);
  EXPECT_EQ(keeper_->m_cdnInfo.strFinalHost, cdn2);
  ASSERT_EQ(main_.Count(WM_PROTOCOL_CDN_RACE), 1);
  EXPECT_EQ(main_.Last(WM_PROTOCOL_CDN_RACE)->Code(), 0);
  EXPECT_EQ(main_.Last(WM_PROTOCOL_CDN_RACE)->lParam, 0);

  // Each candidate downloaded the test file into the race folder, under a random number and the file's name.
  const std::string folder = win::WideToUtf8(CCachePathMgr::Instance().GetCantixTempPath()) + "CdnRace";
  std::vector<CdnTestFileInfo> candidates = keeper_->TestFile().m_vecSpeedInfo;
  ASSERT_EQ(candidates.size(), 2u);
  for (const CdnTestFileInfo& c : candidates) {
    EXPECT_TRUE(std::regex_match(win::WideToUtf8(c.strFileName.GetString()), std::regex("\\d+vocora_cdn_test\\.dat")));
    EXPECT_EQ(c.strLocalPath, CStringW(win::Utf8ToWide(folder + "/").c_str()) + c.strFileName);
    EXPECT_NE(c.strUrl.Find(L"vocora_cdn_test.dat?vkey="), -1);
  }

  // The winner is stored for the next start.
  CMarkup stored;
  ASSERT_TRUE(stored.SetDoc(StoredRecord().c_str()));
  ASSERT_TRUE(stored.FindElem(L"CdnInfo"));
  stored.IntoElem();
  ASSERT_TRUE(stored.FindElem(L"FinalHost"));
  EXPECT_EQ(CStringW(stored.GetData().c_str()), cdn2);

  // A second race runs its two candidates and chooses nothing.
  service().ClearFaults();
  ASSERT_EQ(keeper_->StartCDNSpeedTest(), S_OK);
  ASSERT_TRUE(PumpUntil([&] {
    const auto& all = keeper_->TestFile().m_vecSpeedInfo;
    return all.size() == 2 && std::all_of(all.begin(), all.end(), [](const CdnTestFileInfo& c) { return c.uEndTick; });
  }));
  PumpFor(300);
  EXPECT_EQ(main_.Count(WM_PROTOCOL_CDN_RACE), 1);
  EXPECT_EQ(LastHost(), cdn2);
  EXPECT_FALSE(keeper_->IsCDNDownloadFinish());
}

TEST_F(CdnRaceTest, ARaceThatFailsEverywhereLeavesNoLastHostAndSaysSo) {
  ASSERT_NE(service().AddFault(R"({"path": "/vocora_cdn_test.dat", "mode": "status", "status": 404})"), 0);
  status_->put_LastHost(L"http://old.example/");
  ASSERT_EQ(keeper_->StartGetCDNSpeedInfo(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return main_.Count(WM_PROTOCOL_CDN_RACE) > 0; }));
  EXPECT_EQ(main_.Last(WM_PROTOCOL_CDN_RACE)->Code(), 1000404);
  EXPECT_TRUE(keeper_->IsCDNDownloadFinish());
  EXPECT_TRUE(LastHost().IsEmpty());
  EXPECT_TRUE(keeper_->m_cdnInfo.strFinalHost.IsEmpty());
  EXPECT_EQ(keeper_->m_cdnInfo.vecVctServer.size(), 3u);
}

TEST(CdnInfoStore, TheRecordGoesToTheStoreAndComesBack) {
  LogCapture log;
  CLiveShowDownloadCDNInfo* keeper = CLiveShowDownloadCDNInfo::GetInstance();
  Store()->DeleteKey(L"CDN_", L"CdnInfo");
  keeper->m_cdnInfo = CdnInfo();
  keeper->LoadCDNInfo();
  EXPECT_TRUE(log.Has(L"CLiveShowDownloadCDNInfo::LoadCDNInfo(), CdnInfo key not exist"));
  EXPECT_TRUE(keeper->m_cdnInfo.vecVctServer.empty());

  keeper->m_cdnInfo.strFinalHost = L"http://b/";
  keeper->m_cdnInfo.vecVctServer = {L"http://a/", L"http://b/"};
  keeper->m_cdnInfo.strTestFileWifi = L"t.dat";
  keeper->m_cdnInfo.strVKey = L"key";
  keeper->m_cdnInfo.iFromTag = 66;
  keeper->m_cdnInfo.strCantixPrefix = L"VA";
  keeper->m_cdnInfo.strCantixSuffix = L".aac";
  keeper->SaveCDNInfo();
  const std::wstring saved = StoredRecord();
  EXPECT_EQ(saved.rfind(L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<CdnInfo>", 0), 0u) << saved;

  keeper->m_cdnInfo = CdnInfo();
  keeper->LoadCDNInfo();
  EXPECT_EQ(keeper->m_cdnInfo.strFinalHost, L"http://b/");
  EXPECT_EQ(keeper->m_cdnInfo.vecVctServer, (std::vector<CStringW>{L"http://a/", L"http://b/"}));
  EXPECT_EQ(keeper->m_cdnInfo.iFromTag, 66);
  EXPECT_EQ(keeper->m_cdnInfo.strCantixSuffix, L".aac");

  // Without a suffix nothing is saved: the stored record stays.
  keeper->m_cdnInfo.strCantixSuffix.Empty();
  keeper->m_cdnInfo.iFromTag = 1;
  keeper->SaveCDNInfo();
  EXPECT_EQ(StoredRecord(), saved);

  // A tag that is no number reads as 0; a server that is no plain http prefix is not taken back.
  Store()->SetString(L"CDN_", L"CdnInfo",
                     L"<CdnInfo><FinalHost>file:///etc/</FinalHost><VctServer><HostUrl>http://c/</HostUrl></VctServer>"
                     L"<VctServer><HostUrl>javascript:x</HostUrl></VctServer><FromTag>abc</FromTag></CdnInfo>");
  keeper->m_cdnInfo = CdnInfo();
  keeper->LoadCDNInfo();
  EXPECT_EQ(keeper->m_cdnInfo.vecVctServer, (std::vector<CStringW>{L"http://c/"}));
  EXPECT_TRUE(keeper->m_cdnInfo.strFinalHost.IsEmpty());
  EXPECT_EQ(keeper->m_cdnInfo.iFromTag, 0);
  Store()->SetString(L"CDN_", L"CdnInfo", L"<not xml");
  keeper->LoadCDNInfo();
  EXPECT_TRUE(log.Has(L"CLiveShowDownloadCDNInfo::LoadCDNInfo(), markup.SetDoc failed"));
}

// Last in the program: it puts the process on the test clock.
TEST(CdnRaceWatch, ARaceWithoutServersIsReportedAsTimedOutAfterTheTenthTick) {
  LogCapture log;
  win::ManualClock& clock = win::InstallManualClock(5000000);
  CLiveShowDownloadCDNInfo* keeper = CLiveShowDownloadCDNInfo::GetInstance();
  keeper->CreateHiddenWindow(GetDesktopWindow());
  ASSERT_NE(keeper->m_hWnd, nullptr);
  auto* info = new CdnInfo;
  info->strCantixPrefix = L"VA";
  info->strCantixSuffix = L".aac";
  ASSERT_TRUE(PostMessageW(keeper->m_hWnd, WM_PROTOCOL_CDN_INFO, 0, reinterpret_cast<LPARAM>(info)));
  PumpFor(50);
  EXPECT_TRUE(log.HasPart(L"operation:nUrlDownloadNum"));
  // The count of ticks is the process's: an earlier race of this process may have used some of the ten.
  const int before = CLiveShowDownloadCDNInfo::RaceWatchTicks();
  const int last = std::max(before + 1, 10);
  const std::wstring timedOut = L"Error:  CDN download all out of time.";
  for (int tick = before + 1; tick <= last; ++tick) {
    EXPECT_FALSE(log.Has(timedOut)) << tick;
    clock.Advance(1000);
    ASSERT_TRUE(PumpUntil([&] { return CLiveShowDownloadCDNInfo::RaceWatchTicks() == tick; }, 5000)) << tick;
  }
  EXPECT_TRUE(log.Has(timedOut));
  clock.Advance(5000);
  PumpFor(50);
  EXPECT_EQ(CLiveShowDownloadCDNInfo::RaceWatchTicks(), last);  // the watch stopped
  EXPECT_FALSE(keeper->IsCDNDownloadFinish());
}

}  // namespace
}  // namespace songroad_test
