// The Reg* functions of win/registry.h over Hive (files), RegistryKey (handles) and ChangeWatcher (notices).
#include <win/registry.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kernel/Utf8.h"
#include "registry/ChangeWatcher.h"
#include "registry/Hive.h"
#include "registry/HiveNode.h"
#include "registry/RegistryKey.h"

using win::detail::ChangeWatcher;
using win::detail::FileTimeNow;
using win::detail::FoldName;
using win::detail::Hive;
using win::detail::HiveNode;
using win::detail::RegistryKey;
using win::detail::RegValue;

namespace {

// Registry data sizes are in bytes while names are counted in characters; this converts between
// them.
constexpr DWORD kWchar = sizeof(wchar_t);

// A null name and an empty one mean the same thing, the key's unnamed value. The view borrows the
// caller's string.
std::wstring_view NameOf(LPCWSTR name) {
  return name ? std::wstring_view(name) : std::wstring_view();
}

// Splits "A\B\C" (one trailing "\" allowed) into its names; an empty or null path gives none.
LONG SplitPath(LPCWSTR subKey, std::vector<std::wstring>& names) {
  names.clear();
  std::wstring_view rest = NameOf(subKey);
  // "A\B\" is read as "A\B", and a lone "\" becomes the empty path, which names the key itself.
  if (!rest.empty() && rest.back() == L'\\')
    rest.remove_suffix(1);
  if (rest.empty())
    return ERROR_SUCCESS;
  for (;;) {
    size_t cut = rest.find(L'\\');
    std::wstring_view name = rest.substr(0, cut);
    // A leading or doubled separator, as in "\A" or "A\\B", leaves an empty name between the cuts
    // and is refused.
    if (name.empty())
      return ERROR_BAD_PATHNAME;
    if (name.size() > win::detail::kMaxKeyNameChars)
      return ERROR_INVALID_PARAMETER;
    names.emplace_back(name);
    // This bounds the relative path alone; RegCreateKeyExW adds the depth of the key it starts
    // from.
    if (cut == std::wstring_view::npos)
      return names.size() > win::detail::kMaxKeyDepth ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    rest.remove_prefix(cut + 1);
  }
}

// Walks `names` below `node`; nullptr when a key is missing.
HiveNode* Descend(HiveNode* node, const std::vector<std::wstring>& names) {
  // With no names the loop does nothing and `node` itself comes back, which is how an empty sub
  // key opens or creates hKey again.
  for (const auto& name : names) {
    node = node->FindChild(name);
    if (!node)
      return nullptr;
  }
  return node;
}

void AppendFolded(RegistryKey& key, const std::vector<std::wstring>& names) {
  // Handles keep their path folded because Hive::Find takes it in that form.
  for (const auto& name : names)
    key.path.push_back(FoldName(name));
}

// Strings stored without their terminator get it, so every reader finds one.
std::vector<BYTE> StoredForm(DWORD type, const BYTE* data, DWORD size) {
  std::vector<BYTE> out(data, data + size);
  // Other types, and string data that is not a whole number of characters, are kept byte for byte.
  if ((type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) || size % kWchar != 0)
    return out;
  auto unitAt = [&](size_t fromEnd) {
    wchar_t c;
    memcpy(&c, out.data() + out.size() - fromEnd * kWchar, kWchar);
    return c;
  };
  // An empty REG_SZ grows from 0 to 4 bytes; data that already ends in a zero character is not
  // extended here.
  if (out.empty() || unitAt(1) != 0)
    out.resize(out.size() + kWchar, 0);
  // A REG_MULTI_SZ list ends with two zero characters. The single character "a" is 4 bytes,
  // becomes 8 with the first terminator and 12 with this one.
  if (type == REG_MULTI_SZ && out.size() >= 2 * kWchar && unitAt(2) != 0)
    out.resize(out.size() + kWchar, 0);
  return out;
}

// The lock of the key's hive, held with the hive refreshed and the key located.
struct LockedKey {
  RegistryKey key;
  std::unique_lock<std::mutex> guard;
  // Usable only while `guard` is held, and only until the next Hive::Write, which reads the tree
  // again and may free this node.
  HiveNode* node = nullptr;
};

// Resolves `h`, checks `need` access, locks and refreshes its hive and finds the key.
LONG LockKey(HKEY h, REGSAM need, LockedKey& out) {
  // Resolve and the access check come before the lock, so a bad handle or a missing right costs no
  // file access.
  if (!RegistryKey::Resolve(h, out.key))
    return ERROR_INVALID_HANDLE;
  if ((out.key.access & need) != need)
    return ERROR_ACCESS_DENIED;
  out.guard = std::unique_lock(out.key.hive->Lock());
  out.key.hive->Refresh();
  // The id has to match as well as the path: a key deleted and made again under the same name is a
  // different key, and old handles to it get ERROR_KEY_DELETED.
  out.node = out.key.hive->Find(out.key.path, out.key.id);
  return out.node ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// The start of every call with a sub key: its names split, and hKey locked and found.
LONG LockKeyAndPath(HKEY h, LPCWSTR subKey, std::vector<std::wstring>& names, LockedKey& out) {
  // The path is checked before the handle, so a malformed path is what gets reported when both are
  // bad. The need of 0 passes any handle, whatever access it was opened with.
  if (LONG rc = SplitPath(subKey, names); rc != ERROR_SUCCESS)
    return rc;
  return LockKey(h, 0, out);
}

// Runs a change of the key's tree under the file lock, then lets the watcher see it.
LONG ChangeKey(LockedKey& locked, const std::function<LONG(HiveNode& key, bool& changed)>& change) {
  // Precondition: `locked` comes from a successful LockKey and still holds the hive's lock, which
  // Write and both calls of Find require.
  Hive& hive = *locked.key.hive;
  LONG rc = hive.Write([&](HiveNode&, bool& changed) -> LONG {
    // The node found by LockKey cannot be used here, because Write has re-read the file and
    // another process may have deleted the key in between.
    HiveNode* node = hive.Find(locked.key.path, locked.key.id);
    if (!node)
      return ERROR_KEY_DELETED;
    return change(*node, changed);
  });
  // The check runs on failure too, since Write may have brought in changes made by other
  // processes.
  ChangeWatcher::Instance().Check(hive);
  // The tree may have been rebuilt, so the pointer is looked up again; it becomes null if the key
  // is gone.
  locked.node = hive.Find(locked.key.path, locked.key.id);
  return rc;
}

REGSAM EffectiveAccess(REGSAM sam) {
  // MAXIMUM_ALLOWED turns into full access and the other bits asked for no longer matter.
  return (sam & MAXIMUM_ALLOWED) ? REGSAM(KEY_ALL_ACCESS) : sam;
}

LONG CopyOut(const std::vector<BYTE>& data, LPBYTE lpData, LPDWORD lpcbData) {
  // Without a size pointer there is nothing to report, and the callers have already refused a
  // buffer that comes without one.
  if (!lpcbData)
    return ERROR_SUCCESS;
  // The room is saved before the needed size replaces it. With 12 bytes of data and room for 8,
  // the caller gets 12 and ERROR_MORE_DATA with nothing copied, and can retry with a larger
  // buffer.
  DWORD room = *lpcbData;
  *lpcbData = DWORD(data.size());
  if (!lpData)
    return ERROR_SUCCESS;
  if (room < data.size())
    return ERROR_MORE_DATA;
  if (!data.empty())
    memcpy(lpData, data.data(), data.size());
  return ERROR_SUCCESS;
}

// Copies `name` into a character buffer; `*cch` is its size in, the length without terminator out.
LONG CopyName(const std::wstring& name, LPWSTR buffer, LPDWORD cch) {
  // "Run" needs a size of at least 4 and comes back with 3. Unlike CopyOut, a buffer that is too
  // small leaves the size as it was.
  if (*cch < name.size() + 1)
    return ERROR_MORE_DATA;
  wmemcpy(buffer, name.data(), name.size());
  buffer[name.size()] = 0;
  *cch = DWORD(name.size());
  return ERROR_SUCCESS;
}

template <class Map>
typename Map::const_iterator AtIndex(const Map& map, DWORD index) {
  // Indexes follow the folded-name order and are counted from the start on each call, so adding or
  // deleting an entry between two calls shifts the ones after it.
  if (index >= map.size())
    return map.end();
  return std::next(map.begin(), index);
}

void PutFileTime(uint64_t t, PFILETIME out) {
  if (out) {
    out->dwLowDateTime = DWORD(t & 0xFFFFFFFFu);
    out->dwHighDateTime = DWORD(t >> 32);
  }
}

// %NAME% replaced from the environment; unknown names stay as written.
std::wstring ExpandFromEnvironment(std::wstring_view text) {
  std::wstring out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find(L'%', pos);
    size_t close = open == text.npos ? text.npos : text.find(L'%', open + 1);
    // With no complete pair of % signs left, the rest is copied as it stands.
    if (close == text.npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    std::wstring_view name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : getenv(win::detail::WideToUtf8(name).c_str());
    if (value) {
      out += win::detail::Utf8ToWide(value);
      pos = close + 1;
    } else {
      // The opening % and the name are copied but not the closing %. In "%A%B%" with A unset, "%A"
      // is kept and the scan resumes at the second %, so B is still looked up. "%%" has an empty
      // name and comes out unchanged.
      out.append(text.substr(open, close - open));
      pos = close;  // the closing % may open the next name
    }
  }
  return out;
}

// Maps a stored type to its bit in the RRF_RT mask. A type without a bit gives 0, which no mask
// matches, so GetValue refuses it.
DWORD TypeFlag(DWORD type) {
  switch (type) {
    case REG_NONE:
      return RRF_RT_REG_NONE;
    case REG_SZ:
      return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
      return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
      return RRF_RT_REG_BINARY;
    case REG_DWORD:
      return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
      return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
      return RRF_RT_REG_QWORD;
    default:
      return 0;
  }
}

// Copies the value out, so the caller can expand and convert it without holding the hive lock.
LONG ReadValue(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValue, RegValue& out) {
  // Set only when a sub key is opened here; from then on every path has to reach the RegCloseKey
  // below, which is why errors are kept in `rc` instead of returned.
  HKEY opened = nullptr;
  if (lpSubKey && *lpSubKey) {
    LONG rc = RegOpenKeyExW(hKey, lpSubKey, 0, KEY_QUERY_VALUE, &opened);
    if (rc != ERROR_SUCCESS)
      return rc;
    hKey = opened;
  }
  LockedKey locked;
  LONG rc = LockKey(hKey, KEY_QUERY_VALUE, locked);
  if (rc == ERROR_SUCCESS) {
    auto it = locked.node->values.find(FoldName(NameOf(lpValue)));
    if (it == locked.node->values.end())
      rc = ERROR_FILE_NOT_FOUND;
    else
      out = it->second;
  }
  // Lets go of the hive lock before the temporary handle is closed, so RegCloseKey and the watcher
  // call inside it run without it.
  locked.guard = {};
  if (opened)
    RegCloseKey(opened);
  return rc;
}

LONG GetValue(HKEY hkey,
              LPCWSTR lpSubKey,
              LPCWSTR lpValue,
              DWORD dwFlags,
              LPDWORD pdwType,
              PVOID pvData,
              LPDWORD pcbData) {
  // The caller must name at least one acceptable type, and a buffer needs its size.
  DWORD wanted = dwFlags & RRF_RT_ANY;
  if (!wanted || (pvData && !pcbData))
    return ERROR_INVALID_PARAMETER;
  // Expanded strings come back as REG_SZ, so asking for REG_EXPAND_SZ alone needs RRF_NOEXPAND.
  if (wanted == RRF_RT_REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND))
    return ERROR_INVALID_PARAMETER;
  RegValue value;
  LONG rc = ReadValue(hkey, lpSubKey, lpValue, value);
  if (rc != ERROR_SUCCESS)
    return rc;
  DWORD type = value.type;
  bool isString = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
    // Whole characters only: 10 stored bytes give 2 characters and the last 2 bytes are dropped.
    // The length is then cut at the first zero, with a bounded search because stored data may lack
    // a terminator.
    std::wstring text(value.data.size() / kWchar, L'\0');
    memcpy(text.data(), value.data.data(), text.size() * kWchar);
    text.resize(wcsnlen(text.c_str(), text.size()));
    std::wstring expanded = ExpandFromEnvironment(text);
    // The extra 1 takes the terminator along, so the size reported to the caller includes it.
    value.data.assign(reinterpret_cast<const BYTE*>(expanded.c_str()),
                      reinterpret_cast<const BYTE*>(expanded.c_str() + expanded.size() + 1));
    type = REG_SZ;
  }
  // Tested after expansion, so an expanded REG_EXPAND_SZ has to be allowed as REG_SZ.
  if (!(TypeFlag(type) & wanted))
    return ERROR_UNSUPPORTED_TYPE;
  if ((type == REG_DWORD && value.data.size() != 4) || (type == REG_QWORD && value.data.size() != 8))
    return ERROR_DATATYPE_MISMATCH;
  // RRF_RT_DWORD accepts REG_BINARY as well as REG_DWORD, but then the bytes must be exactly as
  // wide as a DWORD. A wider mask skips this check; the next one does the same for 8 bytes.
  if (type == REG_BINARY && wanted == RRF_RT_DWORD && value.data.size() != 4)
    return ERROR_DATATYPE_MISMATCH;
  if (type == REG_BINARY && wanted == RRF_RT_QWORD && value.data.size() != 8)
    return ERROR_DATATYPE_MISMATCH;
  // Data that was stored without a terminator gets one in the result. A REG_SZ of 6 bytes is cut
  // to 4 and, if that character is not zero, returned as 8.
  if (isString)
    value.data = StoredForm(type, value.data.data(), DWORD(value.data.size() - value.data.size() % kWchar));
  if (pdwType)
    *pdwType = type;
  return CopyOut(value.data, static_cast<LPBYTE>(pvData), pcbData);
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY hKey,
                        LPCWSTR lpSubKey,
                        DWORD,
                        LPWSTR,
                        DWORD dwOptions,
                        REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*,
                        PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
  if (!phkResult)
    return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (dwOptions & REG_OPTION_CREATE_LINK)
    return ERROR_NOT_SUPPORTED;
  std::vector<std::wstring> names;
  LockedKey locked;
  if (LONG rc = LockKeyAndPath(hKey, lpSubKey, names, locked); rc != ERROR_SUCCESS)
    return rc;
  // Path length equals depth below the root, the same measure ParseHive limits. A key at depth 510
  // can take two more levels; a third would make a file that could not be read back.
  if (locked.key.path.size() + names.size() > win::detail::kMaxKeyDepth)
    return ERROR_INVALID_PARAMETER;
  // Starts from the parent's hive and path; access, path and id are then changed to describe the
  // target key.
  RegistryKey result = locked.key;
  result.access = EffectiveAccess(samDesired);
  AppendFolded(result, names);
  bool created = false;
  // A key that already exists is opened from the refreshed tree, without the file lock or a write.
  HiveNode* existing = Descend(locked.node, names);
  if (existing) {
    result.id = existing->id;
  } else {
    LONG rc = ChangeKey(locked, [&](HiveNode& key, bool& changed) -> LONG {
      HiveNode* node = &key;
      uint64_t now = FileTimeNow();
      // Walks again from the top, because another process may have made some of these keys since
      // the lookup above. For "A\B\C" with only A present, B and C are made, and A and B get the
      // new write time as their parents.
      for (const auto& name : names) {
        HiveNode* child = node->FindChild(name);
        if (!child) {
          auto made = std::make_unique<HiveNode>();
          made->name = name;
          made->id = win::detail::NewKeyId();
          made->lastWrite = now;
          child = made.get();
          node->subkeys.emplace(FoldName(name), std::move(made));
          node->lastWrite = now;
          created = changed = true;
        }
        node = child;
      }
      result.id = node->id;
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS)
      return rc;
  }
  *phkResult = RegistryKey::NewHandle(result);
  // `created` stays false when another process made the whole path first, so that case reports an
  // existing key.
  if (lpdwDisposition)
    *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  return RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, phkResult,
                         nullptr);
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult)
    return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::vector<std::wstring> names;
  LockedKey locked;
  if (LONG rc = LockKeyAndPath(hKey, lpSubKey, names, locked); rc != ERROR_SUCCESS)
    return rc;
  HiveNode* node = Descend(locked.node, names);
  if (!node)
    return ERROR_FILE_NOT_FOUND;
  RegistryKey result = locked.key;
  result.access = EffectiveAccess(samDesired);
  AppendFolded(result, names);
  // The handle is tied to this id, not just to the path, so it does not silently move to a later
  // key of the same name.
  result.id = node->id;
  *phkResult = RegistryKey::NewHandle(result);
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  return RegOpenKeyExW(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult);
}

