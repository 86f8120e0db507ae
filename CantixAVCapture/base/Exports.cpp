// The factories and the small exports of the engine.
#include <CantixAVCapture/CantixAVCapture.h>

extern "C" {
#include <libavformat/avio.h>
}

#include <cstdlib>
#include <cstring>
#include <new>

#include <CantixCommon/Log.h>
#include <win/file.h>

#include "capture/CAudioEffectProcess.h"
#include "capture/CCaptureGraph.h"
#include "decode/CAudioDecodeForPCM.h"
#include "decode/CAudioDecodeForSteroPCM.h"
#include "device/CCantixDevice.h"
#include "file/StaleParts.h"
#include "media/MediaLibrary.h"
#include "output/COutputGraph.h"
#include "player/CPlayerGraph.h"
#include "preview/CPreviewGraph.h"

namespace {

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

// The process singletons: made on the first Create, living until the process ends.
template <typename Impl>
Impl* Singleton() {
  static Impl* object = new Impl();
  return object;
}

}  // namespace

extern "C" {

BOOL CreateCantixDevice(ICantixDevice** out) {
  return MakeNew<CCantixDevice>(out, L"CreateCantixDevice");
}
void DestroyCantixDevice(ICantixDevice* device) {
  delete static_cast<CCantixDevice*>(device);
}

BOOL CreateCantixAVCapture(ICantixAVCapture** out) {
  if (!out)
    return FALSE;
  *out = Singleton<CCaptureGraph>();
  return TRUE;
}
void DestroyCantixAVCapture(ICantixAVCapture* capture) {
  if (capture)
    capture->Stop();
}

BOOL CreateCantixPreview(ICantixPreview** out) {
  if (!out)
    return FALSE;
  *out = Singleton<CPreviewGraph>();
  return TRUE;
}
void DestroyCantixPreview(ICantixPreview* preview) {
  if (preview)
    preview->Stop();
}

BOOL CreateCantixOutput(ICantixOutput** out) {
  if (!out)
    return FALSE;
  *out = Singleton<COutputGraph>();
  return TRUE;
}
void DestroyCantixOutput(ICantixOutput*) {}

BOOL CreateCantixPlayer(ICantixPlayer** out) {
  if (!out)
    return FALSE;
  *out = Singleton<CPlayerGraph>();
  return TRUE;
}
void DestroyCantixPlayer(ICantixPlayer* player) {
  if (player)
    player->Stop();
}

BOOL CreateAudioEffectProcess(IAudioEffectProcess** out) {
  return MakeNew<CAudioEffectProcess>(out, L"CreateAudioEffectProcess");
}
void DestroyAudioEffectProcess(IAudioEffectProcess* processor) {
  delete static_cast<CAudioEffectProcess*>(processor);
}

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

int SweepStaleWorkFiles(const wchar_t* folder) {
  return folder ? avfile::SweepStaleOutputParts(win::ToNativePath(folder)) : 0;
}

}  // extern "C"
