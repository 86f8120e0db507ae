// av_output <target> <voice PCM> <accompaniment WAV> [video MP4 [watermark PNG]] [-r reverb] [-c voice change]
// [-k key] [-v voice volume] [-m music volume]: makes one work through the engine's output; exit 0 when it
// reports success.
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <CantixAVCapture/CantixAVCapture.h>
#include <win/file.h>

namespace {

// Lets main sleep until the output reports its end, good or bad. The result stays stored, so a
// completion that arrives before Wait is called is not lost.
class Waiter : public ICantixOutputDelegate {
 public:
  HRESULT OnOutputStart() override { return S_OK; }
  HRESULT OnOutputProgress(float) override { return S_OK; }
  HRESULT OnOutputComplete(BOOL success) override {
    std::lock_guard lock(m_lock);
    m_done = true;
    m_success = success != FALSE;
    m_changed.notify_all();
    return S_OK;
  }
  // Has no time limit: it returns only once OnOutputComplete has been called.
  bool Wait() {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_done; });
    return m_success;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_done = false;
  bool m_success = false;
};

}  // namespace

int main(int argc, char** argv) {
  int reverb = 10, change = 0, key = 0;
  float voiceVolume = 1.0f, musicVolume = 1.0f;
  int opt;
  // Each option takes a value, and an unknown one ends with exit code 2. glibc's getopt moves the
  // file names behind the options, so they may come first, as in the usage above; `optind` then
  // points at the first file.
  while ((opt = getopt(argc, argv, "r:c:k:v:m:")) != -1) {
    switch (opt) {
      case 'r':
        reverb = atoi(optarg);
        break;
      case 'c':
        change = atoi(optarg);
        break;
      case 'k':
        key = atoi(optarg);
        break;
      case 'v':
        voiceVolume = static_cast<float>(atof(optarg));
        break;
      case 'm':
        musicVolume = static_cast<float>(atof(optarg));
        break;
      default:
        return 2;
    }
  }
  std::vector<std::wstring> files;
  for (int i = optind; i < argc; ++i)
    files.push_back(win::FromNativePath(argv[i]));
  if (files.size() < 3 || files.size() > 5)
    return 2;
  ICantixOutput* output = nullptr;
  if (!CreateCantixOutput(&output))
    return 1;
  const bool video = files.size() >= 4;
  // The engine takes target, video, accompaniment, voice, while the command line has target,
  // voice, accompaniment, video; hence the indexes 0, 3, 2, 1. With three files the work has sound
  // only.
  if (output->SetOutputFilePath(files[0].c_str(), video ? files[3].c_str() : L"", files[2].c_str(), files[1].c_str(),
                                video) != S_OK)
    return 1;
  if (files.size() == 5 && output->SetWaterMark(files[4].c_str(), 0, 0) != S_OK)
    return 1;
  output->SetReverbType(reverb);
  output->SetVoiceChangeType(change);
  output->SetKeyShift(key);
  output->SetVoiceVolume(voiceVolume);
  output->SetMusicVolume(musicVolume);
  Waiter waiter;
  // Registered before Start, so even a very quick completion is heard.
  output->AddDelegate(&waiter);
  if (output->Start() != S_OK)
    return 1;
  const bool ok = waiter.Wait();
  output->Stop();
  // The waiter lives on main's stack, so it is taken away before main returns.
  output->RemoveDelegate(&waiter);
  return ok ? 0 : 1;
}
