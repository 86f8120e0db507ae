#pragma once
// A device of the SDL audio layer (any backend: pipewire, pulse, alsa...; the "disk" driver in CI, where the
// device reads or writes a file paced by SDL). Opened paused with exactly the format asked (SDL converts); a
// null name is the system's default device. SDL calls are made under the device registry's SDL lock.
#include <memory>
#include <string>

#include <SDL2/SDL_audio.h>

#include "device/AudioStream.h"

class CSdlAudioStream final : public IAudioStream {
 public:
  // Null (logged) when SDL cannot open the device.
  static std::unique_ptr<CSdlAudioStream> Open(const std::string* name, bool capture, int periodFrames,
                                               IAudioSink* sink, IAudioSource* source);
  ~CSdlAudioStream() override;

  bool Start() override;
  void Stop() override;
  double LatencySeconds() const override { return m_latency; }
  bool Lost() const override;

 private:
  CSdlAudioStream() = default;
  static void SDLCALL Callback(void* self, Uint8* stream, int len);

  SDL_AudioDeviceID m_device = 0;
  IAudioSink* m_sink = nullptr;
  IAudioSource* m_source = nullptr;
  bool m_started = false;
  double m_latency = 0;
};
