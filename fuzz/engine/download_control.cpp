// Arbitrary command bytes through the engine's raw entry. No task kinds are installed, so commands reach the
// task manager's queue and tables without opening connections; the file scrambler (it writes the named file)
// and Quit (it ends the engine for the rest of the run) are left out.
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/EngineParts.h>
#include <ZLNetwork/ITaskCallback.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <win/window.h>

namespace {

struct Sink : ZLNetwork::ITaskCallback {
  void OnTaskNotify(StreamParam&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sink sink;
  static ZLNetwork::CDownload* engine = [] {
    ZLNetwork::SetEngineParts(ZLNetwork::EngineParts());
    return new ZLNetwork::CDownload(&sink);
  }();
  int32_t code = -1;
  if (size >= 4)
    memcpy(&code, data, 4);
  if (code == ZLNetwork::CDownload::kEncryptAFile || code == ZLNetwork::CDownload::kQuit)
    return 0;
  std::vector<char> bytes(data, data + size);
  char* out = nullptr;
  int outLength = 0;
  engine->DownloadControl2(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()), &out,
                           outLength);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&m);
  return 0;
}
