/*
 * Keeps one process-wide table of service objects keyed by an integer type, with a single player
 * beside it. A service is created at its first request, kept in the table and handed out as an
 * untyped pointer. The lookups, the player and the teardown share one lock, held for the whole
 * call. UnInit closes the player before it destroys the hosts and empties the table.
 */
#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/Log.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <ZLNetwork/ZLNetworkWrapper.h>

GlobalCommonClass* GlobalCommonClass::GetInstance() {
  static GlobalCommonClass* registry = new GlobalCommonClass;  // lives to the end of the process
  return registry;
}

// Lookup and creation happen under one hold of the lock, so two threads asking at once cannot
// create a service twice. The caller must cast the result back to exactly the interface its case
// stores.
void* GlobalCommonClass::GetGlobalClass(int type) {
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  const auto found = m_services.find(type);
  if (found != m_services.end() && found->second)
    return found->second;
  void* made = nullptr;
  switch (type) {
    case kCgiHost: {
      ZLNetwork::IZLNetworkCgi* host = nullptr;
      if (CreateZLNetworkCgiHost(&host))
        made = host;
      break;
    }
    case kDownloadHost: {
      ZLNetwork::IZLNetworkDL* host = nullptr;
      if (CreateZLNetworkDLHost(&host))
        made = host;
      break;
    }
    case kPostHost: {
      ZLNetwork::IZLNetworkPost* host = nullptr;
      if (CreateZLNetworkPostHost(&host))
        made = host;
      break;
    }
    case kStatusMgr: {
      IStatusMgrHost* manager = nullptr;
      if (CreateStatusMgrHost(&manager))
        made = manager;
      break;
    }
    default:
      return nullptr;
  }
  // A failed creation leaves no entry, so the next request tries again.
  if (made)
    m_services[type] = made;
  return made;
}

void* GlobalCommonClass::FindGlobalClass(int type) {
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  const auto found = m_services.find(type);
  return found == m_services.end() ? nullptr : found->second;
}

// Null removes the entry; a replaced or removed object is not destroyed here.
void GlobalCommonClass::SetGlobalClass(int type, void* service) {
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  if (service)
    m_services[type] = service;
  else
    m_services.erase(type);
}

ICantixPlayer* GlobalCommonClass::GetGlobalPlayer() {
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  if (!m_pGlobalPlayer && !CreateCantixPlayer(&m_pGlobalPlayer))
    m_pGlobalPlayer = nullptr;
  if (!m_pGlobalPlayer)
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"GlobalCommonClass",
                      __LINE__, L"m_pGlobalPlayer != NULL");
  return m_pGlobalPlayer;
}

void GlobalCommonClass::UnInit() {
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  if (m_pGlobalPlayer) {
    m_pGlobalPlayer->Close();
    DestroyCantixPlayer(m_pGlobalPlayer);  // only stops it: the engine keeps the one player
    m_pGlobalPlayer = nullptr;
  }
  // These calls take no pointer: the key's presence alone decides, so the table is cleared last.
  if (m_services.count(kCgiHost))
    DestroyZLNetworkCgiHost();
  if (m_services.count(kDownloadHost))
    DestroyZLNetworkDLHost();
  if (m_services.count(kPostHost))
    DestroyZLNetworkPostHost();
  if (m_services.count(kStatusMgr))
    DestroyStatusMgrHost();
  m_services.clear();
}
