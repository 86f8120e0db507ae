#include <CantixCommon/LyricKeys.h>

#include <mutex>

namespace melodex {
namespace {

const std::array<std::string, 3> kDefaultKeys = {"Zr8c#Lq4Vx1!Mp6s", "Ty3@Nw7kRb2$He9u", "Jd5%Gf0zQc8&Wm4o"};

std::mutex& KeysLock() {
  static std::mutex lock;
  return lock;
}

std::array<std::string, 3>& Keys() {
  static std::array<std::string, 3> keys = kDefaultKeys;
  return keys;
}

}  // namespace

std::array<std::string, 3> GetLyricKeys() {
  std::lock_guard<std::mutex> hold(KeysLock());
  return Keys();
}

bool SetLyricKeys(const std::string& key1, const std::string& key2, const std::string& key3) {
  if (key1.size() < 8 || key2.size() < 8 || key3.size() < 8)
    return false;
  std::lock_guard<std::mutex> hold(KeysLock());
  Keys() = {key1, key2, key3};
  return true;
}

void ResetLyricKeys() {
  std::lock_guard<std::mutex> hold(KeysLock());
  Keys() = kDefaultKeys;
}

}  // namespace melodex
