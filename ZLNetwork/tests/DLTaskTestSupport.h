#pragma once
// Runs one download task on the calling thread (which pumps the notification window) and decodes what it posts.
#include <ZLNetwork/CDLTask.h>
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/MD5.h>
#include <ZLNetwork/StreamParam.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <win/text.h>

#include "EngineTestSupport.h"
#include "testing/TestHome.h"
#include "testing/peers/PyServerPeer.h"

namespace dltest {

struct Note {
  int32_t kind = 0;
  int64_t size = 0;
  int64_t completed = 0;
  std::wstring path;
  int32_t code = -1;
  std::string message;
  int32_t value = 0;
};

inline std::vector<Note> Decode(enginetest::Receiver& r) {
  std::vector<Note> out;
  for (size_t i = 0; i < r.Count(); ++i) {
    std::vector<char> bytes = r.At(i).bytes;
    StreamParam s(bytes.data(), static_cast<int>(bytes.size()));
    uint32_t id = 0;
    Note n;
    s >> id >> n.kind;
    if (n.kind == 1)
      s >> n.size >> n.path;
    else if (n.kind == 2)
      s >> n.size >> n.completed;
    else if (n.kind == 3)
      s >> n.code >> n.message >> n.value;
    out.push_back(n);
  }
  return out;
}

inline bool HasFinal(enginetest::Receiver& r, Note* final = nullptr) {
  for (const Note& n : Decode(r))
    if (n.kind == 3) {
      if (final)
        *final = n;
      return true;
    }
  return false;
}

inline std::string Md5OfFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f)
    return "";
  MD5Context c;
  MD5Init(&c);
  std::vector<unsigned char> block(1 << 20);
  size_t got;
  while ((got = fread(block.data(), 1, block.size(), f)) > 0)
    MD5Update(&c, block.data(), static_cast<unsigned>(got));
  fclose(f);
  unsigned char d[16];
  MD5Final(&c, d);
  char hex[33];
  for (int i = 0; i < 16; ++i)
    snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// A download test in a folder of its own, its notifications pumped on the test's thread.
class DLTaskFixture : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = vocora::testing::MakeTempDir(); }
  // A request for `name` in the test's folder; without a name the task takes its default path in the cache folder.
  ZLNetwork::DLRequest Request(const std::string& url, const std::string& name, int32_t flags = 0) {
    ZLNetwork::DLRequest r;
    r.url = url;
    r.path = name.empty() ? std::wstring() : win::MultiByteToWide(dir_ + "/" + name, CP_UTF8);
    r.flags = flags;
    r.requester = entry_.SequenceId();
    return r;
  }
  Note WaitFinal(int ms = 30000) {
    Note final;
    EXPECT_TRUE(enginetest::PumpUntil([&] { return HasFinal(receiver_, &final); }, ms));
    return final;
  }
  Note Run(ZLNetwork::CDLTask& task, const ZLNetwork::DLRequest& r, int ms = 30000) {
    task.Start(r);
    return WaitFinal(ms);
  }
  static std::string Py(const vocora::testing::peers::PyServerPeer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  enginetest::Receiver receiver_;
  ZLNetwork::CDownload entry_{&receiver_};
  std::string dir_;
};

}  // namespace dltest
