/*
 * Downloads one URL into a file, resuming from a piece file where one exists, and reports by
 * posted notifications. Starting looks for a finished file first, then for a piece file, and
 * otherwise asks the server. Results of CDLFS writes come back through OnDLFSWrite, which records
 * confirmed bytes; the write that reaches the file size leads to Complete. Delayed restarts and
 * deferred stops run on CDLRetryTimer's thread under m_startLock. m_infoLock is held for the task
 * description, m_connLock for the connection lists, and m_stopLock for the length of a stop.
 */
#include <ZLNetwork/CDLTask.h>
#include <ZLNetwork/CMsgWndMainThread.h>
#include <ZLNetwork/ITaskCallback.h>
#include <ZLNetwork/MD5.h>
#include <ZLNetwork/Scrambler.h>
#include <ZLNetwork/StreamParam.h>
#include <ZLNetwork/scoped_lock.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <CantixCommon/Log.h>
#include <win/clock.h>
#include <win/file.h>
#include <win/text.h>

#include "CDLRetryTimer.h"

namespace ZLNetwork {

namespace {

typedef fund::lock::scoped_lock<> Hold;

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A file name taken from a URL: no separators, no control characters, never "." or "..".
std::string SafeFileName(std::string name) {
  for (char& ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || ch == '/' || ch == '\\' || ch == ':')
      ch = '_';
  }
  if (name == "." || name == "..")
    return std::string();
  return name;
}

}  // namespace

bool CDLTask::FileExistsForTask(const std::wstring& path) {
  return FileExists(path);
}

CDLTask::CDLTask(ITaskCallback* callback, uint32_t id, const std::string& cacheDir)
    : m_id(id), m_cacheDir(cacheDir), m_callback(callback) {}

CDLTask::~CDLTask() {
  melodex::WriteLog(2, L"ZLDL: [%u] inter stop, task disconstruction", m_id);
  m_stopped = true;
  // Done before m_startLock is taken: a restart already running needs that lock, so waiting for it
  // with the lock held would never end.
  CDLRetryTimer::Instance().Cancel(this);
  {
    std::lock_guard<std::recursive_mutex> hold(m_startLock);
    m_restartPending = false;
    InternalStop(0);
  }
  // A completion may be running on the store's thread right now (it closed the file itself, so InternalStop did
  // not wait for it): let it return, then forget the stop it may have scheduled.
  CDLFS::Instance()->WaitForCallbacks();
  CDLRetryTimer::Instance().Cancel(this);
  // A stop begun by a connection's callback, which ours left to it, has to end before the members go.
  std::lock_guard<std::mutex> stopped(m_stopLock);
  Hold hold(m_connLock);
  if (m_saved.flags & kDLReadMode)
    m_reader.Close();
  if (m_saved.newTaskForExisting)
    DeleteFileW(m_info.path.c_str());
}

void CDLTask::SetProxy(const ProxyInfo& proxy) {
  std::lock_guard<std::mutex> hold(m_infoLock);
  m_proxy = proxy;
}

// ---- notifications ----

void CDLTask::Post(const StreamParam& notification) {
  if (!m_callback || IsMuted())
    return;
  CMsgWndMainThread::Instance().Post(m_callback, m_requester, notification);
}

void CDLTask::PostBeforeDl(int64_t size, const std::wstring& path) {
  StreamParam n;
  n << m_id << static_cast<int32_t>(TE_BEFORE_DL) << size << path;
  Post(n);
}

void CDLTask::PostProgress(int64_t size, int64_t completed) {
  StreamParam n;
  n << m_id << static_cast<int32_t>(TE_DL_PROGRESS) << size << completed;
  Post(n);
}

// Posts TE_DL_END with id, event, code and message, then a 32-bit value unless `value` is
// negative; a receiver has to read the fields in that order. Code 0 is success. With another code
// the reader is marked ended first, so later reads get kEnded rather than kNotReadable.
void CDLTask::PostEnd(int32_t code, const char* message, int64_t value) {
  StreamParam n;
  n << m_id << static_cast<int32_t>(TE_DL_END) << code << std::string(message);
  if (value >= 0)
    n << static_cast<int32_t>(value);
  if (code != 0)
    m_reader.MarkEnded();
  {
    // Set before the event goes out, even when muted, so an ExternalStop made on receiving it
    // already returns 0.
    Hold hold(m_notifyLock);
    m_finalPosted = true;
  }
  Post(n);
}