LSTATUS RegCloseKey(HKEY hKey) {
  // The predefined roots are not closed; the call succeeds and they stay usable.
  if (RegistryKey::IsPredefined(hKey))
    return ERROR_SUCCESS;
  if (!RegistryKey::Close(hKey))
    return ERROR_INVALID_HANDLE;
  // Notices are registered with the handle as their owner, so the watcher is told once the handle
  // is really closed.
  ChangeWatcher::Instance().Forget(hKey);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData)
    return ERROR_INVALID_PARAMETER;
  LockedKey locked;
  if (LONG rc = LockKey(hKey, KEY_QUERY_VALUE, locked); rc != ERROR_SUCCESS)
    return rc;
  auto it = locked.node->values.find(FoldName(NameOf(lpValueName)));
  if (it == locked.node->values.end())
    return ERROR_FILE_NOT_FOUND;
  if (lpType)
    *lpType = it->second.type;
  // Sends back the stored bytes as they are: no expansion and no added terminator, unlike
  // RegGetValueW.
  return CopyOut(it->second.data, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  std::wstring_view name = NameOf(lpValueName);
  if (name.size() > win::detail::kMaxValueNameChars || cbData > win::detail::kMaxValueBytes)
    return ERROR_INVALID_PARAMETER;
  // Null data is fine with a size of 0: a REG_SZ then stores just the 4-byte terminator from
  // StoredForm.
  if (!lpData && cbData)
    return ERROR_NOACCESS;
  LockedKey locked;
  if (LONG rc = LockKey(hKey, KEY_SET_VALUE, locked); rc != ERROR_SUCCESS)
    return rc;
  std::vector<BYTE> data = StoredForm(dwType, lpData, cbData);
  return ChangeKey(locked, [&](HiveNode& key, bool& changed) -> LONG {
    // Makes the value when it is missing. The unnamed value lives under the empty key, and its
    // name stays empty.
    RegValue& value = key.values[FoldName(name)];
    if (value.name.empty())
      value.name = name;  // a name keeps the case of its first creation
    value.type = dwType;
    // Moves the prepared bytes out of the enclosing function, so this change can be run only once.
    value.data = std::move(data);
    key.lastWrite = FileTimeNow();
    // Set even when the new bytes equal the old ones, so each successful call writes the file and
    // moves the key's write time.
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegGetValueW(HKEY hkey,
                     LPCWSTR lpSubKey,
                     LPCWSTR lpValue,
                     DWORD dwFlags,
                     LPDWORD pdwType,
                     PVOID pvData,
                     LPDWORD pcbData) {
  // Taken before the call because CopyOut overwrites the size with the length needed, which on
  // ERROR_MORE_DATA is larger than the buffer; clearing that many bytes would run past its end.
  DWORD room = pcbData ? *pcbData : 0;
  LONG rc = GetValue(hkey, lpSubKey, lpValue, dwFlags, pdwType, pvData, pcbData);
  if (rc != ERROR_SUCCESS && (dwFlags & RRF_ZEROONFAILURE) && pvData && room)
    memset(pvData, 0, room);
  return rc;
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  LockedKey locked;
  if (LONG rc = LockKey(hKey, KEY_SET_VALUE, locked); rc != ERROR_SUCCESS)
    return rc;
  std::wstring folded = FoldName(NameOf(lpValueName));
  return ChangeKey(locked, [&](HiveNode& key, bool& changed) -> LONG {
    // Fails before anything is touched, as Write demands of a change that returns an error.
    if (!key.values.erase(folded))
      return ERROR_FILE_NOT_FOUND;
    key.lastWrite = FileTimeNow();
    changed = true;
    return ERROR_SUCCESS;
  });
}

namespace {

// Deletes hKey\lpSubKey; `tree` allows subkeys (deleted with it). An empty sub key names hKey itself.
LONG DeleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
  // Null is refused, while an empty string goes on and deletes hKey itself.
  if (!lpSubKey)
    return ERROR_INVALID_PARAMETER;
  std::vector<std::wstring> names;
  LockedKey locked;
  if (LONG rc = LockKeyAndPath(hKey, lpSubKey, names, locked); rc != ERROR_SUCCESS)
    return rc;
  // Work from the root so that hKey itself can be the one deleted.
  RegistryKey target = locked.key;
  AppendFolded(target, names);
  if (target.path.empty())
    return ERROR_ACCESS_DENIED;  // a hive's root stays
  // The last name is split off because erasing needs the parent's map. It is already folded, so it
  // can be used as a map key directly.
  std::wstring last = target.path.back();
  target.path.pop_back();
  Hive& hive = *locked.key.hive;
  LONG rc = hive.Write([&](HiveNode& root, bool& changed) -> LONG {
    // The walk below goes by path alone, so this first makes sure that hKey is still the key it
    // was opened as.
    if (!hive.Find(locked.key.path, locked.key.id))
      return ERROR_KEY_DELETED;
    // These names are folded and FindChild folds them once more, so FoldName must leave a folded
    // name unchanged.
    HiveNode* parent = Descend(&root, target.path);
    if (!parent)
      return ERROR_FILE_NOT_FOUND;
    auto it = parent->subkeys.find(last);
    if (it == parent->subkeys.end())
      return ERROR_FILE_NOT_FOUND;
    if (!tree && !it->second->subkeys.empty())
      return ERROR_ACCESS_DENIED;
    // The map entry owns the node, so this frees the whole subtree.
    parent->subkeys.erase(it);
    parent->lastWrite = FileTimeNow();
    changed = true;
    return ERROR_SUCCESS;
  });
  ChangeWatcher::Instance().Check(hive);
  return rc;
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD) {
  return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  // A named sub key is deleted along with its contents. With a null or empty name, only the
  // contents of hKey go and the key itself stays, so its handle remains valid.
  if (lpSubKey && *lpSubKey)
    return DeleteKey(hKey, lpSubKey, true);
  LockedKey locked;
  if (LONG rc = LockKey(hKey, 0, locked); rc != ERROR_SUCCESS)
    return rc;
  return ChangeKey(locked, [&](HiveNode& key, bool& changed) -> LONG {
    // An already empty key counts as unchanged, so no file is written and its write time stays.
    changed = !key.subkeys.empty() || !key.values.empty();
    key.subkeys.clear();
    key.values.clear();
    if (changed)
      key.lastWrite = FileTimeNow();
    return ERROR_SUCCESS;
  });
}

LSTATUS SHDeleteKeyW(HKEY hkey, LPCWSTR pszSubKey) {
  // Refuses the empty name that DeleteKey would take as hKey itself.
  if (!pszSubKey || !*pszSubKey)
    return ERROR_INVALID_PARAMETER;
  return DeleteKey(hkey, pszSubKey, true);
}

LSTATUS RegEnumKeyExW(HKEY hKey,
                      DWORD dwIndex,
                      LPWSTR lpName,
                      LPDWORD lpcchName,
                      LPDWORD,
                      LPWSTR lpClass,
                      LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName)
    return ERROR_INVALID_PARAMETER;
  LockedKey locked;
  if (LONG rc = LockKey(hKey, KEY_ENUMERATE_SUB_KEYS, locked); rc != ERROR_SUCCESS)
    return rc;
  auto it = AtIndex(locked.node->subkeys, dwIndex);
  if (it == locked.node->subkeys.end())
    return ERROR_NO_MORE_ITEMS;
  // Done first, so a name buffer that is too small leaves the class and time outputs untouched.
  if (LONG rc = CopyName(it->second->name, lpName, lpcchName); rc != ERROR_SUCCESS)
    return rc;
  if (lpcchClass) {  // keys have no class here
    if (lpClass && *lpcchClass)
      lpClass[0] = 0;
    *lpcchClass = 0;
  }
  PutFileTime(it->second->lastWrite, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey,
                      DWORD dwIndex,
                      LPWSTR lpValueName,
                      LPDWORD lpcchValueName,
                      LPDWORD,
                      LPDWORD lpType,
                      LPBYTE lpData,
                      LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData))
    return ERROR_INVALID_PARAMETER;
  LockedKey locked;
  if (LONG rc = LockKey(hKey, KEY_QUERY_VALUE, locked); rc != ERROR_SUCCESS)
    return rc;
  auto it = AtIndex(locked.node->values, dwIndex);
  if (it == locked.node->values.end())
    return ERROR_NO_MORE_ITEMS;
  // The name is copied before the data, so when the data buffer is too small the caller already
  // has the name and its length.
  if (LONG rc = CopyName(it->second.name, lpValueName, lpcchValueName); rc != ERROR_SUCCESS)
    return rc;
  if (lpType)
    *lpType = it->second.type;
  return CopyOut(it->second.data, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey,
                         LPWSTR lpClass,
                         LPDWORD lpcchClass,
                         LPDWORD,
                         LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen,
                         LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen,
                         LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
  LockedKey locked;
  if (LONG rc = LockKey(hKey, KEY_QUERY_VALUE, locked); rc != ERROR_SUCCESS)
    return rc;
  const HiveNode& node = *locked.node;
  if (lpcchClass) {
    if (lpClass && *lpcchClass)
      lpClass[0] = 0;
    *lpcchClass = 0;
  }
  // Name lengths are in characters without the terminator, data lengths in bytes. A longest subkey
  // of "Run" reports 3, and the caller must offer RegEnumKeyExW a buffer of 4.
  size_t maxKey = 0, maxName = 0, maxData = 0;
  for (const auto& [folded, child] : node.subkeys)
    maxKey = std::max(maxKey, child->name.size());
  for (const auto& [folded, value] : node.values) {
    maxName = std::max(maxName, value.name.size());
    maxData = std::max(maxData, value.data.size());
  }
  if (lpcSubKeys)
    *lpcSubKeys = DWORD(node.subkeys.size());
  if (lpcbMaxSubKeyLen)
    *lpcbMaxSubKeyLen = DWORD(maxKey);
  if (lpcbMaxClassLen)
    *lpcbMaxClassLen = 0;
  if (lpcValues)
    *lpcValues = DWORD(node.values.size());
  if (lpcbMaxValueNameLen)
    *lpcbMaxValueNameLen = DWORD(maxName);
  if (lpcbMaxValueLen)
    *lpcbMaxValueLen = DWORD(maxData);
  if (lpcbSecurityDescriptor)
    *lpcbSecurityDescriptor = 0;
  PutFileTime(node.lastWrite, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegFlushKey(HKEY hKey) {
  LockedKey locked;
  // Changes are on disk when the call that made them returns, so all that is left is to check the
  // handle and the key.
  return LockKey(hKey, 0, locked);
}

LSTATUS RegNotifyChangeKeyValue(HKEY hKey,
                                BOOL bWatchSubtree,
                                DWORD dwNotifyFilter,
                                HANDLE hEvent,
                                BOOL fAsynchronous) {
  if (!fAsynchronous)
    return ERROR_CALL_NOT_IMPLEMENTED;
  // The thread-agnostic flag is not a kind of change and lies outside the four filter bits, so it
  // is removed before they are checked.
  DWORD filter = dwNotifyFilter & ~REG_NOTIFY_THREAD_AGNOSTIC;
  if (!hEvent || !filter || (filter & ~DWORD(0xF)))
    return ERROR_INVALID_PARAMETER;
  LockedKey locked;
  if (LONG rc = LockKey(hKey, KEY_NOTIFY, locked); rc != ERROR_SUCCESS)
    return rc;
  ChangeWatcher::Notice notice;
  notice.hive = locked.key.hive;
  notice.owner = hKey;
  notice.path = locked.key.path;
  notice.id = locked.key.id;
  notice.subtree = bWatchSubtree != FALSE;
  notice.filter = filter;
  // The starting point for later comparisons, taken under the same lock that located the key, so a
  // change made after this call lets go of the lock is measured against it.
  notice.digest = locked.node->Digest(notice.subtree, filter);
  notice.event = hEvent;
  return ChangeWatcher::Instance().Add(std::move(notice));
}
