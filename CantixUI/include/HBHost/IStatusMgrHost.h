#pragma once
// The status manager: the login record, the web key, the server configuration map, the song in hand, the
// chosen devices, the audio settings and the answers of the minimise prompt, and the last download host.
//
// One object per process, made by CreateStatusMgrHost (and reached through GlobalCommonClass, type 4), ended
// by DestroyStatusMgrHost. Locked inside: every member may be called from any thread.
//
// The volumes, ear-back, the two minimise answers and the last download host live in the options file
// "CantixOpt.dat" of the application-data folder (which the configuration store keeps): each put of one of them
// writes the file's text into the store, SaveData also writes the store to disk now. Everything else lasts as
// long as the process. The file is read when the object is made; values outside their range are brought into
// it.
//
// Getters: S_OK with the out value filled; S_FALSE and the out value untouched when there is nothing to give
// (a value that has no default and was never put); E_POINTER for a null out. Texts without a value give "".
#include <win/cstring.h>
#include <win/types.h>

#include <map>
#include <string>

#include <HBHost/UserLoginInfo.h>

// domain -> key -> value, narrow texts as the service sends them.
typedef std::map<std::string, std::map<std::string, std::string>> StatusConfigMap;

class IStatusMgrHost {
 public:
  // Writes the options file and saves the store to disk; E_FAIL when the store cannot save.
  virtual HRESULT SaveData() = 0;
  // The folder for the takes of a recording (the cache's temporary folder + "RecordTemp/"), not created here.
  virtual HRESULT get_RecordTempDir(CString* dir) = 0;
  virtual HRESULT get_LastHost(CString* host) = 0;
  virtual HRESULT put_UserLoginInfo(const UserLoginInfo& info) = 0;
  virtual HRESULT get_UserLoginInfo(UserLoginInfo* info) = 0;
  // Stores the web key into the login record with its lifetime, renewal interval (seconds) and fetch tick.
  virtual HRESULT put_WebKey(const CString& key, ULONG expireSeconds, ULONG renewalSeconds, ULONG tick) = 0;
  // TRUE while a key is stored, its fetch tick is set and fewer than its lifetime's seconds have passed since.
  virtual BOOL is_webkey_valid() = 0;
  virtual HRESULT put_ConfigMap(const StatusConfigMap& config) = 0;
  virtual HRESULT get_ConfigMap(StatusConfigMap* config) = 0;
  // E_FAIL and an empty value when the domain or the key is missing.
  virtual HRESULT get_ConfigValue(const std::string& domain, const std::string& key, std::string* value) = 0;
  // The MID of the song in hand.
  virtual HRESULT put_SessionText(const CString& text) = 0;
  virtual HRESULT get_SessionText(CString* text) = 0;
  virtual HRESULT put_AudioCaptureDeviceID(const CString& id) = 0;
  virtual HRESULT get_AudioCaptureDeviceID(CString* id) = 0;
  virtual HRESULT put_AudioCaptureDeviceName(const CString& name) = 0;
  virtual HRESULT get_AudioCaptureDeviceName(CString* name) = 0;
  virtual HRESULT put_AudioRenderDeviceID(const CString& id) = 0;
  virtual HRESULT get_AudioRenderDeviceID(CString* id) = 0;
  virtual HRESULT put_AudioRenderDeviceName(const CString& name) = 0;
  virtual HRESULT get_AudioRenderDeviceName(CString* name) = 0;
  virtual HRESULT put_VideoCaptureDeviceID(const CString& id) = 0;
  virtual HRESULT get_VideoCaptureDeviceID(CString* id) = 0;
  virtual HRESULT put_VideoCaptureDeviceName(const CString& name) = 0;
  virtual HRESULT get_VideoCaptureDeviceName(CString* name) = 0;
  // Reverb style 10 to 17, 10 by default; another value is refused (E_INVALIDARG).
  virtual HRESULT get_AudioCaptureFilter(int* filter) = 0;
  virtual HRESULT put_AudioCaptureFilter(int filter) = 0;
  // Volumes 0.0 to 2.0 (a value outside is brought into the range).
  virtual HRESULT get_AudioCaptureVolumn(float* volume) = 0;
  virtual HRESULT put_AudioCaptureVolumn(float volume) = 0;
  virtual HRESULT get_BkgMusicVolumn(float* volume) = 0;
  virtual HRESULT put_BkgMusicVolumn(float volume) = 0;
  // Three values of the running process only: the key shift in semitones, the guide-vocal switch and the
  // voice-change type (0, 4, 5, 6).
  virtual HRESULT get_SessionValue1(int* value) = 0;
  virtual HRESULT put_SessionValue1(int value) = 0;
  virtual HRESULT get_SessionValue2(int* value) = 0;
  virtual HRESULT put_SessionValue2(int value) = 0;
  virtual HRESULT get_SessionValue3(int* value) = 0;
  virtual HRESULT put_SessionValue3(int value) = 0;
  virtual HRESULT get_EnableEarBack(int* enable) = 0;
  virtual HRESULT put_EnableEarBack(int enable) = 0;
  // The minimise prompt's answers, both 1 by default.
  virtual HRESULT put_ContinueRecWhenMinimize(int value) = 0;
  virtual HRESULT get_ContinueRecWhenMinimize(int* value) = 0;
  virtual HRESULT put_ShowRecMinimizeMsg(int value) = 0;
  virtual HRESULT get_ShowRecMinimizeMsg(int* value) = 0;
  virtual HRESULT put_LastHost(const CString& host) = 0;

 protected:
  virtual ~IStatusMgrHost() = default;
};

extern "C" {
// Makes the process's status manager on the first call and stores it in *out; 1 when there is one.
int CreateStatusMgrHost(IStatusMgrHost** out);
void DestroyStatusMgrHost();
}
