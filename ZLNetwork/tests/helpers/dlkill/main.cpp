// dlkill URL PATH: downloads URL to PATH with one download task, prints "final <code> <message>" and exits with
// the code (0 done). The test kills it at random points and runs it again to resume. With DLKILL_CLIENT_FOLDER set,
// the client library (which gives the device id of the User-Agent) is looked for in that folder instead of the
// program's: the download benchmark points it at an empty one, so that the process is the download engine alone.
#include <ZLNetwork/CDLTask.h>
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/CMsgWndMainThread.h>
#include <ZLNetwork/ITaskCallback.h>
#include <ZLNetwork/StreamParam.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <win/text.h>
#include <win/window.h>

#include "CantixInterface_Common.h"

namespace {

struct Final : ZLNetwork::ITaskCallback {
  void OnTaskNotify(StreamParam& n) override {
    uint32_t id = 0;
    int32_t kind = 0;
    n >> id >> kind;
    if (kind != 3)
      return;
    n >> code >> message;
    done = true;
  }
  bool done = false;
  int32_t code = -1;
  std::string message;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return 64;
  if (const char* folder = std::getenv("DLKILL_CLIENT_FOLDER"))
    SetInterfaceLibraryFolderForTesting(win::Utf8ToWide(folder));
  Final final;
  ZLNetwork::CDownload entry(&final);  // makes the notification window here and registers the receiver
  ZLNetwork::CDLTask task(&final, 1, std::string());
  ZLNetwork::DLRequest request;
  request.url = argv[1];
  request.path = win::MultiByteToWide(argv[2], CP_UTF8);
  request.requester = entry.SequenceId();
  if (argc > 3)
    request.flags = std::stoi(argv[3]);
  task.Start(request);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!final.done && std::chrono::steady_clock::now() < end) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  printf("final %d %s\n", final.code, final.message.c_str());
  fflush(stdout);
  return final.done ? final.code : 99;
}
