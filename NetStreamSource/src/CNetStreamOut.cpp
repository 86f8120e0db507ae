/*
 * Runs one download at a time through the host and turns its notices into byte counters, a
 * three-state machine and delegate calls. A start moves the state to streaming; progress notices
 * then store the counts and walk the file's boxes, and the first walk that passes, or a successful
 * end, makes the stream readable. The reader sets a position and reads from there, cut to the
 * bytes counted as received. The current task id ties the two sides together: a start or stop
 * zeroes it under the counters lock before stopping the old task, so late notices of that task no
 * longer match.
 */
#include "src/CNetStreamOut.h"

#include <win/thread.h>

#include <CantixCommon/Log.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>

#include "src/CNetStreamSource.h"

CNetStreamOut::HostFactory CNetStreamOut::s_createHost = &CreateZLNetworkDLAndReadHost;

namespace {

// The host's offsets are 32-bit: nothing at or past 4 GiB can be asked for without wrapping.
constexpr uint64_t kHostOffsetLimit = uint64_t(1) << 32;
constexpr int64_t kThreshold = 5242880;
constexpr int64_t kThresholdMp4 = 10485760;

// Scoped lock. A critical section can be entered again by the thread that owns it, which lets a
// holder of the state lock call ChangeToNewStreamState, which takes the same lock.
class Hold {
 public:
  explicit Hold(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
  ~Hold() { LeaveCriticalSection(m_cs); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CRITICAL_SECTION* m_cs;
};

// Packs the characters in the order Be32 reads them from the file, so the two compare directly:
// "moov" is 0x6D6F6F76 on both sides.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t Be64(const uint8_t* p) {
  return (uint64_t(Be32(p)) << 32) | Be32(p + 4);
}

// The "ftyp" type is not in the table because IsLastBoxMoov tests for it separately.
bool IsKnownBox(uint32_t type) {
  static constexpr uint32_t kKnown[] = {FourCC("free"), FourCC("junk"), FourCC("mdat"),
                                        FourCC("moov"), FourCC("pnot"), FourCC("skip"),
                                        FourCC("wide"), FourCC("PICT"), FourCC("uuid")};
  return std::find(std::begin(kKnown), std::end(kKnown), type) != std::end(kKnown);
}

// Bytes the host gives at a 64-bit offset; none at or past 4 GiB.
int HostRead(ZLNetwork::IZLNetworkDLAndRead* host, uint32_t task, uint64_t offset, uint8_t* buffer, int length) {
  if (offset >= kHostOffsetLimit)
    return 0;
  int got = 0;
  // An offset from 2 GiB up travels as a negative int with the same 32 bits: 3221225472 is passed
  // as -1073741824.
  host->Read(static_cast<int>(task), static_cast<int>(static_cast<uint32_t>(offset)), buffer, length, &got);
  return std::clamp(got, 0, length);
}

// Whether all `size` bytes of the box at `start` have arrived, read through a fixed buffer (the size comes from
// the download: a whole-box buffer could be 4 GiB). The last piece first: while the box is still coming, that
// one read answers.
bool BoxArrived(ZLNetwork::IZLNetworkDLAndRead* host, uint32_t task, uint64_t start, uint64_t size) {
  constexpr uint64_t kPiece = 16 * 1024;
  uint8_t piece[kPiece];
  if (size == 0)
    return true;
  // Using size - 1 keeps the last piece from being empty. From start 0, 40000 bytes give lastAt
  // 32768 and 7232 bytes to read; 32768 bytes give lastAt 16384 and a full piece of 16384.
  const uint64_t lastAt = start + ((size - 1) / kPiece) * kPiece;
  const int lastLength = static_cast<int>(start + size - lastAt);
  if (HostRead(host, task, lastAt, piece, lastLength) < lastLength)
    return false;
  // A complete last piece is not taken as proof of the rest: each earlier piece must read in full
  // too.
  for (uint64_t at = start; at < lastAt; at += kPiece) {
    if (HostRead(host, task, at, piece, static_cast<int>(kPiece)) < static_cast<int>(kPiece))
      return false;
  }
  return true;
}

}  // namespace

CNetStreamOut::CNetStreamOut(CNetStreamSource* owner) : m_pOwner(owner) {
  InitializeCriticalSection(&m_csStart);
  InitializeCriticalSection(&m_csIo);
  InitializeCriticalSection(&m_csState);
  InitializeCriticalSection(&m_csCounters);
  InitializeCriticalSection(&m_csDelegate);
}

CNetStreamOut::~CNetStreamOut() {
  // Has to run before the critical sections are deleted, since it enters the start, counters and
  // state locks.
  StopStreaming();
  m_strUrl.clear();
  DeleteCriticalSection(&m_csDelegate);
  DeleteCriticalSection(&m_csCounters);
  DeleteCriticalSection(&m_csState);
  DeleteCriticalSection(&m_csIo);
  DeleteCriticalSection(&m_csStart);
}

bool CNetStreamOut::ChangeToNewStreamState(int state) {
  Hold hold(&m_csState);
  // Asking for the current state succeeds, so a start while already streaming is accepted and
  // replaces the running download. A caller that needs a real transition must look at the old
  // state itself, as BecomeReadable does.
  if (m_nState == state)
    return true;
  // Readable only from streaming; streaming only from stopped; stopped from anything.
  const bool allowed = state == kStopped || (state == kStreaming && m_nState == kStopped) ||
                       (state == kReadable && m_nState == kStreaming);
  if (!allowed) {
    melodex::WriteLog(melodex::kLogInfo, L"CNetStreamOut::ChangeToNewStreamState, Cannot change from %d to %d",
                      m_nState, state);
    return false;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CNetStreamOut::ChangeToNewStreamState, change from %d to %d", m_nState,
                    state);
  m_nState = state;
  return true;
}

// Works in three phases: reset the counters and the task id under the counters lock, stop the old
// task and call Download outside it, then take the lock again to adopt the new id and replay the
// notices kept meanwhile. A readable stream is refused until it has been stopped.
HRESULT CNetStreamOut::StartStreaming(std::wstring url) {
  Hold start(&m_csStart);
  uint32_t previous = 0;
  ZLNetwork::IZLNetworkDLAndRead* host = nullptr;
  {
    Hold counters(&m_csCounters);
    if (!m_pZLDLAndRead && s_createHost)
      s_createHost(&m_pZLDLAndRead);
    if (!m_pZLDLAndRead) {
      melodex::WriteLog(melodex::kLogError, L"[CNetStreamOut] m_pZLDLAndRead == NULL");
      return E_FAIL;
    }
    // The network library speaks no TLS: a task for such an address could only fail later.
    if (url.size() >= 6 && std::equal(url.begin(), url.begin() + 6, L"https:", [](wchar_t a, wchar_t b) {
          return towlower(static_cast<wint_t>(a)) == static_cast<wint_t>(b);
        })) {
      melodex::WriteLog(melodex::kLogError, L"CNetStreamOut::StartStreaming, not fetched (no TLS): %s", url.c_str());
      return E_FAIL;
    }
    {
      Hold state(&m_csState);
      if (!ChangeToNewStreamState(kStreaming))
        return E_FAIL;
    }
    m_llTotalSize = m_llReceived = m_llPosition = 0;
    host = m_pZLDLAndRead;
    previous = m_dwDLTask;
    m_dwDLTask = 0;  // the previous task's notices are not this start's
    // From here until Download returns, the new task's id is unknown, so the callbacks queue their
    // notices instead of comparing ids.
    m_bStarting = true;
    m_kept.clear();
  }
  host->StopZLDLDownload(static_cast<int>(previous));
  const uint32_t task = static_cast<uint32_t>(host->Download(this, url.c_str(), L"", 4, L"", L""));
  Hold counters(&m_csCounters);
  m_bStarting = false;
  m_dwDLTask = task;
  std::vector<std::pair<uint32_t, Notice>> kept;
  kept.swap(m_kept);
  if (task == 0) {
    melodex::WriteLog(melodex::kLogError, L"CNetStreamOut::StartStreaming m_dwDLTask=%ld", 0L);
    return E_FAIL;
  }
  // Set before the replay: Progress searches the address for ".mp4" and the delegate is handed it,
  // and a kept notice may lead to either.
  m_strUrl = url;
  melodex::WriteLog(melodex::kLogInfo, L"CNetStreamOut::StartStreaming m_dwDLTask=%ld", static_cast<long>(m_dwDLTask));
  // Replayed in order of arrival with the counters lock still held, so no newer notice can
  // overtake them. The queue may also hold notices of the previous task, which the id test drops.
  for (const auto& [id, notice] : kept) {
    if (id != task)
      continue;
    if (notice.kind == 0)
      FileSize(notice.a);
    else if (notice.kind == 1)
      Progress(notice.a, notice.b);
    else
      Finished(static_cast<int>(notice.a));
  }
  return S_OK;
}

void CNetStreamOut::StopStreaming() {
  Hold start(&m_csStart);
  uint32_t task = 0;
  ZLNetwork::IZLNetworkDLAndRead* host = nullptr;
  {
    Hold counters(&m_csCounters);
    ChangeToNewStreamState(kStopped);
    host = m_pZLDLAndRead;
    task = m_dwDLTask;
    m_dwDLTask = 0;
    m_strUrl.clear();
    m_llPosition = m_llReceived = m_llTotalSize = 0;
  }
  if (host) {
    host->StopZLDLDownload(static_cast<int>(task));
    melodex::WriteLog(melodex::kLogInfo, L"CNetStreamOut::StopStreaming m_dwDLTask=%ld", static_cast<long>(task));
  }
}

// Needs the counters lock, which guards both the flag and the queue. Id 0 is not kept because it
// stands for no task, as in the check of Download's result.
bool CNetStreamOut::KeepWhileStarting(uint32_t task, const Notice& notice) {
  if (!m_bStarting || task == 0)
    return false;
  m_kept.emplace_back(task, notice);
  return true;
}

int64_t CNetStreamOut::GetTotalSize() {
  Hold counters(&m_csCounters);
  return m_llTotalSize;
}

int64_t CNetStreamOut::GetReceivedSize() {
  Hold counters(&m_csCounters);
  return m_llReceived;
}

// The three callbacks share one pattern: under the counters lock a notice is first offered to
// KeepWhileStarting, and otherwise handled only when its id is the current task's.
void CNetStreamOut::OnTaskNotifyFileSize(int64_t fileSize, int hTask) {
  Hold counters(&m_csCounters);
  if (KeepWhileStarting(static_cast<uint32_t>(hTask), Notice{0, fileSize, 0}))
    return;
  if (static_cast<uint32_t>(hTask) == m_dwDLTask)
    FileSize(fileSize);
}

void CNetStreamOut::OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) {
  Hold counters(&m_csCounters);
  if (KeepWhileStarting(static_cast<uint32_t>(hTask), Notice{1, total, received}))
    return;
  if (static_cast<uint32_t>(hTask) == m_dwDLTask)
    Progress(total, received);
}

