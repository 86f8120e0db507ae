/*
 * Holds the state that parts of the program share: login, configuration map, device choices,
 * volumes and recording options. One object exists at a time, made by CreateStatusMgrHost and
 * freed by DestroyStatusMgrHost. Getters and setters copy values under m_lock, so callers never
 * hold references into the object. The volumes, ear-back, the two recording flags and the last
 * host are also kept in an encrypted options file, read in the constructor and rewritten whole by
 * each of their setters; everything else set here lasts as long as the object.
 */
#include "CantixHost/CCantixStatusMgr.h"

#include <CantixCommon/EncryptFileApi.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/Markup.h>
#include <CantixCommon/SharedInstance.h>
#include <win/text.h>
#include <win/thread.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <new>

namespace {

const wchar_t kOptionsFile[] = L"CantixOpt.dat";
const wchar_t kRoot[] = L"CantixOpt";
const wchar_t kCaptureVolume[] = L"AudioCaptureVolumn";
const wchar_t kMusicVolume[] = L"BkgMusicVolumn";
const wchar_t kEarBack[] = L"EnableEarBack";
const wchar_t kContinueRec[] = L"ContinueRecWhenMinimize";
const wchar_t kShowRecMsg[] = L"ShowRecMinimizeMsg";
const wchar_t kLastHost[] = L"LastHost";

// Both ends are valid: put_AudioCaptureFilter accepts 10 to 17 and refuses 9 and 18.
constexpr int kFirstFilter = 10;
constexpr int kLastFilter = 17;
constexpr float kMaxVolume = 2.0f;

// Turns -1 into 0 and 5 into 2; infinity becomes 2 as well. NaN passes through std::clamp
// unchanged, so callers have to reject it first.
float ClampVolume(float v) {
  return std::clamp(v, 0.0f, kMaxVolume);
}

// An empty result means there is no folder to store options in; LoadOptions and WriteOptions both
// test for it.
std::wstring OptionsPath() {
  const CString folder = melodex::GetAppDataFolder();
  return folder.IsEmpty() ? std::wstring() : std::wstring(folder.GetString()) + kOptionsFile;
}

// The element's text, when the document has the element.
bool FindText(CMarkup& xml, const wchar_t* name, std::wstring* text) {
  // FindElem searches forward only, so starting over makes the lookup independent of the order of
  // elements in the file.
  xml.ResetMainPos();
  if (!xml.FindElem(name))
    return false;
  *text = xml.GetData();
  return true;
}

// Takes the text only if all of it is a number: "12x" stops at x and is refused. On failure value
// is left alone.
bool ParseInt(const std::wstring& text, int* value) {
  wchar_t* end = nullptr;
  const long v = std::wcstol(text.c_str(), &end, 10);
  // Empty text needs its own test, because wcstol then stops at the terminator just as it does
  // after a full number. The range test matters where long is wider than int: 3000000000 is
  // refused there.
  if (text.empty() || !end || *end || v < INT_MIN || v > INT_MAX)
    return false;
  *value = int(v);
  return true;
}

bool ParseFloat(const std::wstring& text, float* value) {
  wchar_t* end = nullptr;
  const double v = std::wcstod(text.c_str(), &end);
  // Rejects "nan", "inf" and numbers too large for a double, which keeps NaN away from
  // ClampVolume.
  if (text.empty() || !end || *end || !std::isfinite(v))
    return false;
  *value = float(v);
  return true;
}

// Guards creation and deletion of g_manager; the object's own data is guarded by its m_lock.
std::mutex g_managerLock;
CCantixStatusMgr* g_manager = nullptr;

}  // namespace

// The path must be set before LoadOptions uses it. No lock is needed, as no other thread can have
// the object yet.
CCantixStatusMgr::CCantixStatusMgr() : m_optionsPath(OptionsPath()) {
  LoadOptions();
}

CCantixStatusMgr::~CCantixStatusMgr() = default;

