/*
 * Tests the decoding of one or two song files into 16-bit stereo blocks, from telling the file
 * format to reading through a buffer that a decoder thread fills. The fixture's tests share files
 * generated before they run: counting samples scrambled as PCM, media files, and damaged or empty
 * ones. What is read back is compared with the plain samples or with a command-line decode. The
 * sniffing rules are also tested on byte arrays alone. The last test puts a GatedSource in place
 * of a file, so that it controls when the decoder runs dry.
 */
#include <gtest/gtest.h>

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/AccompanyScrambler.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "MediaFixtures.h"
#include "decode/CPcmReadAhead.h"
#include "decode/PcmSource.h"
#include "testing/TestHome.h"

namespace {

using avtest::W;

constexpr int kBlock = 1764;  // 10 ms

// Frame i: left = i, right = ~i (+ a seed), as plain samples.
std::vector<uint8_t> PlainPcm(size_t frames, int seed) {
  std::vector<uint8_t> pcm(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    // Both values wrap at 16 bits and are stored low byte first. With seed 5000, frame 0 has left
    // 5000 (bytes 0x88, 0x13) and right 4999 (0x87, 0x13). Left and right differ in every frame,
    // so a missing channel copy shows at once.
    const auto l = static_cast<uint16_t>(i + seed), r = static_cast<uint16_t>(~i + seed);
    pcm[4 * i] = static_cast<uint8_t>(l);
    pcm[4 * i + 1] = static_cast<uint8_t>(l >> 8);
    pcm[4 * i + 2] = static_cast<uint8_t>(r);
    pcm[4 * i + 3] = static_cast<uint8_t>(r >> 8);
  }
  return pcm;
}

std::vector<uint8_t> Scrambled(std::vector<uint8_t> pcm) {
  melodex::ScrambleAccompanyBuffer(pcm.data(), pcm.size());
  return pcm;
}

std::vector<uint8_t> LeftToRight(std::vector<uint8_t> pcm) {
  // The bound leaves an incomplete frame at the end untouched and makes an empty buffer a no-op.
  for (size_t i = 0; i + 4 <= pcm.size(); i += 4)
    memcpy(&pcm[i + 2], &pcm[i], 2);
  return pcm;
}

// Files for the whole suite, made once.
class LiveDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(vocora::testing::MakeTempDir("live"));
    ASSERT_TRUE(avtest::WriteFile(P("a.pcm"), Scrambled(PlainPcm(17640, 0))));  // 0.4 s
    ASSERT_TRUE(avtest::WriteFile(P("b.pcm"), Scrambled(PlainPcm(8820, 5000))));  // 0.2 s
    ASSERT_TRUE(avtest::MakeAac(P("work.aac"), 2));
    ASSERT_TRUE(avtest::MakeMp4(P("work.mp4"), 2));
    ASSERT_TRUE(avtest::MakeMp4(P("work.m4a"), 1, true));
    // The version option and the title make the file begin with an ID3 tag, which is what the
    // sniffing looks for.
    ASSERT_TRUE(avtest::Ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame", "-id3v2_version", "3",
                                "-metadata", "title=x", P("work.mp3")}));
    ASSERT_TRUE(avtest::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=5:duration=1", "-c:v", "libx264",
                                "-f", "mp4", P("video.mp4")}));
    std::vector<uint8_t> ftyp = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
    ftyp.resize(4000, 0x33);
    ASSERT_TRUE(avtest::WriteFile(P("broken.mp4"), ftyp));
    ASSERT_TRUE(avtest::WriteFile(P("empty.pcm"), {}));
    // Scrambled samples that start like an ADTS header with no second one behind it: still PCM.
    std::vector<uint8_t> fake = Scrambled(PlainPcm(4410, 77));
    const uint8_t header[7] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};  // a frame of 16 bytes
    memcpy(fake.data(), header, sizeof(header));
    // The header announces 16 bytes, so a second header would have to start at offset 16.
    // Overwriting that byte rules out a match by chance.
    fake[16] = 0x12;
    ASSERT_TRUE(avtest::WriteFile(P("adts-like.pcm"), fake));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string P(const std::string& name) { return *dir_ + "/" + name; }
  // Static because gtest builds a new fixture object for each test while the files are shared. P()
  // dereferences it, so it may be called only between suite set-up and tear-down.
  static std::string* dir_;
};
std::string* LiveDecode::dir_ = nullptr;

