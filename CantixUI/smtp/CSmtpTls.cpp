// The TLS steps of CSmtp: OpenSSL over the connection's non-blocking socket, waits with select.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>

#include <CantixCommon/Log.h>

#include "smtp/CSmtp.h"

namespace {

// Limit passed to each single wait of the handshake, so the handshake as a whole may take longer.
constexpr int kHandshakeSeconds = 180;
constexpr int kTlsPiece = 1024;

}  // namespace

// Builds a fresh context and must run before TlsHandshake, which throws without one. If loading
// the certificates fails, the context stays in the member until TlsStop or the next TlsStart frees
// it.
void CSmtp::TlsStart() {
  OPENSSL_init_ssl(0, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  if (m_pTlsContext) {
    SSL_CTX_free(m_pTlsContext);
    m_pTlsContext = nullptr;
  }
  m_pTlsContext = SSL_CTX_new(TLS_client_method());
  if (!m_pTlsContext)
    throw ECSmtp(SMTP_E_TLS);
  SSL_CTX_set_min_proto_version(m_pTlsContext, TLS1_2_VERSION);
  // A server closing without its close notice reads as a closed connection, not as a TLS fault.
  SSL_CTX_set_options(m_pTlsContext, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // With peer verification on, a client handshake fails when the certificate chain does not
  // verify, so the CA certificates loaded below decide which servers can be reached.
  SSL_CTX_set_verify(m_pTlsContext, SSL_VERIFY_PEER, nullptr);
  // A configured CA file is used instead of the default store, not in addition to it.
  const int loaded = m_strCaFile.empty() ? SSL_CTX_set_default_verify_paths(m_pTlsContext)
                                         : SSL_CTX_load_verify_locations(m_pTlsContext, m_strCaFile.c_str(), nullptr);
  if (loaded != 1) {
    melodex::WriteLog(melodex::kLogError, L"CSmtp::TlsStart(), no CA certificates from %S",
                      m_strCaFile.empty() ? "the system store" : m_strCaFile.c_str());
    throw ECSmtp(SMTP_E_TLS);
  }
}

// Works on a local SSL object and stores it in m_pTlsConnection only after success, so the member
// never holds a half-made connection. Each failing path has to free the local object before it
// throws.
void CSmtp::TlsHandshake() {
  if (!m_pTlsContext)
    throw ECSmtp(SMTP_E_TLS);
  if (m_pTlsConnection) {
    SSL_free(m_pTlsConnection);
    m_pTlsConnection = nullptr;
  }
  SSL* ssl = SSL_new(m_pTlsContext);
  if (!ssl)
    throw ECSmtp(SMTP_E_TLS);
  SSL_set_fd(ssl, m_hSocket);
  SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
  // The certificate must name the server we were told to use: its IP address or its host name.
  in_addr numeric{};
  // Only dotted IPv4 text counts as an address; everything else is checked as a host name.
  const bool isAddress = inet_pton(AF_INET, m_strServer.c_str(), &numeric) == 1;
  const int named = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), m_strServer.c_str())
                              : SSL_set1_host(ssl, m_strServer.c_str());
  // The server name extension carries host names only, so it is left out for an address.
  if (!isAddress)
    SSL_set_tlsext_host_name(ssl, m_strServer.c_str());
  if (named != 1) {
    SSL_free(ssl);
    throw ECSmtp(SMTP_E_TLS);
  }
  for (;;) {
    // The socket does not block, so SSL_connect returns early whenever it needs the network. The
    // loop waits for the direction it asked for and calls it again until it gives 1 or a real
    // error.
    const int result = SSL_connect(ssl);
    if (result == 1)
      break;
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      try {
        WaitSocket(error == SSL_ERROR_WANT_READ, error == SSL_ERROR_WANT_WRITE, kHandshakeSeconds);
      } catch (const ECSmtp&) {
        SSL_free(ssl);
        throw;
      }
      continue;
    }
    const long verified = SSL_get_verify_result(ssl);
    melodex::WriteLog(melodex::kLogError, L"CSmtp::TlsHandshake(), handshake with %S failed: %S", m_strServer.c_str(),
                      verified != X509_V_OK ? X509_verify_cert_error_string(verified) : "TLS error");
    ERR_clear_error();
    SSL_free(ssl);
    throw ECSmtp(SMTP_E_TLS);
  }
  m_pTlsConnection = ssl;
}

