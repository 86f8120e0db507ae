// Publishes a top-level window of class "VocoraPeerWindow" titled argv[1] (with argv[2] "show": shown at 100,100,
// 200 x 150) and answers the cross-process tests:
//   WM_NULL            default answer (0)
//   WM_COPYDATA        writes the block to $HOME/copydata-<dwData>.bin, answers cbData
//   WM_USER+10 (1034)  and any other integer message: appends "msg wParam lParam" to $HOME/peer-messages.txt,
//                      answers wParam + lParam
//   WM_USER+20         sleeps wParam milliseconds inside the procedure (a hung window)
//   WM_USER+30         sends WM_USER+31 (wParam 7) to the window of class "VocoraTestHost", answers its answer
//   WM_USER+40         answers its own handle value
//   WM_USER+41         opens window lParam of process wParam (win::WindowOfProcess), sends it WM_COPYDATA 1003
//                      "1" (UTF-16) and answers that answer, or -1 when the window cannot be opened
//   WM_USER+42         moves itself to x = wParam, y = lParam, 30 x 20
//   WM_USER+99         ends the message loop
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include <win/window.h>

namespace {

std::string Home() {
  const char* h = getenv("HOME");
  return h ? h : ".";
}

LRESULT CALLBACK PeerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COPYDATA: {
      auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
      std::string path = Home() + "/copydata-" + std::to_string(cds->dwData) + ".bin";
      std::string tmp = path + ".tmp";
      if (FILE* f = fopen(tmp.c_str(), "wb")) {
        if (cds->cbData)
          fwrite(cds->lpData, 1, cds->cbData, f);
        fclose(f);
        rename(tmp.c_str(), path.c_str());
      }
      return LRESULT(cds->cbData);
    }
    case WM_USER + 20:
      // A sender learns that we are busy now (and stay busy), not merely that the request is queued.
      if (InSendMessage())
        ReplyMessage(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(wp));
      return 0;
    case WM_USER + 30: {
      HWND host = FindWindowW(L"VocoraTestHost", nullptr);
      return host ? SendMessageW(host, WM_USER + 31, 7, 0) : -1;
    }
    case WM_USER + 40:
      return reinterpret_cast<LRESULT>(hwnd);
    case WM_USER + 41: {
      HWND back = win::WindowOfProcess(DWORD(wp), uintptr_t(lp));
      if (!back)
        return -1;
      const char16_t text[] = u"1";
      COPYDATASTRUCT cds{1003, sizeof(text), const_cast<char16_t*>(text)};
      return SendMessageW(back, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    }
    case WM_USER + 42:
      MoveWindow(hwnd, int(wp), int(lp), 30, 20, TRUE);
      return 0;
    case WM_USER + 99:
      PostQuitMessage(0);
      return 0;
    default:
      if (msg >= WM_USER) {
        if (FILE* f = fopen((Home() + "/peer-messages.txt").c_str(), "a")) {
          fprintf(f, "%u %llu %lld\n", msg, static_cast<unsigned long long>(wp), static_cast<long long>(lp));
          fclose(f);
        }
        return LRESULT(wp) + lp;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::wstring title = L"peer";
  if (argc > 1)
    title.assign(argv[1], argv[1] + strlen(argv[1]));
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = L"VocoraPeerWindow";
  if (!RegisterClassExW(&wc))
    return 2;
  bool show = argc > 2 && strcmp(argv[2], "show") == 0;
  HWND hwnd = show ? CreateWindowExW(0, L"VocoraPeerWindow", title.c_str(), WS_POPUP | WS_VISIBLE, 100, 100, 200, 150,
                                     nullptr, nullptr, nullptr, nullptr)
                   : CreateWindowExW(0, L"VocoraPeerWindow", title.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr);
  if (!hwnd)
    return 3;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  DestroyWindow(hwnd);
  return 0;
}