void CNetStreamOut::OnTaskNotifyCompleted(int ret, int hTask, int, int) {
  Hold counters(&m_csCounters);
  if (KeepWhileStarting(static_cast<uint32_t>(hTask), Notice{2, ret, 0}))
    return;
  if (static_cast<uint32_t>(hTask) == m_dwDLTask)
    Finished(ret);
}

void CNetStreamOut::FileSize(int64_t size) {
  m_llTotalSize = size;
}

void CNetStreamOut::BecomeReadable() {
  Hold state(&m_csState);
  // ChangeToNewStreamState also returns true when the stream is readable already, so the old state
  // is what keeps later progress notices, and the final completion, from calling the delegate
  // again. The state lock covers both the look and the change.
  const bool wasStreaming = m_nState == kStreaming;
  if (!ChangeToNewStreamState(kReadable) || !wasStreaming)
    return;
  Hold delegate(&m_csDelegate);
  if (m_pDelegate)
    m_pDelegate->OnCanConnectNow(m_strUrl);
}

void CNetStreamOut::Progress(int64_t total, int64_t received) {
  m_llTotalSize = total;
  m_llReceived = received;
  const int64_t threshold = m_strUrl.find(L".mp4") != std::wstring::npos ? kThresholdMp4 : kThreshold;
  // The cheap count comparison comes first, so no boxes are read below the threshold; exactly
  // 5242880 bytes is still too few. Results 0 and -1 both mean waiting for a later notice.
  if (received <= threshold || IsLastBoxMoov(m_pZLDLAndRead, m_dwDLTask) <= 0)
    return;
  BecomeReadable();
}