TEST_F(LiveDecode, SniffingDecidesHowAFileIsRead) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"a.pcm", "b.pcm", 2},         // the song's accompaniment and guide vocal
      {"a.pcm", "", 1},              // no guide vocal
      {"a.pcm", "missing.pcm", 1},   // the guide vocal failed
      {"work.aac", "", 1},           // a live work: ADTS
      {"work.mp4", "", 1},           // a live work with video: "ftyp"
      {"work.m4a", "b.pcm", 2},      //
      {"work.mp3", "", 1},           // ID3
      {"adts-like.pcm", "", 1},      // one ADTS-like header alone stays PCM
      {"work.aac", "broken.mp4", 1}, //
      {"missing.pcm", "b.pcm", 0},   // the accompaniment failed
      {"empty.pcm", "b.pcm", 0},     //
      {"broken.mp4", "", 0},         // "ftyp", but no media
      {"video.mp4", "", 0},          // no audio stream
      {"", "b.pcm", 0},              //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + c.b);
    IAudioDecodeForSteroPCM* d = nullptr;
    ASSERT_TRUE(CreateAudioDecodeForSteroPCM(&d));
    // An empty name has to stay an empty path, since P("") would give the directory itself. The
    // named strings keep the c_str() pointers valid during the call.
    const std::wstring a = *c.a ? W(P(c.a)) : L"", b = *c.b ? W(P(c.b)) : L"";
    EXPECT_EQ(c.expected, d->InitAndStartDecode(a.c_str(), b.c_str(), 1));
    // The result counts the tracks opened. A failed second file still leaves 1, but a failed first
    // file gives 0 even when the second is good.
    if (c.expected > 0) {
      EXPECT_GT(d->GetLength(), 0.05);
      EXPECT_FALSE(d->IsEnd());
    }
    DestroyAudioDecodeForSteroPCM(d);
  }
  IAudioDecodeForSteroPCM* d = nullptr;
  ASSERT_TRUE(CreateAudioDecodeForSteroPCM(&d));
  EXPECT_EQ(0, d->InitAndStartDecode(nullptr, nullptr, 1));
  DestroyAudioDecodeForSteroPCM(d);
  EXPECT_FALSE(CreateAudioDecodeForSteroPCM(nullptr));
}

TEST(SniffLiveWork, HeadersOnly) {
  const uint8_t adts[7] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};  // frame length 16
  std::vector<uint8_t> two(32, 0);
  memcpy(two.data(), adts, 7);
  memcpy(two.data() + 16, adts, 7);
  std::vector<uint8_t> one(32, 0);
  memcpy(one.data(), adts, 7);
  const std::vector<uint8_t> ftyp = {0, 0, 0, 0x18, 'f', 't', 'y', 'p'};
  const std::vector<uint8_t> id3 = {'I', 'D', '3', 3, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    uint64_t size;
    LiveWorkKind kind;
  } cases[] = {
      {"ftyp", ftyp, 8, LiveWorkKind::kMedia},
      {"ID3", id3, 5, LiveWorkKind::kMedia},
      {"two ADTS headers", two, 32, LiveWorkKind::kMedia},
      {"one ADTS frame, the whole file", std::vector<uint8_t>(one.begin(), one.begin() + 16), 16,
       LiveWorkKind::kMedia},
      {"one ADTS header, then something else", one, 32, LiveWorkKind::kScrambledPcm},
      {"an ADTS frame longer than the file", std::vector<uint8_t>(one.begin(), one.begin() + 10), 10,
       LiveWorkKind::kScrambledPcm},
      {"ftyp too short", std::vector<uint8_t>(ftyp.begin(), ftyp.begin() + 7), 7, LiveWorkKind::kScrambledPcm},
      {"scrambled silence", std::vector<uint8_t>(64, 0xEC), 64, LiveWorkKind::kScrambledPcm},
      {"nothing", {}, 0, LiveWorkKind::kScrambledPcm},
  };
  // The third argument is the size of the whole file, and it settles the case of a single header.
  // A 16-byte frame in a 16-byte file ends exactly at the end and counts as media; in a 10-byte
  // file it cannot fit, and in a 32-byte file offset 16 holds no header, so both are PCM.
  for (const Case& c : cases)
    EXPECT_EQ(c.kind, SniffLiveWork(c.head.data(), c.head.size(), c.size)) << c.name;
}