void CDLTask::Mute() {
  Hold hold(m_muteLock);
  m_muted = true;
}

bool CDLTask::IsMuted() {
  Hold hold(m_muteLock);
  return m_muted;
}

// ---- start, stop, resume, retry ----

std::string CDLTask::MakeDefaultPath(const std::string& cacheDir, const std::string& url, bool newForExisting) {
  // A URL ending in /a/song.mp3?k=1 gives song.mp3.cache, put straight after cacheDir, which has
  // to bring its own trailing separator. An empty result means no usable name, and StartLocked
  // reports it as code 3.
  size_t slash = url.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  std::string piece = url.substr(slash + 1);
  piece = SafeFileName(piece.substr(0, piece.find('?')));
  if (piece.empty())
    return std::string();
  std::string path = cacheDir + piece + ".cache";
  if (!newForExisting)
    return path;
  path += ".read";
  for (int n = 1; FileExists(win::MultiByteToWide(path, CP_ACP)); ++n) {
    if (n > 100)
      return std::string();
    char number[16];
    snprintf(number, sizeof(number), "(%d)", n);
    path += number;
  }
  return path;
}

// Splits the URL into host, port and object. An authority of host:8080 followed by /a?b gives port
// 8080 and object /a?b; without a port it is 80, and without a path the object is a single slash.
// The scheme has to be in lower case. The outputs count only when this returns true, as object is
// set before host and port are checked.
bool CDLTask::AnalyzUrl(const std::string& url, std::string* host, uint16_t* port, std::string* object) {
  // Only a URL that begins with the scheme: "x http://..." is no http URL.
  if (url.compare(0, 7, "http://") != 0)
    return false;
  std::string rest = url.substr(7);
  size_t slash = rest.find('/');
  std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
  *object = slash == std::string::npos ? std::string("/") : rest.substr(slash);
  if (authority.empty())
    return false;
  size_t colon = authority.find(':');
  if (colon == std::string::npos) {
    *host = authority;
    *port = 80;
    return true;
  }
  int value = atoi(authority.c_str() + colon + 1);
  *host = authority.substr(0, colon);
  if (host->empty() || value <= 0 || value > 65535)
    return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

int CDLTask::Start(const DLRequest& request) {
  std::lock_guard<std::recursive_mutex> hold(m_startLock);
  m_restartPending = false;
  // Only a caller's new start clears the redirect count; restarts and resumes go straight to
  // StartLocked and keep it.
  m_redirects = 0;
  return StartLocked(request);
}

// Shared by Start, ExternalResume and the timer's restart, which hold m_startLock. A non-zero
// return has also been reported through PostEnd. A return of 0 means either that the file was
// already there, with its end event posted, or that requests are under way and the end event comes
// later.
int CDLTask::StartLocked(const DLRequest& requestIn) {
  const DLRequest request = requestIn;  // may be our own saved request
  m_requester = request.requester;
  if (request.url.empty()) {
    PostEnd(2, "request url empty", 0);
    melodex::WriteLog(2, L"ZLDL: [%u] begin to  download, request url empty", m_id);
    return 2;
  }
  std::wstring path;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_info = DLTaskInfo();
    m_info.url = request.url;
    m_saved = request;
  }
  if (!request.path.empty()) {
    path = request.path;
    melodex::WriteLog(2, L"ZLDL: [%u] use external path", m_id);
  } else {
    path = win::MultiByteToWide(MakeDefaultPath(m_cacheDir, request.url, request.newTaskForExisting), CP_ACP);
  }
  if (path.empty()) {
    PostEnd(3, "download path empty", 0);
    melodex::WriteLog(2, L"ZLDL: [%u] download path empty", m_id);
    return 3;
  }
  // Each range gets a file of its own: song.cache with the range 0 to 1023 becomes
  // song.cache.0.1023.range, so a part is not mistaken for the whole file.
  if (request.flags & kDLRanged) {
    char suffix[256];
    snprintf(suffix, sizeof(suffix), ".%lld.%lld.range", static_cast<long long>(request.rangeStart),
             static_cast<long long>(request.rangeEnd));
    path += win::MultiByteToWide(suffix, CP_UTF8);
  }
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_info.path = path;
  }
  const bool read = request.flags & kDLReadMode;
  // A file under the final name counts as finished, since the store writes under another name and
  // renames on closing. Nothing is requested then.
  if (FileExists(path)) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      PostEnd(209, "failed to create file", 0);
      melodex::WriteLog(2, L"ZLDL: [%u] failed to create file, %s, last error = %u", m_id, path.c_str(),
                        GetLastError());
      return 209;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
      CloseHandle(file);
      PostEnd(210, "failed to get file size", 0);
      melodex::WriteLog(2, L"ZLDL: [%u] failed to get file size, %s, last error = %u", m_id, path.c_str(),
                        GetLastError());
      return 210;
    }
    CloseHandle(file);
    melodex::WriteLog(2, L"ZLDL: [%u] file exists. [%S]", m_id, request.url.c_str());
    // A process ended between the data file's rename and the piece file's removal leaves that piece file
    // beside the finished file, describing nothing any more.
    DeleteFileW((path + L".zlfpd2").c_str());
    {
      std::lock_guard<std::mutex> hold(m_infoLock);
      m_info.fileSize = size.QuadPart;
      m_info.completed = size.QuadPart;
    }
    PostBeforeDl(size.QuadPart, path);
    if (read)
      m_reader.Open(path, 0);
    PostEnd(0, "file exists.", -1);
    return 0;
  }
  std::string host, object;
  uint16_t port = 80;
  if (!AnalyzUrl(request.url, &host, &port, &object)) {
    melodex::WriteLog(4, L"ZLDL: analyze url error, [%S]", request.url.c_str());
    PostEnd(3, "failed to analyze url", 0);
    return 3;
  }
  DLTaskInfo probe;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_host = host;
    m_port = port;
    m_object = object;
    probe = m_info;
  }
  // Looks for the piece file of an earlier attempt; when it fits, probe comes back with the
  // pieces, size and flags to go on from.
  const bool resume = m_pieceFile.CheckExistTask(probe);
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_info.completed = 0;
    // A digest from an earlier attempt must not be held against this one.
    m_serverMd5.clear();
  }
  // Has to come before any request, because OnDLFSWrite ignores results while m_stopped is set.
  m_stopped = false;
  if (resume) {
    int64_t confirmed = 0;
    // Only bytes the store has confirmed count: two pieces with 300 and 200 confirmed resume at
    // 500 completed.
    for (const PieceDesc& piece : probe.pieces)
      confirmed += piece.confirmed;
    probe.completed = confirmed;
    {
      std::lock_guard<std::mutex> hold(m_infoLock);
      m_info = probe;
    }
    if (!m_fileId) {
      uint32_t id = CDLFS::Instance()->OpenFile(this, probe.path, probe.fileSize);
      if (!id) {
        // Taken before PostEnd, whose calls may overwrite it. OpenFile sets ERROR_DISK_FULL when
        // the disk has no room.
        DWORD error = GetLastError();
        PostEnd(211, "failed to open old dl file", 0);
        melodex::WriteLog(2, L"ZLDL: [%u] failed to open old dl file, %s, last error = %u", m_id,
                          probe.path.c_str(), error);
        m_stopped = true;
        return 211;
      }
      m_fileId = id;
    }
    melodex::WriteLog(2, L"ZLDL: [%u] download from exist task. [%S]", m_id, request.url.c_str());
    if (read) {
      // The reader follows the data file under its current name. Open puts the readable mark back
      // to 0, so SetReadable has to come after it.
      m_reader.Open(CDLFS::Instance()->GetFilePath(m_fileId), probe.fileSize);
      melodex::WriteLog(2, L"ZLDL: [%u] reader complete begin [%I64d]", m_id, confirmed);
      m_reader.SetReadable(confirmed);
    }
    m_strategy.SetFlags(probe.flags);
    // A restart made by Retry has a count above zero and does not announce the download again.
    if (m_retry == 0) {
      PostBeforeDl(probe.fileSize, probe.path);
      melodex::WriteLog(2, L"ZLDL: [%u] TE_BEFORE_DL, download from exist task. [%S][%s]", m_id,
                        probe.url.c_str(), probe.path.c_str());
    }
    m_lastProgress = win::NowMs();
    if (RequestPieces())
      return 0;
    PostEnd(7, "failed to request pieces", 0);
    return 7;
  }
  m_strategy.SetFlags(request.flags);
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_info.flags = request.flags;
  }
  melodex::WriteLog(2, L"ZLDL: [%u] download from a new task. [%S], header=[%S]", m_id, request.url.c_str(),
                    request.header.c_str());
  if (RequestInfo())
    return 0;
  PostEnd(7, "failed to request info", 0);
  return 7;
}

