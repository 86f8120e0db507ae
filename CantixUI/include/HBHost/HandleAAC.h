#pragma once
// The decode job of a downloaded song: each downloaded track (scrambled AAC) is de-scrambled and decoded into
// the song cache's PCM, and the downloaded file deleted. Runs on the async worker; posts 22849 to `window`
// (wParam the accompaniment's result, lParam the second track's) with 50 ms pauses around the post.
#include <win/cstring.h>
#include <win/window.h>

#define WM_DECODE_AUDIO_COMPLETE 22849

enum HandleAACResult {
  kAACOk = 0,
  kAACAccompanyNotDecoded = 1000107,
  kAACSecondNotDecoded = 1000108,
  kAACAccompanyNotDescrambled = 1000109,
  kAACSecondNotDescrambled = 1000110,
};

void HandleAAC(const CStringW& accompanyAac, const CStringW& accompanyPcm, const CStringW& secondAac,
               const CStringW& secondPcm, HWND window);
// One pair: 0 when the PCM is there (or made), else the pair's two codes (not decoded, not de-scrambled).
int HandleOneAAC(const CStringW& aac, const CStringW& pcm, int notDecoded, int notDescrambled);
