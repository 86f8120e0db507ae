// The journey's voice is only a fixture when the client's scorer hears it as the song: high for the voice, low
// for the same voice 3 semitones up, and the file is what a file microphone reads.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <BemoAudioBase/Scores.h>

namespace {

const std::string kDir = VOCORA_JOURNEY_VOICE;

struct Wav {
  int channels = 0, rate = 0, bits = 0;
  std::vector<int16_t> pcm;
};

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// Walks the chunks: the fmt and data chunks wherever they are.
bool ReadWav(const std::string& path, Wav* wav) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    return false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = Le32(b, at + 4);
    if (at + 8 + size > b.size())
      return false;
    if (b.compare(at, 4, "fmt ") == 0 && size >= 16) {
      wav->channels = static_cast<unsigned char>(b[at + 10]);
      wav->rate = static_cast<int>(Le32(b, at + 12));
      wav->bits = static_cast<unsigned char>(b[at + 22]);
    } else if (b.compare(at, 4, "data") == 0) {
      wav->pcm.resize(size / 2);
      memcpy(wav->pcm.data(), b.data() + at + 8, wav->pcm.size() * 2);
      return wav->channels > 0;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// The sentence scores of the whole file fed as the score window feeds a take: 10 ms blocks, the end position
// from the bytes so far.
std::vector<int> Score(const Wav& wav) {
  CScores scores;
  EXPECT_EQ(scores.Init((kDir + "/voice.note").c_str(), {}), 0);
  scores.SetChannels(wav.channels);
  scores.SetSamplerate(wav.rate);
  const size_t frameBytes = static_cast<size_t>(wav.channels) * 2;
  const size_t block = frameBytes * static_cast<size_t>(wav.rate) / 100;
  const char* bytes = reinterpret_cast<const char*>(wav.pcm.data());
  const size_t total = wav.pcm.size() * 2;
  for (size_t at = 0; at + block <= total; at += block) {
    const int endMs = static_cast<int>((at + block) / frameBytes * 1000 / static_cast<size_t>(wav.rate));
    EXPECT_EQ(scores.Process(bytes + at, static_cast<int>(block), endMs), 0);
  }
  std::vector<int> all;
  scores.GetAllScores(&all);
  return all;
}

TEST(JourneyVoice, IsWhatAFileMicrophoneReadsAndLastsAsTheSong) {
  for (const char* name : {"voice.wav", "voice_up3.wav"}) {
    Wav wav;
    ASSERT_TRUE(ReadWav(kDir + "/" + name, &wav)) << name;
    EXPECT_EQ(wav.channels, 2) << name;
    EXPECT_EQ(wav.rate, 44100) << name;
    EXPECT_EQ(wav.bits, 16) << name;
    EXPECT_EQ(wav.pcm.size() / 2, 20u * 44100u) << name << ": the 20 s of \"Morning Scale\"";
  }
}

TEST(JourneyVoice, ScoresHighAndTheVoiceThreeSemitonesUpScoresLow) {
  Wav voice, up3;
  ASSERT_TRUE(ReadWav(kDir + "/voice.wav", &voice));
  ASSERT_TRUE(ReadWav(kDir + "/voice_up3.wav", &up3));
  const std::vector<int> high = Score(voice), low = Score(up3);
  ASSERT_EQ(high.size(), 2u) << "the two lines of the song";
  ASSERT_EQ(low.size(), high.size());
  for (size_t i = 0; i < high.size(); ++i) {
    EXPECT_GE(high[i], 90) << "line " << i;
    EXPECT_LE(low[i], 20) << "line " << i;
  }
  // Silence between the notes: the voice holds no sound before the first note (2 s in).
  for (size_t i = 0; i < 2 * 44100 * 19 / 10; ++i)
    ASSERT_EQ(voice.pcm[i], 0) << "sample " << i;
}

}  // namespace
