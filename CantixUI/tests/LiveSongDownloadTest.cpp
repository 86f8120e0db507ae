// The live rooms' song downloads against the local service stand-in: a song into the song cache with 24025, rising
// 24026 and one 24027, the cache check, the same song started twice (the old task's late results dropped), the
// host fall-back to 1000205, the default host, ids that cannot name a folder, and the note and lyric contents
// written from the song information (the note only when it deciphers, never over an existing file).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <CantixCommon/Base64.h>
#include <CantixCommon/Compression.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/ZrcParser.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixHelpers.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <LiveShow/CLiveShowDownloadSongs.h>
#include <LiveShow/CreateDirectoryTree.h>
#include <win/file.h>
#include <win/text.h>

#include "SongRoadSupport.h"
#include "testing/TestHome.h"

namespace songroad_test {
namespace {

const wchar_t kMid[] = L"000vcDemo0001A";
const char kAccompany[] = "VAvcA0001A.aac";
const char kVocal[] = "VAvcS0001A.aac";

std::string Native(const CStringW& path) {
  return win::ToNativePath(path.GetString());
}

CStringW Base64Of(const std::string& bytes) {
  return melodex::EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size())).c_str();
}

std::string Deflated(const std::string& bytes) {
  uLongf length = compressBound(uLong(bytes.size()));
  std::string out(length, '\0');
  EXPECT_EQ(melodex::CompressCommon(reinterpret_cast<Bytef*>(out.data()), &length,
                                    reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size())),
            Z_OK);
  out.resize(length);
  return out;
}

// The note as the live rooms get it: the lyric codec's bytes of the text (the project's own cipher), as their
// hexadecimal text, deflated.
std::string LiveNoteContent(const std::wstring& text) {
  const std::string path = vocora::testing::MakeTempDir("note") + "/note.zrc";
  CZrcParser parser;
  EXPECT_EQ(parser.SaveZrcStringToFile(text, win::Utf8ToWide(path)), 1);
  std::string file = ReadFile(path);
  std::string body = file.substr(file.find('\n') + 1);  // after the plain offset line
  ZL::Encode16(body);
  return Deflated(body);
}

class LiveSongDownload : public ServiceTest {
 protected:
  void SetUp() override {
    seed_.cdnInfo = true;  // the stored CDN record: servers cdn1..3, the key and the tag
    ServiceTest::SetUp();
    if (HasFatalFailure())
      return;
    CLiveShowDownloadCDNInfo::GetInstance()->LoadCDNInfo();
    manager_ = std::make_unique<CLiveShowDownloadSongs>();
    manager_->RegNotifyWnd(window_.hwnd());
    folder_ = CantixDataMgr::GetInstance()->GetResourcePath() + kMid + L"/";
    DeleteFilesInTree(folder_);
  }
  void TearDown() override {
    manager_.reset();
    if (status_)
      status_->put_LastHost(L"");  // the status manager outlives the case
    ServiceTest::TearDown();
  }
  bool Ended() { return window_.Count(WM_ON_SONG_DOWNLOAD_END) > 0; }
  const Posted& End() { return *window_.Last(WM_ON_SONG_DOWNLOAD_END); }
  CStringW File(const wchar_t* tail) { return folder_ + kMid + tail; }
  Json::Value TrackRequests(const std::string& name) { return Requests("/" + name); }
  // The listeners a track was asked from, in order, each once.
  std::vector<std::string> Hosts(const std::string& name) {
    std::vector<std::string> order;
    for (const Json::Value& entry : TrackRequests(name))
      if (order.empty() || order.back() != entry["listener"].asString())
        order.push_back(entry["listener"].asString());
    return order;
  }

  MessageRecorder window_;
  std::unique_ptr<CLiveShowDownloadSongs> manager_;
  CStringW folder_;
};