TEST_F(LiveDecode, BothFilesAdvanceTogether) {
  IAudioDecodeForSteroPCM* d = nullptr;
  ASSERT_TRUE(CreateAudioDecodeForSteroPCM(&d));
  // Both files are shorter than the read-ahead: all of them is decoded before the call returns.
  ASSERT_EQ(2, d->InitAndStartDecode(W(P("a.pcm")).c_str(), W(P("b.pcm")).c_str(), 1));
  EXPECT_NEAR(0.4, d->GetLength(), 1e-9);
  const std::vector<uint8_t> a = LeftToRight(PlainPcm(17640, 0)), b = LeftToRight(PlainPcm(8820, 5000));
  std::vector<uint8_t> gotA, gotB;
  std::vector<uint8_t> bufA(kBlock), bufB(kBlock);
  int rounds = 0;
  // A holds 70560 bytes, 40 blocks, and B 35280 bytes, 20 blocks. The end must therefore wait for
  // the longer track; the round limit stops a decoder that never reports it.
  while (!d->IsEnd() && rounds++ < 1000) {
    // The lengths go in as the bytes wanted and come back as the bytes played, so they are set
    // again each round.
    int lenA = kBlock, lenB = kBlock;
    // Every third block reads the guide vocal alone (the original is on), the accompaniment moving with it.
    const bool guideOnly = rounds % 3 == 0;
    ASSERT_EQ(S_OK, d->Read(guideOnly ? nullptr : bufA.data(), &lenA, bufB.data(), &lenB));
    // With no buffer for A, the expected bytes fill the gap. Such a round checks just the length;
    // the next round that reads A shows whether the track really moved on.
    if (guideOnly)
      gotA.insert(gotA.end(), a.begin() + gotA.size(), a.begin() + gotA.size() + lenA);  // skipped over
    else
      gotA.insert(gotA.end(), bufA.begin(), bufA.begin() + lenA);
    gotB.insert(gotB.end(), bufB.begin(), bufB.begin() + lenB);
    if (lenB < kBlock) {
      for (int i = lenB; i < kBlock; ++i)
        ASSERT_EQ(0, bufB[i]) << "silence after the end of B";
    }
  }
  EXPECT_EQ(a, gotA);
  EXPECT_EQ(b, gotB);
  EXPECT_TRUE(d->IsEnd());
  EXPECT_NEAR(0.4, d->GetPosition(), 1e-9);
  int lenA = kBlock, lenB = kBlock;
  d->Read(bufA.data(), &lenA, nullptr, &lenB);
  EXPECT_EQ(0, lenA);
  EXPECT_EQ(0, lenB);
  DestroyAudioDecodeForSteroPCM(d);
}

// Reads a track to its end without ever running ahead of the decoder thread.
std::vector<uint8_t> ReadAll(CPcmReadAhead& r, int block) {
  std::vector<uint8_t> out, buf(block);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!r.AtEnd() && std::chrono::steady_clock::now() < deadline) {
    // Waits for a whole block unless the track has ended. Reading sooner would put silence into
    // the output and count it as played, and the comparison with the reference would then fail.
    if (r.Buffered(0) < static_cast<size_t>(block) && !r.Ended(0)) {
      std::this_thread::yield();
      continue;
    }
    BYTE* bufs[1] = {buf.data()};
    int len = block;
    int* lens[1] = {&len};
    r.Read(bufs, lens, 1);
    // Keeps only the bytes reported, so the padding of a short last block does not get into the
    // result.
    out.insert(out.end(), buf.begin(), buf.begin() + len);
  }
  return out;
}

TEST_F(LiveDecode, MediaFilesDecodeAsTheCommandLineDoes) {
  for (const char* name : {"work.aac", "work.mp4"}) {
    SCOPED_TRACE(name);
    CPcmReadAhead r;
    const std::wstring path = W(P(name));
    const wchar_t* paths[1] = {path.c_str()};
    ASSERT_EQ(1u, r.Open(paths, 1, 0));
    EXPECT_NEAR(2.0, r.Length(), 0.1);
    const std::vector<uint8_t> ours = ReadAll(r, kBlock);
    const std::vector<uint8_t> cli = avtest::CliPcm(P(name));
    ASSERT_GE(ours.size(), cli.size());
    EXPECT_LE(avtest::MaxSampleDifference(ours, cli), 1);
    // 176400 is the bytes in a second: 44100 frames of 4 bytes.
    EXPECT_NEAR(static_cast<double>(ours.size()) / 176400, r.Position(), 1e-9);
  }
  // Mode 1 copies left into right.
  CPcmReadAhead r;
  const std::wstring path = W(P("work.aac"));
  const wchar_t* paths[1] = {path.c_str()};
  ASSERT_EQ(1u, r.Open(paths, 1, 1));
  const std::vector<uint8_t> ours = ReadAll(r, 4096);
  // Copying left to right a second time changes nothing, so equality means the right channel
  // already matched the left.
  EXPECT_EQ(LeftToRight(ours), ours);
}

