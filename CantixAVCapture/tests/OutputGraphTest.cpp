// The output: a take's files made into a work, checked with the ffmpeg tools (boxes, streams, durations,
// decoded samples and pictures); stops, failures and a full disk leave nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <CantixAVCapture/CantixAVCapture.h>
#include <win/clock.h>
#include <win/text.h>

#include "CantixCommon/tests/LogCapture.h"
#include "GraphFixtures.h"
#include "MediaFixtures.h"
#include "testing/RunProgram.h"
#include "testing/TestHome.h"

// POSIX has the program declare this variable itself. Both posix_spawn calls below pass it on, so
// the helper programs run with this process's environment.
extern char** environ;

namespace {

using avtest::Samples;

// The real clock, remembering on each thread what it last told it: a report is stamped with the time the graph
// decided on just before it called, not with when the (possibly preempted) delegate got to read the clock.
class StampingClock : public win::Clock {
 public:
  explicit StampingClock(win::Clock& real) : m_real(real) {}
  // Only this reading is remembered. NowNs passes straight through, so a stamp is the thread's
  // last millisecond reading, or 0 if the thread never asked for one.
  uint64_t NowMs() override { return t_last = m_real.NowMs(); }
  uint64_t NowNs() override { return m_real.NowNs(); }
  bool IsReal() const override { return m_real.IsReal(); }
  static uint64_t LastOnThisThread() { return t_last; }

 private:
  win::Clock& m_real;
  // One value per thread needs no lock, and a clock reading on another thread cannot replace the
  // stamp between the graph's decision and its report.
  static thread_local uint64_t t_last;
};
thread_local uint64_t StampingClock::t_last = 0;

// The callbacks write their fields under m_lock. WaitComplete takes the same lock, so a test that
// has seen the end may then read the fields directly.
class Recorder : public ICantixOutputDelegate {
 public:
  HRESULT OnOutputStart() override {
    std::lock_guard lock(m_lock);
    ++starts;
    return S_OK;
  }
  HRESULT OnOutputProgress(float fraction) override {
    {
      std::lock_guard lock(m_lock);
      progress.push_back(fraction);
      times.push_back(StampingClock::LastOnThisThread());
    }
    // Called with m_lock released: the mutex is not recursive, and a handler may call Stop, which
    // can lead to OnOutputComplete before it returns. The function itself is read without the
    // lock, so it has to be set before Start.
    if (onProgress)
      onProgress(fraction);
    return S_OK;
  }
  HRESULT OnOutputComplete(BOOL success) override {
    std::lock_guard lock(m_lock);
    ++completes;
    // Stored under the same hold of the lock as the count, so a waiter that sees completes above 0
    // also sees the result that belongs to it.
    result = success;
    m_changed.notify_all();
    return S_OK;
  }
  bool WaitComplete(int seconds = 60) {
    std::unique_lock lock(m_lock);
    // The wait tests a count, so an end told before the wait began is still seen. The count is not
    // reset here: a second run on the same recorder must zero it first, or this returns at once. A
    // timeout gives false.
    return m_changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return completes > 0; });
  }
  size_t Reports() {
    std::lock_guard lock(m_lock);
    return progress.size();
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  int starts = 0;
  int completes = 0;
  BOOL result = FALSE;
  std::vector<float> progress;
  std::vector<uint64_t> times;
  std::function<void(float)> onProgress;
};

