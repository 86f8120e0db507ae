/*
 * Turns an HKEY into the hive, path, id and access it stands for, and makes and closes handles
 * that carry a copy of those four. Predefined keys have no table entry: they are recognised by
 * value and mapped to a hive path built afresh at each call. Other values are looked up in the
 * shared handle table, where a cast picks out the registry entries.
 */
#include "registry/RegistryKey.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace win::detail {
namespace {

const char* HiveFileName(HKEY h) {
  switch (static_cast<uint32_t>(reinterpret_cast<intptr_t>(h))) {
    case 0x80000000u:
      return "HKEY_CLASSES_ROOT.hive";
    case 0x80000001u:
      return "HKEY_CURRENT_USER.hive";
    case 0x80000002u:
      return "HKEY_LOCAL_MACHINE.hive";
    case 0x80000003u:
      return "HKEY_USERS.hive";
    case 0x80000005u:
      return "HKEY_CURRENT_CONFIG.hive";
    default:
      return nullptr;
  }
}

std::string NonEmptyEnv(const char* name) {
  const char* v = getenv(name);
  return v && *v ? std::string(v) : std::string();
}

}  // namespace

// With HOME=/home/u and the other two variables unset, the result is
// /home/u/.config/vocora-platform/registry.
std::string RegistryFolder() {
  std::string root = NonEmptyEnv("VOCORA_PLATFORM_ROOT");
  if (root.empty()) {
    std::string config = NonEmptyEnv("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {  // a relative XDG folder is to be ignored
      std::string home = NonEmptyEnv("HOME");
      if (home.empty()) {
        if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
          home = pw->pw_dir;
      }
      config = home + "/.config";
    }
    root = config + "/vocora-platform";
  }
  return root + "/registry";
}

bool RegistryKey::IsPredefined(HKEY h) {
  intptr_t v = reinterpret_cast<intptr_t>(h);
  // On 64-bit, 0x80000001 arrives sign-extended, as -2147483647. The range test is needed because
  // HiveFileName looks at the low 32 bits alone and would accept a wider value that shares them.
  return v < 0 && v >= intptr_t(INT32_MIN) && HiveFileName(h) != nullptr;
}

bool RegistryKey::Resolve(HKEY h, RegistryKey& out) {
  if (IsPredefined(h)) {
    out.hive = &Hive::AtPath(RegistryFolder() + "/" + HiveFileName(h));
    out.path.clear();
    out.id = 1;  // every root's id
    out.access = KEY_ALL_ACCESS;
    return true;
  }
  if (reinterpret_cast<intptr_t>(h) <= 0)
    return false;
  auto key = std::dynamic_pointer_cast<RegistryKey>(ReferenceHandle(reinterpret_cast<HANDLE>(h)));
  if (!key)
    return false;
  out.hive = key->hive;  // fields are fixed once the handle exists
  out.path = key->path;
  out.id = key->id;
  out.access = key->access;
  return true;
}

HKEY RegistryKey::NewHandle(const RegistryKey& key) {
  auto object = std::make_shared<RegistryKey>();
  object->hive = key.hive;
  object->path = key.path;
  object->id = key.id;
  object->access = key.access;
  return reinterpret_cast<HKEY>(InsertHandle(std::move(object)));
}

bool RegistryKey::Close(HKEY h) {
  if (reinterpret_cast<intptr_t>(h) <= 0)
    return false;
  HANDLE handle = reinterpret_cast<HANDLE>(h);
  // The table also holds other kinds of object; the cast keeps their handles from being removed
  // here.
  if (!std::dynamic_pointer_cast<RegistryKey>(ReferenceHandle(handle)))
    return false;
  return RemoveHandle(handle);
}

}  // namespace win::detail
