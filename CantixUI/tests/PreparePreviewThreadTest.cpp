// The preview's accompaniment made from the song's scrambled PCM on the worker thread: exactly as many bytes as
// the take's voice holds, the left channel in both, and 1826 to the dialog; a missing source or a WAV held open
// elsewhere starts nothing.
#include <CantixCommon/AccompanyScrambler.h>
#include <win/file.h>
#include <win/sync.h>

#include <fstream>
#include <sstream>

#include "Record/CPreparePreviewThread.h"
#include "RecordWindowsSupport.h"

namespace {

using record_test::RecordWindowsTest;
using PreparePreview = RecordWindowsTest;

// Checks that CPreparePreviewThread turns a scrambled stereo PCM file into a WAV cut to the
// voice's byte count, and that it does not start without a window, a source or a free destination.
// Start answers 1 or 0 itself, while the finished file is announced by WM_PREVIEW_PREPARED, so the
// test pumps messages before it reads the WAV back and compares it with the plain samples it kept.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Little-endian: bytes 40 9C 00 00 give 0x9C40, which is 40000. The uint8_t casts stop bytes from
// 80 up being sign-extended, and the last one is widened to unsigned before it is shifted into the
// top bit.
uint32_t U32(const std::string& b, size_t at) {
  return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

TEST_F(PreparePreview, WritesExactlyTheVoicesByteCountWithTheLeftChannelInBoth) {
  // Left and right differ in the song's PCM.
  std::string pcm;
  // At frame 997 left is 6979 and right is -2991, so a swapped or mixed channel shows. The 176400
  // bytes are more than the voice needs, which forces a cut.
  for (int i = 0; i < 44100; ++i) {
    int16_t l = int16_t(i * 7), r = int16_t(-i * 3);
    pcm.append(reinterpret_cast<const char*>(&l), 2);
    pcm.append(reinterpret_cast<const char*>(&r), 2);
  }
  std::string scrambled = pcm;
  melodex::ScrambleAccompanyBuffer(reinterpret_cast<unsigned char*>(scrambled.data()), scrambled.size());
  const std::string src = Dir() + "/song.pcm", dst = Dir() + "/take_accompany.wav";
  ASSERT_TRUE(record_test::WriteFile(src, scrambled));
  ASSERT_TRUE(record_test::WriteFile(dst, "an older preview"));
  const int voiceBytes = 40000;

  CPreparePreviewThread thread;
  ASSERT_EQ(thread.Start(Owner(), CString(win::Utf8ToWide(src).c_str()), CString(win::Utf8ToWide(dst).c_str()),
                         voiceBytes),
            1);
  ASSERT_TRUE(songroad_test::PumpUntil([&] { return Posted().Count(WM_PREVIEW_PREPARED) == 1; }));
  EXPECT_NE(Posted().Last(WM_PREVIEW_PREPARED)->wParam, 0u);
  std::string wav = ReadAll(dst);
  ASSERT_EQ(wav.size(), 44u + voiceBytes);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(U32(wav, 40), uint32_t(voiceBytes));
  // 40000 bytes are 10000 frames; the step of 997 samples eleven of them, from 0 to 9970.
  for (int frame = 0; frame < voiceBytes / 4; frame += 997) {
    EXPECT_EQ(wav.substr(44 + frame * 4, 2), pcm.substr(frame * 4, 2)) << frame;
    EXPECT_EQ(wav.substr(44 + frame * 4 + 2, 2), pcm.substr(frame * 4, 2)) << frame;
  }
}

TEST_F(PreparePreview, NothingStartsWithoutWindowSourceOrAFreeDestination) {
  const std::string src = Dir() + "/song.pcm", dst = Dir() + "/held.wav";
  ASSERT_TRUE(record_test::WriteFile(src, std::string(4000, 'x')));
  ASSERT_TRUE(record_test::WriteFile(dst, "held by a player"));
  CString s = win::Utf8ToWide(src).c_str(), d = win::Utf8ToWide(dst).c_str();
  CPreparePreviewThread thread;
  EXPECT_EQ(thread.Start(nullptr, s, d, 100), 0);
  EXPECT_EQ(thread.Start(Owner(), CString(win::Utf8ToWide(Dir() + "/none.pcm").c_str()), d, 100), 0);
  // Share mode 0 keeps others from opening or deleting the file until the handle is closed.
  HANDLE held = CreateFileW(d, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  TakeLines();
  EXPECT_EQ(thread.Start(Owner(), s, d, 100), 0);
  EXPECT_EQ(CountWith(TakeLines(), L"Delete " + std::wstring(d.GetString()) + L" Failed"), 1);
  CloseHandle(held);
  EXPECT_EQ(ReadAll(dst), "held by a player");
  // Gives a wrongly started worker time to post before the zero count is read.
  songroad_test::PumpFor(50);
  EXPECT_EQ(Posted().Count(WM_PREVIEW_PREPARED), 0);
}

}  // namespace
