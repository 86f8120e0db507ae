// The factories and the small exports of the engine.
#include <CantixAVCapture/CantixAVCapture.h>

extern "C" {
#include <libavformat/avio.h>
}

#include <cstdlib>
#include <cstring>
#include <new>

#include <CantixCommon/Log.h>

#include "decode/CAudioDecodeForPCM.h"
#include "decode/CAudioDecodeForSteroPCM.h"
#include "media/MediaLibrary.h"

namespace {

template <typename T>
BOOL NotAvailable(T** out, const wchar_t* factory) {
  melodex::WriteLog(melodex::kLogError, L"%s: not available in this build", factory);
  return FALSE;
}

template <typename Impl, typename Interface>
BOOL MakeNew(Interface** out, const wchar_t* factory) {
  if (!out)
    return FALSE;
  Interface* made = new (std::nothrow) Impl();
  if (!made) {
    melodex::WriteLog(melodex::kLogError, L"%s: out of memory", factory);
    return FALSE;
  }
  *out = made;
  return TRUE;
}

}  // namespace

extern "C" {

BOOL CreateCantixDevice(ICantixDevice** out) {
  return out ? NotAvailable(out, L"CreateCantixDevice") : FALSE;
}
void DestroyCantixDevice(ICantixDevice*) {}

BOOL CreateCantixAVCapture(ICantixAVCapture** out) {
  return out ? NotAvailable(out, L"CreateCantixAVCapture") : FALSE;
}
void DestroyCantixAVCapture(ICantixAVCapture*) {}

BOOL CreateCantixPreview(ICantixPreview** out) {
  return out ? NotAvailable(out, L"CreateCantixPreview") : FALSE;
}
void DestroyCantixPreview(ICantixPreview*) {}

BOOL CreateCantixOutput(ICantixOutput** out) {
  return out ? NotAvailable(out, L"CreateCantixOutput") : FALSE;
}
void DestroyCantixOutput(ICantixOutput*) {}

BOOL CreateCantixPlayer(ICantixPlayer** out) {
  return out ? NotAvailable(out, L"CreateCantixPlayer") : FALSE;
}
void DestroyCantixPlayer(ICantixPlayer*) {}

BOOL CreateAudioEffectProcess(IAudioEffectProcess** out) {
  return out ? NotAvailable(out, L"CreateAudioEffectProcess") : FALSE;
}
void DestroyAudioEffectProcess(IAudioEffectProcess*) {}

BOOL CreateAudioDecodeForPCM(IAudioDecodeForPCM** out) {
  return MakeNew<CAudioDecodeForPCM>(out, L"CreateAudioDecodeForPCM");
}
void DestroyAudioDecodeForPCM(IAudioDecodeForPCM* decoder) {
  delete static_cast<CAudioDecodeForPCM*>(decoder);
}

BOOL CreateAudioDecodeForSteroPCM(IAudioDecodeForSteroPCM** out) {
  return MakeNew<CAudioDecodeForSteroPCM>(out, L"CreateAudioDecodeForSteroPCM");
}
void DestroyAudioDecodeForSteroPCM(IAudioDecodeForSteroPCM* decoder) {
  delete static_cast<CAudioDecodeForSteroPCM*>(decoder);
}

BOOL IsQuartzInstallOK() {
  const char* fail = getenv("VOCORA_AV_FAIL_MEDIA");
  bool ok = !(fail && strcmp(fail, "1") == 0);
  if (ok) {
    // The media library's file reader, on a file that is always there: the running program.
    EnsureMediaLibrary();
    AVIOContext* reader = nullptr;
    ok = avio_open(&reader, "file:/proc/self/exe", AVIO_FLAG_READ) >= 0;
    avio_closep(&reader);
  }
  if (!ok)
    melodex::WriteLog(melodex::kLogError, L"Create CLSID_AsyncReader Failed, Quartz.dll not install correctly");
  return ok ? TRUE : FALSE;
}

void SetAVCaptureErrorHandleDelegate(IAVCaptureErrorHandleDelegate*) {}

}  // extern "C"
