#pragma once
// The extraction cache of FS::ConvertToPureFile: copies of package and memory files on disk, under
// <cache folder>/<storage name>/<inner path>, written atomically. The folder is the RDO cache once it is set,
// else "RDOCache/" in the disk folder of "UserSysWinTemp:". Any thread.
#include <mutex>
#include <string>

#include "fs/Storage.h"

namespace nvcommon {

class PureFileCache {
 public:
  static PureFileCache& Instance();

  // `native`: the folder (made when missing); empty goes back to the default.
  bool SetFolder(const std::string& native);
  // The disk copy of the file (native path), or empty with the last error set.
  std::string Extract(const std::wstring& prefix, Storage& storage, const InnerPath& inner);

 private:
  std::string Folder();
  std::mutex lock_;
  std::string folder_;  // with a trailing "/", or empty for the default
};

}  // namespace nvcommon