// A source that hands out what the test allows, blocking for the rest.
class GatedSource : public IPcmSource {
 public:
  explicit GatedSource(size_t allowed) : m_allowed(allowed) {}
  int Read(uint8_t* out, int capacity) override {
    std::unique_lock<std::mutex> hold(m_lock);
    // Sleeps while the allowance is used up, which is how the test holds the decoder thread back.
    // After Finish, bytes still allowed are handed out first; then the minimum below is 0 and the
    // reader sees the end.
    m_cv.wait(hold, [&] { return m_given < m_allowed || m_finished; });
    const size_t n = std::min(static_cast<size_t>(capacity), m_allowed - m_given);
    for (size_t i = 0; i < n; ++i)
      out[i] = Byte(m_given + i);
    m_given += n;
    return static_cast<int>(n);  // 0 once finished: the end
  }
  double Length() const override { return 10; }
  void Allow(size_t more) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_allowed += more;
    m_cv.notify_all();
  }
  void Finish() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_finished = true;
    m_cv.notify_all();
  }
  // The shift term keeps the pattern from repeating every 256 bytes: Byte(0) is 0 but Byte(512) is
  // 1. Static, so a test can work out the byte due at an offset by itself.
  static uint8_t Byte(size_t at) { return static_cast<uint8_t>(at * 31 + (at >> 9)); }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  // A running total since the start, like m_given, which never passes it. Both change only under
  // m_lock.
  size_t m_allowed;
  size_t m_given = 0;
  bool m_finished = false;
};

TEST(PcmReadAhead, ALateDecoderGivesSilenceAndKeepsTime) {
  // The allowance is exactly one full ring: enough for Run to return, with nothing left for the
  // decoder to add afterwards.
  auto owned = std::make_unique<GatedSource>(CPcmReadAhead::kRingBytes);
  // Ownership moves into the reader, so this plain pointer is kept to steer the source from the
  // test.
  GatedSource* source = owned.get();
  CPcmReadAhead r;
  std::unique_ptr<IPcmSource> sources[1] = {std::move(owned)};
  ASSERT_EQ(1u, r.Run(sources, 1, 0));
  ASSERT_EQ(CPcmReadAhead::kRingBytes, r.Buffered(0));  // filled before Run returned

  std::vector<uint8_t> buf(CPcmReadAhead::kRingBytes);
  BYTE* bufs[1] = {buf.data()};
  int len = static_cast<int>(buf.size());
  int* lens[1] = {&len};
  r.Read(bufs, lens, 1);
  ASSERT_EQ(static_cast<int>(CPcmReadAhead::kRingBytes), len);
  // A step of 101 samples the ring cheaply and still lands on all four byte positions of a frame.
  for (size_t i = 0; i < buf.size(); i += 101)
    ASSERT_EQ(GatedSource::Byte(i), buf[i]);

  // Nothing decoded: a block of silence, counted as played.
  len = kBlock;
  r.Read(bufs, lens, 1);
  EXPECT_EQ(kBlock, len);
  for (int i = 0; i < kBlock; ++i)
    ASSERT_EQ(0, buf[i]);
  EXPECT_FALSE(r.AtEnd());

  // The late block is skipped when it comes; the next block is the one due now.
  source->Allow(2 * kBlock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Both blocks must have arrived before the read, or it could meet a partly filled ring. The late
  // one still counts as buffered here, because it is the read that skips it.
  while (r.Buffered(0) < 2u * kBlock && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  len = kBlock;
  r.Read(bufs, lens, 1);
  EXPECT_EQ(kBlock, len);
  // One ring and one block of silence have been played, so the byte due is at kRingBytes + 1764,
  // not at kRingBytes, where the source went on.
  const size_t due = CPcmReadAhead::kRingBytes + kBlock;
  for (int i = 0; i < kBlock; ++i)
    ASSERT_EQ(GatedSource::Byte(due + i), buf[i]) << i;
  EXPECT_NEAR(static_cast<double>(due + kBlock) / 176400, r.Position(), 1e-9);

  source->Finish();
  // The decoder thread notices the end on its own time. Reading before that would count as one
  // more late block and return silence with the full length instead of 0.
  while (!r.Ended(0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  len = kBlock;
  r.Read(bufs, lens, 1);
  EXPECT_EQ(0, len);
  EXPECT_TRUE(r.AtEnd());
}

}  // namespace