// Each option is taken on its own: one that is missing or malformed keeps its default without
// affecting the others. A missing file leaves all defaults in place.
void CCantixStatusMgr::LoadOptions() {
  std::wstring text;
  if (m_optionsPath.empty() || !melodex::ReadEncryptFileToBuf(m_optionsPath.c_str(), text))
    return;
  CMarkup xml;
  if (!xml.SetDoc(text) || !xml.FindElem(kRoot) || !xml.IntoElem()) {
    melodex::WriteLog(melodex::kLogError, L"CCantixStatusMgr::LoadOptions, options file unreadable: defaults");
    return;
  }
  std::wstring value;
  float f = 0;
  int n = 0;
  if (FindText(xml, kCaptureVolume, &value) && ParseFloat(value, &f))
    m_captureVolume = ClampVolume(f);
  if (FindText(xml, kMusicVolume, &value) && ParseFloat(value, &f))
    m_musicVolume = ClampVolume(f);
  if (FindText(xml, kEarBack, &value) && ParseInt(value, &n))
    m_earBack = n;
  if (FindText(xml, kContinueRec, &value) && ParseInt(value, &n))
    m_continueRec = n;
  if (FindText(xml, kShowRecMsg, &value) && ParseInt(value, &n))
    m_showRecMsg = n;
  if (FindText(xml, kLastHost, &value))
    m_lastHost = value.c_str();
}

// Options that were never set are left out, so after a reload their getters still report them as
// unset. The two recording flags are always written. The caller must hold m_lock.
std::wstring CCantixStatusMgr::OptionsText() const {
  CMarkup xml;
  xml.SetDoc(L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
  xml.AddElem(kRoot);
  xml.IntoElem();
  // Nine significant digits are enough to restore a float exactly: 0.1f is written as 0.100000001
  // and reads back as the same value.
  if (m_captureVolume)
    xml.AddElem(kCaptureVolume, win::FormatW(L"%.9g", double(*m_captureVolume)).c_str());
  if (m_musicVolume)
    xml.AddElem(kMusicVolume, win::FormatW(L"%.9g", double(*m_musicVolume)).c_str());
  if (m_earBack)
    xml.AddElem(kEarBack, *m_earBack);
  xml.AddElem(kContinueRec, m_continueRec);
  xml.AddElem(kShowRecMsg, m_showRecMsg);
  if (!m_lastHost.IsEmpty())
    xml.AddElem(kLastHost, m_lastHost.GetString());
  return xml.GetDoc();
}

// Must be called with m_lock held. It does not lock by itself, since std::mutex cannot be locked
// twice by one thread and the setters already own it.
bool CCantixStatusMgr::WriteOptions() {
  if (m_optionsPath.empty())
    return false;
  return melodex::WriteEncryptBufToFile(m_optionsPath.c_str(), OptionsText()) == 1;
}

// Writes the options first, then the shared configuration store; if the options fail, the store is
// not saved. Unlike the setters, this reports a failed write.
HRESULT CCantixStatusMgr::SaveData() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!WriteOptions())
    return E_FAIL;
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  return store && store->Save() ? S_OK : E_FAIL;
}

HRESULT CCantixStatusMgr::get_RecordTempDir(CString* dir) {
  if (!dir)
    return E_POINTER;
  const CString temp = melodex::GetTempFolder();
  // S_FALSE still passes SUCCEEDED, so callers must compare with S_OK to know that dir was filled.
  // The folder is only named here, not created.
  if (temp.IsEmpty())
    return S_FALSE;
  *dir = temp + L"RecordTemp/";
  return S_OK;
}

HRESULT CCantixStatusMgr::get_LastHost(CString* host) {
  if (!host)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *host = m_lastHost;
  return S_OK;
}

HRESULT CCantixStatusMgr::put_LastHost(const CString& host) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_lastHost = host;
  // The result is ignored: the new value holds in memory even if the file cannot be written, and
  // SaveData can try again. The other setters that write options do the same.
  WriteOptions();
  return S_OK;
}

// Replaces the whole login record, including the key fields that put_WebKey sets.
HRESULT CCantixStatusMgr::put_UserLoginInfo(const UserLoginInfo& info) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_login = info;
  return S_OK;
}

HRESULT CCantixStatusMgr::get_UserLoginInfo(UserLoginInfo* info) {
  if (!info)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *info = m_login;
  return S_OK;
}

// Updates the key fields and leaves the rest of the login as it is. tick must come from
// GetTickCount, because is_webkey_valid subtracts it from that clock.
HRESULT CCantixStatusMgr::put_WebKey(const CString& key, ULONG expireSeconds, ULONG renewalSeconds, ULONG tick) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_login.strWebKey = key;
  m_login.ulWebKeyExpireTime = expireSeconds;
  m_login.ulWebKeyExpireRequestInterval = renewalSeconds;
  m_login.ulLastWebKeyTick = tick;
  return S_OK;
}

