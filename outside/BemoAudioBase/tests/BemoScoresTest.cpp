// The scorer against voices rendered with sox: right notes, wrong notes, silence, seeks, the sung pitch, and
// the calls from two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <BemoAudioBase/Scores.h>
#include <win/text.h>

#include "TestAudio.h"
#include "testing/TestHome.h"

namespace {

// Three phrases of five notes, 2 s apart, so that the note gaps make three sentences.
std::vector<BemoNote> Melody() {
  std::vector<BemoNote> notes;
  const int pitches[3][5] = {{60, 62, 64, 65, 67}, {67, 65, 64, 62, 60}, {57, 64, 62, 60, 59}};
  const int lengths[5] = {400, 350, 500, 300, 600};
  int t = 1000;
  for (auto& phrase : pitches) {
    for (int k = 0; k < 5; ++k) {
      notes.push_back(BemoNote{t, lengths[k], phrase[k]});
      t += lengths[k];
    }
    t += 2000;
  }
  return notes;
}

std::string WriteMelody(const std::vector<BemoNote>& notes) {
  std::string path = vocora::testing::MakeTempDir("notes") + "/song.note";
  EXPECT_TRUE(WriteNoteFile(path, notes));
  return path;
}

struct Fed {
  std::vector<int> lastScores;  // every positive GetLastScore seen while feeding
};

// Feeds stereo 16-bit PCM in 10 ms blocks as the score window does: position = bytes so far * 1000 / 176400.
Fed Feed(CScores& scores, const std::vector<int16_t>& pcm, size_t fromByte = 0) {
  Fed fed;
  const size_t block = 1764;
  const char* bytes = reinterpret_cast<const char*>(pcm.data());
  size_t total = pcm.size() * 2;
  for (size_t at = fromByte; at + block <= total; at += block) {
    int64_t end = int64_t(at + block) * 1000 / 176400;
    EXPECT_EQ(scores.Process(bytes + at, int(block), int(end)), 0);
    if (int last = scores.GetLastScore(); last > 0)
      fed.lastScores.push_back(last);
  }
  return fed;
}

class BemoScoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notes_ = Melody();
    path_ = WriteMelody(notes_);
  }
  void InitScorer(CScores& s, std::vector<int> sentences = {}) {
    ASSERT_EQ(s.Init(path_.c_str(), sentences), 0);
    ASSERT_EQ(s.SetChannels(2), 0);
    ASSERT_EQ(s.SetSamplerate(44100), 0);
  }
  std::vector<int16_t> Voice(double offset) {
    std::vector<float> v = bemotest::RenderVoice(notes_, offset);
    EXPECT_FALSE(v.empty()) << "sox failed";
    return bemotest::ToStereo16(v);
  }
  std::vector<BemoNote> notes_;
  std::string path_;
};

