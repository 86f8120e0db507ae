/*
 * Runs one SDL audio device as a stream: Open prepares it paused, Start and Stop lift and set the
 * pause, and SDL's audio thread calls Callback, which passes blocks to the sink or has the source
 * fill them. The sink decides the direction, so one of the two must be given.
 */
#include "device/CSdlAudioStream.h"

#include <cstring>
#include <mutex>

#include <SDL2/SDL.h>

#include <CantixCommon/Log.h>

#include "device/CAudioDevices.h"

std::unique_ptr<CSdlAudioStream> CSdlAudioStream::Open(const std::string* name, bool capture, int periodFrames,
                                                       IAudioSink* sink, IAudioSource* source) {
  std::unique_ptr<CSdlAudioStream> s(new CSdlAudioStream());
  s->m_sink = sink;
  s->m_source = source;
  SDL_AudioSpec want {};
  want.freq = 44100;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = static_cast<Uint16>(periodFrames);
  want.callback = &CSdlAudioStream::Callback;
  // SDL keeps this raw pointer while the device is open, so the object must stay at its address;
  // moving the unique_ptr does not change that.
  want.userdata = s.get();
  SDL_AudioSpec have {};
  std::lock_guard lock(CAudioDevices::SdlLock());
  s->m_device = SDL_OpenAudioDevice(name ? name->c_str() : nullptr, capture ? 1 : 0, &want, &have, 0);
  if (s->m_device == 0) {
    melodex::WriteLog(melodex::kLogError, L"SDL audio: cannot open %s [%S]: %S", capture ? L"microphone" : L"loudspeaker",
                      name ? name->c_str() : "(default)", SDL_GetError());
    return nullptr;
  }
  // A file device of the disk driver is heard (or was sung) when its callback runs; real devices buffer about
  // a period on the way in and two on the way out.
  const char* driver = SDL_GetCurrentAudioDriver();
  const bool disk = driver && strcmp(driver, "disk") == 0;
  // With 441 frames a real microphone counts as 0.01 s and a real loudspeaker as 0.02 s.
  s->m_latency = disk ? 0.0 : (capture ? 1.0 : 2.0) * periodFrames / 44100.0;
  return s;
}

// Closing ends the callbacks before the object they use is gone. After a failed open m_device is 0
// and there is nothing to close.
CSdlAudioStream::~CSdlAudioStream() {
  if (m_device) {
    std::lock_guard lock(CAudioDevices::SdlLock());
    SDL_CloseAudioDevice(m_device);
  }
}

bool CSdlAudioStream::Start() {
  std::lock_guard lock(CAudioDevices::SdlLock());
  SDL_PauseAudioDevice(m_device, 0);
  m_started = true;
  return true;
}

void CSdlAudioStream::Stop() {
  std::lock_guard lock(CAudioDevices::SdlLock());
  SDL_PauseAudioDevice(m_device, 1);  // takes the device's lock: no callback runs after it
  m_started = false;
}

// m_started keeps a stream that was not started, or was stopped on request, from counting as lost.
bool CSdlAudioStream::Lost() const {
  std::lock_guard lock(CAudioDevices::SdlLock());
  return m_started && SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED;
}

void SDLCALL CSdlAudioStream::Callback(void* self, Uint8* stream, int len) {
  auto* s = static_cast<CSdlAudioStream*>(self);
  // A frame is two 16-bit samples, 4 bytes, so 1764 bytes are 441 frames. This class counts no
  // rewinds and gives each block epoch 0.
  const int frames = len / 4;
  if (s->m_sink)
    s->m_sink->OnCapture(reinterpret_cast<const int16_t*>(stream), frames, 0);
  else
    s->m_source->OnRender(reinterpret_cast<int16_t*>(stream), frames);
}
