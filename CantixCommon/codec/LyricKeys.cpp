/*
 * Holds the three lyric keys behind a mutex and runs lyric bytes in place through three passes of
 * the cipher in Des.cpp. Deciphering reverses both the key order and the direction of each pass.
 */
#include <CantixCommon/Des.h>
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

// Returns a copy, so a cipher run keeps one consistent set of keys even if another thread replaces
// them meanwhile.
std::array<std::string, 3> GetLyricKeys() {
  std::lock_guard<std::mutex> hold(KeysLock());
  return Keys();
}

bool SetLyricKeys(const std::string& key1, const std::string& key2, const std::string& key3) {
  // The cipher reads eight bytes of each key; longer keys are accepted, but the rest has no
  // effect.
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

namespace {
const unsigned char* Key(const std::array<std::string, 3>& keys, int n) {
  return reinterpret_cast<const unsigned char*>(keys[size_t(n - 1)].data());
}
}  // namespace

void EncipherLyricBytes(unsigned char* data, int length) {
  const auto keys = GetLyricKeys();
  des(data, Key(keys, 1), length);
  Ddes(data, Key(keys, 2), length);
  des(data, Key(keys, 3), length);
}

void DecipherLyricBytes(unsigned char* data, int length) {
  const auto keys = GetLyricKeys();
  Ddes(data, Key(keys, 3), length);
  des(data, Key(keys, 2), length);
  Ddes(data, Key(keys, 1), length);
}

}  // namespace melodex