TEST_F(BemoScoresTest, InitResultsAndTheNoteScale) {
  std::string dir = vocora::testing::MakeTempDir("init");
  auto write = [&](const char* name, const std::string& text) {
    std::string p = dir + "/" + name;
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return p;
  };
  struct Case {
    std::string path;
    int result;
  } cases[] = {
      {dir + "/absent.note", kNoteFileMissing},
      {write("header.note", "VOCORA-NOTE 2\n1000 200 60\n"), kNoteFileParseError},
      {write("empty.note", ""), kNoteFileParseError},
      {write("bad.note", "VOCORA-NOTE 1\n1000 0 60\nx y z\n-5 100 60\n"), kNoteFileNoNotes},
      {path_, 0},
  };
  for (const Case& c : cases) {
    CScores s;
    EXPECT_EQ(s.Init(c.path.c_str(), {}), c.result) << c.path;
    int high = 0, low = 0;
    EXPECT_EQ(s.GetNoteRange(&high, &low), c.result == 0 ? 0 : -1) << c.path;
  }
  CScores s;
  InitScorer(s);
  int high = 0, low = 0;
  ASSERT_EQ(s.GetNoteRange(&high, &low), 0);
  EXPECT_EQ(high, 67 + 3);
  EXPECT_EQ(low, 57 - 3);
  std::vector<BemoNote> got;
  ASSERT_EQ(s.GetNotePlay(&got), 15);
  EXPECT_EQ(got[5].nStart, notes_[5].nStart);
  EXPECT_EQ(got[5].nPitch, notes_[5].nPitch);
  std::vector<int> all;
  EXPECT_EQ(s.GetAllScores(&all), 3);
  EXPECT_EQ(all, (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(s.Process(nullptr, 10, 0), -1);
  // The window hands the path over in the ANSI code page (936); the file system names are UTF-8.
  std::wstring chinese = win::Utf8ToWide(dir) + L"/\u6b4c\u66f2.note";
  ASSERT_TRUE(WriteNoteFile(win::WideToUtf8(chinese), notes_));
  CScores ansi;
  EXPECT_EQ(ansi.Init(win::WideToMultiByte(chinese, CP_ACP).c_str(), {}), 0);
  EXPECT_EQ(ansi.GetNotePlay(&got), 15);
}

TEST_F(BemoScoresTest, RightNotesScoreHighOncePerSentence) {
  CScores s;
  InitScorer(s);
  Fed fed = Feed(s, Voice(0));
  std::vector<int> all;
  ASSERT_EQ(s.GetAllScores(&all), 3);
  int sum = 0;
  for (int score : all) {
    EXPECT_GE(score, 90);
    EXPECT_LE(score, 100);
    sum += score;
  }
  EXPECT_EQ(fed.lastScores, all);  // each sentence's score came out once, in order
  EXPECT_EQ(s.GetLastScore(), 0);
  EXPECT_EQ(s.GetTotalScore(), sum);
}

TEST_F(BemoScoresTest, WrongNotesAndSilenceScoreLow) {
  struct Case {
    const char* name;
    double offset;
    bool silent;
    int most;
  } cases[] = {{"3 semitones sharp", 3, false, 20}, {"3 semitones flat", -3, false, 20}, {"silence", 0, true, 0}};
  for (const Case& c : cases) {
    CScores s;
    InitScorer(s);
    std::vector<int16_t> pcm = Voice(c.offset);
    if (c.silent)
      std::fill(pcm.begin(), pcm.end(), 0);
    Fed fed = Feed(s, pcm);
    std::vector<int> all;
    ASSERT_EQ(s.GetAllScores(&all), 3) << c.name;
    for (int score : all) {
      EXPECT_GE(score, 0) << c.name;  // scored, and low
      EXPECT_LE(score, c.most) << c.name;
    }
    if (c.silent) {
      EXPECT_TRUE(fed.lastScores.empty());
      EXPECT_EQ(s.GetTotalScore(), 0);
    }
  }
}

TEST_F(BemoScoresTest, AnOctaveLowerStillScores) {
  CScores s;
  InitScorer(s);
  Feed(s, Voice(-12));
  std::vector<int> all;
  ASSERT_EQ(s.GetAllScores(&all), 3);
  for (int score : all)
    EXPECT_GE(score, 90);
}

TEST_F(BemoScoresTest, ReseekClearsTheLaterSentences) {
  CScores s;
  InitScorer(s);
  std::vector<int16_t> pcm = Voice(0);
  Feed(s, pcm);
  std::vector<int> before;
  s.GetAllScores(&before);
  ASSERT_GE(before[2], 90);
  // Back into the second phrase (it starts at 5.15 s): the first keeps its score.
  const int seekMs = 5500;
  ASSERT_EQ(s.Reseek(seekMs), 0);
  std::vector<int> after;
  s.GetAllScores(&after);
  EXPECT_EQ(after, (std::vector<int>{before[0], -1, -1}));
  EXPECT_EQ(s.GetTotalScore(), before[0]);
  EXPECT_EQ(s.GetLastScore(), 0);
  // Singing on from there scores both again: the second from what was kept before the seek and what follows.
  Fed fed = Feed(s, pcm, size_t(seekMs) * 176400 / 1000);
  s.GetAllScores(&after);
  EXPECT_GE(after[1], 90);
  EXPECT_GE(after[2], 90);
  EXPECT_EQ(fed.lastScores, (std::vector<int>{after[1], after[2]}));
  // Blocks that jump back without a Reseek (a restarted graph) count as one.
  const size_t from = size_t(seekMs) * 176400 / 1000;
  EXPECT_EQ(s.Process(reinterpret_cast<const char*>(pcm.data()) + from, 1764, int((from + 1764) * 1000 / 176400)), 0);
  s.GetAllScores(&after);
  EXPECT_EQ(after, (std::vector<int>{before[0], -1, -1}));
}

TEST_F(BemoScoresTest, LyricLinesAreTheSentences) {
  CScores s;
  // Two lines: the first holds the first phrase, the second has no length (a line-timed lyric's last line) and
  // reaches to the last note. A third pair is cut off.
  InitScorer(s, {900, 3200, 5000, 5000, 99999});
  Feed(s, Voice(0));
  std::vector<int> all;
  ASSERT_EQ(s.GetAllScores(&all), 2);
  EXPECT_GE(all[0], 90);
  EXPECT_GE(all[1], 90);
}

TEST_F(BemoScoresTest, TheSungPitchSnapsToTheNote) {
  struct Case {
    double offset;
    bool onNote;
  } cases[] = {{0, true}, {-12, true}, {0.6, true}, {3, false}};
  for (const Case& c : cases) {
    CScores s;
    InitScorer(s);
    std::vector<int16_t> pcm = Voice(c.offset);
    // Stop in the middle of the second note of the first phrase (62, 1400-1750 ms).
    pcm.resize(size_t(1600) * 441 / 10 * 2);
    Feed(s, pcm);
    int pitch = 0, flag = 0;
    ASSERT_EQ(s.GetNoteSing(&pitch, &flag), 0);
    EXPECT_EQ(flag, 1) << c.offset;
    if (c.onNote)
      EXPECT_EQ(pitch, 62) << c.offset;
    else
      EXPECT_EQ(pitch, 65) << c.offset;  // shown as sung, in the note's octave
  }
  CScores s;
  InitScorer(s);
  std::vector<int16_t> quiet(size_t(44100) * 2, 0);
  Feed(s, quiet);
  int pitch = 0, flag = 1;
  ASSERT_EQ(s.GetNoteSing(&pitch, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(pitch, -1);
}

TEST_F(BemoScoresTest, ProcessAndTheGettersOnTwoThreads) {
  CScores s;
  InitScorer(s);
  std::vector<int16_t> pcm = Voice(0);
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::thread ui([&] {
    while (!done) {
      int pitch = 0, flag = 0;
      s.GetNoteSing(&pitch, &flag);
      if (s.GetLastScore() > 0)
        ++seen;
      s.GetTotalScore();
      std::vector<int> all;
      s.GetAllScores(&all);
      std::this_thread::yield();
    }
  });
  const size_t block = 1764;
  const char* bytes = reinterpret_cast<const char*>(pcm.data());
  for (size_t at = 0; at + block <= pcm.size() * 2; at += block)
    s.Process(bytes + at, int(block), int(int64_t(at + block) * 1000 / 176400));
  done = true;
  ui.join();
  if (s.GetLastScore() > 0)
    ++seen;
  EXPECT_EQ(seen.load() >= 1 && seen.load() <= 3, true);
  EXPECT_GE(s.GetTotalScore(), 270);
}

}  // namespace
