// journey_check: what the journey's checks (testing/journey/checks.py) cannot do with Python alone, done with the
// client's own code. Every command prints one JSON object; exit 0 when it could do its job (the verdict is the
// caller's), 1 with {"error": ...} otherwise, 2 for a wrong command line.
//
//   journey_check paths
//       where the client of this HOME keeps its catalogue file and its works (run it with the client's
//       environment: HOME, the XDG folders, the platform root)
//   journey_check catalogue [<CantixDataInfo.dat>]
//       the users, their songs and works, and the song records of the local catalogue (by default the client's),
//       read as the client reads it (the data-file key from its setting: run it with the client's environment)
//   journey_check catalogue-write <CantixDataInfo.dat> <document.xml>
//       writes a catalogue document as the client saves it (for the checks' own tests)
//   journey_check length <file>
//       the frames and milliseconds of a file's sound as the client decodes it (a take sung to the end lasts as
//       long as its accompaniment decodes)
//   journey_check audio --work <file> --voice <file> --music <file> --reverb <10-17> --key <-12..12>
//                 [--lag-ms <ms>]
//       decodes the three with the client's decoders, renders the voice with the reverb and the accompaniment
//       with the key shift on the client's effects, and says how well the work is explained by those and by
//       wrong references (the dry voice, the unshifted accompaniment, the neighbouring keys)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <BemoAudioBase/EffectProcess.h>
#include <BemoAudioBase/Reverb.h>
#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/CCachePathMgr.h>
#include <CantixDataMgr/CantixDataMgrHelper.h>
#include <win/file.h>
#include <win/text.h>

#include "AudioMatch.h"

