// The song download manager against the local service stand-in: a song from the catalogue into the song cache
// with 24025/24026/24027, the cache check, a second start of the same song, the host fall-back, the service's
// errors, a download killed and resumed in a new process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <string>

#include <CantixCommon/FilePath.h>
#include <CantixCommon/Md5.h>
#include <CantixCommon/ZrcParser.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <DownloadSongs/CDownloadSongs.h>
#include <HBHost/CantixHelpers.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <LiveShow/CreateDirectoryTree.h>
#include <win/file.h>
#include <win/text.h>

#include "CantixInterface_Common.h"
#include "SongRoadSupport.h"
#include "testing/TestHome.h"

namespace songroad_test {
namespace {

const wchar_t kMid[] = L"000vcDemo0001A";

std::string Native(const CStringW& path) {
  return win::ToNativePath(path.GetString());
}

std::string Md5Of(const CStringW& path) {
  const std::string bytes = ReadFile(Native(path));
  unsigned char digest[16];
  melodex::Md5Digest(bytes.data(), digest, bytes.size());
  char hex[33] = {};
  for (int i = 0; i < 16; ++i)
    snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// Picks the song for the logged-in user, as the song page command does.
void PickSong(const CStringW& mid) {
  CantixDataMgr* catalogue = CantixDataMgr::GetInstance();
  catalogue->LoadData();
  catalogue->CurrentUser().setMids.insert(mid);
  SongResourceData song;
  song.Mid = mid;
  song.Name = L"Morning Scale";
  catalogue->Helper().AddResData(song);
}

class SongDownloadTest : public ServiceTest {
 protected:
  void SetUp() override {
    seed_.cdnInfo = true;  // the stored CDN record: servers cdn1..3, the key and the tag
    ServiceTest::SetUp();
    if (HasFatalFailure())
      return;
    PickSong(kMid);
    CLiveShowDownloadCDNInfo::GetInstance()->LoadCDNInfo();
    manager_ = CDownloadSongs::GetInstance();
    manager_->RegNotifyWnd(window_.hwnd());
    folder_ = CantixDataMgr::GetInstance()->GetResourcePath() + kMid + L"/";
    // Each case starts from an empty song cache (the cases of one process share it).
    DeleteFilesInTree(folder_);
  }
  void TearDown() override {
    if (manager_)
      manager_->Clear();
    ServiceTest::TearDown();
  }
  bool Ended() { return window_.Count(WM_ON_SONG_DOWNLOAD_END) > 0; }
  const Posted& End() { return *window_.Last(WM_ON_SONG_DOWNLOAD_END); }
  CStringW File(const wchar_t* tail) { return folder_ + kMid + tail; }
  // Requests of the track files (on any listener).
  Json::Value TrackRequests(const std::string& name) { return Requests("/" + name); }

  MessageRecorder window_;
  CDownloadSongs* manager_ = nullptr;
  CStringW folder_;
};

class StrictSongDownloadTest : public SongDownloadTest {
 protected:
  void SetUp() override {
    options_.strict = true;  // tracks are refused without the right key, device id and tag
    SongDownloadTest::SetUp();
  }
};

TEST_F(StrictSongDownloadTest, ASongArrivesInTheSongCacheWithStartProgressAndEndInOrder) {
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
  ASSERT_EQ(End().Code(), 0);

  // 24025 first, 24026 rising, 24027 last.
  const std::vector<Posted>& all = window_.messages();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front().msg, UINT(WM_ON_SONG_DOWNLOAD_START));
  EXPECT_EQ(all.front().As<SongDownloadProgress>().strMid, kMid);
  EXPECT_EQ(all.front().As<SongDownloadProgress>().nPercent, 0);
  EXPECT_EQ(all.back().msg, UINT(WM_ON_SONG_DOWNLOAD_END));
  int last = -1;
  for (const Posted& p : window_.Of(WM_ON_SONG_DOWNLOAD_PROGRESS)) {
    EXPECT_EQ(p.As<SongDownloadProgress>().strMid, kMid);
    EXPECT_GE(p.As<SongDownloadProgress>().nPercent, last);
    last = p.As<SongDownloadProgress>().nPercent;
  }
  EXPECT_GT(last, 50);  // the accompaniment's half was reached
  EXPECT_EQ(window_.Count(WM_ON_SONG_DOWNLOAD_END), 1);

  // The record names the song's files.
  const ProtocolSongInfo& info = End().As<ProtocolSongInfo>();
  EXPECT_EQ(info.m_strCantixMid, kMid);
  EXPECT_EQ(info.m_nPercent, 100);
  EXPECT_EQ(info.m_strAccompanyAacPath, File(L"_accompany.aac"));
  EXPECT_EQ(info.m_strSingerAacPath, File(L"_kongsinger.aac"));
  EXPECT_EQ(info.m_strAccompanyPcmPath, File(L"_accompany.pcm"));
  EXPECT_EQ(info.m_strSingerPcmPath, File(L"_kongsinger.pcm"));
  EXPECT_EQ(info.m_strZrcPath, File(L".zrc"));
  EXPECT_EQ(info.m_strNotePath, File(L".note"));
  EXPECT_EQ(info.m_strPcmPath, File(L".pcm"));
  EXPECT_EQ(info.m_nAccompanySize, 243271u);
  EXPECT_EQ(info.iHasCp, 1);

  // The files, byte for byte as the service has them.
  Json::Value catalogue = service().Catalogue();
  const Json::Value& song = catalogue["songs"][0];
  EXPECT_EQ(Md5Of(info.m_strAccompanyAacPath), song["files"]["accompany"]["md5"].asString());
  EXPECT_EQ(Md5Of(info.m_strSingerAacPath), song["files"]["song"]["md5"].asString());
  EXPECT_EQ(ReadFile(Native(info.m_strNotePath)), song["note_text"].asString());
  const std::string zrc = ReadFile(Native(info.m_strZrcPath));
  EXPECT_EQ(zrc.rfind("[offset:0]\n", 0), 0u);
  CZrcParser parser;
  EXPECT_TRUE(parser.LoadZrc(info.m_strZrcPath.GetString()));
  EXPECT_FALSE(melodex::PathFileExistsW(File(L"_Roma.zrc")));  // the song has no romanised lyric
  EXPECT_FALSE(melodex::PathFileExistsW(File(L".lrc")));       // the plain lyric is never written
  ASSERT_TRUE(PumpUntil([&] { return GetFileSizeByName(File(L".jpg")) != 0; }));
  EXPECT_EQ(manager_->GetSongAlbumUrl(kMid), Url("img") + L"/music/photo/mid_album_500/1/b/000vcAlb00001b.jpg");

  // The catalogue took the reply's flags and the accompaniment's size.
  SongResourceData* record = CantixDataMgr::GetInstance()->GetResourceDataByIndex(kMid);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->HasCP, 1);
  EXPECT_EQ(record->HcContentPassBack, L"vcPassBack-000vcDemo0001A");
  EXPECT_EQ(record->Size, L"243271");