void CNetStreamOut::Finished(int ret) {
  if (ret == 0) {
    // Lifts the read limit to the whole file even if the last progress notice stopped short. A
    // file too small to pass the threshold becomes readable here.
    m_llReceived = m_llTotalSize;
    BecomeReadable();
    return;
  }
  {
    Hold delegate(&m_csDelegate);
    if (m_pDelegate)
      m_pDelegate->OnNetReceiveError(m_strUrl);
  }
  // Stopped is reachable from either other state, and a later StartStreaming then passes its state
  // check.
  ChangeToNewStreamState(kStopped);
}

// Hops from header to header by adding each box's size. With "ftyp" of 32 bytes and "mdat" of
// 8000000, the third header is looked for at 8000032: until its 8 bytes arrive the answer is 0 for
// "mdat", and once they read "moov" it is 1, provided the walk ends there.
int CNetStreamOut::IsLastBoxMoov(ZLNetwork::IZLNetworkDLAndRead* host, uint32_t task) {
  if (!host)
    return -1;
  uint8_t header[8];
  if (HostRead(host, task, 0, header, 8) < 8)
    return 0;
  uint64_t start = 0;
  uint32_t type = 0;
  for (;;) {
    const uint32_t size32 = Be32(header);
    type = Be32(header + 4);
    uint64_t size = size32;
    if (type == FourCC("ftyp")) {
      if (!BoxArrived(host, task, start, size32))
        return -1;
    } else if (size32 == 1) {
      // A 32-bit size of 1 means the real size follows the header as a 64-bit number. If that has
      // not arrived, the walk ends on this box.
      uint8_t large[8];
      if (HostRead(host, task, start + 8, large, 8) < 8)
        break;
      size = Be64(large);
    }
    if (type != FourCC("ftyp") && !IsKnownBox(type))
      break;
    // A smaller size could not cover the box's own header, and 0 would keep the walk on the same
    // spot forever. The box still counts as the last one.
    if (size < 8)
      break;
    // A size from the download whose end passes 2^63 cannot be a box of a file.
    if (size > (uint64_t(1) << 63) - start)
      break;
    const uint64_t next = start + size;
    if (next >= kHostOffsetLimit)
      return 0;
    // On a short read, type still names the current box, because it is only replaced at the top of
    // the loop.
    if (HostRead(host, task, next, header, 8) < 8)
      break;
    start = next;
  }
  return type == FourCC("moov") ? 1 : 0;
}

