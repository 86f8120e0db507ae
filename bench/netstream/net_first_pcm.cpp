// The benchmark's client: plays an http URL with the engine's player on SDL's disk loudspeaker (the file given)
// and prints "heard" once 4 KiB of sound have been played, counted from the first sample that is not silence;
// then closes and exits 0. Exit 1 on a time-out (60 s), 2 on a play error. The download engine's notices come on
// this thread, which pumps its messages.
#include <stdlib.h>
#include <sys/stat.h>

#include <win/window.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <CantixAVCapture/CantixAVCapture.h>
#include <ZLNetwork/ZLNetworkWrapper.h>
#include <win/text.h>

namespace {

class Errors : public ICantixPlayerDelegate {
 public:
  HRESULT OnPlayStateChanged(int) override { return S_OK; }
  HRESULT OnPlayFinished() override { return S_OK; }
  HRESULT OnPlayError(int) override {
    failed = true;
    return S_OK;
  }
  std::atomic<bool> failed{false};
};

// Bytes of the file from its first sample that is not 0.
size_t SoundBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    if (data[i] != 0 || data[i + 1] != 0)
      return data.size() - i;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: net_first_pcm <http url> <loudspeaker file>\n");
    return 64;
  }
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", argv[2], 1);
  // The engine's cache folder, as the client fixes it with its download host.
  ZLNetwork::IZLNetworkDL* dl = nullptr;
  CreateZLNetworkDLHost(&dl);
  ICantixPlayer* player = nullptr;
  if (!CreateCantixPlayer(&player))
    return 2;
  Errors errors;
  player->SetDelegate(&errors);
  const std::wstring url = win::Utf8ToWide(argv[1]);
  if (player->Open(url.c_str()) != S_OK || player->Play() != S_OK)
    return 2;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int result = 1;
  while (std::chrono::steady_clock::now() < end) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&m);
    if (errors.failed) {
      result = 2;
      break;
    }
    if (SoundBytes(argv[2]) >= 4096) {
      std::printf("heard\n");
      std::fflush(stdout);
      result = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  player->Close();
  player->RemoveDelegate(&errors);
  return result;
}