// Returns 0 when a final event has been posted and 9 when none has. Clearing m_restartPending is
// enough to disarm a restart the timer still holds, since that entry checks the flag under
// m_startLock.
int CDLTask::ExternalStop() {
  std::lock_guard<std::recursive_mutex> hold(m_startLock);
  m_restartPending = false;
  melodex::WriteLog(2, L"ZLDL: [%u] external stop", m_id);
  InternalStop(1);
  Hold notify(m_notifyLock);
  return m_finalPosted ? 0 : 9;
}

int CDLTask::ExternalResume() {
  std::lock_guard<std::recursive_mutex> hold(m_startLock);
  melodex::WriteLog(2, L"ZLDL: [%u] external resume", m_id);
  // A running download is left alone. One waiting for its delayed restart is started now, and
  // clearing the flag makes the timer's entry do nothing.
  if (!m_stopped && !m_restartPending)
    return 0;
  m_restartPending = false;
  DLRequest saved;
  {
    std::lock_guard<std::mutex> info(m_infoLock);
    saved = m_saved;
  }
  return StartLocked(saved);
}

void CDLTask::ScheduleRestart(uint64_t delayMs) {
  const uint64_t due = win::NowMs() + delayMs;
  // Set before scheduling, or an entry due at once could run, find it false and give up.
  m_restartPending = true;
  CDLRetryTimer::Instance().Schedule(this, due, [this] {
    std::lock_guard<std::recursive_mutex> hold(m_startLock);
    if (!m_restartPending.exchange(false))
      return;  // stopped or resumed by the caller meanwhile
    DLRequest saved;
    {
      std::lock_guard<std::mutex> info(m_infoLock);
      saved = m_saved;
    }
    StartLocked(saved);
  });
}

