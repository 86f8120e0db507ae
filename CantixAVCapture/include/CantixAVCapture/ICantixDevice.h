#pragma once
// Device lists and device tests (microphone level, loudspeaker test sound, camera picture) for the device test
// dialog, the settings and the live rooms. Made per call (CreateCantixDevice) and deleted by DestroyCantixDevice.
// Calls come from the UI thread and the callers' test threads; the observer and the video delegate are called on
// engine threads. Declaration order is slot order.
#include <string>
#include <utility>
#include <vector>

#include <win/types.h>

#include <CantixAVCapture/AVDelegates.h>

// (id, name) pairs.
typedef std::vector<std::pair<std::wstring, std::wstring>> CantixDeviceList;

// The spelling of the name is what callers use.
class ICantixDeviceObserverDelgate {
 public:
  virtual HRESULT OnDevicesChanged() = 0;
  virtual HRESULT OnMicLevel(int level) = 0;     // 0..100, every 100 ms during the microphone test
  virtual HRESULT OnRenderLevel(int level) = 0;  // 0..100, during the loudspeaker test

 protected:
  ~ICantixDeviceObserverDelgate() = default;
};

class ICantixDevice {
 public:
  virtual HRESULT GetAudioCaptureDevices(CantixDeviceList* devices) = 0;
  virtual HRESULT GetAudioRenderDevices(CantixDeviceList* devices) = 0;
  virtual HRESULT GetVideoCaptureDevices(CantixDeviceList* devices) = 0;
  virtual HRESULT StartMicTest(const wchar_t* micId) = 0;
  virtual HRESULT StopMicTest() = 0;
  virtual HRESULT StartRenderTest(const wchar_t* speakerId, const wchar_t* wavPath) = 0;
  virtual HRESULT StopRenderTest() = 0;
  // A camera id, or failing that a camera name; 0x800705AA when the camera is held by another program.
  virtual HRESULT StartVideoTest(const wchar_t* camera) = 0;
  virtual HRESULT StopVideoTest() = 0;
  virtual HRESULT SetVideoRenderDelegate(IVideoRenderDelegate* delegate) = 0;
  virtual HRESULT RemoveVideoRenderDelegate(IVideoRenderDelegate* delegate) = 0;
  virtual HRESULT SetMicVolume(float volume) = 0;     // 0.0..2.0
  virtual HRESULT SetRenderVolume(float volume) = 0;  // 0.0..2.0
  virtual HRESULT SetObserver(ICantixDeviceObserverDelgate* observer) = 0;
  virtual HRESULT RemoveObserver(ICantixDeviceObserverDelgate* observer) = 0;
  virtual HRESULT SetReverbType(int type) = 0;
  virtual HRESULT SetEarBack(int on) = 0;

 protected:
  ~ICantixDevice() = default;
};
