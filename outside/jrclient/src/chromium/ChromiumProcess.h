#pragma once
// One chromium process: the engine's group. Started through the helper program with the DevTools pipe on its
// descriptors 3 and 4 (no port opens), it serves the pages of one (user-data folder, group id). Pages register
// by their DevTools session and get their events on the reader thread. The process ends with its last page
// (Browser.close, a bounded wait, then a kill) or by itself; then every page still registered is told it
// crashed, and the group's next page starts a new process.
#include <win/types.h>

#include <json/json.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CdpConnection.h"

namespace jrclient {

class ChromiumPageHost;

class ChromiumProcess : public std::enable_shared_from_this<ChromiumProcess> {
 public:
  // Starts the helper and waits (up to `timeoutMs`) for chromium's first reply; null when it did not answer.
  static std::shared_ptr<ChromiumProcess> Start(const std::string& helper,
                                                const std::string& userDataDir,
                                                bool removeDataDir,
                                                const std::vector<std::string>& switches,
                                                unsigned timeoutMs);
  ~ChromiumProcess();

  CdpConnection& cdp() { return *cdp_; }
  bool alive() const;
  // A page of this process crashed: the group's next page goes to a new process.
  void MarkCrashed() { crashed_ = true; }
  bool crashed() const { return crashed_; }
  DWORD pid() const { return pid_; }

  void Register(const std::string& sessionId, const std::string& targetId, ChromiumPageHost* page);
  void Unregister(const std::string& sessionId);
  // Runs fn with the page of a session while it stays registered (reader thread or any thread).
  void WithPage(const std::string& sessionId, const std::function<void(ChromiumPageHost*)>& fn);

 private:
  ChromiumProcess() = default;
  void OnEvent(const std::string& method, const Json::Value& params, const std::string& sessionId);
  void OnClosed();

  std::unique_ptr<CdpConnection> cdp_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::string userDataDir_;
  bool removeDataDir_ = false;
  std::atomic<bool> crashed_{false};
  mutable std::mutex lock_;
  bool closed_ = false;
  std::map<std::string, ChromiumPageHost*> bySession_;
  std::map<std::string, std::string> sessionByTarget_;
};

}  // namespace jrclient
