#pragma once
// The owner of an HTTP connection (a CGI task or a download task) receives its events here, each with the
// connection's transport handle first. Called on the connection manager's dispatch thread or the socket loop's
// thread (events, one at a time and in order) and its timer thread (time-outs), always under the connection's
// callback lock, so an owner that detaches never gets a later
// event.
#include <ZLNetwork/ResponseHead.h>
#include <stdint.h>

namespace ZLNetwork {

// Reasons of OnHttpClose.
enum HttpCloseReason : int {
  kCloseIdle = 0,        // closed with no request outstanding
  kCloseInResponse = 1,  // closed after connecting, before the response ended
  kCloseNotConnected = 2,
  kCloseTimeout = 3,
  kCloseSendFailed = 4,
};

class IHttpCallback {
 public:
  virtual void OnHttpConnected(uint32_t handle) = 0;
  virtual void OnHttpHeader(uint32_t handle, const ResponseHead& head) = 0;
  // A piece of the decoded body.
  virtual void OnHttpData(uint32_t handle, const ResponseHead& head, const char* data, uint32_t length) = 0;
  // The body ended: error 0 complete, 1 broken chunked coding.
  virtual void OnHttpEnd(uint32_t handle, int error) = 0;
  virtual void OnHttpClose(uint32_t handle, int reason) = 0;

 protected:
  ~IHttpCallback() = default;
};

}  // namespace ZLNetwork
