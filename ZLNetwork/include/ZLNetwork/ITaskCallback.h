#pragma once
// Implemented by every caller of the download engine. The engine owns the stream and destroys it after the call;
// it never deletes a callback.
class StreamParam;

namespace ZLNetwork {

class ITaskCallback {
 public:
  ITaskCallback() = default;
  ITaskCallback(const ITaskCallback&) = default;
  ITaskCallback& operator=(const ITaskCallback&) { return *this; }

  virtual void OnTaskNotify(StreamParam& notification) = 0;
  // The same notification as the stream's bytes and their count.
  virtual void OnTaskNotify2(char* data, int length);

 protected:
  ~ITaskCallback() = default;
};

}  // namespace ZLNetwork
