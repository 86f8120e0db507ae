/*
 * Holds the process's login, configuration map, session text, device choices and recording options
 * behind put/get pairs that answer with an HRESULT. Fields come in two kinds: plain ones that have
 * a value from the start, and std::optional ones that can be unset, for which GetOptional is the
 * reader. One mutex covers the changing state. A smaller set of values also goes through an
 * options file, using the private text, write and load helpers.
 */
#pragma once
// The status manager behind IStatusMgrHost (see there for what it keeps and where): one object per process,
// every member under its own lock.
#include <HBHost/IStatusMgrHost.h>

#include <mutex>
#include <optional>

class CCantixStatusMgr : public IStatusMgrHost {
 public:
  CCantixStatusMgr();
  ~CCantixStatusMgr() override;
  // A copy would have its own lock and fields, splitting the process's one status in two.
  CCantixStatusMgr(const CCantixStatusMgr&) = delete;
  CCantixStatusMgr& operator=(const CCantixStatusMgr&) = delete;

  HRESULT SaveData() override;
  HRESULT get_RecordTempDir(CString* dir) override;
  HRESULT get_LastHost(CString* host) override;
  HRESULT put_UserLoginInfo(const UserLoginInfo& info) override;
  HRESULT get_UserLoginInfo(UserLoginInfo* info) override;
  HRESULT put_WebKey(const CString& key, ULONG expireSeconds, ULONG renewalSeconds, ULONG tick) override;
  BOOL is_webkey_valid() override;
  HRESULT put_ConfigMap(const StatusConfigMap& config) override;
  HRESULT get_ConfigMap(StatusConfigMap* config) override;
  HRESULT get_ConfigValue(const std::string& domain, const std::string& key, std::string* value) override;
  HRESULT put_SessionText(const CString& text) override;
  HRESULT get_SessionText(CString* text) override;
  HRESULT put_AudioCaptureDeviceID(const CString& id) override;
  HRESULT get_AudioCaptureDeviceID(CString* id) override;
  HRESULT put_AudioCaptureDeviceName(const CString& name) override;
  HRESULT get_AudioCaptureDeviceName(CString* name) override;
  HRESULT put_AudioRenderDeviceID(const CString& id) override;
  HRESULT get_AudioRenderDeviceID(CString* id) override;
  HRESULT put_AudioRenderDeviceName(const CString& name) override;
  HRESULT get_AudioRenderDeviceName(CString* name) override;
  HRESULT put_VideoCaptureDeviceID(const CString& id) override;
  HRESULT get_VideoCaptureDeviceID(CString* id) override;
  HRESULT put_VideoCaptureDeviceName(const CString& name) override;
  HRESULT get_VideoCaptureDeviceName(CString* name) override;
  HRESULT get_AudioCaptureFilter(int* filter) override;
  HRESULT put_AudioCaptureFilter(int filter) override;
  // The spelling must stay the same as in IStatusMgrHost: with override, a name that does not
  // match the interface does not compile.
  HRESULT get_AudioCaptureVolumn(float* volume) override;
  HRESULT put_AudioCaptureVolumn(float volume) override;
  HRESULT get_BkgMusicVolumn(float* volume) override;
  HRESULT put_BkgMusicVolumn(float volume) override;
  HRESULT get_SessionValue1(int* value) override;
  HRESULT put_SessionValue1(int value) override;
  HRESULT get_SessionValue2(int* value) override;
  HRESULT put_SessionValue2(int value) override;
  HRESULT get_SessionValue3(int* value) override;
  HRESULT put_SessionValue3(int value) override;
  HRESULT get_EnableEarBack(int* enable) override;
  HRESULT put_EnableEarBack(int enable) override;
  HRESULT put_ContinueRecWhenMinimize(int value) override;
  HRESULT get_ContinueRecWhenMinimize(int* value) override;
  HRESULT put_ShowRecMinimizeMsg(int value) override;
  HRESULT get_ShowRecMinimizeMsg(int* value) override;
  HRESULT put_LastHost(const CString& host) override;

 private:
  // The values count from 0 and size m_devices: kDevices stands last and so equals 6, the number
  // of strings. A new kind goes before it.
  enum Device { kCaptureId, kCaptureName, kRenderId, kRenderName, kVideoId, kVideoName, kDevices };
  HRESULT PutDevice(Device which, const CString& text);
  HRESULT GetDevice(Device which, CString* text);
  // T is deduced from both arguments, so an optional<float> read into an int* does not compile.
  template <class T>
  HRESULT GetOptional(const std::optional<T>& stored, T* out);
  // The options file's text from the persisted values; the caller holds the lock.
  std::wstring OptionsText() const;
  // Puts the options file's text into the store (under the lock).
  bool WriteOptions();
  // Gives no result, unlike WriteOptions, so the caller cannot learn from it that a load failed.
  void LoadOptions();

  // Not recursive: a member that holds it must not call another that locks it, or the thread
  // deadlocks. It is not mutable either, so the const OptionsText cannot lock it and relies on its
  // caller.
  std::mutex m_lock;
  // Fixed at construction, so reading it needs no lock.
  const std::wstring m_optionsPath;  // empty without an application-data folder
  UserLoginInfo m_login;
  StatusConfigMap m_config;
  CString m_sessionText;
  CString m_devices[kDevices];
  // A plain int with a start value: there is no unset state to report, unlike the optionals below.
  int m_filter = 10;
  // Empty means that no volume is set, which stays distinct from a volume of 0.
  std::optional<float> m_captureVolume;
  std::optional<float> m_musicVolume;
  std::optional<int> m_sessionValues[3];
  std::optional<int> m_earBack;
  int m_continueRec = 1;
  int m_showRecMsg = 1;
  CString m_lastHost;
};
