/*
 * Runs one TCP connection for a task: Connect obtains it from the connection manager, and Send,
 * Close and GetAddress pass calls on to it. The lock guards the pointer, not the connection:
 * methods copy the shared pointer under it and then work unlocked, while the copy keeps the
 * connection alive.
 */
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CTcpConnection.h>
#include <ZLNetwork/CTcpTask.h>
#include <ZLNetwork/scoped_lock.h>

namespace ZLNetwork {

namespace {
typedef fund::lock::scoped_lock<> Hold;
}  // namespace

CTcpTask::CTcpTask(ITaskNotifier* notifier, uint32_t id, CConnectionMgr* manager)
    : m_id(id), m_notifier(notifier), m_manager(manager ? manager : CConnectionMgr::Instance()) {}

CTcpTask::~CTcpTask() {
  // The manager's list may hold the connection a while longer; its notifications end with the task.
  fund::mtshared_ptr<CTcpConnection> connection = Connection();
  if (connection.get()) {
    // Detached before Close, so that closing finds no notifier to call.
    connection->SetNotifier(nullptr);
    connection->Close();
  }
}

fund::mtshared_ptr<CTcpConnection> CTcpTask::Connection() {
  Hold hold(m_lock);
  return m_connection;
}

int CTcpTask::Connect(const TcpRequest& request) {
  fund::mtshared_ptr<CTcpConnection> connection;
  {
    Hold hold(m_lock);
    m_request = request;
    // Nothing here clears m_connection, so after a Close or a failed connect this task still
    // answers kAlreadyConnected. Only a failed creation leaves room for another try.
    if (m_connection.get())
      return kAlreadyConnected;
    m_connection = m_manager->CreateTcpConnection(request.host, request.port);
    connection = m_connection;
  }
  if (!connection.get())
    return kNoConnectionMade;
  // Ids, notifier and timeout must be in place before Connect starts.
  connection->SetSeqId(request.requester);
  connection->SetTaskId(m_id);
  connection->SetNotifier(m_notifier);
  connection->SetTimeout(m_timeout);
  return connection->Connect() ? 0 : kConnectFailed;
}

int CTcpTask::Send(const std::vector<char>& data) {
  fund::mtshared_ptr<CTcpConnection> connection = Connection();
  if (!connection.get())
    return kNoConnection;
  connection->Send(data);
  return 0;
}

int CTcpTask::Close() {
  fund::mtshared_ptr<CTcpConnection> connection = Connection();
  if (!connection.get())
    return kNoConnection;
  connection->Close();
  return 0;
}

void CTcpTask::GetAddress(uint32_t* ip, uint16_t* port) {
  fund::mtshared_ptr<CTcpConnection> connection = Connection();
  if (!connection.get())
    return;
  std::pair<uint32_t, uint16_t> address = connection->GetAddress();
  *ip = address.first;
  *port = address.second;
}

}  // namespace ZLNetwork
