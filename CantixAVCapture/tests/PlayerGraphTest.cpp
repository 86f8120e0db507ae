// The player on SDL's disk loudspeaker: a test work opened, played, paused, moved and stopped with its events in
// order; a song's scrambled PCM is heard unscrambled; what cannot be played is refused and told.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <CantixAVCapture/CantixAVCapture.h>

#include "GraphFixtures.h"
#include "MediaFixtures.h"
#include "testing/TestHome.h"

namespace {

using avtest::Samples;

// Events as the main window's delegate gets them: states, "F" for finished, "E<code>" for an error.
class Events : public ICantixPlayerDelegate {
 public:
  HRESULT OnPlayStateChanged(int state) override { return Add(std::to_string(state)); }
  HRESULT OnPlayFinished() override { return Add("F"); }
  HRESULT OnPlayError(int code) override { return Add("E" + std::to_string(code)); }
  // The count runs from the start of the test, not from the last wait, so a test asks for 1, 2,
  // then 4. A true result means at least that many events are in; it is false when the seconds run
  // out first.
  bool WaitFor(size_t count, int seconds = 10) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_seen.size() >= count; });
  }
  // Hands out a copy made under the lock, so a test can compare it while a late event is still
  // being added.
  std::vector<std::string> Seen() {
    std::lock_guard lock(m_lock);
    return m_seen;
  }

 private:
  HRESULT Add(const std::string& e) {
    std::lock_guard lock(m_lock);
    m_seen.push_back(e);
    m_changed.notify_all();
    return S_OK;
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_seen;
};

struct PlayerSetup {
  PlayerSetup() : dev(vocora::testing::MakeTempDir("player")) {
    dev.Write({}, {}, {});
    EXPECT_TRUE(CreateCantixPlayer(&player));
    player->SetDelegate(&events);
  }
  // The player is closed while its delegate is still registered, and the delegate is taken away
  // before `events` is destroyed: members go only after this body has run.
  ~PlayerSetup() {
    player->Close();
    player->RemoveDelegate(&events);
  }
  avtest::TestDevices dev;
  ICantixPlayer* player = nullptr;
  Events events;
};

using Seq = std::vector<std::string>;

TEST(PlayerGraph, AWorkPlaysPausesSeeksFinishesStopsAndCloses) {
  PlayerSetup s;
  const std::string work = s.dev.Path("work.m4a");
  ASSERT_TRUE(avtest::MakeMp4(work, 2.0, true));
  ASSERT_EQ(S_OK, s.player->Open(avtest::W(work).c_str()));
  EXPECT_NEAR(2.0, s.player->GetDuration(), 0.05);
  EXPECT_EQ(0.0, s.player->GetPosition());

  ASSERT_EQ(S_OK, s.player->Play());
  // The test waits for each event before it compares the list, so it does not rely on the event
  // being in when the call returns.
  ASSERT_TRUE(s.events.WaitFor(1));
  EXPECT_EQ(Seq{"2"}, s.events.Seen());
  ASSERT_TRUE(avtest::WaitUntil([&] { return s.player->GetPosition() > 0.3; }, 10)) << "playing moves on";

  ASSERT_EQ(S_OK, s.player->Pause());
  ASSERT_TRUE(s.events.WaitFor(2));
  const double held = s.player->GetPosition();
  EXPECT_GT(held, 0.3);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Exact equality on purpose: a clock still running would have moved about 0.2 s during the
  // sleep.
  EXPECT_EQ(held, s.player->GetPosition()) << "paused: the position holds";

  // Seeking while paused only moves the position. From 1.5 of 2.0 s about half a second is left to
  // play, far inside the ten seconds allowed below.
  ASSERT_EQ(S_OK, s.player->Seek(1.5));
  EXPECT_DOUBLE_EQ(1.5, s.player->GetPosition());
  ASSERT_EQ(S_OK, s.player->Play());
  // Four events, because the seek tells nothing: 2 for the first Play, 3 for Pause, 2 for the
  // second Play, F for the end.
  ASSERT_TRUE(s.events.WaitFor(4, 10)) << "the end is told";
  // Finishing leaves the position at the end; it is the Stop below that takes it back to zero.
  EXPECT_NEAR(s.player->GetDuration(), s.player->GetPosition(), 0.05);

  ASSERT_EQ(S_OK, s.player->Stop());
  ASSERT_TRUE(s.events.WaitFor(5));
  EXPECT_EQ(0.0, s.player->GetPosition());
  // A stopped work is still open, so it can be sought. Only Close drops it, after which the
  // duration reads 0 and Play fails.
  ASSERT_EQ(S_OK, s.player->Seek(99));  // past the end: the end
  EXPECT_NEAR(s.player->GetDuration(), s.player->GetPosition(), 1e-9);

  ASSERT_EQ(S_OK, s.player->Close());
  ASSERT_TRUE(s.events.WaitFor(6));
  EXPECT_EQ(0.0, s.player->GetDuration());
  EXPECT_EQ(E_FAIL, s.player->Play());
  // The whole list, in order: 2 playing, 3 paused, 2 playing again, F finished, 4 stopped, 5
  // closed. Neither the seeks nor the refused Play has added an entry.
  EXPECT_EQ((Seq{"2", "3", "2", "F", "4", "5"}), s.events.Seen());
}