// A take's files in a folder of their own, and the output with its settings back at their defaults.
struct WorkSetup {
  // The folder has to exist before the two files are written; dir is declared first among the
  // members and so is initialised first.
  explicit WorkSetup(const Samples& voiceSamples, const Samples& musicSamples)
      : dir(vocora::testing::MakeTempDir("output")), voice(voiceSamples), music(musicSamples) {
    EXPECT_TRUE(avtest::WriteRaw(Voice(), voice));
    EXPECT_TRUE(avtest::WriteWav(Music(), music));
    EXPECT_TRUE(CreateCantixOutput(&output));
    output->SetVoiceVolume(1.0f);
    output->SetMusicVolume(1.0f);
    output->SetReverbType(10);
    output->SetVoiceChangeType(0);
    output->SetKeyShift(0);
    output->SetWaterMark(L"", 0, 0);  // none
    // The output is given the recorder's address, so a WorkSetup must stay where it is, neither
    // copied nor moved, until its destructor takes the delegate off.
    output->AddDelegate(&recorder);
  }
  explicit WorkSetup(double seconds)
      : WorkSetup(avtest::Sine(seconds, 440, 440, 0.3), avtest::LeftToRight(avtest::Sine(seconds, 1000, 1000, 0.3))) {}
  ~WorkSetup() {
    // A failed ASSERT leaves a test early, perhaps with a run still going. The run is ended first,
    // while the recorder can still be told, and the delegate is removed before the members are
    // destroyed.
    output->Stop();
    output->RemoveDelegate(&recorder);
  }
  std::string Voice() const { return dir + "/Capture.pcm"; }
  std::string Music() const { return dir + "/BkgAudio.wav"; }
  std::string Camera() const { return dir + "/Capture.mp4"; }
  std::string Target(bool video) const { return dir + (video ? "/work.mp4" : "/work.m4a"); }
  bool MakeCamera(double seconds, const std::string& colour = "blue") {
    std::ostringstream source;
    source << "color=c=" << colour << ":s=320x240:r=25:d=" << seconds;
    return avtest::Ffmpeg({"-f", "lavfi", "-i", source.str(), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                           "yuv420p", Camera()});
  }
  // Answers E_FAIL for a video work until MakeCamera has written the camera file. An audio work
  // passes an empty video path with the flag off.
  HRESULT SetPaths(bool video) {
    return output->SetOutputFilePath(avtest::W(Target(video)).c_str(), avtest::W(video ? Camera() : "").c_str(),
                                     avtest::W(Music()).c_str(), avtest::W(Voice()).c_str(), video);
  }
  // Makes the work and waits for its end.
  bool Run(bool video) {
    if (SetPaths(video) != S_OK || output->Start() != S_OK)
      return false;
    // True means only that an end was told, which may be a failure or a stop, so tests check
    // recorder.result as well. False means refused paths, a failed start or 60 seconds without an
    // end.
    return recorder.WaitComplete();
  }

  std::string dir;
  Samples voice, music;
  ICantixOutput* output = nullptr;
  Recorder recorder;
};

