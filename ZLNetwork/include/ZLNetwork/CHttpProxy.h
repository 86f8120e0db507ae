#pragma once
// HTTP CONNECT over a base handler (CTcpClient or CHttpClient). States: 1 connecting to the proxy, 3 CONNECT sent,
// 2 tunnel up. The proxy's reply is read to the end of its head; bytes after it belong to the tunnel. Any status
// but 200 (407 included) ends the attempt at once with the closed event.
#include <ZLNetwork/CConnHandler.h>

namespace ZLNetwork {

template <class P, class Base>
class CHttpProxy : public Base {
 public:
  explicit CHttpProxy(CCommunication<P>* owner) : Base(owner) {}

  bool ConnectVia(const NetAddress& target, const NetAddress& proxy, const std::string& user,
                  const std::string& password) override;
  bool OnRead(SOCKET s) override;
  void OnWrite(SOCKET s) override;

  NetAddress m_target;
  std::string m_user;
  std::string m_password;
};

// Base64 of user:password (standard alphabet, "=" fill, no line breaks).
std::string BasicCredentials(const std::string& user, const std::string& password);
// The CONNECT request text for the target (the Basic line only with a user).
std::string BuildConnectRequest(const NetAddress& target, const std::string& user, const std::string& password);
// The proxy's reply: the head's length (status 200 in *status) when it is complete, 0 when more bytes are needed,
// -1 when it exceeds the head bound.
int ParseConnectReply(const char* data, size_t size, int* status);

}  // namespace ZLNetwork