TEST(PlayerGraph, ASongsScrambledPcmIsHeardAsItsSound) {
  PlayerSetup s;
  const std::string song = s.dev.Path("MID_accompany.pcm");
  const Samples tone = avtest::Sine(1.0, 440, 440, 0.3);
  ASSERT_TRUE(avtest::WriteScrambled(song, tone));
  ASSERT_EQ(S_OK, s.player->Open(avtest::W(song).c_str()));
  EXPECT_DOUBLE_EQ(1.0, s.player->GetDuration());
  ASSERT_EQ(S_OK, s.player->Play());
  ASSERT_TRUE(s.events.WaitFor(2, 10));
  EXPECT_EQ((Seq{"2", "F"}), s.events.Seen());
  ASSERT_EQ(S_OK, s.player->Stop());
  // What the loudspeaker got: the tone at its level somewhere, not scrambled noise.
  const Samples heard = avtest::ReadRaw(s.dev.Path("sdl-out.raw"));
  double best = 0;
  // Where the tone begins in the loudspeaker's file is not fixed, so windows of 4410 frames (0.1
  // s) slide over it in half-window steps and the strongest counts. Samples are interleaved
  // stereo, hence size / 2 frames; 440 Hz fits 44 whole cycles into a window.
  for (size_t from = 0; from + 4410 <= heard.size() / 2; from += 2205)
    best = std::max(best, avtest::ToneEnergy(heard, from, 4410, 0, 440));
  // The energy of a sine is half its amplitude squared: 0.3 * 0.3 / 2 = 0.045.
  EXPECT_NEAR(0.045, best, 0.01);
}

TEST(PlayerGraph, WhatCannotBePlayedIsRefusedAndTold) {
  PlayerSetup s;
  EXPECT_EQ(E_FAIL, s.player->Open(avtest::W(s.dev.Path("none.m4a")).c_str()));
  // The network library speaks no TLS: the download cannot start.
  EXPECT_EQ(E_FAIL, s.player->Open(L"https://127.0.0.1/work.m4a"));
  EXPECT_EQ(E_INVALIDARG, s.player->Open(nullptr));
  // Each refused Open both returns its code and tells the delegate the same code, in the order of
  // the calls.
  ASSERT_TRUE(s.events.WaitFor(3));
  EXPECT_EQ((Seq{"E" + std::to_string(static_cast<int>(E_FAIL)), "E" + std::to_string(static_cast<int>(E_FAIL)),
                 "E" + std::to_string(static_cast<int>(E_INVALIDARG))}),
            s.events.Seen());
  EXPECT_EQ(E_FAIL, s.player->Play());
  EXPECT_EQ(E_FAIL, s.player->Seek(1));
  EXPECT_EQ(S_OK, s.player->Close());  // nothing open: nothing told
  EXPECT_EQ(0.0, s.player->GetDuration());

  // A removed delegate hears nothing more.
  const std::string work = s.dev.Path("work.m4a");
  ASSERT_TRUE(avtest::MakeMp4(work, 0.5, true));
  // The setup's destructor removes the same delegate a second time; that result is not checked.
  ASSERT_EQ(S_OK, s.player->RemoveDelegate(&s.events));
  ASSERT_EQ(S_OK, s.player->Open(avtest::W(work).c_str()));
  ASSERT_EQ(S_OK, s.player->Play());
  ASSERT_EQ(S_OK, s.player->Stop());
  // An event that must not come cannot be waited for, so a late one gets 200 ms to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Still the three refusals. The delegate was registered during the Play, Seek and Close with
  // nothing open, so this also shows that those calls told nothing.
  EXPECT_EQ(3u, s.events.Seen().size());
}

}  // namespace