BOOL CCantixStatusMgr::is_webkey_valid() {
  std::lock_guard<std::mutex> hold(m_lock);
  // A tick of 0 stands for no key received yet.
  if (m_login.strWebKey.IsEmpty() || m_login.ulLastWebKeyTick == 0)
    return FALSE;
  // Tick counts wrap after 49.7 days: the difference of two is still the time between them.
  const ULONGLONG elapsed = DWORD(GetTickCount() - m_login.ulLastWebKeyTick);
  // For example, a key taken at tick 4294967000 and checked at tick 704 is 296 + 704 = 1000 ms
  // old, so a lifetime of 1 second has just ended. The product is computed in 64 bits because
  // lifetimes above 4294967 seconds would overflow 32.
  return elapsed < ULONGLONG(m_login.ulWebKeyExpireTime) * 1000 ? TRUE : FALSE;
}

// Replaces the whole map, so a caller with only some domains has to merge them into a copy from
// get_ConfigMap first.
HRESULT CCantixStatusMgr::put_ConfigMap(const StatusConfigMap& config) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_config = config;
  return S_OK;
}

HRESULT CCantixStatusMgr::get_ConfigMap(StatusConfigMap* config) {
  if (!config)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *config = m_config;
  return S_OK;
}

HRESULT CCantixStatusMgr::get_ConfigValue(const std::string& domain, const std::string& key, std::string* value) {
  if (!value)
    return E_POINTER;
  // Cleared before the lookup, so a failed call leaves an empty string and not the caller's old
  // text.
  value->clear();
  std::lock_guard<std::mutex> hold(m_lock);
  // Uses find because operator[] would add an empty domain for each unknown name.
  const auto d = m_config.find(domain);
  if (d == m_config.end())
    return E_FAIL;
  const auto k = d->second.find(key);
  if (k == d->second.end())
    return E_FAIL;
  *value = k->second;
  return S_OK;
}

HRESULT CCantixStatusMgr::put_SessionText(const CString& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_sessionText = text;
  return S_OK;
}

HRESULT CCantixStatusMgr::get_SessionText(CString* text) {
  if (!text)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *text = m_sessionText;
  return S_OK;
}

// The device ids and names all go through this pair, one slot each. Setting an id does not touch
// the matching name, so callers set both. Nothing is written to the options file.
HRESULT CCantixStatusMgr::PutDevice(Device which, const CString& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_devices[which] = text;
  return S_OK;
}

HRESULT CCantixStatusMgr::GetDevice(Device which, CString* text) {
  if (!text)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *text = m_devices[which];
  return S_OK;
}

HRESULT CCantixStatusMgr::put_AudioCaptureDeviceID(const CString& id) {
  return PutDevice(kCaptureId, id);
}
HRESULT CCantixStatusMgr::get_AudioCaptureDeviceID(CString* id) {
  return GetDevice(kCaptureId, id);
}
HRESULT CCantixStatusMgr::put_AudioCaptureDeviceName(const CString& name) {
  return PutDevice(kCaptureName, name);
}
HRESULT CCantixStatusMgr::get_AudioCaptureDeviceName(CString* name) {
  return GetDevice(kCaptureName, name);
}
HRESULT CCantixStatusMgr::put_AudioRenderDeviceID(const CString& id) {
  return PutDevice(kRenderId, id);
}
HRESULT CCantixStatusMgr::get_AudioRenderDeviceID(CString* id) {
  return GetDevice(kRenderId, id);
}
HRESULT CCantixStatusMgr::put_AudioRenderDeviceName(const CString& name) {
  return PutDevice(kRenderName, name);
}
HRESULT CCantixStatusMgr::get_AudioRenderDeviceName(CString* name) {
  return GetDevice(kRenderName, name);
}
HRESULT CCantixStatusMgr::put_VideoCaptureDeviceID(const CString& id) {
  return PutDevice(kVideoId, id);
}
HRESULT CCantixStatusMgr::get_VideoCaptureDeviceID(CString* id) {
  return GetDevice(kVideoId, id);
}
HRESULT CCantixStatusMgr::put_VideoCaptureDeviceName(const CString& name) {
  return PutDevice(kVideoName, name);
}
HRESULT CCantixStatusMgr::get_VideoCaptureDeviceName(CString* name) {
  return GetDevice(kVideoName, name);
}