// With p=0 ffprobe leaves out the section name and prints bare values, one line per stream. The
// exit code is not looked at: a failed probe shows as text that matches nothing, or as 0 after
// atof.
std::string Probe(const std::string& media, const std::string& entries) {
  std::string out;
  vocora::testing::RunProgram({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", media}, &out);
  return out;
}

// "<codec type>,<duration>" per stream.
std::vector<std::pair<std::string, double>> StreamDurations(const std::string& media) {
  std::vector<std::pair<std::string, double>> streams;
  std::istringstream in(Probe(media, "stream=codec_type,duration"));
  std::string line;
  while (std::getline(in, line)) {
    // A line such as "audio,3.300000" becomes the pair "audio" and 3.3. Lines without a comma are
    // skipped, and a duration that is not a number reads as 0.
    const size_t comma = line.find(',');
    if (comma != std::string::npos)
      streams.emplace_back(line.substr(0, comma), atof(line.c_str() + comma + 1));
  }
  return streams;
}

std::string Brand(const std::string& media) {
  // An MP4 file opens with a box of four size bytes and the four letters "ftyp"; the major brand
  // follows in bytes 8 to 11. A file under 12 bytes gives an empty string, which equals no
  // expected brand.
  const std::vector<uint8_t> bytes = avtest::ReadFile(media);
  return bytes.size() >= 12 ? std::string(bytes.begin() + 8, bytes.begin() + 12) : "";
}

Samples Decoded(const std::string& media) {
  const std::vector<uint8_t> pcm = avtest::CliPcm(media);
  // Two bytes make one sample, and an odd last byte is dropped by the division. No output from the
  // decoder gives an empty vector.
  Samples s(pcm.size() / 2);
  memcpy(s.data(), pcm.data(), s.size() * 2);
  return s;
}

// The energy of the difference over the energy of `expected`, over [from, to) frames.
double ErrorRatio(const Samples& got, const Samples& expected, size_t from, size_t to) {
  double error = 0, signal = 0;
  // Samples are interleaved stereo, so frame n starts at index 2n. The sum stops at the end of the
  // shorter input, so missing frames do not count as errors; callers check the length separately.
  for (size_t i = 2 * from; i < 2 * to && i < got.size() && i < expected.size(); ++i) {
    const double d = static_cast<double>(got[i]) - expected[i];
    error += d * d;
    signal += static_cast<double>(expected[i]) * expected[i];
  }
  // An error of 10 on a sample of 1000 gives 100 / 1000000 = 1e-4, inside the tests' limit of
  // 1e-3. With nothing to compare, as after a failed decode, the answer is 1.0, which fails that
  // limit.
  return signal > 0 ? error / signal : 1.0;
}

// Looks at the final name and ".tmp" only. The ".part" name is left out, so the failed fast-start
// test can use this while its own folder stands under that name.
void ExpectNothingLeft(const WorkSetup& s, bool video) {
  EXPECT_FALSE(avtest::Exists(s.Target(video))) << "no work under the final name";
  EXPECT_FALSE(avtest::Exists(s.Target(video) + ".tmp")) << "no temporary file";
}

// The sound of a long work encoded on one thread and in segments on several: "VOCORA_AV_AUDIO_THREADS" set for
// the scope.
class SoundThreads {
 public:
  // Declared before the WorkSetup in each test, so it is destroyed after it: the variable stays
  // set until the run has been stopped, and the environment does not change under a running
  // output.
  explicit SoundThreads(const char* threads) { setenv("VOCORA_AV_AUDIO_THREADS", threads, 1); }
  ~SoundThreads() { unsetenv("VOCORA_AV_AUDIO_THREADS"); }
};

TEST(OutputGraph, MissingInputsAreRefusedWithTheirLogLines) {
  WorkSetup s(1);
  LogCapture log;
  const std::string missing = s.dir + "/none.wav";
  struct Case {
    std::string music, voice, video;
    BOOL hasVideo;
    HRESULT result;
    std::wstring line;
  };
  const Case cases[] = {
      {missing, s.Voice(), "", FALSE, E_FAIL,
       L"COutputGraph::SetOutputFilePath File Not Exist [" + avtest::W(missing) + L"], [" + avtest::W(s.Voice()) +
           L"]"},
      {s.Music(), missing, "", FALSE, E_FAIL,
       L"COutputGraph::SetOutputFilePath File Not Exist [" + avtest::W(s.Music()) + L"], [" + avtest::W(missing) +
           L"]"},
      {s.Music(), s.Voice(), missing, TRUE, E_FAIL,
       L"COutputGraph::SetOutputFilePath File Not Exist [" + avtest::W(missing) + L"]"},
      {s.Music(), s.Voice(), missing, FALSE, S_OK, L""},  // without the flag the video is not looked at
  };
  for (const Case& c : cases) {
    // Cleared for each row, so a match has to come from this row's call. An empty line in the
    // table means that the log is not checked.
    log.Clear();
    EXPECT_EQ(c.result,
              s.output->SetOutputFilePath(avtest::W(s.Target(false)).c_str(), avtest::W(c.video).c_str(),
                                          avtest::W(c.music).c_str(), avtest::W(c.voice).c_str(), c.hasVideo));
    if (!c.line.empty()) {
      EXPECT_TRUE(log.Has(c.line, 4)) << win::WideToUtf8(c.line);
    }
  }
  // After a refusal there is nothing to make.
  ASSERT_EQ(E_FAIL, s.SetPaths(true));
  // The last row of the table was accepted, and then SetPaths(true) was refused because no camera
  // file was made. Start must fail now too: a refusal may not leave the earlier paths in force.
  EXPECT_EQ(E_FAIL, s.output->Start());
  EXPECT_EQ(E_FAIL, s.output->SetWaterMark(avtest::W(missing).c_str(), 0, 0));
}

TEST(OutputGraph, AnAudioWorkIsAnM4aWithItsIndexFirstAndTheVoicesLength) {
  // The accompaniment is shorter than the voice: silence after its end.
  WorkSetup s(avtest::Sine(3.3, 440, 440, 0.3), avtest::LeftToRight(avtest::Sine(2.0, 1000, 1000, 0.3)));
  // The constructor has already added this recorder. The counts of exactly 1 below show that a
  // delegate added twice is told once.
  s.output->AddDelegate(&s.recorder);  // a second time: still one delegate
  LogCapture log;
  ASSERT_TRUE(s.Run(false));
  EXPECT_EQ(TRUE, s.recorder.result);
  EXPECT_EQ(1, s.recorder.starts);
  EXPECT_EQ(1, s.recorder.completes);
  EXPECT_TRUE(log.Has(L"Make FastMP4 Suc!", 2));
  EXPECT_FALSE(avtest::Exists(s.Target(false) + ".tmp"));
  ASSERT_TRUE(avtest::Exists(s.Target(false)));
  EXPECT_EQ("M4A ", Brand(s.Target(false)));
  const std::string boxes = avtest::ProbeTopBoxes(s.Target(false));
  // Position 0 means the file begins with these two boxes in this order, so the index comes before
  // the sound data and a player can start before it has the whole file.
  EXPECT_EQ(0u, boxes.find("ftyp moov")) << boxes;
  EXPECT_NE(std::string::npos, boxes.find("mdat")) << boxes;
  const auto streams = StreamDurations(s.Target(false));
  ASSERT_EQ(1u, streams.size());
  EXPECT_EQ("audio", streams[0].first);
  // AAC is coded in frames of 1024 samples, about 23 ms at 44100 Hz, so a length cannot match to
  // the sample. The tolerance is about two frames.
  EXPECT_NEAR(3.3, streams[0].second, 0.05);
  EXPECT_NEAR(3.3, atof(Probe(s.Target(false), "format=duration").c_str()), 0.05);
  EXPECT_NE(std::string::npos, Probe(s.Target(false), "stream=codec_name,sample_rate,channels").find("aac,44100,2"));
  const Samples got = Decoded(s.Target(false));
  // The window starts at frame 110250, which is 2.5 s: after the accompaniment's end at 2.0 s and
  // before the voice's at 3.3 s. Only the 440 Hz tone may be there.
  EXPECT_GT(avtest::ToneEnergy(got, 44100 * 5 / 2, 8820, 0, 440), 0.01);
  EXPECT_LT(avtest::ToneEnergy(got, 44100 * 5 / 2, 8820, 0, 1000), 1e-5);
}

TEST(OutputGraph, TheMixIsTheVoiceAndTheAccompanimentAtTheirVolumes) {
  WorkSetup s(4);
  s.output->SetVoiceVolume(0.5f);
  s.output->SetMusicVolume(1.5f);
  ASSERT_TRUE(s.Run(false));
  ASSERT_EQ(TRUE, s.recorder.result);
  const Samples got = Decoded(s.Target(false));
  // The expected mix is computed from the inputs without clamping, so it holds only while the
  // weighted sum fits in 16 bits. Tones added to this test have to keep to that.
  Samples expected(s.voice.size());
  for (size_t i = 0; i < expected.size(); ++i)
    expected[i] = static_cast<int16_t>(std::lround(s.voice[i] * 0.5 + s.music[i] * 1.5));
  // The decoded work may be short by one AAC frame of 1024 samples at most. The comparisons below
  // leave out 2048 frames at each end, where the codec's edges lie.
  ASSERT_GE(got.size() / 2, s.voice.size() / 2 - 1024);
  const size_t frames = s.voice.size() / 2;
  // Within the encoder's error: far below the signal (-30 dB), with no delay against the take.
  EXPECT_LT(ErrorRatio(got, expected, 2048, frames - 2048), 1e-3);
  Samples swapped(s.voice.size());
  for (size_t i = 0; i < swapped.size(); ++i)
    swapped[i] = static_cast<int16_t>(std::lround(s.voice[i] * 1.5 + s.music[i] * 0.5));
  // Shows that the first check can tell the volumes apart. For tones of equal energy the
  // difference is one voice against one accompaniment, energy 2, over 1.5² + 0.5² = 2.5, a ratio
  // near 0.8.
  EXPECT_GT(ErrorRatio(got, swapped, 2048, frames - 2048), 0.3);
}

TEST(OutputGraph, ALongWorkIsEncodedOnSeveralThreadsAndIsTheSameKindOfWork) {
  // 61 s: two segments of 30 s or more, without effects and with the reverb on.
  SoundThreads setting("3");
  WorkSetup s(61);
  LogCapture log;
  ASSERT_TRUE(s.Run(false));
  ASSERT_EQ(TRUE, s.recorder.result);
  // Three threads are allowed, but 61 s holds only two segments of at least 30 s, so two threads
  // are used.
  EXPECT_TRUE(log.Has(L"COutputGraph: encoding the sound in 2 segments on 2 threads", 2));
  EXPECT_TRUE(log.Has(L"Make FastMP4 Suc!", 2));
  EXPECT_FALSE(avtest::Exists(s.Target(false) + ".tmp"));
  EXPECT_EQ("M4A ", Brand(s.Target(false)));
  EXPECT_EQ(0u, avtest::ProbeTopBoxes(s.Target(false)).find("ftyp moov"));
  const auto streams = StreamDurations(s.Target(false));
  ASSERT_EQ(1u, streams.size());
  EXPECT_NEAR(61.0, streams[0].second, 0.05);
  // The expected text has 14 characters; the cut drops the line end that ffprobe prints.
  EXPECT_EQ("aac,LC,44100,2", Probe(s.Target(false), "stream=codec_name,profile,sample_rate,channels").substr(0, 14));
  const double rate = atof(Probe(s.Target(false), "stream=bit_rate").c_str());
  // The allowed difference is 5 percent of 128000.
  EXPECT_NEAR(128000.0, rate, 6400.0);
  const Samples got = Decoded(s.Target(false));
  Samples expected(s.voice.size());
  for (size_t i = 0; i < expected.size(); ++i)
    expected[i] = static_cast<int16_t>(s.voice[i] + s.music[i]);
  const size_t frames = s.voice.size() / 2;
  ASSERT_GE(got.size() / 2, frames);
  // The range runs across the joint between the segments. A frame lost or doubled there would
  // shift all the sound after it and push the ratio far over the limit.
  EXPECT_LT(ErrorRatio(got, expected, 2048, frames - 2048), 1e-3);

  log.Clear();
  {
    std::lock_guard lock(s.recorder.m_lock);
    // Without this the second Run would return at once on the first run's end, and the checks
    // would read the first run's result and file.
    s.recorder.completes = 0;
  }
  s.output->SetReverbType(11);
  ASSERT_TRUE(s.Run(false));
  EXPECT_EQ(TRUE, s.recorder.result);
  EXPECT_TRUE(log.Has(L"COutputGraph: encoding the sound in 2 segments on 2 threads", 2));
  EXPECT_NEAR(61.0, StreamDurations(s.Target(false)).at(0).second, 0.05);
  EXPECT_EQ(0u, avtest::ProbeTopBoxes(s.Target(false)).find("ftyp moov"));
}

TEST(OutputGraph, TheVoiceGetsItsReverbAndVoiceChangeTheAccompanimentItsKeyOnceAllInTime) {
  // One second of voice, then silence; the accompaniment from the second second on.
  Samples voice = avtest::Sine(2, 440, 440, 0.3);
  // The offset counts samples, not frames: 2 * 44100 stereo samples are 44100 frames, one second.
  std::fill(voice.begin() + 2 * 44100, voice.end(), 0);
  Samples music = avtest::LeftToRight(avtest::Sine(2, 500, 500, 0.3));
  std::fill(music.begin(), music.begin() + 2 * 44100, 0);
  WorkSetup s(voice, music);
  s.output->SetReverbType(11);
  s.output->SetVoiceChangeType(5);  // -5 semitones
  s.output->SetKeyShift(12);
  ASSERT_TRUE(s.Run(false));
  ASSERT_EQ(TRUE, s.recorder.result);
  const Samples got = Decoded(s.Target(false));
  // Five semitones down from 440 Hz is 440 * 0.749, about 329.6 Hz.
  const double man = 440 * std::pow(2.0, -5.0 / 12);
  // In seconds these are 0.5, 1.1 and 1.5. At 1.1 s neither the voice nor an unshifted voice tone
  // is in the input, so energy at the shifted pitch can only be a tail.
  const size_t sung = 22050, tail = 44100 + 4410, played = 66150;  // mid-voice, 100 ms after it, mid-accompaniment
  // Each window is 4410 frames, 100 ms. The last check takes its own shorter one, from 1.01 s to
  // 1.07 s, which is over before an accompaniment 0.1 s late would begin.
  auto energy = [&](size_t from, double f) { return avtest::ToneEnergy(got, from, 4410, 0, f); };
  EXPECT_GT(energy(sung, man), 100 * energy(sung, 440));
  EXPECT_GT(energy(tail, man), 0.01 * energy(sung, man)) << "the reverb's tail after the voice";
  // The key once: an octave up, not two.
  EXPECT_GT(energy(played, 1000), 100 * energy(played, 500));
  // A key applied twice would take 500 Hz to 2000 Hz instead of 1000 Hz.
  EXPECT_GT(energy(played, 1000), 100 * energy(played, 2000));
  // The shifter's delay is gone: the accompaniment starts at its second, not 0.1 s later.
  EXPECT_GT(avtest::ToneEnergy(got, 44100 + 441, 2646, 0, 1000), 0.5 * energy(played, 1000));
}

TEST(OutputGraph, AVideoWorkIsAnMp4WithTheWatermarkOnItsPictures) {
  WorkSetup s(3);
  ASSERT_TRUE(s.MakeCamera(3));
  const std::string png = s.dir + "/WM.png";
  ASSERT_TRUE(avtest::Ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=41x21", "-frames:v", "1", png}));
  // Size 41x21 at (9, 7) covers columns 9 to 49 and rows 7 to 27. The points read below lie well
  // off the edges, where scaled-down colour and compression blur the two colours together.
  ASSERT_EQ(S_OK, s.output->SetWaterMark(avtest::W(png).c_str(), 9, 7));
  ASSERT_TRUE(s.Run(true));
  ASSERT_EQ(TRUE, s.recorder.result);
  const std::string work = s.Target(true);
  EXPECT_FALSE(avtest::Exists(work + ".tmp"));
  EXPECT_EQ("isom", Brand(work));
  const std::string boxes = avtest::ProbeTopBoxes(work);
  EXPECT_EQ(0u, boxes.find("ftyp moov")) << boxes;
  const auto streams = StreamDurations(work);
  ASSERT_EQ(2u, streams.size());
  for (const auto& [type, duration] : streams)
    EXPECT_NEAR(3.0, duration, 0.05) << type;
  EXPECT_NE(std::string::npos, Probe(work, "stream=codec_name,width,height").find("h264,320,240"));

  std::string rgb;
  ASSERT_EQ(0, vocora::testing::RunProgram({"ffmpeg", "-v", "error", "-ss", "1", "-i", work, "-frames:v", "1", "-f",
                                            "rawvideo", "-pix_fmt", "rgb24", "-"},
                                           &rgb));
  // The exact size of one 320x240 picture at three bytes a pixel; pixel() indexes into the string
  // without checks and relies on it.
  ASSERT_EQ(320u * 240 * 3, rgb.size());
  auto pixel = [&](int x, int y) {
    const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (static_cast<size_t>(y) * 320 + x) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const auto inside = pixel(25, 17), outside = pixel(200, 150), left = pixel(3, 17), above = pixel(25, 2);
  // The limits are loose because the colours have been through a lossy codec: pure red and pure
  // blue come back only roughly as 255 and 0.
  EXPECT_GT(inside[0], 200) << "the red mark";
  EXPECT_LT(inside[2], 60);
  for (const auto& blue : {outside, left, above}) {
    EXPECT_LT(blue[0], 60) << "the camera's blue around the mark";
    EXPECT_GT(blue[2], 200);
  }
}

TEST(OutputGraph, ProgressRisesByWholePercentsAtMostEvery100msToExactlyOne) {
  static StampingClock* clock = new StampingClock(win::GetClock());  // outlives every thread that reads it
  win::SetClock(clock);
  WorkSetup s(30);
  const bool ran = s.Run(false);
  // The real clock is put back before the assertions, because a failed ASSERT leaves the test and
  // later tests would keep this one.
  win::SetClock(nullptr);
  ASSERT_TRUE(ran);
  ASSERT_EQ(TRUE, s.recorder.result);
  const auto& p = s.recorder.progress;
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(1.0f, p.back());
  for (size_t i = 1; i < p.size(); ++i) {
    // Slightly under one percent, since the difference of two float fractions such as 0.30 and
    // 0.29 can come out just below 0.01.
    EXPECT_GE(p[i], p[i - 1] + 0.0099f) << i;
    // The last report is exempt from the 100 ms rule: the end is told when it comes, however soon
    // after the report before it.
    if (i + 1 < p.size()) {
      EXPECT_GE(s.recorder.times[i] - s.recorder.times[i - 1], 100u) << i;
    }
  }
}

TEST(OutputGraph, ProgressWaitsForTheClock) {
  // Nothing moves this clock on, so the 100 ms that a report has to wait for never pass during the
  // run.
  win::ManualClock& clock = win::InstallManualClock(1000);
  WorkSetup s(20);
  ASSERT_TRUE(s.Run(false));
  win::SetClock(nullptr);
  ASSERT_EQ(TRUE, s.recorder.result);
  EXPECT_EQ(std::vector<float>{1.0f}, s.recorder.progress) << "the clock stood: only the end is told";
  (void)clock;
}

TEST(OutputGraph, PauseHoldsAndAStopByTheUserLeavesNothing) {
  // On one thread; in segments of the take's files; in segments of the effected sound the mix holds.
  const std::pair<const char*, int> runs[] = {{"1", 10}, {"3", 10}, {"3", 11}};
  for (const auto& [threads, reverb] : runs) {
    SCOPED_TRACE(std::string("sound threads ") + threads + ", reverb " + std::to_string(reverb));
    SoundThreads setting(threads);
    WorkSetup s(90);
    s.output->SetReverbType(reverb);
    std::mutex lock;
    std::condition_variable changed;
    bool progressed = false;
    s.recorder.onProgress = [&](float) {
      std::lock_guard hold(lock);
      progressed = true;
      changed.notify_all();
    };
    LogCapture log;
    ASSERT_EQ(S_OK, s.SetPaths(false));
    ASSERT_EQ(S_OK, s.output->Start());
    {
      std::unique_lock hold(lock);
      // The first report shows that encoding is under way, so the pause falls inside the run and
      // the temporary file is there to be measured.
      ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return progressed; }));
    }
    ASSERT_EQ(S_OK, s.output->Pause());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // what was under way settles
    const size_t reports = s.recorder.Reports();
    struct stat before {};
    ASSERT_EQ(0, stat((s.Target(false) + ".tmp").c_str(), &before));
    // Four times the shortest gap between reports: a run that had not paused would have time to
    // report and to write more.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    struct stat after {};
    ASSERT_EQ(0, stat((s.Target(false) + ".tmp").c_str(), &after));
    EXPECT_EQ(reports, s.recorder.Reports()) << "paused: no progress";
    EXPECT_EQ(before.st_size, after.st_size) << "paused: nothing written";
    EXPECT_EQ(0, s.recorder.completes);

    ASSERT_EQ(S_OK, s.output->Stop());  // from pause
    // Read without waiting, on purpose: the end must already have been told when Stop returns, and
    // told once.
    EXPECT_EQ(1, s.recorder.completes) << "Stop returns after the end was told";
    EXPECT_EQ(FALSE, s.recorder.result);
    EXPECT_TRUE(log.Has(L"Output Abort By User", 2));
    ExpectNothingLeft(s, false);
    EXPECT_EQ(S_OK, s.output->Stop());  // not running: nothing to do
  }
}

TEST(OutputGraph, AStopFromTheDelegatesOwnCallEndsTheRun) {
  WorkSetup s(60);
  ASSERT_TRUE(s.MakeCamera(60));
  ICantixOutput* output = s.output;
  // Stop is called here from inside the output's own call. If it waited for that same call to
  // return, the run would hang and WaitComplete would time out.
  s.recorder.onProgress = [output](float) { output->Stop(); };
  LogCapture log;
  ASSERT_TRUE(s.Run(true));
  EXPECT_EQ(FALSE, s.recorder.result);
  // The handler stops at the first report, so a second one would mean that the run went on after
  // Stop.
  EXPECT_EQ(1u, s.recorder.Reports());
  EXPECT_TRUE(log.Has(L"Output Abort By User", 2));
  ExpectNothingLeft(s, true);
}

TEST(OutputGraph, AFailedFastStartLeavesNothing) {
  WorkSetup s(2);
  // The rewrite's part file cannot be made where a folder stands.
  ASSERT_EQ(0, mkdir((s.Target(false) + ".part").c_str(), 0700));
  LogCapture log;
  // Run is true because an end was told. The encoding itself can succeed here; it is the rewrite
  // after it that fails, and the encoded temporary file must go as well.
  ASSERT_TRUE(s.Run(false));
  EXPECT_EQ(FALSE, s.recorder.result);
  EXPECT_TRUE(log.Has(L"Make FastMP4 Fail!", 4));
  EXPECT_FALSE(log.Has(L"Make FastMP4 Suc!"));
  ExpectNothingLeft(s, false);
}

// A killed output or fast-start rewrite leaves "<work>.tmp" / "<work>.part" beside the works; the next output in
// that folder, and the client's start-up sweep, remove them. The final names keep the old or the complete work.
TEST(OutputGraph, WhatAKilledOutputOrRewriteLeftIsRemovedByTheNextRun) {
  // A long sound keeps the helper encoding long enough to be caught; it is replaced by a short one
  // further down.
  WorkSetup s(120);
  const std::string killed = s.dir + "/killed.m4a";
  // An output killed while it encodes.
  const std::string helper = vocora::testing::ProgramDir() + "/av_output";
  // Kept in named strings because Voice() and Music() return temporaries, and the pointers in argv
  // must stay valid until the spawn.
  const std::string voice = s.Voice(), music = s.Music();
  std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>(killed.c_str()),
                             const_cast<char*>(voice.c_str()), const_cast<char*>(music.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(0, posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv.data(), environ));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct stat st {};
  // Waits until the temporary file holds bytes, so that the kill lands in the middle of writing.
  // The deadline ends the loop if the file never comes.
  while (!(stat((killed + ".tmp").c_str(), &st) == 0 && st.st_size > 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGKILL);
  int status = 0;
  // The child is collected only after the kill, so its process id cannot have passed to another
  // process in between.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the output ended before it could be killed";
  ASSERT_TRUE(avtest::Exists(killed + ".tmp"));
  EXPECT_FALSE(avtest::Exists(killed));

  // A real fast-start rewrite killed while it writes its part file (a few tries: a small work may be done before
  // the kill): the work keeps its old bytes.
  const std::string rewritten = s.dir + "/rewritten.mp4";
  ASSERT_TRUE(avtest::MakeMp4(rewritten, 20, false, "320x240", "8M"));
  const std::vector<uint8_t> before = avtest::ReadFile(rewritten);
  const std::string rewrite = vocora::testing::ProgramDir() + "/av_faststart";
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    char* rargv[] = {const_cast<char*>(rewrite.c_str()), const_cast<char*>(rewritten.c_str()), nullptr};
    pid_t r = 0;
    ASSERT_EQ(0, posix_spawn(&r, rewrite.c_str(), nullptr, nullptr, rargv, environ));
    int rstatus = 0;
    pid_t ended = 0;
    // Ends when the part file appears, leaving ended at 0 with the child still to be killed, or
    // when the child has finished and waitpid has collected it. A collected child must not be
    // killed or waited for again.
    while (!avtest::Exists(rewritten + ".part") && (ended = waitpid(r, &rstatus, WNOHANG)) == 0)
      std::this_thread::yield();
    if (ended == 0) {
      kill(r, SIGKILL);
      waitpid(r, &rstatus, 0);
    }
    // Both are needed: a child killed just after its rename died by the signal too, but left no
    // part file and a changed work.
    caught = WIFSIGNALED(rstatus) && avtest::Exists(rewritten + ".part");
    if (!caught) {  // it finished first: put the moov-last work back and try again
      ASSERT_TRUE(avtest::WriteFile(rewritten, before));
      unlink((rewritten + ".part").c_str());
    }
  }
  ASSERT_TRUE(caught) << "every rewrite ended before it could be killed";
  EXPECT_EQ(avtest::ReadFile(rewritten), before);

  // Rewrites killed before their rename: one of a work made again over an old one, one of a new video work.
  const std::vector<uint8_t> oldWork(5000, 7);
  ASSERT_TRUE(avtest::WriteFile(s.dir + "/again.m4a", oldWork));
  ASSERT_TRUE(avtest::WriteFile(s.dir + "/again.m4a.tmp", std::vector<uint8_t>(9000, 1)));
  ASSERT_TRUE(avtest::WriteFile(s.dir + "/again.m4a.part", std::vector<uint8_t>(3000, 2)));
  ASSERT_TRUE(avtest::WriteFile(s.dir + "/video.mp4.part", std::vector<uint8_t>(3000, 3)));
  // Names that are not an output's own stay.
  ASSERT_TRUE(avtest::WriteFile(s.dir + "/song.pcm.part", std::vector<uint8_t>(10, 4)));
  ASSERT_TRUE(avtest::WriteFile(s.dir + "/notes.tmp", std::vector<uint8_t>(10, 5)));

  // The next output (of another work, in the same folder).
  s.voice = avtest::Sine(2, 440, 440, 0.3);
  s.music = avtest::LeftToRight(avtest::Sine(2, 1000, 1000, 0.3));
  // Writes short sounds over the long ones under the same names, so the run that does the sweeping
  // is quick.
  ASSERT_TRUE(avtest::WriteRaw(s.Voice(), s.voice));
  ASSERT_TRUE(avtest::WriteWav(s.Music(), s.music));
  ASSERT_TRUE(s.Run(false));
  EXPECT_EQ(TRUE, s.recorder.result);
  for (const char* left : {"/killed.m4a.tmp", "/killed.m4a.part", "/again.m4a.tmp", "/again.m4a.part",
                           "/video.mp4.part", "/rewritten.mp4.part", "/work.m4a.tmp", "/work.m4a.part"})
    EXPECT_FALSE(avtest::Exists(s.dir + left)) << left;
  EXPECT_EQ(avtest::ReadFile(s.dir + "/again.m4a"), oldWork) << "the final name keeps the old work";
  EXPECT_EQ(avtest::ReadFile(rewritten), before) << "the killed rewrite's work is as it was";
  EXPECT_EQ(Brand(s.Target(false)), "M4A ") << "the new work is complete";
  EXPECT_TRUE(avtest::Exists(s.dir + "/song.pcm.part"));
  EXPECT_TRUE(avtest::Exists(s.dir + "/notes.tmp"));

  // The start-up sweep does the same for a folder no output ran in since.
  ASSERT_TRUE(avtest::WriteFile(s.dir + "/later.mp4.tmp", std::vector<uint8_t>(10, 6)));
  // Exactly one: the file just made. The two foreign names are not counted, and the run before has
  // left nothing else to sweep.
  EXPECT_EQ(SweepStaleWorkFiles(avtest::W(s.dir).c_str()), 1);
  EXPECT_FALSE(avtest::Exists(s.dir + "/later.mp4.tmp"));
  EXPECT_TRUE(avtest::Exists(s.Target(false)));
}

TEST(OutputGraph, AFullDiskIsAFailureNotABrokenWork) {
  // A short work on one thread, a long one in segments, without and with an effect.
  const std::pair<double, int> runs[] = {{5.0, 10}, {61.0, 10}, {61.0, 11}};
  for (const auto& [seconds, reverb] : runs) {
    SCOPED_TRACE("seconds " + std::to_string(seconds) + ", reverb " + std::to_string(reverb));
    SoundThreads setting("3");
    WorkSetup s(seconds);
    s.output->SetReverbType(reverb);
    ASSERT_EQ(S_OK, s.SetPaths(false));
    // A write past the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with an error instead, much as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without privileges.
    struct rlimit small = old;
    small.rlim_cur = 16 * 1024;  // the short work needs about 80 KiB
    // Set after the WorkSetup has written its inputs: five seconds of raw stereo sound are 882000
    // bytes, far over the limit of 16384.
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    LogCapture log;
    const HRESULT started = s.output->Start();
    // A failed Start is not waited for, since no end would be told.
    const bool completed = started == S_OK && s.recorder.WaitComplete();
    // The limit holds for the whole process, so it is lifted before the ASSERT that may leave the
    // test; otherwise later tests could not write their files.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(completed);
    EXPECT_EQ(FALSE, s.recorder.result);
    EXPECT_FALSE(log.Has(L"Make FastMP4 Suc!"));
    ExpectNothingLeft(s, false);
  }
}

}  // namespace