  // No last host yet: the default host and one more "/" (the network library sends the path with one), with the
  // key, the device id and the tag (strict mode refuses anything else).
  EXPECT_EQ(manager_->FindTask(kMid)->TriedHosts(), (std::vector<CStringW>{Url("dl") + L"//"}));
  Json::Value tracks = TrackRequests("VAvcA0001A.aac");
  ASSERT_GE(tracks.size(), 1u);
  const std::regex target("//?VAvcA0001A\\.aac\\?vkey=" + service().vkey() + "&guid=" +
                          win::WideToUtf8(GetGUID()) + "&fromtag=66");
  for (const Json::Value& entry : tracks) {
    SCOPED_TRACE(entry["raw_path"].asString());
    EXPECT_EQ(entry["listener"].asString(), "dl");
    EXPECT_TRUE(std::regex_match(entry["raw_path"].asString(), target));
    EXPECT_FALSE(entry.isMember("refused"));
  }
  EXPECT_GE(TrackRequests("VAvcS0001A.aac").size(), 1u);
}

TEST_F(SongDownloadTest, ASongWhoseDecodedTracksAreCachedEndsRightAfterItsInformation) {
  CreateDirectoryTree(folder_);
  std::ofstream(Native(File(L"_accompany.pcm"))) << "pcm";
  std::ofstream(Native(File(L"_kongsinger.pcm"))) << "pcm";
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(End().Code(), 0);
  EXPECT_EQ(End().As<ProtocolSongInfo>().m_strAccompanyPcmPath, File(L"_accompany.pcm"));
  EXPECT_EQ(window_.Count(WM_ON_SONG_DOWNLOAD_PROGRESS), 0);
  PumpFor(200);
  EXPECT_EQ(TrackRequests("VAvcA0001A.aac").size(), 0u);
  EXPECT_EQ(TrackRequests("VAvcS0001A.aac").size(), 0u);
  // The lyric and note files are written all the same.
  EXPECT_TRUE(melodex::PathFileExistsW(File(L".zrc")));
}

TEST_F(SongDownloadTest, ADecodedTrackOfNoBytesDoesNotCount) {
  CreateDirectoryTree(folder_);
  std::ofstream(Native(File(L"_accompany.pcm"))) << "pcm";
  std::ofstream(Native(File(L"_kongsinger.pcm")));
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
  EXPECT_EQ(End().Code(), 0);
  EXPECT_GE(TrackRequests("VAvcA0001A.aac").size(), 1u);
}

TEST_F(SongDownloadTest, TheSameSongStartedTwiceReplacesItsTask) {
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  CDownloadSongTask* first = manager_->FindTask(kMid);
  const int firstInfo = first->m_hSongInfoTask;
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  CDownloadSongTask* second = manager_->FindTask(kMid);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->m_hSongInfoTask, firstInfo);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
  PumpFor(300);
  EXPECT_EQ(window_.Count(WM_ON_SONG_DOWNLOAD_START), 2);
  // Only the second task ends the song.
  EXPECT_EQ(window_.Count(WM_ON_SONG_DOWNLOAD_END), 1);
  EXPECT_EQ(End().Code(), 0);
  EXPECT_EQ(End().As<ProtocolSongInfo>().m_hTask, second->m_hSongInfoTask);
}

