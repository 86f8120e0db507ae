// The player on "http" URLs of the service stand-in, through the network stream source: a moov-last song that
// plays before its download ends, a fast-start copy and a small work that play once downloaded, and downloads
// that fail (cut, refused, 404, cut inside the index after the connect), a close while a read waits, https.
// Media are made here with ffmpeg; the loudspeaker is SDL's disk file. The download engine's notices come on
// this thread, which pumps its messages while it waits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <win/window.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/LogSinkForTest.h>
#include <ZLNetwork/ZLNetworkWrapper.h>

#include "GraphFixtures.h"
#include "MediaFixtures.h"
#include "testing/TestHome.h"
#include "testing/service/ServiceStandIn.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kFrame = 4;
constexpr size_t kRate = 44100;

uint32_t Be32(const Bytes& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

void PutBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Grows the last top-level box "moov" by a "free" child of `extra` bytes in front of its other children, so the
// index behind it arrives later than the box's header.
bool GrowMoov(const std::string& path, size_t extra) {
  Bytes file = avtest::ReadFile(path);
  size_t at = 0;
  while (at + 8 <= file.size()) {
    const uint32_t size = Be32(file, at);
    if (size < 8)
      return false;
    if (memcmp(&file[at + 4], "moov", 4) == 0) {
      if (at + size != file.size())
        return false;  // not last
      PutBe32(file, at, static_cast<uint32_t>(size + extra));
      Bytes child(extra, 0);
      PutBe32(child, 0, static_cast<uint32_t>(extra));
      memcpy(&child[4], "free", 4);
      file.insert(file.begin() + static_cast<long>(at + 8), child.begin(), child.end());
      return avtest::WriteFile(path, file);
    }
    at += size;
  }
  return false;
}

std::string Noise(double seconds, int seed) {
  return "anoisesrc=d=" + std::to_string(seconds) + ":r=44100:a=0.3:seed=" + std::to_string(seed);
}

struct Media {
  std::string dir;
  std::string moovLast, fastStart, work;  // file names
  std::map<std::string, Bytes> pcm;       // what ffmpeg decodes of each
};

// Made once per test program.
const Media& TestMedia() {
  static Media media = [] {
    Media m;
    m.dir = vocora::testing::MakeTempDir("netmedia");
    m.moovLast = "song.m4a";
    m.fastStart = "song_fast.m4a";
    m.work = "work.m4a";
    const std::string song = m.dir + "/" + m.moovLast;
    // About 5.5 MiB of AAC at 44.1 kHz stereo, its index last, grown by 1 MiB in front of the index.
    EXPECT_TRUE(avtest::Ffmpeg({"-f", "lavfi", "-i", Noise(120, 1), "-f", "lavfi", "-i", Noise(120, 2),
                                "-filter_complex", "amerge=inputs=2", "-c:a", "aac", "-b:a", "448k", "-f", "mp4",
                                song}));
    EXPECT_TRUE(GrowMoov(song, 1 << 20));
    EXPECT_TRUE(avtest::Ffmpeg({"-i", song, "-c", "copy", "-movflags", "+faststart", "-f", "mp4",
                                m.dir + "/" + m.fastStart}));
    // A work as the client makes them (index in front), about 2 MiB.
    EXPECT_TRUE(avtest::Ffmpeg({"-f", "lavfi", "-i", Noise(45, 3), "-f", "lavfi", "-i", Noise(45, 4),
                                "-filter_complex", "amerge=inputs=2", "-c:a", "aac", "-b:a", "384k", "-movflags",
                                "+faststart", "-f", "mp4", m.dir + "/" + m.work}));
    for (const std::string& name : {m.moovLast, m.fastStart, m.work})
      m.pcm[name] = avtest::CliPcm(m.dir + "/" + name);
    return m;
  }();
  return media;
}

// States, "F", "E<code>", as the player tells them.
class Events : public ICantixPlayerDelegate {
 public:
  HRESULT OnPlayStateChanged(int state) override { return Add(std::to_string(state)); }
  HRESULT OnPlayFinished() override { return Add("F"); }
  HRESULT OnPlayError(int code) override { return Add("E" + std::to_string(code)); }
  std::vector<std::string> Seen() {
    std::lock_guard lock(m_lock);
    return m_seen;
  }
  bool Has(const std::string& e) {
    std::lock_guard lock(m_lock);
    return std::find(m_seen.begin(), m_seen.end(), e) != m_seen.end();
  }

 private:
  HRESULT Add(const std::string& e) {
    std::lock_guard lock(m_lock);
    m_seen.push_back(e);
    return S_OK;
  }
  std::mutex m_lock;
  std::vector<std::string> m_seen;
};

const std::string kFailed = "E" + std::to_string(static_cast<int>(E_FAIL));

// Dispatches this thread's messages (the download engine's notices) until `done` or the time-out.
bool PumpUntil(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&m);
    if (done())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Where `want` (at least `count` frames of it from `wantFrom`) is in `heard` from `from` on, each sample within
// 1; npos when not there.
size_t Find(const Bytes& heard, size_t from, const Bytes& want, size_t wantFrom, size_t count) {
  auto sample = [](const Bytes& b, size_t i) { return static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8)); };
  const size_t heardSamples = heard.size() / 2, wantSamples = want.size() / 2;
  if (wantFrom * 2 + count * 2 > wantSamples)
    return std::string::npos;
  for (size_t f = from; (f + count) * 2 <= heardSamples; ++f) {
    bool same = true;
    for (size_t i = 0; i < count * 2 && same; ++i)
      same = std::abs(sample(heard, f * 2 + i) - sample(want, wantFrom * 2 + i)) <= 1;
    if (same)
      return f;
  }
  return std::string::npos;
}

