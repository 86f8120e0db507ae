#pragma once
// The requests the command entry hands to the task manager, and the description of a download that the manager
// copies out for its look-ups. Plain values, copied by every owner.
#include <stdint.h>

#include <string>
#include <vector>

namespace ZLNetwork {

enum DLRequestFlag : int32_t {
  kDLOneConnection = 0x01,
  kDLReadMode = 0x04,
  kDLOneConnection2 = 0x08,
  kDLScrambled = 0x10,
  kDLRanged = 0x20,
  kDLMatchByFileName = 0x40,
};

struct DLRequest {
  std::string url;
  std::wstring path;
  std::string header;
  std::string unused1;
  std::string unused2;
  int64_t unused3 = 0;
  uint8_t unused4 = 0;
  int64_t rangeStart = 0;
  int64_t rangeEnd = 0;
  int32_t flags = 0;
  // Set by the same-URL rules: a read-mode request met a running download of the same URL.
  uint8_t newTaskForExisting = 0;
  // The sequence id of the CDownload that asked; its notifications are dropped once that object is gone.
  uint32_t requester = 0;
};

struct PieceDesc {
  int64_t start = 0;
  int64_t length = 0;
  int64_t confirmed = 0;
  int64_t submitted = 0;
  int32_t reserved = 0;
};

struct DLTaskInfo {
  std::string url;
  std::wstring path;
  int64_t fileSize = 0;
  int64_t completed = 0;
  int32_t flags = 0;
  std::vector<PieceDesc> pieces;
};

// One TCP connect command.
struct TcpRequest {
  std::string host;
  uint16_t port = 0;
  int32_t option1 = 0;
  int32_t option2 = 0;
  uint32_t requester = 0;
};

}  // namespace ZLNetwork