// Scheduled before the final notification: once that is out the owner may destroy the task, and nothing may be
// scheduled for it afterwards.
void CDLTask::DeferStop(int type) {
  // Set at once although the stop runs later, so OnDLFSWrite ignores results that arrive in
  // between. The scheduling below also replaces a restart still waiting, as the timer keeps one
  // entry per owner.
  m_stopped = true;
  m_restartPending = false;
  // On the store's thread (its lock held) no connection is waited for: the stop runs on the timer's thread.
  CDLRetryTimer::Instance().Schedule(this, 0, [this, type] {
    std::lock_guard<std::recursive_mutex> hold(m_startLock);
    InternalStop(type);
  });
}

// The caller (a failing connection) has just claimed the stop.
bool CDLTask::Retry() {
  melodex::WriteLog(2, L"ZLDL: [%u] retry download, times=%d", m_id, m_retry.load());
  // With a limit of 2 and nothing kept, the first two failures restart and the third returns
  // false. If more bytes were confirmed before the third, the count drops from 2 to 1 and it
  // restarts once more.
  const int limit = (m_strategy.flags() & kDLReadMode) ? 10 : 2;
  // Progress is what a restart keeps: bytes confirmed beyond those of the last retry. A download that keeps
  // making it keeps one retry spent; bytes that merely arrived, and are fetched again by the restart, do not count
  // (a server that cuts every reply at the same point would be asked for ever).
  {
    const int64_t kept = ConfirmedBytes();
    std::lock_guard<std::mutex> hold(m_infoLock);
    if (kept > m_keptAtRetry) {
      m_keptAtRetry = kept;
      if (m_retry > 1) {
        melodex::WriteLog(2, L"ZLDL: [%u] bytes kept since the last retry, reset retry times [%d]", m_id,
                          m_retry.load());
        m_retry = 1;
      }
    }
  }
  if (m_retry >= limit)
    return false;
  // Type 0 leaves confirmed bytes and their piece file on disk, which is what StartLocked resumes
  // from.
  InternalStop(0);
  ++m_retry;
  // The pause before the restart is kept by the retry timer: this is a transport thread.
  ScheduleRestart(500);
  return true;
}

