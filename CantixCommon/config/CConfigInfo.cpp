/*
 * Keeps string settings in memory as domain, key and value, and stores them as JSON enciphered
 * with the process-wide data file key. The constructor loads the main file or its backup, imports
 * missing values from older ini files and registers the store for the save at process end. Typed
 * getters and setters all pass through GetString() and SetString(), which work under m_lock.
 * Changes set m_dirty; they reach the disk through a throttled save in SetString(), the destructor
 * or SaveAllLiveStores(). Saving takes the file lock first and m_lock inside it, so SaveToFile()
 * must not be entered with m_lock held.
 */
#include "config/CConfigInfo.h"

#include <CantixCommon/Base64.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/Tea.h>
#include <json/json.h>
#include <win/clock.h>
#include <win/com.h>
#include <win/file.h>
#include <win/text.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "config/DataFileKeySetting.h"
#include "config/ModuleObjects.h"
#include <CantixCommon/StoreFile.h>

namespace {

const wchar_t kTempDomain[] = L"DOMAIN_TEMP";
const wchar_t kGlobalDomain[] = L"DOMAIN_GLOBAL";
const wchar_t kDefaultFile[] = L"ConfigInfo2.dat";
constexpr uint64_t kSaveThrottleMs = 5000;

// Live stores, for the save at process end or library unload. Never destroyed, so that it outlives every
// static object that might still save.
std::mutex& LiveLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::set<CConfigInfo*>& LiveStores() {
  static std::set<CConfigInfo*>* stores = new std::set<CConfigInfo*>;
  return *stores;
}

// Runs its destructor when the process ends normally or the library is unloaded.
struct ExitSaver {
  ~ExitSaver() { CConfigInfo::SaveAllLiveStores(); }
} g_exitSaver;

// Shared by all stores in the process, so the old default files are removed by one save only.
std::atomic<bool> g_firstSaveDone{false};

std::string Utf8(const std::wstring& s) {
  return win::WideToUtf8(s);
}
std::wstring Wide(const std::string& s) {
  return win::Utf8ToWide(s);
}

bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Text(const wchar_t* s) {
  return s ? s : L"";
}

}  // namespace

CConfigInfo::CConfigInfo(const wchar_t* fileName) : m_fileName(fileName ? fileName : kDefaultFile) {
  // Comes before Load(), because decoding takes its key from GetDataFileKey().
  melodex::LoadDataFileKeySetting();
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const std::wstring appData = melodex::GetAppDataFolder().GetString();
    const std::wstring userData = melodex::GetAppUserDataFolder().GetString();
    // A copy in the old location (directly in the application data folder) is loaded once; the first save
    // writes the user data folder and removes the old copy.
    m_mainPath = !appData.empty() && Exists(appData + m_fileName) ? appData + m_fileName : userData + m_fileName;
    m_backupPath = !appData.empty() && Exists(appData + L"_" + m_fileName) ? appData + L"_" + m_fileName
                                                                           : userData + L"_" + m_fileName;
    Load();
    Migrate();
    // Load() needs the paths found above, old location included; from here on saves go to the user
    // data folder.
    m_mainPath = userData + m_fileName;
    m_backupPath = userData + L"_" + m_fileName;
  }
  std::lock_guard<std::mutex> live(LiveLock());
  // Registered last, so SaveAllLiveStores() cannot meet a store that is still loading. m_lock has
  // been released by now: the live lock comes before a store's own locks.
  LiveStores().insert(this);
}

CConfigInfo::~CConfigInfo() {
  {
    std::lock_guard<std::mutex> live(LiveLock());
    // Leaves the set before the final save. SaveAllLiveStores() holds the live lock while it
    // saves, so this waits for it and the store cannot vanish under it.
    LiveStores().erase(this);
  }
  Save();
}

void CConfigInfo::SaveAllLiveStores() {
  std::lock_guard<std::mutex> live(LiveLock());
  for (CConfigInfo* store : LiveStores())
    store->Save();
}