TEST_F(SongDownloadTest, AFailingAccompanimentGoesFromTheLastHostThroughTheOtherServersTo1000205) {
  status_->put_LastHost(Url("cdn1") + L"/");
  ASSERT_NE(service().AddFault(R"({"path": "/VAvcA0001A.aac", "mode": "status", "status": 404})"), 0);
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
  EXPECT_EQ(End().Code(), kResultNoDownloadHost);
  EXPECT_EQ(End().As<ProtocolSongInfo>().m_nPercent, 100);
  EXPECT_EQ(End().As<ProtocolSongInfo>().m_strCantixMid, kMid);
  std::vector<std::string> order;
  for (const Json::Value& entry : TrackRequests("VAvcA0001A.aac"))
    if (order.empty() || order.back() != entry["listener"].asString())
      order.push_back(entry["listener"].asString());
  EXPECT_EQ(order, (std::vector<std::string>{"cdn1", "cdn2", "cdn3"}));
  // The singer track comes once, from the first host.
  Json::Value singer = TrackRequests("VAvcS0001A.aac");
  ASSERT_GE(singer.size(), 1u);
  for (const Json::Value& entry : singer)
    EXPECT_EQ(entry["listener"].asString(), "cdn1");
  EXPECT_EQ(manager_->FindTask(kMid)->TriedHosts().size(), 3u);
}

TEST_F(SongDownloadTest, AnErrorOfTheSongInformationEndsTheSongWithItsCode) {
  ASSERT_NE(service().AddFault(R"({"cgi": "fcg_song_info", "mode": "reply", "code": 1, "subcode": -404})"), 0);
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(End().Code(), -404);
  EXPECT_EQ(End().As<ProtocolSongInfo>().m_nPercent, 100);
  PumpFor(200);
  EXPECT_EQ(TrackRequests("VAvcS0001A.aac").size(), 0u);
}

TEST_F(SongDownloadTest, ASongInformationThatIsNotJsonEndsTheSong) {
  ASSERT_NE(service().AddFault(R"({"cgi": "fcg_song_info", "mode": "bad_json"})"), 0);
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(End().Code(), kResultSongInfoUnreadable);
}