// The largest sample difference between the first `frames` frames of `want` and what was heard from frame `start`
// on, matched in order. A silent frame heard where `want` has another is skipped as a gap: a loaded machine's
// loudspeaker ran dry (the output plays silence rather than wait), which delays the sound but changes no sample of
// it. -1 while `heard` does not hold all of `want` yet.
int DifferenceAcrossGaps(const Bytes& heard, size_t start, const Bytes& want, size_t frames) {
  auto sample = [](const Bytes& b, size_t i) { return static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8)); };
  const size_t heardFrames = heard.size() / kFrame;
  if (want.size() / kFrame < frames)
    return std::numeric_limits<int>::max();
  int worst = 0;
  for (size_t i = start, j = 0; j < frames; ++i) {
    if (i >= heardFrames)
      return -1;
    int difference = 0;
    bool silent = true;
    for (size_t c = 0; c < kFrame / 2; ++c) {
      difference = std::max(difference, std::abs(sample(heard, i * 2 + c) - sample(want, j * 2 + c)));
      silent = silent && sample(heard, i * 2 + c) == 0;
    }
    if (difference > 1 && silent)
      continue;
    worst = std::max(worst, difference);
    ++j;
  }
  return worst;
}

class NetPlayerTest : public ::testing::Test {
 protected:
  NetPlayerTest() : dev_(vocora::testing::MakeTempDir("netplayer")) {}
  void SetUp() override {
    const Media& media = TestMedia();
    ASSERT_FALSE(media.pcm.at(media.moovLast).empty());
    // As in the client, the download host fixes the engine's cache folder (in this test's HOME); the download-and-
    // read host alone would keep its files in the current folder, named after the URL's last part.
    ZLNetwork::IZLNetworkDL* dl = nullptr;
    ASSERT_NE(CreateZLNetworkDLHost(&dl), 0);
    ASSERT_TRUE(service_.Start());
    files_ = service_.dir() + "/files";
    mkdir(files_.c_str(), 0700);
    for (const std::string& name : {media.moovLast, media.fastStart, media.work})
      ASSERT_TRUE(Serve(name, name));
    dev_.Write({}, {}, {});
    melodex::SetLogSinkForTest([this](unsigned long, const std::wstring& line) {
      if (line.rfind(L"CPlayerGraph: connecting", 0) == 0) {
        std::lock_guard lock(logLock_);
        connects_.push_back(line);
      }
    });
    ASSERT_TRUE(CreateCantixPlayer(&player_));
    player_->SetDelegate(&events_);
  }
  void TearDown() override {
    if (player_) {
      player_->Close();
      player_->RemoveDelegate(&events_);
    }
    melodex::SetLogSinkForTest({});
  }
  // Serves the test medium `name` as `as` (the engine keeps a download under the URL's last part: a name per
  // download keeps one from being served from another's file).
  bool Serve(const std::string& name, const std::string& as) {
    return avtest::WriteFile(files_ + "/" + as, avtest::ReadFile(TestMedia().dir + "/" + name));
  }
  std::wstring Url(const std::string& name) { return avtest::W(service_.Url("dl") + "/files/" + name); }
  size_t Size(const std::string& name) { return avtest::ReadFile(TestMedia().dir + "/" + name).size(); }
  Bytes Heard() { return avtest::ReadFile(dev_.Path("sdl-out.raw")); }
  // Plays until `seconds` of sound from the start have been heard, then checks them against ffmpeg's decoding.
  void ExpectHeardFromTheStart(const std::string& name, double seconds) {
    const Bytes& want = TestMedia().pcm.at(name);
    const size_t frames = static_cast<size_t>(seconds * kRate);
    size_t start = std::string::npos;
    int difference = -1;
    ASSERT_TRUE(PumpUntil(
        [&] {
          const Bytes heard = Heard();
          if (start == std::string::npos)
            start = Find(heard, 0, want, 0, 256);
          if (start == std::string::npos || heard.size() / kFrame < start + frames)
            return false;
          difference = DifferenceAcrossGaps(heard, start, want, frames);
          return difference >= 0;
        },
        seconds + 30))
        << name;
    EXPECT_LE(difference, 1) << name;
  }
  std::vector<std::wstring> Connects() {
    std::lock_guard lock(logLock_);
    return connects_;
  }

