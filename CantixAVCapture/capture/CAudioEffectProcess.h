#pragma once
// IAudioEffectProcess on one BemoEffectProcess of the effects library (noise clean, then key shift, then reverb).
// The library's object takes its own lock, so a setter may come while Process runs.
#include <BemoAudioBase/EffectProcess.h>
#include <CantixAVCapture/IAudioEffectProcess.h>

class CAudioEffectProcess final : public IAudioEffectProcess {
 public:
  HRESULT Init(const wchar_t* text, int sampleRate, int channels) override {
    return m_fx.Init(sampleRate, channels) ? S_OK : E_INVALIDARG;
  }
  HRESULT SetNoiseClean(BOOL on) override {
    m_fx.SetNoiseClean(on != FALSE);
    return S_OK;
  }
  HRESULT SetReverbType(int type) override { return m_fx.SetReverbType(type) ? S_OK : E_INVALIDARG; }
  HRESULT SetKeyShift(int semitones) override { return m_fx.SetKeyShift(semitones) ? S_OK : E_INVALIDARG; }
  HRESULT Process(short* samples, int bytes) override {
    m_fx.Process(samples, bytes);
    return S_OK;
  }

 private:
  BemoEffectProcess m_fx;
};
