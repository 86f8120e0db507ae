#pragma once
// The exports of the audio/video engine (libCantixAVCapture.so).
//
// Factories return 1 with the object in *out, 0 (and *out untouched) for a null out pointer or an object that
// cannot be made. Capture, preview, output and player are process singletons made on the first Create: their
// Destroy only stops them (DestroyCantixOutput does nothing). Device, decoder and effect objects are made per
// call and deleted by their Destroy.
#include <win/types.h>

#include <CantixAVCapture/AVDelegates.h>
#include <CantixAVCapture/CBaseThread.h>
#include <CantixAVCapture/IAudioDecodeForPCM.h>
#include <CantixAVCapture/IAudioDecodeForSteroPCM.h>
#include <CantixAVCapture/IAudioEffectProcess.h>
#include <CantixAVCapture/ICantixAVCapture.h>
#include <CantixAVCapture/ICantixDevice.h>
#include <CantixAVCapture/ICantixOutput.h>
#include <CantixAVCapture/ICantixPlayer.h>
#include <CantixAVCapture/ICantixPreview.h>

extern "C" {
BOOL CreateCantixDevice(ICantixDevice** out);
void DestroyCantixDevice(ICantixDevice* device);
BOOL CreateCantixAVCapture(ICantixAVCapture** out);
void DestroyCantixAVCapture(ICantixAVCapture* capture);
BOOL CreateCantixPreview(ICantixPreview** out);
void DestroyCantixPreview(ICantixPreview* preview);
BOOL CreateCantixOutput(ICantixOutput** out);
void DestroyCantixOutput(ICantixOutput* output);
BOOL CreateCantixPlayer(ICantixPlayer** out);
void DestroyCantixPlayer(ICantixPlayer* player);
BOOL CreateAudioDecodeForPCM(IAudioDecodeForPCM** out);
void DestroyAudioDecodeForPCM(IAudioDecodeForPCM* decoder);
BOOL CreateAudioDecodeForSteroPCM(IAudioDecodeForSteroPCM** out);
void DestroyAudioDecodeForSteroPCM(IAudioDecodeForSteroPCM* decoder);
BOOL CreateAudioEffectProcess(IAudioEffectProcess** out);
void DestroyAudioEffectProcess(IAudioEffectProcess* processor);

// Decodes a plain (unscrambled) AAC file, or any audio the media decoder reads, to 44100 Hz, 2-channel,
// signed 16-bit PCM without header, scrambled (the accompaniment scrambler), into dstPcm. The PCM is written to
// dstPcm + ".part" and renamed at the end, so dstPcm appears only complete: a killed or failed decode leaves no
// dstPcm (the song cache takes any non-empty ".pcm" as done). Any decoder error fails the decode (logged).
BOOL DecodeAAC(const wchar_t* srcAac, const wchar_t* dstPcm);
// Reads up to `bytes` (rounded down to whole sample frames) of scrambled PCM (44100/2/16), unscrambles it,
// copies each left sample into the right channel for type 1 (right into left for type 2) and writes a WAV file
// (PCM 44100 Hz, 2 channels, 16 bits) whose header carries the final size. Written beside dst and renamed over
// it at the end: a failure keeps an old dst. Non-zero on success; 0 bytes give an empty WAV.
BOOL DecodePCMFile(const wchar_t* src, const wchar_t* dst, int type, int bytes);
// TRUE when the media library can open its file reader; otherwise (and always when the environment has
// VOCORA_AV_FAIL_MEDIA=1) 0 after logging "Create CLSID_AsyncReader Failed, Quartz.dll not install correctly".
BOOL IsQuartzInstallOK();
// Does nothing (the delegate is not kept).
void SetAVCaptureErrorHandleDelegate(IAVCaptureErrorHandleDelegate* delegate);
// Removes what killed outputs left in the works folder `folder`: "<work>.tmp" and "<work>.part" of ".mp4" and
// ".m4a" works that no output of this process writes (the final names hold the old or the complete work). For
// the client's start-up, once it holds the single-instance name; every output does it for its own folder too.
// The number of files removed.
int SweepStaleWorkFiles(const wchar_t* folder);
}