int64_t CDLTask::ConfirmedBytes() {
  std::lock_guard<std::mutex> hold(m_infoLock);
  int64_t confirmed = 0;
  for (const PieceDesc& piece : m_info.pieces)
    confirmed += piece.confirmed;
  return confirmed;
}

// Closes the connections, then the piece file, then the data file; connections go first so that
// they deliver nothing more for files being closed. Type 0 only closes and keeps partial data.
// Types 1 and 2 also close the reader of a read-mode task, and type 1 alone goes on to the
// deletion for ranged requests.
int CDLTask::InternalStop(int type) {
  m_stopped = true;
  // A second stop while one runs (the store's thread and a transport thread at once) leaves it to the first.
  std::unique_lock<std::mutex> only(m_stopLock, std::try_to_lock);
  if (!only.owns_lock())
    return 0;
  std::vector<fund::mtshared_ptr<CHttpConnection>> connections;
  fund::mtshared_ptr<CHttpConnection> query;
  {
    Hold hold(m_connLock);
    connections = m_pieceConns;
    query = m_query;
  }
  // Closed before they are let go of: a connection let go of first may be handed to another task at once.
  for (auto& c : connections) {
    c->Close();
    c->SetCallback(nullptr);
  }
  if (query.get()) {
    query->Close();
    query->SetCallback(nullptr);
  }
  {
    Hold hold(m_connLock);
    m_connMap.clear();
    m_pieceConns.clear();
    m_pieceConnIndex.clear();
    m_query = fund::mtshared_ptr<CHttpConnection>();
  }
  DLTaskInfo info;
  int32_t flags;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    info = m_info;
    flags = m_saved.flags;
  }
  m_pieceFile.CloseTask(info, false);
  const bool read = flags & kDLReadMode;
  CDLFS* store = CDLFS::Instance();
  // A closed data file with nothing confirmed in it is no start for a later run: it goes, with its piece file.
  auto dropIfEmpty = [&](const std::wstring& data) {
    if (ConfirmedBytes() != 0)
      return;
    DeleteFileW(data.c_str());
    DeleteFileW((info.path + L".zlfpd2").c_str());
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_renameSource.clear();
  };
  if ((type == 1 || type == 2) && read) {
    m_reader.Close();
    // The exchange gives the id to one closer only: whoever gets the non-zero value closes the
    // file, and the second exchange further down then finds 0.
    uint32_t id = m_fileId.exchange(0);
    if (id) {
      const std::wstring temp = store->GetFilePath(id);
      // With every byte in, the close also gives the file its final name; otherwise it keeps the
      // temporary one for a resume. The reader's handle is already closed by now.
      const bool whole = info.completed >= info.fileSize;
      store->CloseFile(id, whole);
      if (!whole)
        dropIfEmpty(temp);
    } else {
      std::wstring source;
      {
        std::lock_guard<std::mutex> hold(m_infoLock);
        source = m_renameSource;
      }
      if (!source.empty() && _wrename(source.c_str(), info.path.c_str()) != 0)
        melodex::WriteLog(4, L"ZLDL: [%u] task internal stopped. Failed to rename [%s]", m_id, source.c_str());
    }
  }
  std::wstring victim = info.path;
  uint32_t id = m_fileId.exchange(0);
  if (id) {
    victim = store->GetFilePath(id);
    {
      std::lock_guard<std::mutex> hold(m_infoLock);
      m_renameSource = victim;
    }
    store->CloseFile(id, false);
    dropIfEmpty(victim);
  }
  // Here victim is the path the store had for the file if it was closed just above, and the final
  // path otherwise.
  if (type == 1 && (flags & kDLRanged)) {
    DeleteFileW(victim.c_str());
    DeleteFileW((info.path + L".zlfpd2").c_str());
  }
  melodex::WriteLog(2, L"ZLDL: [%u] task internal stopped.", m_id);
  return 0;
}

// ---- writes and completion ----