  vocora::testing::service::ServiceStandIn service_;
  std::string files_;
  avtest::TestDevices dev_;
  ICantixPlayer* player_ = nullptr;
  Events events_;
  std::mutex logLock_;
  std::vector<std::wstring> connects_;
};

TEST_F(NetPlayerTest, AMoovLastSongPlaysBeforeItsDownloadEndsAndSeeks) {
  const Media& media = TestMedia();
  ASSERT_GT(service_.AddFault(R"({"listener": "dl", "mode": "rate", "bytes_per_second": 4194304})"), 0);
  ASSERT_EQ(player_->Open(Url(media.moovLast).c_str()), S_OK);
  ASSERT_EQ(player_->Play(), S_OK);  // before the connect: played from it on
  ASSERT_TRUE(PumpUntil([&] { return events_.Has("2"); }, 30)) << testing::PrintToString(events_.Seen());
  // Connected with part of the file still to come.
  const auto connects = Connects();
  ASSERT_EQ(connects.size(), 1u);
  long long received = 0, total = 0;
  ASSERT_EQ(swscanf(connects[0].c_str() + connects[0].find(L"] at ") + 5, L"%lld of %lld", &received, &total), 2);
  EXPECT_EQ(static_cast<size_t>(total), Size(media.moovLast));
  EXPECT_LT(received, total);
  EXPECT_GT(received, 5242880);
  EXPECT_NEAR(player_->GetDuration(), 120.0, 0.1);
  ExpectHeardFromTheStart(media.moovLast, 10);

  // A seek plays the samples of 60 s.
  const size_t before = Heard().size() / kFrame;
  ASSERT_EQ(player_->Seek(60), S_OK);
  const Bytes& want = media.pcm.at(media.moovLast);
  size_t at = std::string::npos;
  ASSERT_TRUE(PumpUntil(
      [&] {
        at = Find(Heard(), before, want, 60 * kRate, kRate / 2);
        return at != std::string::npos;
      },
      20));
  EXPECT_EQ(events_.Seen(), (std::vector<std::string>{"2"}));
}

TEST_F(NetPlayerTest, FastStartFilesPlayOnceDownloaded) {
  const Media& media = TestMedia();
  for (const std::string& name : {media.fastStart, media.work}) {
    SCOPED_TRACE(name);
    Events events;
    player_->SetDelegate(&events);
    ASSERT_GT(service_.AddFault(R"({"listener": "dl", "mode": "rate", "bytes_per_second": 8388608})"), 0);
    {
      std::lock_guard lock(logLock_);
      connects_.clear();
    }
    ASSERT_EQ(unlink(dev_.Path("sdl-out.raw").c_str()) == 0 || errno == ENOENT, true);
    ASSERT_EQ(player_->Open(Url(name).c_str()), S_OK);
    ASSERT_EQ(player_->Play(), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return events.Has("2"); }, 30));
    const auto connects = Connects();
    ASSERT_EQ(connects.size(), 1u);
    const std::wstring all = std::to_wstring(Size(name));
    EXPECT_NE(connects[0].find(L"] at " + all + L" of " + all + L" bytes"), std::wstring::npos) << connects[0];
    ExpectHeardFromTheStart(name, 10);
    ASSERT_EQ(player_->Close(), S_OK);
    player_->RemoveDelegate(&events);
    ASSERT_TRUE(service_.ClearFaults());
  }
}