TEST_F(SongDownloadTest, AnIdThatCannotNameAFolderEndsAtOnce) {
  ASSERT_EQ(manager_->StartDownloadCantix(L"../../x"), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(End().Code(), kResultBadMid);
  EXPECT_EQ(manager_->FindTask(L"../../x"), nullptr);
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(SongDownloadTest, EveryWindowGetsEachMessageOnceWithARecordOfItsOwn) {
  CreateDirectoryTree(folder_);
  std::ofstream(Native(File(L"_accompany.pcm"))) << "pcm";
  std::ofstream(Native(File(L"_kongsinger.pcm"))) << "pcm";
  MessageRecorder other;
  manager_->RegNotifyWnd(window_.hwnd());
  manager_->RegNotifyWnd(other.hwnd());
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended() && other.Count(WM_ON_SONG_DOWNLOAD_END); }));
  PumpFor(200);
  for (const MessageRecorder* w : {&window_, &other}) {
    EXPECT_EQ(w->Count(WM_ON_SONG_DOWNLOAD_START), 1);
    EXPECT_EQ(w->Count(WM_ON_SONG_DOWNLOAD_END), 1);
  }
  EXPECT_NE(window_.Last(WM_ON_SONG_DOWNLOAD_END)->lParam, other.Last(WM_ON_SONG_DOWNLOAD_END)->lParam);
  EXPECT_NE(window_.Last(WM_ON_SONG_DOWNLOAD_START)->wParam, other.Last(WM_ON_SONG_DOWNLOAD_START)->wParam);
  manager_->UnRegNotifyWnd(other.hwnd());
}

TEST_F(SongDownloadTest, AStoppedSongPostsNothingMore) {
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_EQ(manager_->StopDownloadCantix(kMid), S_OK);
  EXPECT_EQ(manager_->FindTask(kMid), nullptr);
  PumpFor(500);
  EXPECT_EQ(window_.Count(WM_ON_SONG_DOWNLOAD_END), 0);
  EXPECT_EQ(window_.Count(WM_ON_SONG_DOWNLOAD_PROGRESS), 0);
}

// The child of the resume test: the same HOME and settings, the download started and pumped until it is killed;
// the last progress percent goes to a file.
TEST(SongDownloadChild, DISABLED_DownloadsUntilKilled) {
  const char* progress = getenv("SONGROAD_PROGRESS");
  ASSERT_NE(progress, nullptr);
  LogIn(DemoUser(1));
  PickSong(kMid);
  CLiveShowDownloadCDNInfo::GetInstance()->LoadCDNInfo();
  MessageRecorder window;
  CDownloadSongs::GetInstance()->RegNotifyWnd(window.hwnd());
  ASSERT_EQ(CDownloadSongs::GetInstance()->StartDownloadCantix(kMid), S_OK);
  int written = -1;
  PumpUntil(
      [&] {
        const Posted* p = window.Last(WM_ON_SONG_DOWNLOAD_PROGRESS);
        const int percent = p ? p->As<SongDownloadProgress>().nPercent : -1;
        if (percent != written) {
          std::ofstream(std::string(progress) + ".tmp") << percent;
          std::rename((std::string(progress) + ".tmp").c_str(), progress);
          written = percent;
        }
        return window.Count(WM_ON_SONG_DOWNLOAD_END) > 0;
      },
      120000);
}

