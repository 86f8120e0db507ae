/*
 * Records what a client hands to the SDK object and lets test code read it back or fire the stored
 * callbacks. Client calls write the object's members under its m_lock, and the nimbo_test hooks
 * reach them through NimboSDKState, which takes the same lock. Two callbacks are kept apart:
 * registerPush fills the one AnswerRegister calls, setPushCallback the one DeliverPush calls. Only
 * the carrier lives outside the object, in one atomic shared by every object.
 */
#include <NimboSDK/NimboSDK.h>
#include <NimboSDK/NimboTestHooks.h>

#include <atomic>
#include <cstdio>

#include <win/text.h>

namespace xp {

strutf8::strutf8(const wchar_t* text) : m_text(text ? win::WideToUtf8(text) : std::string()) {}

void strutf8::format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  // The measuring pass below uses up args, so the writing pass needs a copy of its own.
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  // A formatting error (negative n) leaves the text empty, as an empty result does.
  m_text.assign(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0)
    vsnprintf(m_text.data(), size_t(n) + 1, pattern, again);
  va_end(again);
}

strutf16::strutf16(const strutf8& text) : m_text(win::Utf8ToWide(text.str())) {}

}  // namespace xp

namespace {
std::atomic<int> g_carrier{NimboCarrierUnknown};
}

void NimboSDK::init(const AppInfo& info) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_app = info;
  m_initialised = true;
}

void NimboSDK::setDebugIP(const xp::strutf8& address, uint16_t port) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_debugIp = address.str();
  m_debugPort = port;
}

void NimboSDK::registerPush(NimboPushInfo, std::shared_ptr<NimboPushCallback>* callback) {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_registerCount;
  // A null pointer drops the earlier registration, yet the call is still counted.
  m_registered = callback ? *callback : nullptr;
}

void NimboSDK::setPushCallback(std::shared_ptr<NimboPushCallback>* callback) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_push = callback ? *callback : nullptr;
}

void NimboSDK::clearConfigCookie() {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_clearCookieCount;
}

NimboCarrierType NimboSDK::getWWANCarrierByClientInfo() { return NimboCarrierType(g_carrier.load()); }

struct NimboSDKState {
  static nimbo_test::Seen What(NimboSDK& sdk) {
    std::lock_guard<std::mutex> hold(sdk.m_lock);
    return {sdk.m_initialised, sdk.m_app,           sdk.m_debugIp,   sdk.m_debugPort,
            sdk.m_registerCount, sdk.m_clearCookieCount, bool(sdk.m_push)};
  }
  // Hands out a shared_ptr, so the callback outlives the lock even if another one is set
  // meanwhile.
  static std::shared_ptr<NimboPushCallback> Push(NimboSDK& sdk, bool registered) {
    std::lock_guard<std::mutex> hold(sdk.m_lock);
    return registered ? sdk.m_registered : sdk.m_push;
  }
};

namespace nimbo_test {

Seen What(NimboSDK& sdk) { return NimboSDKState::What(sdk); }

void SetCarrier(NimboCarrierType carrier) { g_carrier = carrier; }

bool DeliverPush(NimboSDK& sdk, const std::string& command, const std::string& data) {
  // Called outside the SDK's lock, as the callback may call the SDK again.
  auto callback = NimboSDKState::Push(sdk, false);
  if (!callback)
    return false;
  callback->didReceviedData(xp::strutf8(command), data);
  return true;
}

bool AnswerRegister(NimboSDK& sdk, int outcome, const NimboError& error) {
  auto callback = NimboSDKState::Push(sdk, true);
  if (!callback)
    return false;
  // Any outcome other than 0 and 1 counts as a time-out.
  if (outcome == 0)
    callback->didRegisterSuccess();
  else if (outcome == 1)
    callback->didRegisterFail(error);
  else
    callback->didRequestTimeout();
  return true;
}

}  // namespace nimbo_test