// There is no reference count per store: the first call deletes it. The returned number comes from
// the module's factory, so the object must not be used after any call.
long CConfigInfo::Release() {
  const long count = melodex::factory::ReleaseModuleObject();
  delete this;
  return count;
}

HMODULE CConfigInfo::GetModuleInstance() {
  return melodex::factory::ThisModule();
}

// A false result can still leave domains filled with what the parser got before an error; Load()
// falls back on that when the backup fails too.
bool CConfigInfo::DecodeFile(const std::string& bytes, DomainMap& domains) {
  domains.clear();
  if (bytes.empty())
    return false;
  std::vector<unsigned char> plain(bytes.size() + 1);
  // Capacity on the way in, payload length on the way out.
  size_t plainLength = bytes.size();
  if (!melodex::TeaDecryptPadded(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &plainLength,
                                 plain.data()))
    return false;
  const char* begin = reinterpret_cast<const char*>(plain.data());
  Json::Value root;
  // A store file is two levels deep; a nesting bound keeps a crafted file from running the parser off the stack.
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  builder["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(begin, begin + plainLength, &root, &errors);
  } catch (const std::exception&) {
    // The reader throws when the nesting bound is passed: such a file does not load.
    return false;
  }
  if (root.isObject()) {
    for (const std::string& domainName : root.getMemberNames()) {
      const Json::Value& keys = root[domainName];
      std::map<std::wstring, std::wstring> map;
      if (keys.isObject()) {
        // Values that are not JSON strings are skipped.
        for (const std::string& keyName : keys.getMemberNames())
          if (keys[keyName].isString())
            map[Wide(keyName)] = Wide(keys[keyName].asString());
      }
      domains[Wide(domainName)] = std::move(map);
    }
  }
  // Null counts as a valid file, since EncodeFile() writes null for a store without domains.
  return parsed && (root.isObject() || root.isNull());
}

std::string CConfigInfo::EncodeFile(const DomainMap& domains) {
  Json::Value root;
  for (const auto& [domain, keys] : domains) {
    // The temporary domain lives in memory only and is gone after a restart.
    if (domain == kTempDomain)
      continue;
    // A domain without keys stays null in the file and comes back as an empty domain.
    Json::Value members;
    for (const auto& [key, value] : keys)
      members[Utf8(key)] = Utf8(value);
    root[Utf8(domain)] = members;
  }
  const std::string text = root.toStyledString();
  // TeaEncryptPadded() writes exactly this many bytes and has no capacity check of its own, so the
  // size must come from TeaPaddedLength().
  std::string out(melodex::TeaPaddedLength(text.size()), '\0');
  unsigned char key[melodex::kDataFileKeySize];
  melodex::GetDataFileKey(key);
  size_t outLength = 0;
  melodex::TeaEncryptPadded(reinterpret_cast<const unsigned char*>(text.data()), text.size(), key,
                            reinterpret_cast<unsigned char*>(out.data()), &outLength);
  out.resize(outLength);
  return out;
}

void CConfigInfo::Load() {
  std::string bytes;
  DomainMap domains;
  if (melodex::store_file::Read(m_mainPath, bytes) && DecodeFile(bytes, domains)) {
    m_domains = std::move(domains);
    return;
  }
  // The main file is missing or does not load: the backup holds the last good content.
  DomainMap partial = std::move(domains);
  std::string backup;
  if (melodex::store_file::Read(m_backupPath, backup) && DecodeFile(backup, domains)) {
    m_domains = std::move(domains);
    // The backup's bytes are written back as they are, without encoding them again. A failed write
    // does not matter to the caller: the values are already in memory.
    if (melodex::store_file::Write(m_mainPath, backup))
      melodex::WriteLog(melodex::kLogError, L"ConfigInfo: %s restored from its backup", m_fileName.c_str());
    return;
  }
  m_domains = std::move(partial);
}