TEST_F(SongDownloadTest, ADownloadKilledInOneProcessResumesInTheNext) {
  const int size = 243271;
  // Slow enough that the child is killed half way through the accompaniment.
  ASSERT_NE(service().AddFault(R"({"path": "/VAvcA0001A.aac", "mode": "rate", "bytes_per_second": 16000})"), 0);
  const std::string progress = vocora::testing::MakeTempDir("resume") + "/progress";
  const pid_t child = SpawnOwnCase("SongDownloadChild.DISABLED_DownloadsUntilKilled", {"SONGROAD_PROGRESS=" + progress});
  ASSERT_GT(child, 0);
  ASSERT_TRUE(PumpUntil([&] { return atoi(ReadFile(progress).c_str()) >= 80; }, 60000));
  KillOwnCase(child);
  EXPECT_NE(GetFileSizeByName(File(L"_accompany.aac")), DWORD(size));
  // The engine's piece file says what was kept (it is rewritten every tenth write, so it lags a little).
  EXPECT_TRUE(melodex::PathFileExistsW(File(L"_accompany.aac.zlfpd2")));
  service().ClearFaults();
  Mark();

  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
  ASSERT_EQ(End().Code(), 0);
  EXPECT_EQ(Md5Of(File(L"_accompany.aac")), service().Catalogue()["songs"][0]["files"]["accompany"]["md5"].asString());
  // What the child had kept was not fetched again.
  int64_t fetched = 0;
  for (const Json::Value& entry : TrackRequests("VAvcA0001A.aac"))
    fetched += entry["bytes_sent"].asInt64();
  EXPECT_GT(fetched, 0);
  EXPECT_LT(fetched, size);
}

// A song started before the first CDN information came (nothing stored yet, the request under way): the track
// names need its prefix and suffix, so the tracks wait for it and then come; when it fails the song ends with
// 1000211. The first request hangs until the song's own information is in; then it is asked for again.
TEST_F(SongDownloadTest, ASongStartedBeforeTheFirstCdnInformationWaitsForIt) {
  struct Case {
    const char* what;
    const char* fault;  // of the second request
    int code;
  };
  const Case cases[] = {
      {"the information comes", nullptr, 0},
      {"the information fails", R"({"cgi": "fcg_cdn_info", "mode": "reply", "code": 1, "subcode": -7})",
       kResultNoTrack},
  };
  CLiveShowDownloadCDNInfo* keeper = CLiveShowDownloadCDNInfo::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_.Clear();
    DeleteFilesInTree(folder_);
    keeper->m_cdnInfo = CdnInfo();
    ASSERT_NE(service().AddFault(R"({"cgi": "fcg_cdn_info", "mode": "hang", "times": 1})"), 0);
    ASSERT_EQ(keeper->StartGetCDNSpeedInfo(), S_OK);
    ASSERT_TRUE(keeper->IsCDNInfoPending());
    ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
    CDownloadSongTask* task = manager_->FindTask(kMid);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return task->m_bInfoReceived == 1 || Ended(); }));
    PumpFor(100);  // what the information's handler posted has come
    EXPECT_FALSE(Ended()) << "the song ended before its CDN information came";
    EXPECT_EQ(task->m_hSingerTask, 0);
    EXPECT_EQ(task->m_hAccompanyTask, 0);

    keeper->SpeedCompete().Stop();
    if (c.fault) {
      ASSERT_NE(service().AddFault(c.fault), 0);
    }
    ASSERT_EQ(keeper->StartGetCDNSpeedInfo(), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
    EXPECT_EQ(End().Code(), c.code);
    EXPECT_EQ(End().As<ProtocolSongInfo>().m_nPercent, 100);
    EXPECT_EQ(melodex::PathFileExistsW(File(L"_accompany.aac")) != FALSE, c.code == 0);
    PumpFor(200);
    EXPECT_EQ(window_.Count(WM_ON_SONG_DOWNLOAD_END), 1);
    EXPECT_FALSE(keeper->IsCDNInfoPending());
    service().ClearFaults();
  }
}

// A song that comes before the start-up pass that asks for the CDN information (a busy start: the page's command
// came first) asks for it itself and waits, instead of ending with 1000211.
TEST_F(SongDownloadTest, ASongStartedBeforeTheCdnInformationWasAskedForAsksForItAndWaits) {
  CLiveShowDownloadCDNInfo* keeper = CLiveShowDownloadCDNInfo::GetInstance();
  if (keeper->WasCDNInfoAsked())
    GTEST_SKIP() << "the information was asked for earlier in this process";
  keeper->m_cdnInfo = CdnInfo();
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
  EXPECT_TRUE(keeper->WasCDNInfoAsked());
  EXPECT_EQ(End().Code(), 0);
  EXPECT_TRUE(melodex::PathFileExistsW(File(L"_accompany.aac")));
  EXPECT_EQ(Requests("/fcgi-bin/fcg_cdn_info").size(), 1u);
}

}  // namespace
}  // namespace songroad_test
