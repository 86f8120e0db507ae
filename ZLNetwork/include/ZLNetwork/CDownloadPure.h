#pragma once
// The engine face every caller talks to: commands and results as StreamParam.
#include <ZLNetwork/StreamParam.h>

namespace ZLNetwork {

class ITaskCallback;

class CDownloadPure {
 public:
  // The callback is not kept by this class.
  explicit CDownloadPure(ITaskCallback* callback);
  CDownloadPure(const CDownloadPure&) = default;
  CDownloadPure& operator=(const CDownloadPure&) { return *this; }
  virtual ~CDownloadPure();

  virtual StreamParam DownloadControl(StreamParam command) = 0;
  virtual void DownloadControl2(char* command, int length, char** out, int& outLength) = 0;
};

}  // namespace ZLNetwork
