/*
 * Declares the text types, plain records and callback interfaces through which a client and the
 * SDK talk. The client fills records such as AppInfo and implements the callback classes; results
 * come back through those virtual calls, with failures described by NimboError. NimboSDK keeps the
 * application data, the debug address and shared ownership of its push callbacks.
 */
#pragma once
// The network access service SDK: login, configuration, pushes and the carrier lookup. The client makes one
// object (NIMBOLogin::GetSDK) and hands it its push callback; the SDK calls the callbacks from a thread of its
// own choosing (in this stand-in: the thread of the test that plays the service, see NimboTestHooks.h).
#include <stdint.h>

#include <cstdarg>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace xp {

// UTF-8 text.
class strutf8 {
 public:
  strutf8() = default;
  // A null pointer becomes empty text. The constructor is implicit, so a literal can be passed
  // wherever a strutf8 is expected.
  strutf8(const char* text) : m_text(text ? text : "") {}
  strutf8(const std::string& text) : m_text(text) {}
  // Explicit, unlike the narrow constructors, so wide text is not converted unnoticed.
  explicit strutf8(const wchar_t* text);
  // Takes the length from the caller, so zero bytes inside the data are kept; c_str() readers
  // would stop at the first one.
  void assign(const char* data, size_t length) { m_text.assign(data, length); }
  // printf-style; the result replaces the text.
  void format(const char* pattern, ...) __attribute__((format(printf, 2, 3)));
  // Counts bytes, not characters: "é" has length 2 in UTF-8.
  size_t length() const { return m_text.size(); }
  const char* c_str() const { return m_text.c_str(); }
  const std::string& str() const { return m_text; }
  bool operator==(const strutf8& other) const { return m_text == other.m_text; }

 private:
  std::string m_text;
};

// UTF-16 text made from UTF-8 (wchar_t on this platform).
class strutf16 {
 public:
  explicit strutf16(const strutf8& text);
  const wchar_t* c_str() const { return m_text.c_str(); }
  // Counts wchar_t units, so it can differ from the byte length of the UTF-8 source.
  size_t length() const { return m_text.size(); }

 private:
  std::wstring m_text;
};

}  // namespace xp

struct AppInfo {
  uint32_t appId = 0;
  int32_t flag = 0;
  xp::strutf8 module, version, qua, build, channel, device, osVersion, extra;
};

// The three codes are separate and start at 0, so a default object carries no error number.
struct NimboError {
  int32_t sdkCode = 0;
  int32_t nimboCode = 0;
  int32_t bizCode = 0;
};

// registerPush takes this by value, so the call cannot change the caller's object.
struct NimboPushInfo {
  uint32_t value = 0;
  xp::strutf8 first, second;
  bool flag1 = false;
  bool flag2 = false;
};

// The numbers are fixed explicitly, and 0 is the unknown case, so a zeroed value does not pass for
// a real carrier.
enum NimboCarrierType {
  NimboCarrierUnknown = 0,
  NimboCarrierMobile = 1,
  NimboCarrierUnicom = 2,
  NimboCarrierTelecom = 3,
};

using NimboLoginInfo = std::map<int32_t, std::string>;
using NimboConfig = std::map<std::string, std::map<std::string, std::string>>;

// Login and logout each have a success and a failure call. All the calls are pure virtual, so an
// implementation must define even those it ignores.
class NimboLoginCallback {
 public:
  virtual ~NimboLoginCallback() = default;
  virtual void loginSucceed(const NimboLoginInfo& info) = 0;
  virtual void loginFail(const NimboError& error) = 0;
  virtual void logoutSucceed() = 0;
  virtual void logoutFail(const NimboError& error) = 0;
  virtual void needReLogin() = 0;
  virtual void accessTokenUpdated(const xp::strutf8& token) = 0;
};

// configDomains and configKeys return values, so here the client answers questions; the other two
// calls only notify it. The data arrives as a two-level map of texts.
class NimboGetConfigCallback {
 public:
  virtual ~NimboGetConfigCallback() = default;
  virtual void getConfigSuccess() = 0;
  virtual std::list<std::string> configDomains() = 0;
  virtual std::list<std::string> configKeys(const std::string& domain) = 0;
  virtual void didGetConfigDataSuccess(const NimboConfig& config) = 0;
};

class NimboPushCallback {
 public:
  virtual ~NimboPushCallback() = default;
  virtual void didRequestTimeout() = 0;
  // An override must repeat this name letter for letter. The payload is a std::string, which can
  // hold zero bytes.
  virtual void didReceviedData(const xp::strutf8& command, const std::string& data) = 0;
  virtual void didRegisterSuccess() = 0;
  virtual void didRegisterFail(const NimboError& error) = 0;
};

// The virtual destructor lets a derived callback be deleted through this base.
class NimboRequestCallback {
 public:
  virtual ~NimboRequestCallback() = default;
};

class NimboTransferCallback : public NimboRequestCallback {
 public:
  // Carries no sequence number, unlike the two failure calls below, which name the send they
  // belong to.
  virtual void didReceiveData(const xp::strutf8& data) = 0;
  virtual void didSendFail(const NimboError& error, uint64_t seq) = 0;
  virtual void didSendTimeout(uint64_t seq) = 0;
  // This and didDisconnect have empty bodies, so implementations may leave them out.
  virtual void didConnect() {}
  virtual void didDisconnect() {}
};

// The mutex member makes the object neither copyable nor movable, so share it by pointer or
// reference.
class NimboSDK {
 public:
  NimboSDK() = default;
  void init(const AppInfo& info);
  void setDebugIP(const xp::strutf8& address, uint16_t port);
  void registerPush(NimboPushInfo info, std::shared_ptr<NimboPushCallback>* callback);
  void setPushCallback(std::shared_ptr<NimboPushCallback>* callback);
  void clearConfigCookie();
  NimboCarrierType getWWANCarrierByClientInfo();

 private:
  // Gives NimboSDKState access to the private fields, so renaming or retyping them can affect it
  // too.
  friend struct NimboSDKState;
  std::mutex m_lock;
  bool m_initialised = false;
  AppInfo m_app;
  std::string m_debugIp;
  uint16_t m_debugPort = 0;
  // Held separately from m_push; each shared_ptr keeps its callback alive until it is replaced or
  // the object goes.
  std::shared_ptr<NimboPushCallback> m_registered;
  std::shared_ptr<NimboPushCallback> m_push;
  // Both counters start at 0 for each new object.
  int m_registerCount = 0;
  int m_clearCookieCount = 0;
};