// Imports a value only while its key is absent from the store. After the first run the stored
// value wins, and later changes to the ini files are not picked up.
void CConfigInfo::Migrate() {
  const std::wstring folder = melodex::GetAppUserDataFolder().GetString();
  for (const wchar_t* flagFile : {L"MelodexInternal.ini", L"tern.ini"})
    if (!GetString(kGlobalDomain, flagFile, nullptr))
      SetBool(kGlobalDomain, flagFile, Exists(folder + flagFile) ? TRUE : FALSE);
  // Win32 style: `size` is the buffer with its terminator.
  const auto readText = [](const wchar_t* section, const wchar_t* key, const std::wstring& file, size_t size) {
    // A size of 256 therefore holds at most 255 characters; longer values are cut.
    std::vector<wchar_t> buffer(size);
    ::GetPrivateProfileStringW(section, key, L"", buffer.data(), static_cast<DWORD>(size), file.c_str());
    return std::wstring(buffer.data());
  };
  if (m_fileName == kDefaultFile) {
    const std::wstring ini = folder + L"CachePath.ini";
    const wchar_t kDomain[] = L"CachePath.ini";
    for (const wchar_t* key : {L"Path", L"Convert"})
      if (!GetString(kDomain, key, nullptr))
        SetString(kDomain, key, readText(L"Cache", key, ini, 256).c_str());
    if (!GetInt(kDomain, L"Volumn", nullptr))
      SetInt(kDomain, L"Volumn", static_cast<int>(::GetPrivateProfileIntW(L"Cache", L"Volumn", 0, ini.c_str())));
  }
  const std::wstring ini = folder + L"SyncListKey.ini";
  const wchar_t kDomain[] = L"SyncListKey.ini";
  struct Item {
    const wchar_t* section;
    const wchar_t* key;
    size_t bufferChars;
    bool integer;
  };
  static const Item kItems[] = {{L"Info", L"FlagShow", 128, false},
                                {L"InfoLogin", L"LoginNum", 1024, true},
                                {L"InfoLogin", L"XKUin", 1024, false},
                                {L"InfoLogin", L"UserChooseFlag", 1024, false},
                                {L"HintInfo", L"ShowTimes", 128, true}};
  for (const Item& item : kItems) {
    // A null value pointer turns both getters into a plain test for existence.
    if (item.integer ? GetInt(kDomain, item.key, nullptr) : GetString(kDomain, item.key, nullptr))
      continue;
    const std::wstring text = readText(item.section, item.key, ini, item.bufferChars);
    // A missing ini entry reads as empty text, which becomes 0 here or an empty string below.
    // Either way the key now exists and is not imported again.
    if (item.integer)
      SetInt(kDomain, item.key, static_cast<int>(wcstol(text.c_str(), nullptr, 10)));
    else
      SetString(kDomain, item.key, text.c_str());
  }
}

BOOL CConfigInfo::Save() {
  std::wstring path;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Reports success without writing. m_dirty stays set, so the changes go out with a later save
    // once saving is enabled.
    if (m_saveDisabled)
      return TRUE;
    path = m_mainPath;
  }
  if (!g_firstSaveDone.exchange(true)) {
    const std::wstring appData = melodex::GetAppDataFolder().GetString();
    if (!appData.empty()) {
      ::DeleteFileW((appData + kDefaultFile).c_str());
      ::DeleteFileW((appData + L"_" + kDefaultFile).c_str());
    }
  }
  // m_lock was released above, after the path was copied, because SaveToFile() takes the file lock
  // before it.
  return SaveToFile(path.c_str());
}

BOOL CConfigInfo::SaveToFile(const wchar_t* rawPath) {
  if (!rawPath || !*rawPath)
    return FALSE;
  // Held through encoding and both writes, so two saves of one store cannot mix their backup and
  // main files. m_lock is held only for the snapshot, so readers do not wait for the disk.
  std::lock_guard<std::mutex> file(m_fileLock);
  const std::wstring path(rawPath);
  std::string encoded;
  std::wstring backupPath;
  bool ownFile = false;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // TRUE also covers having nothing to write.
    if (!m_dirty)
      return TRUE;
    encoded = EncodeFile(m_domains);
    ownFile = path == m_mainPath;
    backupPath = m_backupPath;
    // A change made while the files are written marks the store again.
    m_dirty = false;
  }
  auto failed = [this] {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_dirty = true;
    return FALSE;
  };
  // The store's own file: keep its current good content as the backup before replacing it.
  if (ownFile) {
    std::string current;
    DomainMap ignored;
    // A current file that does not decode is not copied, so it cannot push out a good backup. If
    // the copy of a good one fails, the main file is left untouched.
    if (melodex::store_file::Read(path, current) && DecodeFile(current, ignored) &&
        !melodex::store_file::Write(backupPath, current))
      return failed();
  }
  if (!melodex::store_file::Write(path, encoded))
    return failed();
  return TRUE;
}