void CDLTask::OnDLFSWrite(int error, int64_t offset, uint32_t length, uint32_t user) {
  (void)offset;
  // Runs on the store's thread with the store's lock held, once for each attempted write. `user`
  // is the index of the piece the bytes belong to.
  if (m_stopped)
    return;
  if (error != 0) {
    melodex::WriteLog(4, L"ZLDL: [%u] failed to write piece data of file, [%d]", m_id, error);
    DeferStop(2);
    PostEnd(208, "failed to write piece data of file", -1);
    return;
  }
  DLTaskInfo info;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    if (user >= m_info.pieces.size())
      return;
    m_info.pieces[user].confirmed += length;
    info = m_info;
  }
  // The piece file is updated after the data is written, so it does not claim bytes the store has
  // yet to write. A resume adds up these confirmed counts.
  if (!m_pieceFile.UpdateTask(info)) {
    melodex::WriteLog(4, L"ZLDL: [%u] failed to update piece info, [%s]", m_id, info.path.c_str());
    DeferStop(2);
    PostEnd(205, "failed to update piece info", -1);
    return;
  }
  int64_t completed, size;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_info.completed += length;
    completed = m_info.completed;
    size = m_info.fileSize;
  }
  const bool read = info.flags & kDLReadMode;
  // Read mode asks for a single piece, so the completed count is also the length of the unbroken
  // start of the file and can serve as the readable mark.
  if (read)
    m_reader.SetReadable(completed);
  const uint64_t now = win::NowMs();
  // At most about one event per 200 ms in read mode or per second otherwise, but the one for the
  // last bytes is posted regardless.
  if (now - m_lastProgress > (read ? 200u : 1000u) || completed >= size) {
    m_lastProgress = now;
    PostProgress(size, std::min(completed, size));
  }
  if (completed < size)
    return;
  if (completed > size) {
    melodex::WriteLog(2, L"ZLDL: [%u] TotalCompleted > filesize, completed = %I64d, total = %I64d.", m_id,
                      completed, size);
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_info.completed = size;
  }
  Complete();
}

// Runs inside OnDLFSWrite while the store's pass holds its lock, and GetFilePath and CloseFile
// take that lock again on the same thread, so it has to be re-entrant. The order is data file,
// piece file, digest check, deferred stop, final event. The path is asked for before CloseFile,
// after which the store no longer knows the id.
void CDLTask::Complete() {
  m_stopped = true;
  DLTaskInfo info;
  std::string serverMd5;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    info = m_info;
    serverMd5 = m_serverMd5;
  }
  const bool read = info.flags & kDLReadMode;
  CDLFS* store = CDLFS::Instance();
  uint32_t id = m_fileId.exchange(0);
  std::wstring temp = store->GetFilePath(id);
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_renameSource = temp;
  }
  // A read-mode file keeps its temporary name here, as reading may go on; a later stop of type 1
  // or 2 renames it from m_renameSource.
  if (!store->CloseFile(id, !read)) {
    melodex::WriteLog(4, L"ZLDL: [%u] download ok, failed to close file, [%s]", m_id, info.path.c_str());
    DeferStop(2);
    PostEnd(206, "failed to rename data file", -1);
    return;
  }
  if (!m_pieceFile.CloseTask(info, true))
    melodex::WriteLog(4, L"ZLDL: [%u] failed to close piecedesc file, [%s]", m_id, info.path.c_str());
  if (!(info.flags & (kDLReadMode | kDLScrambled | kDLRanged)) && !serverMd5.empty()) {
    unsigned char digest[16];
    if (FileMd5(digest, info.path.c_str()) == 0) {
      char hex[33];
      // Each step writes two lower-case digits and a terminator that the next step overwrites:
      // byte 10 becomes 0a. The comparison is exact, so m_serverMd5 has to be in lower case too.
      for (int i = 0; i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%.2x", digest[i]);
      if (serverMd5 != hex) {
        melodex::WriteLog(4, L"ZLDL: [%u] file md5 check failed, [%s]", m_id, info.path.c_str());
        // Never left under the final name, where it would count as downloaded.
        DeleteFileW(info.path.c_str());
        DeferStop(2);
        PostEnd(118, "MD5 error", -1);
        return;
      }
    }
  }
  melodex::WriteLog(2, L"ZLDL: [%u] download ok.", m_id);
  DeferStop(0);
  PostEnd(0, "dl ok", -1);
}

