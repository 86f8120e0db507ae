/*
 * Turns up to two downloaded AAC tracks into PCM files and reports both outcomes to a window in
 * one message. Each track is first de-scrambled into a temporary copy, which is then decoded to
 * the PCM path. A PCM file that already exists ends the work for its track at once. Everything
 * runs synchronously on the calling thread, the sleeps included.
 */
#include <HBHost/HandleAAC.h>

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <CantixCommon/FilePath.h>
#include <win/file.h>
#include <win/thread.h>

#include <vector>

namespace {

// The downloaded track de-scrambled, buffer by buffer, into `plain`. False when either file fails.
bool DescrambleTo(const CStringW& aac, const CStringW& plain) {
  HANDLE in = CreateFileW(aac.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE)
    return false;
  HANDLE out = CreateFileW(plain.GetString(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return false;
  }
  std::vector<unsigned char> buffer(64 * 1024);
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), DWORD(buffer.size()), &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0)
      break;
    DecryptAacBuffer(buffer.data(), int(got));
    DWORD put = 0;
    // A short write counts as a failure too, since a copy with a gap must not reach the decoder.
    if (!WriteFile(out, buffer.data(), got, &put, nullptr) || put != got) {
      ok = false;
      break;
    }
  }
  CloseHandle(in);
  CloseHandle(out);
  return ok;
}

}  // namespace

// The caller passes its own two failure codes, so the same steps can report which track failed and
// at which stage.
int HandleOneAAC(const CStringW& aac, const CStringW& pcm, int notDecoded, int notDescrambled) {
  if (!pcm.IsEmpty() && melodex::PathFileExistsW(pcm.GetString())) {
    if (!aac.IsEmpty())
      DeleteFileW(aac.GetString());
    return kAACOk;
  }
  if (aac.IsEmpty() || pcm.IsEmpty())
    return notDescrambled;
  // The temporary name is derived from the PCM path: "song.pcm" gives "song.pcm.aac".
  const CStringW plain = pcm + L".aac";
  int result = kAACOk;
  if (!DescrambleTo(aac, plain)) {
    melodex::WriteLog(melodex::kLogError, L"HandleAAC: [%s] could not be de-scrambled", aac.GetString());
    result = notDescrambled;
  } else if (!DecodeAAC(plain.GetString(), pcm.GetString())) {
    melodex::WriteLog(melodex::kLogError, L"HandleAAC: [%s] could not be decoded", aac.GetString());
    result = notDecoded;
  }
  // Both deletions also run after a failure, so another attempt needs the track downloaded again.
  DeleteFileW(plain.GetString());
  DeleteFileW(aac.GetString());
  return result;
}

void HandleAAC(const CStringW& accompanyAac, const CStringW& accompanyPcm, const CStringW& secondAac,
               const CStringW& secondPcm, HWND window) {
  const int accompany = HandleOneAAC(accompanyAac, accompanyPcm, kAACAccompanyNotDecoded, kAACAccompanyNotDescrambled);
  const int second = HandleOneAAC(secondAac, secondPcm, kAACSecondNotDecoded, kAACSecondNotDescrambled);
  Sleep(50);
  // The second track is tried even when the first failed, so both parameters hold a real result.
  PostMessageW(window, WM_DECODE_AUDIO_COMPLETE, WPARAM(accompany), LPARAM(second));
  Sleep(50);
}