// Counts characters of keys and values without terminators: key "Path" with value "abc" gives 7.
// An unknown domain and an empty one both give 0.
int CConfigInfo::GetDomainSize(const wchar_t* domain) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  auto it = m_domains.find(Text(domain));
  if (it == m_domains.end())
    return 0;
  size_t total = 0;
  for (const auto& [key, value] : it->second)
    total += key.size() + value.size();
  return static_cast<int>(total);
}

BOOL CConfigInfo::DeleteDomain(const wchar_t* domain) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  auto it = m_domains.find(Text(domain));
  if (it == m_domains.end())
    return FALSE;
  if (!it->second.empty())
    m_dirty = true;
  // The domain itself remains, empty, so a second call still returns TRUE but no longer marks the
  // store as changed.
  it->second.clear();
  return TRUE;
}

BOOL CConfigInfo::DeleteKey(const wchar_t* domain, const wchar_t* key) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  auto it = m_domains.find(Text(domain));
  if (it == m_domains.end() || it->second.erase(Text(key)) == 0)
    return FALSE;
  m_dirty = true;
  return TRUE;
}

void CConfigInfo::FreeString(wchar_t* text) {
  if (text)
    ::CoTaskMemFree(text);
}

void CConfigInfo::FreeBuffer(BYTE* buffer) {
  if (buffer)
    ::CoTaskMemFree(buffer);
}

// The caller owns the returned copy and releases it with FreeString(). With a null value pointer
// nothing is allocated and the result only tells whether the key exists. If the domain or key is
// missing, *value is not touched.
BOOL CConfigInfo::GetString(const wchar_t* domain, const wchar_t* key, wchar_t** value) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  auto d = m_domains.find(Text(domain));
  if (d == m_domains.end())
    return FALSE;
  auto k = d->second.find(Text(key));
  if (k == d->second.end())
    return FALSE;
  if (!value)
    return TRUE;
  const std::wstring& text = k->second;
  *value = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*value)
    return FALSE;
  std::memcpy(*value, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return TRUE;
}

void CConfigInfo::SetString(const wchar_t* domain, const wchar_t* key, const wchar_t* value) {
  bool save = false;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_domains[Text(domain)][Text(key)] = Text(value);
    m_dirty = true;
    const uint64_t now = win::GetClock().NowMs();
    if (!m_hasLastSave) {
      // The first change only starts the clock, so it is not saved at once.
      m_hasLastSave = true;
      m_lastSaveMs = now;
    }
    // With the clock started at 0, changes at 3000 and 5000 ms are not saved but one at 5001 is. A
    // clock that went backwards saves immediately instead of blocking saves until it catches up.
    // There is no timer: a last change inside the interval waits for the next one, the destructor
    // or the exit save.
    if (now < m_lastSaveMs || now - m_lastSaveMs > kSaveThrottleMs) {
      m_lastSaveMs = now;
      save = true;
    }
  }
  // Outside the lock (the file lock comes first).
  if (save)
    Save();
}

BOOL CConfigInfo::GetInt64(const wchar_t* domain, const wchar_t* key, long long* value) {
  wchar_t* text = nullptr;
  // Allocates text only when a value is wanted, which is why it is freed only in that case. Text
  // without leading digits yields 0 and still returns TRUE.
  if (!GetString(domain, key, value ? &text : nullptr))
    return FALSE;
  if (value) {
    *value = wcstoll(text, nullptr, 10);
    FreeString(text);
  }
  return TRUE;
}

