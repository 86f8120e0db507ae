#include <ZLNetwork/EngineParts.h>

#include <mutex>

namespace ZLNetwork {
namespace {

std::mutex& PartsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

EngineParts& Parts() {
  static EngineParts* parts = new EngineParts;
  return *parts;
}

}  // namespace

void SetEngineParts(const EngineParts& parts) {
  std::lock_guard<std::mutex> hold(PartsLock());
  Parts() = parts;
}

EngineParts GetEngineParts() {
  std::lock_guard<std::mutex> hold(PartsLock());
  return Parts();
}

}  // namespace ZLNetwork
