#pragma once
// The process's device registry: the microphones and loudspeakers of the SDL audio layer ("sdl:" + SDL's name),
// the cameras of video4linux ("v4l2:/dev/videoN", named by the driver), and the fake devices of the file named
// by the setting VOCORA_AV_DEVICES (ids "file:<path>" for audio; "lavfi:<source>" and "file:<clip>" for
// cameras; "busy:<name>" for a microphone or camera held by another program, which fails to open). A monitor thread of its own follows SDL's hot-plug events, /dev and that file
// (inotify), waits until changes settle (100 ms), reads the lists again and tells every listener once when a
// list changed. Made on first use; lives until the process ends. Every member may be called from any thread
// but the listener's own call (which may remove listeners, not add them).
//
// The fake-device file is JSON: {"microphones": [{"id": "file:/abs/voice.wav", "name": "Voice file"}],
// "loudspeakers": [...], "cameras": [{"id": "lavfi:testsrc2=size=640x480:rate=25", "name": "Test picture"}]}.
// Paths are absolute; entries that break these rules are skipped (logged).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <win/types.h>

#include <CantixAVCapture/ICantixDevice.h>

#include "device/AudioStream.h"

// 0x800705AA: the device is held by another program.
constexpr HRESULT kDeviceBusy = static_cast<HRESULT>(0x800705AAL);

enum class DeviceKind { kMicrophone = 0, kLoudspeaker = 1, kCamera = 2 };

class IDeviceListListener {
 public:
  virtual void OnDeviceListChanged() = 0;

 protected:
  ~IDeviceListListener() = default;
};

class CAudioDevices {
 public:
  static CAudioDevices& Instance();
  // Serialises every SDL call of the engine.
  static std::recursive_mutex& SdlLock();

  CantixDeviceList List(DeviceKind kind);
  // The entry with this id; for cameras, failing that, the first with this name.
  bool Find(DeviceKind kind, const std::wstring& idOrName, std::wstring* id, std::wstring* name);

  // An empty id opens the system's default device. E_FAIL (logged) for an id not in the lists or a device that
  // cannot be opened, kDeviceBusy for a held microphone. The stream is stopped; Start begins the calls.
  HRESULT OpenMicrophone(const std::wstring& id, int periodFrames, IAudioSink* sink,
                         std::unique_ptr<IAudioStream>* out);
  HRESULT OpenLoudspeaker(const std::wstring& id, int periodFrames, IAudioSource* source,
                          std::unique_ptr<IAudioStream>* out);

  void AddListener(IDeviceListListener* listener);
  // After it returns the listener is not called any more (unless from inside its own call).
  void RemoveListener(IDeviceListListener* listener);

  // Reads the setting and the lists now and tells the listeners when they changed (the monitor does this by
  // itself for changes of the lists; a change of the setting is seen here).
  void Refresh();

 private:
  struct Lists {
    CantixDeviceList kinds[3];
    bool operator==(const Lists& o) const;
  };

  CAudioDevices();
  void Monitor();
  Lists Read();
  void ReadFakeDevices(const std::string& path, Lists* lists);
  void WatchFakeFile();
  void Update();
  void Notify();

  std::mutex m_lock;  // m_lists, m_watched
  Lists m_lists;
  std::string m_fakePath;  // the setting, read by callers' threads only (never the monitor's)
  std::string m_watchedDir;
  int m_dirWatch = -1;
  int m_inotify = -1;
  int m_wake = -1;  // eventfd: SDL's hot-plug events

  std::mutex m_listenLock;
  std::condition_variable m_listenIdle;
  std::vector<IDeviceListListener*> m_listeners;
  bool m_notifying = false;
  std::thread::id m_notifyThread;

  std::thread m_thread;
};

// "file:" ids name a path.
bool IsFileDeviceId(const std::wstring& id, std::string* path);
