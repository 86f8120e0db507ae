#pragma once
// One TCP task of the task manager's TCP table: it owns one CTcpConnection (made by the connection manager on
// Connect) and answers the TCP commands with the codes of a TCP task. Connect runs on the manager's worker, Send
// on callers' threads, Close on the worker; the connection does its own locking.
#include <ZLNetwork/DLRequest.h>
#include <ZLNetwork/EngineParts.h>
#include <ZLNetwork/critical_section.h>
#include <ZLNetwork/mtshared_ptr.h>

#include <vector>

namespace ZLNetwork {

class CConnectionMgr;
class CTcpConnection;
class ITaskNotifier;

class CTcpTask : public ITcpTask {
 public:
  enum : int {
    kAlreadyConnected = 402,
    kNoConnection = 403,
    kConnectFailed = 404,
    kNoConnectionMade = 405,
  };

  // `manager` null: the process-wide connection manager.
  CTcpTask(ITaskNotifier* notifier, uint32_t id, CConnectionMgr* manager = nullptr);
  ~CTcpTask() override;

  // 0, or 402 a second connect, 405 no connection made, 404 the connection failed at once (its kind-4
  // notification is already out).
  int Connect(const TcpRequest& request) override;
  // 403 without a connection, else 0 (the outcome comes as kind 5).
  int Send(const std::vector<char>& data) override;
  // 403 without a connection, else 0; no notification follows.
  int Close() override;
  void GetAddress(uint32_t* ip, uint16_t* port) override;

  // For tests: the connection's time-out for the next Connect.
  void SetTimeout(uint32_t ms) { m_timeout = ms; }

 private:
  fund::mtshared_ptr<CTcpConnection> Connection();

  uint32_t m_id;
  ITaskNotifier* m_notifier;
  CConnectionMgr* m_manager;
  TcpRequest m_request;
  uint32_t m_timeout = 60000;
  fund::lock::critical_section m_lock;
  fund::mtshared_ptr<CTcpConnection> m_connection;
};

}  // namespace ZLNetwork
