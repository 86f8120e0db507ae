// The score window with the real scorer: a take is fed as the capture graph feeds it (PCM blocks with their
// running byte count), the window's timer reads the scores, and the layered surface shows the graph.
#include <win/surface.h>

#include "Record/CScoreWnd.h"
#include "RecordWindowsSupport.h"

namespace {

using record_test::RecordWindowsTest;
using record_test::Tone;
using ScoreWindow = RecordWindowsTest;

// Two sentences of three notes each, 2 s apart.
const std::vector<BemoNote> kNotes = {{1000, 500, 60}, {1500, 500, 64}, {2000, 500, 67},
                                      {4500, 500, 67}, {5000, 500, 64}, {5500, 500, 60}};

std::vector<Tone> TakeOnTheNotes(double shift) {
  std::vector<Tone> tones;
  int at = 0;
  for (const BemoNote& n : kNotes) {
    if (n.nStart > at)
      tones.push_back({n.nStart - at, 0});
    tones.push_back({n.nDuration, n.nPitch + shift});
    at = n.nStart + n.nDuration;
  }
  tones.push_back({1000, 0});
  return tones;
}

class ScoreWindowUnderTest {
 public:
  ScoreWindowUnderTest(HWND owner, const std::wstring& notePath) {
    RECT r{100, 300, 700, 420};
    wnd.Create(owner, r);
    ShowWindow(wnd.m_hWnd, SW_SHOWNOACTIVATE);
    wnd.SetNotePath(notePath);
    wnd.SetSentences(nullptr);
  }
  // Feeds the take in 100 ms blocks, redrawing after each as the 10 ms timer would.
  void Sing(const std::string& pcm) {
    const size_t block = 17640;
    for (size_t at = 0; at < pcm.size(); at += block) {
      size_t n = std::min(block, pcm.size() - at);
      wnd.OnAudioData(reinterpret_cast<const BYTE*>(pcm.data() + at), int(n));
      wnd.Redraw();
    }
  }
  CScoreWnd wnd;
};

TEST_F(ScoreWindow, ATakeOnTheNotesScoresHighAndAnOffKeyTakeLow) {
  std::string notes = Dir() + "/song.note";
  ASSERT_TRUE(record_test::WriteFile(notes, record_test::NoteFileText(kNotes)));
  struct Result {
    int total, average;
    std::vector<int> all;
  };
  auto sing = [&](double shift) {
    ScoreWindowUnderTest s(Owner(), win::Utf8ToWide(notes));
    EXPECT_EQ(s.wnd.Init(), 1);
    EXPECT_EQ(s.wnd.m_vecNotes.size(), kNotes.size());
    EXPECT_EQ(s.wnd.m_nPitchHigh, 67 + 3);
    EXPECT_EQ(s.wnd.m_nPitchLow, 60 - 3);
    s.Sing(record_test::RenderPcm(TakeOnTheNotes(shift)));
    Result r{s.wnd.m_nTotalScore, s.wnd.GetAverageScore(), {}};
    s.wnd.GetAllScores(r.all);
    return r;
  };
  Result good = sing(0), off = sing(3);
  ASSERT_EQ(good.all.size(), 2u);
  EXPECT_GE(good.all[0], 80);
  EXPECT_GE(good.all[1], 80);
  EXPECT_EQ(good.total, good.all[0] + good.all[1]);
  EXPECT_EQ(good.average, good.total / 2);
  ASSERT_EQ(off.all.size(), 2u);
  EXPECT_LE(off.total, 40);
  EXPECT_LT(off.average, good.average);
}

TEST_F(ScoreWindow, TheGraphShowsTheNotesTheStretchesHitAndTheScoreFlash) {
  std::string notes = Dir() + "/song.note";
  ASSERT_TRUE(record_test::WriteFile(notes, record_test::NoteFileText(kNotes)));
  ScoreWindowUnderTest s(Owner(), win::Utf8ToWide(notes));
  ASSERT_EQ(s.wnd.Init(), 1);
  std::string pcm = record_test::RenderPcm(TakeOnTheNotes(0));
  // Sing to the end of the first sentence (2.6 s): its score arrives and the flash starts.
  s.Sing(pcm.substr(0, 176400 * 26 / 10 / 4 * 4));
  EXPECT_GT(s.wnd.m_nLastScore, 0);
  EXPECT_LT(s.wnd.m_nScoreAnim, 1000);
  EXPECT_FALSE(s.wnd.m_vecSung.empty());
  win::SurfaceInfo info;
  std::vector<BYTE> px;
  ASSERT_TRUE(win::ReadWindowSurface(s.wnd.m_hWnd, &px, &info));
  ASSERT_EQ(info.width, 600);
  auto at = [&](int x, int y) {
    const BYTE* p = &px[(size_t(y) * info.width + x) * 4];
    return DWORD(p[3]) << 24 | DWORD(p[2]) << 16 | DWORD(p[1]) << 8 | p[0];
  };
  EXPECT_EQ(at(599, 119) >> 24, 0xC8u) << "the translucent background";
  // Left of the cursor (0.2 x 500 = 100): the last sung stretch in the sung colour.
  int sung = 0, notesDrawn = 0;
  for (int y = 0; y < info.height; ++y)
    for (int x = 0; x < 100; ++x) {
      DWORD c = at(x, y);
      BYTE r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      sung += r > 200 && g < 110 && b < 100;
    }
  for (int y = 0; y < info.height; ++y)
    for (int x = 100; x < 500; ++x) {
      DWORD c = at(x, y);
      BYTE r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF;
      notesDrawn += r > 0x70 && r < 0x80 && g > 0x70 && g < 0x80;
    }
  EXPECT_GT(sung, 20);
  EXPECT_GT(notesDrawn, 20) << "the notes ahead in their grey";
  // Without a new sentence score the flash ends after 100 frames.
  for (int i = 0; i < 100; ++i)
    s.wnd.Redraw();
  EXPECT_GE(s.wnd.m_nScoreAnim, 1000);
  // The window's own timer redraws every 10 ms on the clock.
  uint64_t serial = info.serial;
  D().Advance(30);
  ASSERT_TRUE(win::GetWindowSurfaceInfo(s.wnd.m_hWnd, &info));
  EXPECT_GT(info.serial, serial);
}

TEST_F(ScoreWindow, WithoutANoteFileThereIsNoScoring) {
  ScoreWindowUnderTest s(Owner(), WDir() + L"/missing.note");
  TakeLines();
  EXPECT_EQ(s.wnd.Init(), 0);
  EXPECT_EQ(CountWith(TakeLines(), L"notePath=" + WDir() + L"/missing.note not exists!"), 1);
  s.Sing(record_test::RenderPcm({{500, 60}}));
  std::vector<int> all;
  EXPECT_EQ(s.wnd.GetAllScores(all), 1);
  EXPECT_EQ(all, std::vector<int>{1});
  EXPECT_EQ(s.wnd.GetAverageScore(), 0);
  EXPECT_EQ(s.wnd.m_llTotalBytes.load(), 0) << "no audio is taken";
}

}  // namespace