// Reads the file in blocks of 512 KiB. Returns 0 with digest filled, or a non-zero error with
// digest left alone.
int CDLTask::FileMd5(unsigned char digest[16], const wchar_t* path) {
  if (!path)
    return 1;
  FILE* file = _wfopen(path, L"rb");
  if (!file)
    return errno;
  std::vector<unsigned char> block(0x80000, 0);
  MD5Context context;
  MD5Init(&context);
  int result = 0;
  for (;;) {
    size_t got = fread(block.data(), 1, block.size(), file);
    if (got)
      MD5Update(&context, block.data(), static_cast<unsigned>(got));
    // A short block means the end or an error, which ferror tells apart. A file of exactly 524288
    // bytes needs a second, empty read to get here.
    if (got < block.size()) {
      if (ferror(file))
        result = errno ? errno : EIO;
      break;
    }
  }
  fclose(file);
  if (result == 0)
    MD5Final(&context, digest);
  return result;
}

// ---- services ----

int CDLTask::Read(int64_t offset, char* buffer, int length, int* count) {
  int32_t flags;
  int64_t rangeStart;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    flags = m_saved.flags;
    rangeStart = m_saved.rangeStart;
  }
  // Callers give positions in the whole resource: with a range from 1000, offset 1500 is byte 500
  // of the file. An offset before the range turns negative, and the reader refuses it.
  if (flags & kDLRanged)
    offset -= rangeStart;
  if (!(flags & kDLScrambled))
    return m_reader.Read(offset, buffer, length, count);
  if (length <= 0 || !buffer)
    return CDLReadFile::kNegativeOffset;
  // m_readBuffer is shared by all scrambled reads, so the lock stays held until ScrambleBytes has
  // taken the bytes out.
  std::lock_guard<std::mutex> hold(m_readLock);
  m_readBuffer.resize(static_cast<size_t>(length));
  int got = 0;
  int result = m_reader.Read(offset, m_readBuffer.data(), length, &got);
  if (result != 0)
    return result;
  ScrambleBytes(reinterpret_cast<unsigned char*>(buffer), got,
                reinterpret_cast<const unsigned char*>(m_readBuffer.data()), kScrambleLoad);
  if (count)
    *count = got;
  return 0;
}

// By file name, the part after the last slash and before the question mark has to occur somewhere
// in the saved URL, so hosts and folders may differ. A URL ending in a slash has no such name and
// matches nothing.
bool CDLTask::IsSameUrl(const DLRequest& request, bool byFileName) {
  std::string saved;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    saved = m_saved.url;
  }
  if (!byFileName)
    return request.url == saved;
  size_t slash = request.url.rfind('/');
  if (slash == std::string::npos)
    return false;
  std::string name = request.url.substr(slash + 1);
  name = name.substr(0, name.find('?'));
  return !name.empty() && saved.find(name) != std::string::npos;
}

void CDLTask::GetInfo(DLTaskInfo* out) {
  std::lock_guard<std::mutex> hold(m_infoLock);
  *out = m_info;
}

// Prefers the live query connection, then the remembered address. With neither, both outputs stay
// as they were, so the caller has to set them beforehand.
void CDLTask::GetQueryAddress(uint32_t* ip, uint16_t* port) {
  Hold hold(m_connLock);
  if (m_query.get()) {
    NetAddress a = m_query->Address();
    *ip = a.ip;
    *port = a.port;
  } else if (m_haveQueryAddress) {
    *ip = m_queryAddress.ip;
    *port = m_queryAddress.port;
  }
}

// Tells how much of the URL is on disk under its default name: the length of the finished file, or
// else the confirmed bytes of its pieces. A result of 0 stands for nothing there as well as for a
// failure.
int64_t CDLTask::GetCachedSize(const std::string& url, const std::string& cacheDir) {
  if (url.empty())
    return 0;
  std::string path = MakeDefaultPath(cacheDir, url, false);
  if (path.empty())
    return 0;
  std::wstring wide = win::MultiByteToWide(path, CP_ACP);
  if (FileExists(wide)) {
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return 0;
    LARGE_INTEGER size{};
    BOOL ok = GetFileSizeEx(file, &size);
    CloseHandle(file);
    return ok ? size.QuadPart : 0;
  }
  DLTaskInfo info;
  info.url = url;
  info.path = wide;
  CPieceDescMgr check;
  if (!check.CheckExistTask(info))
    return 0;
  int64_t confirmed = 0;
  for (const PieceDesc& piece : info.pieces)
    confirmed += piece.confirmed;
  return confirmed;
}

}  // namespace ZLNetwork
