#pragma once
// An in-process stand-in of the download-and-read host for the stream's tests: it serves a file made of byte
// pieces at 64-bit offsets (zero elsewhere) up to a "received" mark, may answer every read with nothing, and
// records each call. Reads see offsets as the host's 32-bit values, as the real host does.
#include <ZLNetwork/ZLNetworkWrapper.h>

#include <CantixCommon/LogSinkForTest.h>
#include <NetStreamSource/INetReceiver.h>

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nsstest {

class FakeHost : public ZLNetwork::IZLNetworkDLAndRead {
 public:
  int StopZLDLDownload(int task) override;
  int GetTaskIP(int, int*, uint16_t*) override { return 0; }
  int Download(ZLNetwork::CZLNetworkDLCallback* callback, CStringW url, CStringW savePath, int flags, CStringW a,
               CStringW b) override;
  int Read(int task, int offset, void* buffer, int length, int* bytesRead) override;

  // The file: pieces at their offsets; `received` bytes of it have arrived.
  void Put(uint64_t offset, const std::string& bytes);
  void SetReceived(uint64_t received);
  void SetEmptyReads(bool empty);
  void SetNextTask(int task);  // 0: Download refuses
  // Download tells the callback, from another thread, the size and the end (success) of the new task before it
  // returns, as a notification thread may.
  void SetNoticesDuringDownload(bool on);

  std::vector<std::string> Calls();  // "stop <task>", "download <url>|<save>|<flags>|<a>|<b>"
  int Reads();
  std::vector<uint32_t> ReadOffsets();
  ZLNetwork::CZLNetworkDLCallback* Callback();

 private:
  std::mutex m_lock;
  std::map<uint64_t, std::string> m_pieces;
  uint64_t m_received = 0;
  bool m_empty = false;
  int m_nextTask = 7;
  bool m_noticesDuringDownload = false;
  std::vector<std::string> m_calls;
  std::vector<uint32_t> m_readOffsets;
  ZLNetwork::CZLNetworkDLCallback* m_callback = nullptr;
};

// The host that CNetStreamOut makes on its first start (null: none can be made).
void UseHost(FakeHost* host);

// A big-endian box header (64-bit size when `size` needs it or `large` is set).
std::string Box(const char* type, uint64_t size, bool large = false);

// Everything logged, as "<level> <text>", and the delegate's calls as "connect <url>" / "error <url>", in order.
class Journal : public INetReceiverDelegate {
 public:
  Journal();
  ~Journal();
  void OnNetReceiveError(std::wstring url) override;
  void OnCanConnectNow(std::wstring url) override;
  std::vector<std::wstring> Lines();
  // Lines that begin with the prefix.
  std::vector<std::wstring> Matching(const std::wstring& prefix);
  void Clear();

 private:
  void Add(std::wstring line);
  std::mutex m_lock;
  std::vector<std::wstring> m_lines;
};

}  // namespace nsstest