TEST_F(NetPlayerTest, AFailedDownloadIsAPlayErrorAndClosesThePlayer) {
  const Media& media = TestMedia();
  const size_t size = Size(media.moovLast);
  struct Case {
    const char* what;
    std::vector<std::string> faults;  // in the order the stand-in tries them
    bool connects;                    // the failure comes after the connect
  };
  // The download engine resumes a cut download with a range: the cases cut once and then fail the resumption.
  const std::string failRest = R"({"listener": "dl", "mode": "status", "status": 503})";
  const std::vector<Case> cases = {
      {"cut after 1 MiB", {R"({"listener": "dl", "mode": "cut", "bytes": 1048576, "times": 1})", failRest}, false},
      {"refused", {R"({"listener": "dl", "mode": "refuse"})"}, false},
      {"404", {R"({"listener": "dl", "mode": "status", "status": 404})"}, false},
      {"cut 10 KiB before the end, inside the index",
       {R"({"listener": "dl", "mode": "cut", "times": 1, "bytes_per_second": 4194304, "bytes": )" +
            std::to_string(size - 10240) + "}",
        failRest},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Events events;
    player_->SetDelegate(&events);
    {
      std::lock_guard lock(logLock_);
      connects_.clear();
    }
    for (const std::string& fault : c.faults)
      ASSERT_GT(service_.AddFault(fault), 0);
    const std::string name = "failing" + std::to_string(&c - cases.data()) + ".m4a";
    ASSERT_TRUE(Serve(media.moovLast, name));
    ASSERT_EQ(player_->Open(Url(name).c_str()), S_OK);
    ASSERT_EQ(player_->Play(), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return events.Has(kFailed); }, 60))
        << testing::PrintToString(events.Seen()) << service_.Http("control", "GET", "/_control/requests").body;
    ASSERT_TRUE(PumpUntil([&] { return events.Has("5"); }, 5));
    EXPECT_EQ(events.Seen(), (std::vector<std::string>{kFailed, "5"}));
    EXPECT_EQ(Connects().size(), c.connects ? 1u : 0u);
    EXPECT_EQ(player_->GetDuration(), 0.0);
    EXPECT_EQ(player_->Play(), E_FAIL);
    EXPECT_EQ(player_->Close(), S_OK);
    player_->RemoveDelegate(&events);
    ASSERT_TRUE(service_.ClearFaults());
  }
  player_->SetDelegate(&events_);
  // No download of https: Open fails at once.
  EXPECT_EQ(player_->Open(L"https://127.0.0.1/files/song.m4a"), E_FAIL);
}

TEST_F(NetPlayerTest, CloseWhileAReadWaitsReturnsAndAnOpenReplacesADownload) {
  const Media& media = TestMedia();
  for (const char* name : {"slow1.m4a", "slow2.m4a"})
    ASSERT_TRUE(Serve(media.moovLast, name));
  ASSERT_TRUE(Serve(media.work, "next.m4a"));
  // Slow enough that the index is still coming long after the connect: the demuxer's read waits.
  ASSERT_GT(service_.AddFault(R"({"listener": "dl", "mode": "rate", "bytes_per_second": 2097152})"), 0);
  ASSERT_EQ(player_->Open(Url("slow1.m4a").c_str()), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return !Connects().empty(); }, 30));
  ASSERT_EQ(player_->Close(), S_OK);
  EXPECT_EQ(player_->GetDuration(), 0.0);
  ASSERT_TRUE(PumpUntil([&] { return events_.Has("5"); }, 5));
  // A new Open stops the download of the last one before it starts its own.
  ASSERT_EQ(player_->Open(Url("slow2.m4a").c_str()), S_OK);
  ASSERT_EQ(player_->Open(Url("next.m4a").c_str()), S_OK);
  ASSERT_TRUE(service_.ClearFaults());
  ASSERT_EQ(player_->Play(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return events_.Seen().back() == "2"; }, 30));
  EXPECT_NEAR(player_->GetDuration(), 45.0, 0.1);
  EXPECT_EQ(events_.Seen(), (std::vector<std::string>{"5", "2"}));
}

}  // namespace