// Collects one burst of decrypted bytes in m_pRecvBuf and ends it with a zero. It does not look
// for the end of a reply; it returns once the current record is drained.
void CSmtp::TlsRead(const SmtpCommandEntry* entry) {
  if (!m_pRecvBuf)
    throw ECSmtp(SMTP_E_NO_RECV_BUFFER);
  size_t total = 0;
  for (bool finished = false; !finished;) {
    char piece[kTlsPiece];
    const int n = SSL_read(m_pTlsConnection, piece, sizeof(piece));
    const int error = SSL_get_error(m_pTlsConnection, n);
    switch (error) {
      case SSL_ERROR_NONE:
        // One byte stays free for the terminator written after the loop.
        if (total + static_cast<size_t>(n) > SMTP_BUFFER_SIZE - 1)
          throw ECSmtp(SMTP_E_MEMORY);
        memcpy(m_pRecvBuf + total, piece, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
        // Bytes OpenSSL has already decrypted are invisible to select, so they must be drained
        // before returning. A record of 3000 bytes is taken as 1024, 1024 and 952.
        finished = SSL_pending(m_pTlsConnection) == 0;
        break;
      case SSL_ERROR_ZERO_RETURN:
        finished = true;
        break;
      case SSL_ERROR_WANT_READ:
        WaitSocket(true, false, entry->recvTimeout);
        break;
      case SSL_ERROR_WANT_WRITE:
        WaitSocket(true, true, entry->recvTimeout);
        break;
      default:
        ERR_clear_error();
        throw ECSmtp(SMTP_E_TLS);
    }
  }
  m_pRecvBuf[total] = 0;
  // A close after some bytes still delivers those bytes; only a close with nothing read is
  // reported as closed.
  if (total == 0)
    throw ECSmtp(SMTP_E_CLOSED);
}

// Sends the zero-terminated text in m_pSendBuf, so the data cannot contain a zero byte. An empty
// text sends nothing.
void CSmtp::TlsWrite(const SmtpCommandEntry* entry) {
  if (!m_pSendBuf)
    throw ECSmtp(SMTP_E_NO_SEND_BUFFER);
  const size_t length = strlen(m_pSendBuf);
  for (size_t sent = 0; sent < length;) {
    const int n = SSL_write(m_pTlsConnection, m_pSendBuf + sent, static_cast<int>(length - sent));
    const int error = SSL_get_error(m_pTlsConnection, n);
    // sent moves only on success; after a wait the same bytes are offered again, as OpenSSL
    // requires for a repeated write.
    if (error == SSL_ERROR_NONE)
      sent += static_cast<size_t>(n);
    else if (error == SSL_ERROR_WANT_READ)
      WaitSocket(true, true, entry->sendTimeout);
    else if (error == SSL_ERROR_WANT_WRITE)
      WaitSocket(false, true, entry->sendTimeout);
    else {
      ERR_clear_error();
      throw ECSmtp(SMTP_E_TLS);
    }
  }
}

// Ends TLS for good by freeing the context too; the socket stays open. A second call finds both
// members null and does nothing.
void CSmtp::TlsStop() {
  if (m_pTlsConnection) {
    SSL_shutdown(m_pTlsConnection);
    SSL_free(m_pTlsConnection);
    m_pTlsConnection = nullptr;
  }
  if (m_pTlsContext) {
    // OpenSSL 3 cleans its global state at exit itself; there is no global clean-up left to call.
    SSL_CTX_free(m_pTlsContext);
    m_pTlsContext = nullptr;
  }
}

// Keeps the context, unlike TlsStop, so another handshake can follow on a new socket.
void CSmtp::CloseSocket() {
  // The TLS connection is bound to this socket: it goes with it (a shutdown that cannot be sent is dropped).
  if (m_pTlsConnection) {
    if (m_hSocket != INVALID_SOCKET)
      SSL_shutdown(m_pTlsConnection);
    // SSL_free leaves a descriptor given by SSL_set_fd open, so the socket is closed separately
    // below.
    SSL_free(m_pTlsConnection);
    m_pTlsConnection = nullptr;
  }
  if (m_hSocket != INVALID_SOCKET) {
    closesocket(m_hSocket);
    m_hSocket = INVALID_SOCKET;
  }
}
