#pragma once
// The registry: keys and values under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT (plus
// HKEY_USERS and HKEY_CURRENT_CONFIG), kept per user on disk and shared by every process of that user.
//
// Where it lives: one file per hive in "<root>/registry/", the root being $VOCORA_PLATFORM_ROOT when set, else
// $XDG_CONFIG_HOME/vocora-platform, else ~/.config/vocora-platform. The root is read at every call that starts
// from a predefined key, so a change of the environment takes effect at once; a key handle stays bound to the
// file it was opened in. The files are HKEY_CURRENT_USER.hive, HKEY_LOCAL_MACHINE.hive, HKEY_CLASSES_ROOT.hive,
// HKEY_USERS.hive and HKEY_CURRENT_CONFIG.hive. HKEY_LOCAL_MACHINE is per user too: a normal user has no
// machine-wide writable store here. HKEY_CLASSES_ROOT is a hive of its own (not a view merged with
// HKEY_CURRENT_USER\Software\Classes).
//
// Semantics kept from Win32:
// - Key and value names match without case and keep the case of their first creation; the default value has the
//   empty (or null) name. Enumeration is sorted without case, as Win32 enumerates.
// - Every change is written to disk before the call returns, under a lock shared by all processes, so two
//   processes never lose each other's writes; a value written by one process is read by the next call of another.
// - A handle whose key was deleted (by any process) gives ERROR_KEY_DELETED, even when a key of the same name was
//   made again since.
// - Access rights asked for at open are checked: values are read with KEY_QUERY_VALUE, written and deleted with
//   KEY_SET_VALUE, subkeys enumerated with KEY_ENUMERATE_SUB_KEYS, changes watched with KEY_NOTIFY. KEY_WOW64_*
//   are ignored (there is one view). REG_OPTION_VOLATILE keys are kept like any other.
// - Sizes are bytes of the data as it lies in memory here: wchar_t is 4 bytes, so a REG_SZ of n characters is
//   4 * (n + 1) bytes with its terminator, and a caller passes sizeof of its wchar_t buffer. A REG_SZ or
//   REG_EXPAND_SZ stored without its terminator gets one (REG_MULTI_SZ its two), so readers always find it.
// - RegNotifyChangeKeyValue signals the caller's event once, within a second of a change of that key (or of its
//   subtree) made by any process, or when the key is deleted or its handle closed. Only the asynchronous form.
//
// Return values are Win32 error codes (ERROR_SUCCESS on success); the thread's last error is left alone.
// Every function may be called from any thread.
#include <win/types.h>

typedef DWORD REGSAM;
typedef HKEY* LPHKEY;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000000))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000001))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000002))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000003))))
#define HKEY_CURRENT_CONFIG (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000005))))

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Access rights.
// The generic rights may come from other headers of the layer as well.
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_ALL
#define STANDARD_RIGHTS_ALL 0x001F0000u
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000u
#endif
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE)
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE)
#define KEY_EXECUTE (KEY_READ & ~SYNCHRONIZE)
#define KEY_ALL_ACCESS                                                                                                 \
  ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | \
    KEY_CREATE_LINK) &                                                                                                 \
   ~SYNCHRONIZE)

// RegCreateKeyEx options and dispositions.
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_OPTION_CREATE_LINK 0x2u
#define REG_OPTION_BACKUP_RESTORE 0x4u
#define REG_OPTION_OPEN_LINK 0x8u
#define REG_CREATED_NEW_KEY 0x1u
#define REG_OPENED_EXISTING_KEY 0x2u

// RegNotifyChangeKeyValue filters.
#define REG_NOTIFY_CHANGE_NAME 0x1u
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x2u
#define REG_NOTIFY_CHANGE_LAST_SET 0x4u
#define REG_NOTIFY_CHANGE_SECURITY 0x8u
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000u

