#pragma once
// The client's registry of process-wide services by type id. A service is made on its first request, under the
// registry's lock, and kept until UnInit (at shutdown), which destroys them all. Windows that make the status
// manager themselves take the lock, look, make and store it the same way. The process-wide player of the engine
// is kept beside them. Any thread.
#include <CantixCommon/CZLPCritSec.h>

#include <map>

class ICantixPlayer;

class GlobalCommonClass {
 public:
  enum Type {
    kCgiHost = 1,       // ZLNetwork::IZLNetworkCgi
    kDownloadHost = 2,  // ZLNetwork::IZLNetworkDL
    kPostHost = 3,      // ZLNetwork::IZLNetworkPost
    kStatusMgr = 4,     // IStatusMgrHost
  };

  static GlobalCommonClass* GetInstance();

  // The service of the type, made on first use; null for an unknown type or when it cannot be made.
  void* GetGlobalClass(int type);
  // The registry's lock (recursive), for callers that look and store under it themselves.
  CZLPCritSec& GetLock() { return m_lock; }
  // What is stored under the type (null when nothing), without making it.
  void* FindGlobalClass(int type);
  void SetGlobalClass(int type, void* service);
  // The engine's process-wide player, made on first use; null (logged as a failed check) when it cannot be made.
  ICantixPlayer* GetGlobalPlayer();
  // Destroys the network hosts and the status manager and forgets them, and closes the player; a later request
  // makes them again.
  void UnInit();

 private:
  GlobalCommonClass() = default;
  CZLPCritSec m_lock;
  std::map<int, void*> m_services;
  ICantixPlayer* m_pGlobalPlayer = nullptr;
};