namespace {

constexpr int kRate = 44100;

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonText(const CStringW& s) {
  return JsonText(win::WideToUtf8(s.GetString()));
}

int Fail(const std::string& error) {
  printf("{\"error\": %s}\n", JsonText(error).c_str());
  return 1;
}

// ---- the catalogue ----------------------------------------------------------------------------------------------

void PrintWork(std::ostringstream& out, const OutputData& w) {
  out << "{\"Pid\": " << JsonText(w.Pid) << ", \"Mid\": " << JsonText(w.Mid) << ", \"Name\": " << JsonText(w.Name)
      << ", \"OutputName\": " << JsonText(w.OutputName) << ", \"Postfix\": " << JsonText(w.Postfix)
      << ", \"CreateTime\": " << JsonText(w.CreateTime) << ", \"FileSize\": " << JsonText(w.FileSize)
      << ", \"ShareID\": " << JsonText(w.ShareID) << ", \"Score\": " << w.Score
      << ", \"ProductDuration\": " << w.ProductDuration << "}";
}

int Catalogue(const std::string& path) {
  const CStringW document = CantixDataMgrHelper::ReadDataFile(win::FromNativePath(path).c_str());
  if (document.IsEmpty())
    return Fail("cannot read " + path + " (missing, or not framed under the data-file key)");
  CantixDataMgrHelper helper(nullptr);
  if (FAILED(helper.ReadDocument(document)))
    return Fail(path + " holds no catalogue document");
  std::ostringstream out;
  out << "{\"users\": [";
  const char* comma = "";
  for (const auto& [id, user] : helper.Users()) {
    out << comma << "{\"id\": " << JsonText(id) << ", \"songs\": [";
    const char* inner = "";
    for (const CStringW& mid : user.setMids) {
      out << inner << JsonText(mid);
      inner = ", ";
    }
    out << "], \"works\": [";
    inner = "";
    for (const OutputData& work : user.listOutputs) {
      out << inner;
      PrintWork(out, work);
      inner = ", ";
    }
    out << "]}";
    comma = ", ";
  }
  out << "], \"songs\": [";
  comma = "";
  for (const auto& [mid, song] : helper.Songs()) {
    out << comma << "{\"Mid\": " << JsonText(mid) << ", \"Name\": " << JsonText(song.Name)
        << ", \"SingerName\": " << JsonText(song.SingerName) << ", \"Size\": " << JsonText(song.Size) << "}";
    comma = ", ";
  }
  out << "]}";
  printf("%s\n", out.str().c_str());
  return 0;
}

int Paths() {
  // The cache folders are native paths already; the catalogue's is a wide one of the user data folder.
  printf("{\"catalogue\": %s, \"works\": %s}\n",
         JsonText(win::ToNativePath(CantixDataMgrHelper::DataFilePath().GetString())).c_str(),
         JsonText(win::WideToUtf8(CCachePathMgr::Instance().GetCantixOutputPath())).c_str());
  return 0;
}

int CatalogueWrite(const char* path, const char* xml) {
  std::ifstream in(xml, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in)
    return Fail(std::string("cannot read ") + xml);
  const CStringW document = win::Utf8ToWide(text.str()).c_str();
  CantixDataMgrHelper helper(nullptr);
  if (FAILED(helper.ReadDocument(document)))
    return Fail(std::string(xml) + " holds no catalogue document");
  if (!CantixDataMgrHelper::WriteDataFile(win::FromNativePath(path).c_str(), helper.BuildDocument()))
    return Fail(std::string("cannot write ") + path);
  printf("{\"written\": %s}\n", JsonText(std::string(path)).c_str());
  return 0;
}

// ---- the audio --------------------------------------------------------------------------------------------------

// A folder of our own for the decoders' files, removed on the way out.
class TempFolder {
 public:
  TempFolder() {
    const char* base = getenv("TMPDIR");
    path_ = std::string(base && *base ? base : "/tmp") + "/journey_check.XXXXXX";
    if (!mkdtemp(path_.data()))
      path_.clear();
  }
  ~TempFolder() {
    for (const std::string& f : files_)
      unlink(f.c_str());
    if (!path_.empty())
      rmdir(path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

bool IsWav(const std::string& path) {
  char head[12] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(head, sizeof head);
  return in && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0;
}

// The samples of a 16-bit 44100 Hz stereo WAV (what DecodePCMFile writes, what a file microphone reads).
bool ReadWav(const std::string& path, std::vector<int16_t>* samples) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return false;
  size_t at = 12;
  bool format = false;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "fmt ") == 0 && size >= 16 && at + 24 <= bytes.size()) {
      uint16_t tag, channels, bits;
      uint32_t rate;
      memcpy(&tag, bytes.data() + at + 8, 2);
      memcpy(&channels, bytes.data() + at + 10, 2);
      memcpy(&rate, bytes.data() + at + 12, 4);
      memcpy(&bits, bytes.data() + at + 22, 2);
      format = tag == 1 && channels == 2 && rate == kRate && bits == 16;
    }
    if (bytes.compare(at, 4, "data") == 0) {
      if (!format)
        return false;
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 4 * 2;
      samples->resize(n);
      memcpy(samples->data(), bytes.data() + at + 8, n * 2);
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

journey::Track ToTrack(const std::vector<int16_t>& samples) {
  journey::Track t;
  const size_t n = samples.size() / 2;
  t.left.resize(n);
  t.right.resize(n);
  for (size_t i = 0; i < n; ++i) {
    t.left[i] = samples[2 * i] / 32768.0f;
    t.right[i] = samples[2 * i + 1] / 32768.0f;
  }
  return t;
}

// A WAV as it is; any other file the client's decoder reads as the client gets a song's track: decoded to its
// PCM, then to a WAV.
bool Decode(TempFolder& temp, const std::string& path, const std::string& name, std::vector<int16_t>* samples,
            std::string* error) {
  if (IsWav(path)) {
    if (!ReadWav(path, samples)) {
      *error = path + " is not a 16-bit 44100 Hz stereo WAV";
      return false;
    }
    return true;
  }
  const std::string pcm = temp.File(name + ".pcm"), wav = temp.File(name + ".wav");
  if (!DecodeAAC(win::FromNativePath(path).c_str(), win::FromNativePath(pcm).c_str())) {
    *error = "cannot decode " + path;
    return false;
  }
  if (!DecodePCMFile(win::FromNativePath(pcm).c_str(), win::FromNativePath(wav).c_str(), 0, 0x7fffffff) ||
      !ReadWav(wav, samples)) {
    *error = "cannot make a WAV of " + path;
    return false;
  }
  return true;
}

// The samples through one effect chain as the work's mix runs it, so that a key shift (whose output depends on
// where in its stream a sample falls) comes out the same: the chain is primed with whole chunks of 1024 frames
// covering its delay (silence before the start), their output dropped, then fed blocks of 8192 frames.
std::vector<int16_t> Render(const std::vector<int16_t>& in, int reverb, int key) {
  constexpr size_t kBlock = 8192, kPrimeChunk = 1024;
  BemoEffectProcess fx;
  fx.Init(kRate, 2);
  fx.SetReverbType(reverb);
  fx.SetKeyShift(key);
  const size_t latency = static_cast<size_t>(fx.LatencyFrames());
  const size_t primed = (latency + kPrimeChunk - 1) / kPrimeChunk * kPrimeChunk;
  const size_t frames = in.size() / 2;
  // The stream the chain sees: silence, the input from its first frame, silence after its end.
  std::vector<int16_t> stream(2 * (primed - latency), 0);
  stream.insert(stream.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(2 * frames));
  const size_t blocks = (frames + kBlock - 1) / kBlock;
  stream.resize(2 * (primed + blocks * kBlock), 0);
  for (size_t at = 0; at < primed; at += kPrimeChunk)
    fx.Process(stream.data() + 2 * at, static_cast<int>(kPrimeChunk * 4));
  for (size_t b = 0; b < blocks; ++b)
    fx.Process(stream.data() + 2 * (primed + b * kBlock), static_cast<int>(kBlock * 4));
  return std::vector<int16_t>(stream.begin() + static_cast<std::ptrdiff_t>(2 * primed),
                              stream.begin() + static_cast<std::ptrdiff_t>(2 * (primed + frames)));
}

std::string Judged(const journey::Judged& j) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.4f", j.correlation);
  return "{\"name\": " + JsonText(j.name) + ", \"correlation\": " + buf +
         ", \"lag_ms\": " + std::to_string(j.lag * 1000.0 / kRate) + "}";
}

std::string Part(const std::vector<journey::Judged>& judged) {
  std::string out = "{\"true\": " + Judged(judged.front()) + ", \"wrong\": [";
  for (size_t i = 1; i < judged.size(); ++i)
    out += (i > 1 ? ", " : "") + Judged(judged[i]);
  return out + "]}";
}

int Length(const std::string& path) {
  TempFolder temp;
  if (!temp.ok())
    return Fail("cannot make a temporary folder");
  std::vector<int16_t> pcm;
  std::string error;
  if (!Decode(temp, path, "sound", &pcm, &error))
    return Fail(error);
  printf("{\"frames\": %zu, \"ms\": %.3f}\n", pcm.size() / 2, pcm.size() / 2 * 1000.0 / kRate);
  return 0;
}

int Audio(int argc, char** argv) {
  std::string work, voice, music;
  int reverb = kBemoReverbNone, key = 0, lagMs = 250;
  for (int i = 0; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--work")
      work = value;
    else if (name == "--voice")
      voice = value;
    else if (name == "--music")
      music = value;
    else if (name == "--reverb")
      reverb = atoi(value.c_str());
    else if (name == "--key")
      key = atoi(value.c_str());
    else if (name == "--lag-ms")
      lagMs = atoi(value.c_str());
    else
      return Fail("unknown option " + name);
  }
  if (work.empty() || voice.empty() || music.empty() || argc % 2)
    return Fail("--work, --voice and --music are needed");
  if (reverb < 10 || reverb > 17 || key < -12 || key > 12 || lagMs < 0 || lagMs > 700)
    return Fail("reverb 10-17, key -12..12, lag 0-700 ms");
  TempFolder temp;
  if (!temp.ok())
    return Fail("cannot make a temporary folder");
  std::vector<int16_t> workPcm, voicePcm, musicPcm;
  std::string error;
  if (!Decode(temp, work, "work", &workPcm, &error) || !Decode(temp, voice, "voice", &voicePcm, &error) ||
      !Decode(temp, music, "music", &musicPcm, &error))
    return Fail(error);
  if (workPcm.empty())
    return Fail(work + " holds no sound");
  // The take holds the accompaniment with its left channel in both, as the client writes it.
  for (size_t i = 0; i + 1 < musicPcm.size(); i += 2)
    musicPcm[i + 1] = musicPcm[i];

  // The candidates: the true reference first.
  std::vector<journey::Track> voices, musics;
  std::vector<std::string> voiceNames, musicNames;
  voices.push_back(ToTrack(Render(voicePcm, reverb, 0)));
  voiceNames.push_back("the voice with reverb " + std::to_string(reverb));
  if (reverb != kBemoReverbNone) {
    voices.push_back(ToTrack(voicePcm));
    voiceNames.push_back("the dry voice");
  }
  musics.push_back(ToTrack(Render(musicPcm, kBemoReverbNone, key)));
  musicNames.push_back("the accompaniment at key " + std::to_string(key));
  for (int other : std::set<int>{0, key - 1, key + 1}) {
    if (other == key || other < -12 || other > 12)
      continue;
    musics.push_back(other == 0 ? ToTrack(musicPcm) : ToTrack(Render(musicPcm, kBemoReverbNone, other)));
    musicNames.push_back(other == 0 ? "the unshifted accompaniment" : "the accompaniment at key " + std::to_string(other));
  }
  std::vector<journey::Candidate> voiceCandidates, musicCandidates;
  for (size_t i = 0; i < voices.size(); ++i)
    voiceCandidates.push_back({voiceNames[i], &voices[i]});
  for (size_t i = 0; i < musics.size(); ++i)
    musicCandidates.push_back({musicNames[i], &musics[i]});

  const journey::Match m =
      journey::MatchWork(ToTrack(workPcm), voiceCandidates, musicCandidates, lagMs * kRate / 1000);
  printf("{\"work_ms\": %.1f, \"gains\": {\"voice\": %.4f, \"music\": %.4f}, \"voice\": %s, \"music\": %s}\n",
         workPcm.size() / 2 * 1000.0 / kRate, m.voiceGain, m.musicGain, Part(m.voice).c_str(),
         Part(m.music).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "paths" && argc == 2)
    return Paths();
  if (command == "catalogue" && (argc == 2 || argc == 3))
    return Catalogue(argc == 3 ? argv[2] : win::ToNativePath(CantixDataMgrHelper::DataFilePath().GetString()));
  if (command == "catalogue-write" && argc == 4)
    return CatalogueWrite(argv[2], argv[3]);
  if (command == "length" && argc == 3)
    return Length(argv[2]);
  if (command == "audio")
    return Audio(argc - 2, argv + 2);
  fprintf(stderr,
          "usage: journey_check paths\n"
          "       journey_check catalogue [<CantixDataInfo.dat>]\n"
          "       journey_check catalogue-write <CantixDataInfo.dat> <document.xml>\n"
          "       journey_check length <file>\n"
          "       journey_check audio --work <file> --voice <file> --music <file> --reverb <10-17> --key <n>"
          " [--lag-ms <ms>]\n");
  return 2;
}
