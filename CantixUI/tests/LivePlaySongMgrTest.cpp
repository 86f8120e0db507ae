// The live play-song manager: Play and Pause over one room's life as a table of steps (their answers, the
// "undefined" ids, the same-song rule with and without share ids, the current ids, the wrapper's playing flag and
// which download each step started), against the local service stand-in.
#include <gtest/gtest.h>

#include <LiveShow/CLiveShowPlaySongMgr.h>
#include <LiveShow/CXAVSDKWrapper.h>
#include <win/text.h>

#include "SongRoadSupport.h"

namespace songroad_test {
namespace {

class LivePlaySongMgr : public ServiceTest {
 protected:
  void SetUp() override {
    seed_.cdnInfo = true;
    ServiceTest::SetUp();
  }
};

TEST_F(LivePlaySongMgr, PlayAndPauseOverARoomsLife) {
  const wchar_t* m1 = L"000vcDemo0001A";
  const wchar_t* m2 = L"000vcDemo0003C";
  const wchar_t* s1 = L"S00000000000000A1";
  const wchar_t* s2 = L"S00000000000000B2";
  enum Download { kNone, kSong, kWork };
  struct Step {
    const char* what;
    bool play;
    const wchar_t *mid, *share, *ugc;
    int stateBefore;  // -1: as the last step left it
    int result;
    const wchar_t *curMid, *curShare, *curUgc;
    bool playing;
    Download download;
  } steps[] = {
      {"the ugc id alone is no id", true, L"undefined", L"undefined", L"x", 0, -1, L"", L"", L"", false, kNone},
      {"a first song", true, m1, L"", L"", 0, 1, m1, L"", L"", false, kSong},
      {"the paused song resumes", true, m1, L"", L"", 2, 0, m1, L"", L"", true, kNone},
      {"the playing song goes on", true, m1, L"", L"", 1, 2, m1, L"", L"", true, kNone},
      {"a pause of it", false, m1, L"", L"", 1, 1, m1, L"", L"", false, kNone},
      {"after its end it is fetched again", true, m1, L"undefined", L"", 3, 3, m1, L"", L"", false, kSong},
      {"a pause of another song", false, m2, L"", L"", 1, 0, m2, L"", L"", false, kNone},
      {"a work of the current song is another song", true, m2, s1, L"u1", 2, 1, m2, s1, L"u1", false, kWork},
      {"the same work resumes (the ugc id not compared)", true, m2, s1, L"u9", 2, 0, m2, s1, L"u1", true, kNone},
      {"the song without the share id is another song", true, m2, L"", L"", 2, 1, m2, L"", L"", false, kSong},
      {"a work without a mid", true, L"undefined", s2, L"undefined", 2, 1, L"", s2, L"", false, kWork},
      {"without a current mid nothing is the same", true, L"", s2, L"", 2, 1, L"", s2, L"", false, kWork},
      {"a work after its end is fetched again as a work", true, m1, s1, L"", 0, 1, m1, s1, L"", false, kWork},
      {"", true, m1, s1, L"", 3, 3, m1, s1, L"", false, kWork},
  };
  CLiveShowPlaySongMgr manager;
  MessageRecorder window;
  manager.Init(window.hwnd());
  manager.Init(nullptr);  // only logged
  CXAVSDKWrapper* wrapper = CXAVSDKWrapper::GetInstance();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.stateBefore >= 0)
      manager.state = s.stateBefore;
    const int songStarts = window.Count(WM_ON_SONG_DOWNLOAD_START);
    const size_t detailsBefore = Requests("/fcgi-bin/fcg_work_detail").size();
    const int result = s.play ? manager.Play(s.mid, s.share, s.ugc) : manager.Pause(s.mid, s.share, s.ugc);
    EXPECT_EQ(result, s.result);
    EXPECT_EQ(manager.strMid, s.curMid);
    EXPECT_EQ(manager.strShareID, s.curShare);
    EXPECT_EQ(manager.strUgcID, s.curUgc);
    EXPECT_EQ(wrapper->IsAccompanyPlaying() != FALSE, s.playing);
    PumpFor(20);
    EXPECT_EQ(window.Count(WM_ON_SONG_DOWNLOAD_START) - songStarts, s.download == kSong ? 1 : 0);
    if (s.download == kWork) {
      EXPECT_NE(manager.OutputDownloads().FindTask(s.share), nullptr);
      EXPECT_TRUE(PumpUntil([&] { return Requests("/fcgi-bin/fcg_work_detail").size() > detailsBefore; }));
    } else {
      EXPECT_EQ(Requests("/fcgi-bin/fcg_work_detail").size(), detailsBefore);
    }
    // The room window sets the state from the answer, as the anchor window does.
    if (result == 0 || result == 1 || result == 3)
      manager.state = s.play ? CLiveShowPlaySongMgr::kStatePlaying : CLiveShowPlaySongMgr::kStatePaused;
  }
}

}  // namespace
}  // namespace songroad_test
