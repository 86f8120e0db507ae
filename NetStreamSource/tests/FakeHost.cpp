/*
 * Plays the download host for the stream under test and records what passes between the two. A
 * test plants bytes and a received mark, the stream calls Download and Read, and the test then
 * drives the stream through the callback that Download kept. The host's state sits behind one
 * mutex, because notices may come from another thread. Journal gathers log lines and delegate
 * calls into one list, so a test can check their order against each other.
 */
#include "tests/FakeHost.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <win/text.h>

#include "src/CNetStreamOut.h"

namespace nsstest {

namespace {
FakeHost* g_host = nullptr;

int MakeFakeHost(ZLNetwork::IZLNetworkDLAndRead** out) {
  *out = g_host;
  return g_host ? 1 : 0;
}
}  // namespace

// The host is not owned: it has to outlive the streams that use it, since a dying stream still
// calls StopZLDLDownload on it.
void UseHost(FakeHost* host) {
  g_host = host;
  CNetStreamOut::s_createHost = &MakeFakeHost;
}

int FakeHost::StopZLDLDownload(int task) {
  std::lock_guard hold(m_lock);
  m_calls.push_back("stop " + std::to_string(task));
  return 0;
}

int FakeHost::Download(ZLNetwork::CZLNetworkDLCallback* callback, CStringW url, CStringW savePath, int flags,
                       CStringW a, CStringW b) {
  std::lock_guard hold(m_lock);
  auto text = [](const CStringW& s) { return win::WideToUtf8(std::wstring(s.GetString())); };
  m_calls.push_back("download " + text(url) + "|" + text(savePath) + "|" + std::to_string(flags) + "|" + text(a) +
                    "|" + text(b));
  // Kept even when the task is 0, so a test can send notices after a refused download.
  m_callback = callback;
  const int task = m_nextTask;
  if (m_noticesDuringDownload && task) {
    std::thread notices([callback, task] {
      callback->OnTaskNotifyFileSize(100, task);
      callback->OnTaskNotifyCompleted(0, task, 0, 0);
    });
    // m_lock is still held here, so a notice handler that called back into this host would
    // deadlock.
    notices.join();
  }
  return task;
}

void FakeHost::SetNoticesDuringDownload(bool on) {
  std::lock_guard hold(m_lock);
  m_noticesDuringDownload = on;
}

int FakeHost::Read(int task, int offset, void* buffer, int length, int* bytesRead) {
  std::lock_guard hold(m_lock);
  // The cast undoes the sign: an offset of 2 GiB arrives as a negative int and becomes 2147483648
  // again.
  const uint64_t at = static_cast<uint32_t>(offset);
  m_readOffsets.push_back(static_cast<uint32_t>(offset));
  int n = 0;
  if (!m_empty && at < m_received && length > 0) {
    // With 3000 bytes received, a read of 1000 at 2990 is cut to 10.
    n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(length), m_received - at));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    memset(out, 0, static_cast<size_t>(n));
    for (const auto& [start, bytes] : m_pieces) {
      const uint64_t end = start + bytes.size();
      // The overlap of piece and request: an 8-byte piece at 24 and a 16-byte read at 20 give 24
      // to 32, copied to out + 4. Pieces are visited by rising offset, so where two overlap the
      // later start wins.
      const uint64_t from = std::max(start, at), to = std::min(end, at + static_cast<uint64_t>(n));
      if (from < to)
        memcpy(out + (from - at), bytes.data() + (from - start), static_cast<size_t>(to - from));
    }
  }
  *bytesRead = n;
  return 0;
}

void FakeHost::Put(uint64_t offset, const std::string& bytes) {
  std::lock_guard hold(m_lock);
  m_pieces[offset] = bytes;
}

void FakeHost::SetReceived(uint64_t received) {
  std::lock_guard hold(m_lock);
  m_received = received;
}

void FakeHost::SetEmptyReads(bool empty) {
  std::lock_guard hold(m_lock);
  m_empty = empty;
}

void FakeHost::SetNextTask(int task) {
  std::lock_guard hold(m_lock);
  m_nextTask = task;
}

std::vector<std::string> FakeHost::Calls() {
  std::lock_guard hold(m_lock);
  return m_calls;
}

int FakeHost::Reads() {
  std::lock_guard hold(m_lock);
  return static_cast<int>(m_readOffsets.size());
}

std::vector<uint32_t> FakeHost::ReadOffsets() {
  std::lock_guard hold(m_lock);
  return m_readOffsets;
}

ZLNetwork::CZLNetworkDLCallback* FakeHost::Callback() {
  std::lock_guard hold(m_lock);
  return m_callback;
}

std::string Box(const char* type, uint64_t size, bool large) {
  std::string out;
  auto be = [&out](uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  if (large || size > 0xFFFFFFFFull) {
    // A size field of 1 says that the real size follows the type in 64 bits, which makes the
    // header 16 bytes long instead of 8.
    be(1, 4);
    out.append(type, 4);
    be(size, 8);
  } else {
    be(size, 4);
    out.append(type, 4);
  }
  return out;
}

Journal::Journal() {
  // The sink captures `this`, so the destructor has to clear it before the object goes.
  melodex::SetLogSinkForTest([this](unsigned long level, const std::wstring& message) {
    Add(std::to_wstring(level) + L" " + message);
  });
}

Journal::~Journal() {
  melodex::SetLogSinkForTest({});
}

void Journal::OnNetReceiveError(std::wstring url) {
  Add(L"error " + url);
}

void Journal::OnCanConnectNow(std::wstring url) {
  Add(L"connect " + url);
}

void Journal::Add(std::wstring line) {
  // The host's own lines are not the stream's.
  if (line.find(L"CZLNetwork") != std::wstring::npos)
    return;
  std::lock_guard hold(m_lock);
  m_lines.push_back(std::move(line));
}

std::vector<std::wstring> Journal::Lines() {
  std::lock_guard hold(m_lock);
  return m_lines;
}

std::vector<std::wstring> Journal::Matching(const std::wstring& prefix) {
  std::lock_guard hold(m_lock);
  std::vector<std::wstring> out;
  for (const auto& line : m_lines) {
    // Searching backwards from position 0 can match only at the start of the line.
    if (line.rfind(prefix, 0) == 0)
      out.push_back(line);
  }
  return out;
}

void Journal::Clear() {
  std::lock_guard hold(m_lock);
  m_lines.clear();
}

}  // namespace nsstest