TEST_F(LiveSongDownload, ASongArrivesWithStartRisingProgressAndOneEnd) {
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
  PumpFor(200);
  ASSERT_EQ(End().Code(), 0);
  const std::vector<Posted>& all = window_.messages();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front().msg, UINT(WM_ON_SONG_DOWNLOAD_START));
  EXPECT_EQ(all.front().As<SongDownloadProgress>().nPercent, 0);
  EXPECT_EQ(all.back().msg, UINT(WM_ON_SONG_DOWNLOAD_END));
  int last = -1;
  for (const Posted& p : window_.Of(WM_ON_SONG_DOWNLOAD_PROGRESS)) {
    EXPECT_EQ(p.As<SongDownloadProgress>().strMid, kMid);
    EXPECT_GE(p.As<SongDownloadProgress>().nPercent, last);
    last = p.As<SongDownloadProgress>().nPercent;
  }
  EXPECT_GT(last, 50);
  EXPECT_EQ(window_.Count(WM_ON_SONG_DOWNLOAD_END), 1);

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
  EXPECT_EQ(GetFileSizeByName(info.m_strAccompanyAacPath), DWORD(243271));
  EXPECT_EQ(ReadFile(Native(info.m_strZrcPath)).rfind("[offset:0]\n", 0), 0u);
  // The stand-in's note is the song road's form, which does not decipher: the live task writes none.
  EXPECT_FALSE(melodex::PathFileExistsW(File(L".note")));
  // Vocal track first, then the accompaniment, both from the default host (no last host yet) and "/".
  EXPECT_EQ(Hosts(kVocal), std::vector<std::string>{"dl"});
  EXPECT_EQ(Hosts(kAccompany), std::vector<std::string>{"dl"});
  EXPECT_EQ(manager_->FindTask(kMid)->TriedHosts(), (std::vector<CStringW>{Url("dl") + L"//"}));
  ASSERT_TRUE(PumpUntil([&] { return GetFileSizeByName(File(L".jpg")) != 0; }));
  EXPECT_EQ(manager_->FindTask(kMid)->GetAlbumUrl(), Url("img") + L"/music/photo/mid_album_500/1/b/000vcAlb00001b.jpg");

  // Started again with its tracks in the cache: the engine serves them from the files and the song ends with 0.
  window_.Clear();
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
  EXPECT_EQ(End().Code(), 0);
  EXPECT_EQ(End().As<ProtocolSongInfo>().m_strAccompanyAacPath, File(L"_accompany.aac"));
}

TEST_F(LiveSongDownload, DecodedTracksInTheCacheEndTheSongUnlessOneHasNoBytes) {
  struct Case {
    const char* what;
    const char* vocal;  // the vocal PCM file's bytes
    bool downloads;
  } cases[] = {{"both there", "pcm", false}, {"the vocal one empty", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFilesInTree(folder_);
    window_.Clear();
    Mark();
    CreateDirectoryTree(folder_);
    std::ofstream(Native(File(L"_accompany.pcm"))) << "pcm";
    std::ofstream(Native(File(L"_kongsinger.pcm"))) << c.vocal;
    ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
    EXPECT_EQ(End().Code(), 0);
    EXPECT_EQ(End().As<ProtocolSongInfo>().m_strAccompanyPcmPath, File(L"_accompany.pcm"));
    EXPECT_EQ(TrackRequests(kAccompany).size() > 0, c.downloads);
    EXPECT_TRUE(melodex::PathFileExistsW(File(L".zrc")));
  }
}

TEST_F(LiveSongDownload, TheSameSongStartedTwiceEndsOnceAndDropsTheFirstTasksResults) {
  // The first task's vocal track is still under way when it is replaced.
  ASSERT_NE(service().AddFault(R"({"path": "/VAvcS0001A.aac", "mode": "delay", "ms": 800, "times": 1})"), 0);
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return manager_->FindTask(kMid)->m_hSingerTask != 0; }));
  const int firstVocal = manager_->FindTask(kMid)->m_hSingerTask;
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  CLiveShowDownloadSongTask* second = manager_->FindTask(kMid);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
  PumpFor(1200);
  EXPECT_EQ(window_.Count(WM_ON_SONG_DOWNLOAD_START), 2);
  EXPECT_EQ(window_.Count(WM_ON_SONG_DOWNLOAD_END), 1);
  EXPECT_EQ(End().Code(), 0);
  EXPECT_EQ(End().As<ProtocolSongInfo>().m_hTask, second->m_hSongInfoTask);
  EXPECT_NE(second->m_hSingerTask, firstVocal);
}