// RegGetValue flags.
#define RRF_RT_REG_NONE 0x00000001u
#define RRF_RT_REG_SZ 0x00000002u
#define RRF_RT_REG_EXPAND_SZ 0x00000004u
#define RRF_RT_REG_BINARY 0x00000008u
#define RRF_RT_REG_DWORD 0x00000010u
#define RRF_RT_REG_MULTI_SZ 0x00000020u
#define RRF_RT_REG_QWORD 0x00000040u
#define RRF_RT_DWORD (RRF_RT_REG_BINARY | RRF_RT_REG_DWORD)
#define RRF_RT_QWORD (RRF_RT_REG_BINARY | RRF_RT_REG_QWORD)
#define RRF_RT_ANY 0x0000FFFFu
#define RRF_SUBKEY_WOW6464KEY 0x00010000u
#define RRF_SUBKEY_WOW6432KEY 0x00020000u
#define RRF_NOEXPAND 0x10000000u
#define RRF_ZEROONFAILURE 0x20000000u

LSTATUS RegCreateKeyExW(HKEY hKey,
                        LPCWSTR lpSubKey,
                        DWORD Reserved,
                        LPWSTR lpClass,
                        DWORD dwOptions,
                        REGSAM samDesired,
                        const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                        PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
// Closing a predefined key succeeds and does nothing.
LSTATUS RegCloseKey(HKEY hKey);
LSTATUS RegQueryValueExW(HKEY hKey,
                         LPCWSTR lpValueName,
                         LPDWORD lpReserved,
                         LPDWORD lpType,
                         LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
// Reads a value of hKey\lpSubKey with a type filter (RRF_RT_*); strings come back terminated, and REG_EXPAND_SZ
// is expanded from the environment (and reported as REG_SZ) unless RRF_NOEXPAND is given.
LSTATUS RegGetValueW(HKEY hkey,
                     LPCWSTR lpSubKey,
                     LPCWSTR lpValue,
                     DWORD dwFlags,
                     LPDWORD pdwType,
                     PVOID pvData,
                     LPDWORD pcbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Fails with ERROR_ACCESS_DENIED on a key that has subkeys, as Win32 does.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
// With a sub key: removes it and everything below. With a null sub key: empties hKey (its values and subkeys).
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS SHDeleteKeyW(HKEY hkey, LPCWSTR pszSubKey);
// Counts in characters: in, the buffer size with room for the terminator; out, the name's length without it.
LSTATUS RegEnumKeyExW(HKEY hKey,
                      DWORD dwIndex,
                      LPWSTR lpName,
                      LPDWORD lpcchName,
                      LPDWORD lpReserved,
                      LPWSTR lpClass,
                      LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime);
LSTATUS RegEnumValueW(HKEY hKey,
                      DWORD dwIndex,
                      LPWSTR lpValueName,
                      LPDWORD lpcchValueName,
                      LPDWORD lpReserved,
                      LPDWORD lpType,
                      LPBYTE lpData,
                      LPDWORD lpcbData);
// Maximum name lengths in characters without the terminator; the maximum data length in bytes.
LSTATUS RegQueryInfoKeyW(HKEY hKey,
                         LPWSTR lpClass,
                         LPDWORD lpcchClass,
                         LPDWORD lpReserved,
                         LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen,
                         LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen,
                         LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime);
// Every change is on disk when its call returns; this only checks the handle.
LSTATUS RegFlushKey(HKEY hKey);
// fAsynchronous must be TRUE with an event (a synchronous wait is not offered: ERROR_CALL_NOT_IMPLEMENTED).
LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent, BOOL fAsynchronous);

#define RegCreateKeyEx RegCreateKeyExW
#define RegCreateKey RegCreateKeyW
#define RegOpenKeyEx RegOpenKeyExW
#define RegOpenKey RegOpenKeyW
#define RegQueryValueEx RegQueryValueExW
#define RegSetValueEx RegSetValueExW
#define RegGetValue RegGetValueW
#define RegDeleteValue RegDeleteValueW
#define RegDeleteKey RegDeleteKeyW
#define RegDeleteKeyEx RegDeleteKeyExW
#define RegDeleteTree RegDeleteTreeW
#define SHDeleteKey SHDeleteKeyW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumValue RegEnumValueW
#define RegQueryInfoKey RegQueryInfoKeyW
