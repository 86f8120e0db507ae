#pragma once
// Between the network access SDK and the client: GetSDK makes and initialises the process's one SDK object; a
// NIMBOLogin receives the SDK's login, configuration and push callbacks (on the SDK's threads) and reaches the
// windows only by posting messages with a heap map (std::map<CString, CString>*, one copy per listener, freed by
// the receiver), and stores a pushed configuration in the local catalogue.
#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include <NimboSDK/NimboSDK.h>
#include <SharedUtil/SharedUtil.h>
#include <win/cstring.h>
#include <win/types.h>

using NoticeMap = std::map<CString, CString>;

class NIMBOLogin : public std::enable_shared_from_this<NIMBOLogin>,
                   public NimboLoginCallback,
                   public NimboGetConfigCallback,
                   public NimboPushCallback,
                   public Instance<NIMBOLogin> {
 public:
  // Messages posted to the listeners. A notice whose link names no known action goes as kMsgTypedNotice with the
  // type (16, 19) in wParam: the type value itself would be a system message to the window (16 closes it).
  enum : UINT { kMsgNeedRelogin = 10101, kMsgTypedNotice = 10104, kMsgUploadLog = 10106, kMsgForceExit = 10107,
                kMsgLoginResult = 10108, kMsgNotice = 10109 };
  // The access servers of the test environments (1 experience, 2 development).
  static constexpr const char* kExperienceServer = "nimbo-exp.vocora.invalid";
  static constexpr const char* kDevelopmentServer = "nimbo-dev.vocora.invalid";

  static NimboSDK* GetSDK(int32_t environment);

  NIMBOLogin() = default;
  ~NIMBOLogin() override;

  // Set by the owner.
  std::vector<HWND> m_listeners;
  int32_t m_loginKind = 1;
  int32_t m_environment = 0;

  void NotifyListeners(int32_t type, const NoticeMap& data);
  const NimboConfig& config() const { return m_config; }

  // NimboLoginCallback
  void loginSucceed(const NimboLoginInfo& info) override;
  void loginFail(const NimboError& error) override;
  void logoutSucceed() override;
  void logoutFail(const NimboError& error) override;
  void needReLogin() override;
  void accessTokenUpdated(const xp::strutf8& token) override;
  // NimboGetConfigCallback
  void getConfigSuccess() override;
  std::list<std::string> configDomains() override { return {}; }
  std::list<std::string> configKeys(const std::string&) override { return {}; }
  void didGetConfigDataSuccess(const NimboConfig& config) override;
  // NimboPushCallback
  void didRequestTimeout() override;
  void didReceviedData(const xp::strutf8& command, const std::string& data) override;
  void didRegisterSuccess() override;
  void didRegisterFail(const NimboError& error) override;

 private:
  static CString Link(const wchar_t* action);
  CLock m_lock;  // the maps: the callbacks come from the SDK's threads
  NimboConfig m_config;
  NoticeMap m_notice;
};

// Set when the login key changed: the default page cookies are written again on the next page load.
extern std::atomic<bool> g_bNeedDefaultCookie;

class NIMBOTransferCallBack : public std::enable_shared_from_this<NIMBOTransferCallBack>, public NimboTransferCallback {
 public:
  explicit NIMBOTransferCallBack(std::shared_ptr<NIMBOLogin> login) : m_login(std::move(login)) {}
  void didReceiveData(const xp::strutf8&) override {}
  void didSendFail(const NimboError&, uint64_t) override {}
  void didSendTimeout(uint64_t) override {}

 private:
  std::shared_ptr<NIMBOLogin> m_login;
  xp::strutf8 m_first, m_second;
};