HRESULT CCantixStatusMgr::get_AudioCaptureFilter(int* filter) {
  if (!filter)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *filter = m_filter;
  return S_OK;
}

HRESULT CCantixStatusMgr::put_AudioCaptureFilter(int filter) {
  if (filter < kFirstFilter || filter > kLastFilter)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_lock);
  m_filter = filter;
  return S_OK;
}

template <class T>
HRESULT CCantixStatusMgr::GetOptional(const std::optional<T>& stored, T* out) {
  if (!out)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  if (!stored)
    return S_FALSE;
  *out = *stored;
  return S_OK;
}

HRESULT CCantixStatusMgr::get_AudioCaptureVolumn(float* volume) {
  return GetOptional(m_captureVolume, volume);
}

HRESULT CCantixStatusMgr::put_AudioCaptureVolumn(float volume) {
  // Refused before anything changes, since ClampVolume would let NaN through into the options
  // file. Infinity is accepted and stored as 2.
  if (std::isnan(volume))
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_lock);
  m_captureVolume = ClampVolume(volume);
  WriteOptions();
  return S_OK;
}

HRESULT CCantixStatusMgr::get_BkgMusicVolumn(float* volume) {
  return GetOptional(m_musicVolume, volume);
}

HRESULT CCantixStatusMgr::put_BkgMusicVolumn(float volume) {
  if (std::isnan(volume))
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_lock);
  m_musicVolume = ClampVolume(volume);
  WriteOptions();
  return S_OK;
}

// The three session values are unset until their first put and are not written to the options
// file.
HRESULT CCantixStatusMgr::get_SessionValue1(int* value) {
  return GetOptional(m_sessionValues[0], value);
}
HRESULT CCantixStatusMgr::put_SessionValue1(int value) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_sessionValues[0] = value;
  return S_OK;
}
HRESULT CCantixStatusMgr::get_SessionValue2(int* value) {
  return GetOptional(m_sessionValues[1], value);
}
HRESULT CCantixStatusMgr::put_SessionValue2(int value) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_sessionValues[1] = value;
  return S_OK;
}
HRESULT CCantixStatusMgr::get_SessionValue3(int* value) {
  return GetOptional(m_sessionValues[2], value);
}
HRESULT CCantixStatusMgr::put_SessionValue3(int value) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_sessionValues[2] = value;
  return S_OK;
}

HRESULT CCantixStatusMgr::get_EnableEarBack(int* enable) {
  return GetOptional(m_earBack, enable);
}

HRESULT CCantixStatusMgr::put_EnableEarBack(int enable) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The first call turns the option from unset to set, and from then on it is written to the file,
  // even as 0.
  m_earBack = enable;
  WriteOptions();
  return S_OK;
}

HRESULT CCantixStatusMgr::put_ContinueRecWhenMinimize(int value) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Stored as given, without reducing it to 0 or 1.
  m_continueRec = value;
  WriteOptions();
  return S_OK;
}

HRESULT CCantixStatusMgr::get_ContinueRecWhenMinimize(int* value) {
  if (!value)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *value = m_continueRec;
  return S_OK;
}

HRESULT CCantixStatusMgr::put_ShowRecMinimizeMsg(int value) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_showRecMsg = value;
  WriteOptions();
  return S_OK;
}

HRESULT CCantixStatusMgr::get_ShowRecMinimizeMsg(int* value) {
  if (!value)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *value = m_showRecMsg;
  return S_OK;
}

// Returns the same object on each call until it is destroyed, and does not count its users. If
// memory runs out, out receives null and the result is 0; a later call tries again. With a null
// out the object is still created.
extern "C" int CreateStatusMgrHost(IStatusMgrHost** out) {
  std::lock_guard<std::mutex> hold(g_managerLock);
  if (!g_manager)
    g_manager = new (std::nothrow) CCantixStatusMgr;
  if (out)
    *out = g_manager;
  return g_manager ? 1 : 0;
}

// Ends the object for all holders of the pointer, so they must have stopped using it. Nothing is
// saved here. Resetting g_manager makes a second call harmless and lets a later create start
// afresh from the options file.
extern "C" void DestroyStatusMgrHost() {
  std::lock_guard<std::mutex> hold(g_managerLock);
  delete g_manager;
  g_manager = nullptr;
}