TEST_F(LiveSongDownload, AFailingAccompanimentGoesThroughTheServersThenEndsWith1000205) {
  status_->put_LastHost(Url("cdn1") + L"/");
  ASSERT_NE(service().AddFault(R"({"path": "/VAvcA0001A.aac", "mode": "status", "status": 404})"), 0);
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000));
  PumpFor(200);
  EXPECT_EQ(window_.Count(WM_ON_SONG_DOWNLOAD_END), 1);
  EXPECT_EQ(End().Code(), kResultNoDownloadHost);
  EXPECT_EQ(End().As<ProtocolSongInfo>().m_nPercent, 100);
  EXPECT_EQ(End().As<ProtocolSongInfo>().m_strCantixMid, kMid);
  EXPECT_EQ(Hosts(kAccompany), (std::vector<std::string>{"cdn1", "cdn2", "cdn3"}));
  EXPECT_EQ(Hosts(kVocal), std::vector<std::string>{"cdn1"});
}

TEST_F(LiveSongDownload, AnIdThatCannotNameAFolderEndsWith1000206) {
  for (const wchar_t* mid : {L"../../x", L"a/b", L"..", L""}) {
    SCOPED_TRACE(win::WideToUtf8(mid));
    window_.Clear();
    Mark();
    ASSERT_EQ(manager_->StartDownloadCantix(mid), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
    EXPECT_EQ(End().Code(), kResultTaskGone);
    EXPECT_EQ(manager_->FindTask(mid), nullptr);
    EXPECT_EQ(Requests().size(), 0u);
  }
}

TEST_F(LiveSongDownload, AnErrorOfTheSongInformationEndsTheSongWithItsCode) {
  ASSERT_NE(service().AddFault(R"({"cgi": "fcg_song_info", "mode": "reply", "code": 1, "subcode": -404})"), 0);
  ASSERT_EQ(manager_->StartDownloadCantix(kMid), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(End().Code(), -404);
  EXPECT_EQ(End().As<ProtocolSongInfo>().m_nPercent, 100);
  PumpFor(200);
  EXPECT_EQ(TrackRequests(kVocal).size(), 0u);
}

// The contents of the song information, as the task writes them.
class LiveSongDownloadContents : public ::testing::Test {
 protected:
  void SetUp() override {
    task_.m_strMid = L"live0contents";
    task_.CreateTaskPath();
    DeleteFilesInTree(task_.GetTaskPath());
    CreateDirectoryTree(task_.GetTaskPath());
  }
  void Give(const std::string& note, const std::string& zrc) {
    auto info = std::make_unique<ProtocolSongInfo>();
    info->strContentNote = Base64Of(note);
    info->strContentZrc = Base64Of(zrc);
    task_.SetSongInfo(std::move(info));
    task_.HandleNoteZrc();
  }
  CLiveShowDownloadSongTask task_{nullptr};
};

TEST_F(LiveSongDownloadContents, TheNoteIsDecipheredAndWrittenOnlyWhenMissing) {
  const std::wstring note = L"0 500 60\n500 500 62\n";
  Give(LiveNoteContent(note), "616263");
  EXPECT_EQ(ReadFile(Native(task_.m_strNotePathName)), win::WideToUtf8(note));
  EXPECT_EQ(ReadFile(Native(task_.m_strZrcPathName)), "[offset:0]\nabc");

  // Neither is written over.
  Give(LiveNoteContent(L"1 1 1\n"), "787878");
  EXPECT_EQ(ReadFile(Native(task_.m_strNotePathName)), win::WideToUtf8(note));
  EXPECT_EQ(ReadFile(Native(task_.m_strZrcPathName)), "[offset:0]\nabc");
}

TEST_F(LiveSongDownloadContents, ANoteThatDoesNotDecipherOrInflateIsNotWritten) {
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"the song road's plain note", Deflated("0 500 60\n")},
      {"not zlib", "not deflated at all"},
      {"cut short", Deflated(std::string(1000, 'x')).substr(0, 8)},
      {"one byte", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Give(c.content, "");
    EXPECT_FALSE(melodex::PathFileExistsW(task_.m_strNotePathName));
    EXPECT_FALSE(melodex::PathFileExistsW(task_.m_strZrcPathName));
  }
}

TEST_F(LiveSongDownloadContents, TheFallBackNeedsASoundAccompanimentFileId) {
  for (const wchar_t* id : {L"", L"../x", L"a/b"}) {
    task_.m_strFileMid = L"file";
    task_.m_strAccompanyFileMid = id;
    int handle = 0;
    EXPECT_EQ(task_.ReDownloadCompete(handle), E_FAIL);
    EXPECT_EQ(handle, 0);
  }
}

}  // namespace
}  // namespace songroad_test