HRESULT CNetStreamOut::Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL, LPDWORD pdwBytesRead) {
  Hold counters(&m_csCounters);
  DWORD got = 0;
  int64_t n = dwBytesToRead;
  // Cuts the request to what has arrived: at position 900 with 1000 bytes received, a request for
  // 300 becomes 100.
  if (m_llPosition >= m_llReceived)
    n = 0;
  else if (m_llPosition + n > m_llReceived)
    n = m_llReceived - m_llPosition;
  // No buffer, nothing arrived there, past the end, a flushing reader, or a position the host cannot reach.
  const bool nothing = !pbBuffer || n == 0 || m_llPosition >= m_llTotalSize || m_llPosition < 0 ||
                       static_cast<uint64_t>(m_llPosition) >= kHostOffsetLimit || (m_pOwner && m_pOwner->IsFlushing());
  if (!nothing) {
    Sleep(1);
    if (m_pZLDLAndRead) {
      // The host takes an int length, and the read must end at the 4 GiB limit: from position
      // 4294967000 at most 296 bytes are asked for.
      const int length = static_cast<int>(std::min<int64_t>({n, int64_t(INT_MAX), int64_t(kHostOffsetLimit) - m_llPosition}));
      int read = HostRead(m_pZLDLAndRead, m_dwDLTask, static_cast<uint64_t>(m_llPosition), pbBuffer, length);
      // The counters say there is data here, so an empty read is tried up to ten more times, 5 ms
      // apart. Any bytes at all end the loop, even fewer than asked for.
      for (int k = 1; read == 0 && k <= 10; ++k) {
        melodex::WriteLog(melodex::kLogError, L"CNetStreamOut Read 0 Data, TryCount = %d", k);
        Sleep(5);
        read = HostRead(m_pZLDLAndRead, m_dwDLTask, static_cast<uint64_t>(m_llPosition), pbBuffer, length);
      }
      got = static_cast<DWORD>(read);
    }
  }
  m_llPosition += got;
  if (pdwBytesRead)
    *pdwBytesRead = got;
  return S_OK;
}

// Takes any value unchecked; Read answers a negative position or one past the received bytes with
// 0 bytes.
HRESULT CNetStreamOut::SetPointer(LONGLONG llPos) {
  Hold counters(&m_csCounters);
  m_llPosition = llPos;
  return S_OK;
}

LONGLONG CNetStreamOut::Size(LONGLONG* pSizeAvailable) {
  Hold counters(&m_csCounters);
  if (pSizeAvailable)
    *pSizeAvailable = m_llTotalSize;
  return m_llTotalSize;
}

DWORD CNetStreamOut::Alignment() {
  return 1;
}

// SetPointer and Read do not take this lock themselves: a reader holds it across the pair so that
// another reader cannot move the position in between.
void CNetStreamOut::Lock() {
  EnterCriticalSection(&m_csIo);
}

void CNetStreamOut::Unlock() {
  LeaveCriticalSection(&m_csIo);
}

HRESULT CNetStreamOut::SetDelegate(INetReceiverDelegate* delegate) {
  Hold hold(&m_csDelegate);
  m_pDelegate = delegate;
  return S_OK;
}

HRESULT CNetStreamOut::RemoveDelegate(INetReceiverDelegate* delegate) {
  Hold hold(&m_csDelegate);
  if (m_pDelegate == delegate)
    m_pDelegate = nullptr;
  return S_OK;
}