BOOL CConfigInfo::GetInt(const wchar_t* domain, const wchar_t* key, int* value) {
  long long wide = 0;
  if (!GetInt64(domain, key, value ? &wide : nullptr))
    return FALSE;
  // Keeps the low 32 bits: stored "4294967295" reads as -1 here and as 4294967295 through
  // GetUInt().
  if (value)
    *value = static_cast<int>(static_cast<uint32_t>(wide));
  return TRUE;
}

BOOL CConfigInfo::GetUInt(const wchar_t* domain, const wchar_t* key, unsigned int* value) {
  long long wide = 0;
  if (!GetInt64(domain, key, value ? &wide : nullptr))
    return FALSE;
  if (value)
    *value = static_cast<uint32_t>(wide);
  return TRUE;
}

BOOL CConfigInfo::GetDWord(const wchar_t* domain, const wchar_t* key, DWORD* value) {
  unsigned int v = 0;
  if (!GetUInt(domain, key, value ? &v : nullptr))
    return FALSE;
  if (value)
    *value = v;
  return TRUE;
}

void CConfigInfo::SetInt(const wchar_t* domain, const wchar_t* key, int value) {
  SetString(domain, key, std::to_wstring(value).c_str());
}

void CConfigInfo::SetBool(const wchar_t* domain, const wchar_t* key, BOOL value) {
  // Stored as a number, so GetInt() reads it back as 1 or 0.
  SetString(domain, key, value ? L"1" : L"0");
}

void CConfigInfo::SetInt64(const wchar_t* domain, const wchar_t* key, long long value) {
  SetString(domain, key, std::to_wstring(value).c_str());
}

void CConfigInfo::SetDWord(const wchar_t* domain, const wchar_t* key, DWORD value) {
  SetString(domain, key, std::to_wstring(static_cast<unsigned long>(value)).c_str());
}

std::string CConfigInfo::EncodeBinaryText(const BYTE* bytes, DWORD length) {
  const std::string flat = melodex::EncodeBase64A(bytes, length);
  std::string text;
  // Breaks go between lines, not after the last: 60 bytes become 80 characters, written as 76, CR
  // LF and 4.
  for (size_t i = 0; i < flat.size(); i += 76) {
    if (i)
      text += "\r\n";
    text += flat.substr(i, 76);
  }
  return text;
}

// The caller releases the buffer with FreeBuffer(). Both outputs are set only on success.
BOOL CConfigInfo::GetBinary(const wchar_t* domain, const wchar_t* key, BYTE** buffer, DWORD* length) {
  if (!buffer || !length)
    return FALSE;
  wchar_t* value = nullptr;
  if (!GetString(domain, key, &value))
    return FALSE;
  const std::string text = Utf8(value);
  FreeString(value);
  // Line breaks and other characters outside the alphabet are skipped.
  std::string alphabet;
  // The trailing = signs are dropped here as well, so the decoder gets the bare alphabet.
  for (char c : text)
    if (isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')
      alphabet.push_back(c);
  // Four characters decode to at most three bytes, so the text length is more than enough.
  BYTE* out = static_cast<BYTE*>(::CoTaskMemAlloc(alphabet.size() + 1));
  if (!out)
    return FALSE;
  const int n = Base64decode(reinterpret_cast<char*>(out), alphabet.c_str());
  if (n < 0) {
    ::CoTaskMemFree(out);
    return FALSE;
  }
  *buffer = out;
  *length = static_cast<DWORD>(n);
  return TRUE;
}

void CConfigInfo::SetBinary(const wchar_t* domain, const wchar_t* key, const BYTE* bytes, DWORD length) {
  SetString(domain, key, Wide(EncodeBinaryText(bytes, length)).c_str());
}

BOOL CConfigInfo::IsSaveDisabled() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_saveDisabled;
}

// Governs Save() only; SaveToFile() does not look at it. Values can still be changed in memory
// meanwhile.
void CConfigInfo::SetSaveDisabled(BOOL disabled) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_saveDisabled = disabled;
}
