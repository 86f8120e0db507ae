// The download task's HTTP side: the size query, the piece requests and the five connection callbacks.
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CDLTaskMgr.h>
#include <ZLNetwork/CDLTask.h>
#include <ZLNetwork/Scrambler.h>
#include <ZLNetwork/scoped_lock.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include <CantixCommon/Log.h>
#include <win/clock.h>

namespace ZLNetwork {

namespace {

typedef fund::lock::scoped_lock<> Hold;

std::string RangeLine(int64_t first, int64_t last) {
  char line[256];
  if (last < 0)
    snprintf(line, sizeof(line), "Range: bytes=%lld-", static_cast<long long>(first));
  else
    snprintf(line, sizeof(line), "Range: bytes=%lld-%lld", static_cast<long long>(first),
             static_cast<long long>(last));
  return line;
}

// A redirect target: absolute http(s), or a path on the current host. Empty when it is neither.
std::string ResolveLocation(const std::string& location, const std::string& host, uint16_t port) {
  if (location.compare(0, 7, "http://") == 0 || location.compare(0, 8, "https://") == 0)
    return location;
  if (!location.empty() && location[0] == '/' && (location.size() < 2 || location[1] != '/'))
    return "http://" + host + (port == 80 ? "" : ":" + std::to_string(port)) + location;
  return std::string();
}

// Leading decimal digits at `at` into *out (no sign, no overflow); false when there are none or too many.
bool Digits(const std::string& text, size_t* at, int64_t* out) {
  size_t i = *at;
  int64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (n > (INT64_MAX - (text[i] - '0')) / 10)
      return false;
    n = n * 10 + (text[i] - '0');
  }
  if (i == *at)
    return false;
  *at = i;
  *out = n;
  return true;
}

// A "content-range" value of a 206 reply: "bytes <first>-<last>/<total>" (RFC 9110 14.4), total -1 for "*".
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;
};

// False for any other text, and for a range that cannot be: its first byte after its last, or its last at or past
// the total.
bool ParseContentRange(const std::string& value, ContentRange* out) {
  size_t at = value.find_first_not_of(" \t");
  if (at == std::string::npos || value.size() - at < 6 || strncasecmp(value.c_str() + at, "bytes", 5) != 0)
    return false;
  at += 5;
  if (value[at] != ' ')
    return false;
  at = value.find_first_not_of(' ', at);
  ContentRange r;
  if (at == std::string::npos || !Digits(value, &at, &r.first) || at >= value.size() || value[at++] != '-' ||
      !Digits(value, &at, &r.last) || at >= value.size() || value[at++] != '/')
    return false;
  if (at < value.size() && value[at] == '*')
    ++at;
  else if (!Digits(value, &at, &r.total))
    return false;
  if (value.find_first_not_of(" \t", at) != std::string::npos)
    return false;
  if (r.first > r.last || (r.total >= 0 && r.last >= r.total))
    return false;
  *out = r;
  return true;
}

// The reply's body, when its length is given, is as long as its range.
bool BodyFitsRange(const ResponseHead& head, const ContentRange& r) {
  return head.contentLength < 0 || head.contentLength == r.last - r.first + 1;
}

}  // namespace

void CDLTask::Prepare(CHttpConnection* connection) {
  ProxyInfo proxy;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    proxy = m_proxy;
  }
  connection->SetCallback(this);
  connection->SetProxy(proxy);
  if (m_strategy.flags() & kDLReadMode)
    connection->SetTimeout(10000);
}

bool CDLTask::RequestInfo() {
  std::string host, object, header;
  uint16_t port;
  DLRequest saved;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    host = m_host;
    port = m_port;
    object = m_object;
    saved = m_saved;
  }
  // Made before the connection lock is taken: the transport's threads take their list lock, then ours.
  fund::mtshared_ptr<CHttpConnection> connection = CConnectionMgr::Instance()->CreateHttpConnection(host, port);
  fund::mtshared_ptr<CHttpConnection> previous;
  {
    Hold hold(m_connLock);
    previous = m_query;
    m_prevQuery = m_query;
    m_query = connection;
  }
  if (previous.get())
    previous->SetCallback(nullptr);
  if (!connection.get())
    return false;
  Prepare(connection.get());
  if (m_strategy.GetPieceCount() > 1) {
    connection->AddHeader(RangeLine(0, 1));
  } else if (saved.flags & kDLRanged) {
    connection->AddHeader(RangeLine(saved.rangeStart, saved.rangeEnd > 0 ? saved.rangeEnd : -1));
  }
  if (!saved.header.empty())
    connection->AddHeader(saved.header);
  m_stopped = false;
  return connection->Request(object);
}

std::string CDLTask::PieceRange(const PieceDesc& piece, int64_t fileSize) {
  int32_t flags;
  int64_t base = 0;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    flags = m_saved.flags;
    if (flags & kDLRanged)
      base = m_saved.rangeStart;
  }
  const int64_t first = piece.start + piece.confirmed;
  // A ranged download's pieces lie inside the range, which always has its last byte named.
  if (flags & kDLRanged)
    return RangeLine(base + first, base + piece.start + piece.length - 1);
  if (piece.start + piece.length == fileSize)
    return RangeLine(first, -1);
  return RangeLine(first, piece.start + piece.length - 1);
}

bool CDLTask::RequestPieces() {
  std::vector<PieceDesc> pieces;
  int64_t fileSize;
  std::string host, object, header, url;
  uint16_t port;
  {
    std::lock_guard<std::mutex> info(m_infoLock);
    m_info.completed = 0;
    for (PieceDesc& piece : m_info.pieces) {
      m_info.completed += piece.confirmed;
      piece.submitted = piece.confirmed;
    }
    pieces = m_info.pieces;
    fileSize = m_info.fileSize;
    host = m_host;
    port = m_port;
    object = m_object;
    header = m_saved.header;
    url = m_info.url;
  }
  const int32_t rate = CDLTaskMgr::Instance()->GetCommonConfig();
  const bool read = m_strategy.flags() & kDLReadMode;
  std::vector<fund::mtshared_ptr<CHttpConnection>> made;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const PieceDesc& piece = pieces[i];
    if (piece.confirmed >= piece.length)
      continue;
    melodex::WriteLog(2, L"ZLDL: [%u] piece request. [%I64d],[%I64d],[%I64d]", m_id, piece.start, piece.length,
                      piece.confirmed);
    fund::mtshared_ptr<CHttpConnection> connection = CConnectionMgr::Instance()->CreateHttpConnection(host, port);
    if (!connection.get()) {
      melodex::WriteLog(4, L"ZLDL: [%u] failed to new connection", m_id);
      for (auto& unused : made)
        unused->SetCallback(nullptr);  // back to the pool
      return false;
    }
    Prepare(connection.get());
    connection->AddHeader(PieceRange(piece, fileSize));
    if (!header.empty())
      connection->AddHeader(header);
    connection->SetPieceIndex(static_cast<int32_t>(i));
    connection->SetTransfer(read ? 2 : 3, rate);
    made.push_back(connection);
  }
  {
    Hold hold(m_connLock);
    for (auto& connection : made) {
      m_pieceConns.push_back(connection);
      m_pieceConnIndex.push_back(connection->PieceIndex());
    }
  }
  for (auto& connection : made) {
    if (!connection->Request(object)) {
      melodex::WriteLog(4, L"ZLDL: [%u] failed to create conn", m_id);
      return false;
    }
  }
  return true;
}

int CDLTask::PieceOf(uint32_t handle) {
  Hold hold(m_connLock);
  auto it = m_connMap.find(handle);
  if (it != m_connMap.end())
    return it->second;
  // A kept-alive connection that was reused never reports connected: find it by its handle.
  for (size_t i = 0; i < m_pieceConns.size(); ++i) {
    if (m_pieceConns[i]->IsConnection(handle)) {
      m_connMap[handle] = m_pieceConnIndex[i];
      return m_pieceConnIndex[i];
    }
  }
  return -1;
}

void CDLTask::OnHttpConnected(uint32_t handle) {
  if (m_stopped)
    return;
  size_t pieces;
  {
    std::lock_guard<std::mutex> info(m_infoLock);
    pieces = m_info.pieces.size();
  }
  {
    Hold hold(m_connLock);
    size_t i = 0;
    while (i < m_pieceConns.size() && !m_pieceConns[i]->IsConnection(handle))
      ++i;
    if (i == m_pieceConns.size())
      return;
    if (i < pieces) {
      m_connMap[handle] = m_pieceConnIndex[i];
      melodex::WriteLog(2, L"ZLDL: [%u] http connected. [%u] [%S]", m_id, handle,
                        m_pieceConns[i]->AddressText().c_str());
      return;
    }
  }
  // Stopped outside the connection lock (see OnHttpClose).
  PostEnd(8, "query file size, content range error", -1);
  melodex::WriteLog(2, L"ZLDL: [%u] query file size, content range error", m_id);
  InternalStop(2);
}

void CDLTask::OnHttpHeader(uint32_t handle, const ResponseHead& head) {
  if (m_stopped)
    return;
  melodex::WriteLog(2, L"ZLDL: [%u] http response header. [%u][%S]", m_id, handle, head.raw.c_str());
  bool query;
  {
    Hold hold(m_connLock);
    query = m_query.get() && m_query->IsConnection(handle);
  }
  if (query)
    QueryRules(handle, head);
  else
    PieceRules(handle, head);
}

void CDLTask::QueryRules(uint32_t handle, const ResponseHead& head) {
  (void)handle;
  DLRequest saved;
  std::wstring path;
  std::string host;
  uint16_t port;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    saved = m_saved;
    path = m_info.path;
    host = m_host;
    port = m_port;
  }
  const int status = head.status;
  if (status == 200 || status == 206) {
    if (const std::string* md5 = head.Find("server-md5")) {
      std::lock_guard<std::mutex> hold(m_infoLock);
      m_serverMd5 = *md5;
    }
    const std::string* coding = head.Find("transfer-encoding");
    if (coding && *coding == "chunked") {
      PostEnd(115, "not support chunked", 0);
      melodex::WriteLog(4, L"ZLDL: [%u] not support chunked", m_id);
      InternalStop(2);
      return;
    }
    // The query was made for this many pieces: with more than one it asked for two bytes only.
    int count = m_strategy.GetPieceCount();
    const bool ranged = saved.flags & kDLRanged;
    // A reply whose bytes are not where it says they are is refused before anything is stored.
    auto refuse = [&] {
      melodex::WriteLog(4, L"ZLDL: [%u] http 20x error, [%S]", m_id, head.raw.c_str());
      PostEnd(103, "query file size, file size error", 0);
      InternalStop(2);
    };
    int64_t size;
    ContentRange range;
    if (status == 206) {
      const std::string* value = head.Find("content-range");
      if (!value || !ParseContentRange(*value, &range) || range.total < 0 || !BodyFitsRange(head, range)) {
        refuse();
        return;
      }
      size = range.total;
    } else {
      size = head.contentLength;
      // The whole file where a range was asked: only a range from the first byte is its front.
      if (ranged && saved.rangeStart > 0 && size > 0) {
        refuse();
        return;
      }
    }
    if (ranged && size > 0) {
      // Inclusive at both ends, and never past the file's end.
      int64_t last = saved.rangeEnd > 0 ? std::min(saved.rangeEnd, size - 1) : size - 1;
      size = last - saved.rangeStart + 1;
    }
    if (size <= 0) {
      PostEnd(104, "query file size, file size error", 0);
      melodex::WriteLog(4, L"ZLDL: [%u] file size error", m_id);
      InternalStop(2);
      return;
    }
    if (status == 206 && count == 1) {
      // This body is the one piece: it has to begin where the piece does and reach its end.
      const int64_t first = ranged ? saved.rangeStart : 0;
      if (range.first != first || range.last < first + size - 1) {
        refuse();
        return;
      }
    }
    if (status == 200 && count > 1) {
      // The server ignored the two-byte range and sends the whole file: that reply is the download, over one
      // connection.
      melodex::WriteLog(2, L"ZLDL: [%u] range ignored by the server, one connection", m_id);
      m_strategy.SetFlags(m_strategy.flags() | kDLOneConnection);
      count = 1;
    }
    if (FileExistsForTask(path)) {
      PostBeforeDl(size, path);
      PostEnd(0, "file exists.", -1);
      melodex::WriteLog(2, L"ZLDL: [%u] resp header , file exists.", m_id);
      if (saved.flags & kDLReadMode)
        m_reader.Open(path, 0);
      return;
    }
    if (!m_fileId) {
      uint32_t id = CDLFS::Instance()->OpenFile(this, path, size);
      DWORD error = id ? 0 : GetLastError();
      // No other name helps where the disk cannot hold the file.
      for (int n = 1; !id && error != ERROR_DISK_FULL && n <= 3; ++n) {
        size_t dot = path.rfind(L'.');
        size_t sep = path.find_last_of(L"/\\");
        // Without a '.' in the file name the number goes at its end.
        if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep))
          dot = path.size();
        path.insert(dot, L"(" + std::to_wstring(n) + L")");
        id = CDLFS::Instance()->OpenFile(this, path, size);
        error = id ? 0 : GetLastError();
      }
      if (!id && error == ERROR_DISK_FULL) {
        // What a full disk gives at the first write, given before anything is made.
        melodex::WriteLog(4, L"ZLDL: [%u] no room for the dl file, [%I64d] bytes, [%s]", m_id, size, path.c_str());
        PostEnd(208, "failed to write piece data of file", -1);
        InternalStop(2);
        return;
      }
      if (!id) {
        melodex::WriteLog(4, L"ZLDL: [%u]failed to open dl file, [%s]", m_id, path.c_str());
        PostEnd(203, "failed to open dl file", -1);
        InternalStop(2);
        return;
      }
      m_fileId = id;
    }
    {
      std::lock_guard<std::mutex> hold(m_infoLock);
      m_info.path = path;
      m_info.fileSize = size;
    }
    PostBeforeDl(size, path);
    if (saved.flags & kDLReadMode)
      m_reader.Open(CDLFS::Instance()->GetFilePath(m_fileId), size);
    m_lastProgress = win::NowMs();
    {
      std::lock_guard<std::mutex> info(m_infoLock);
      m_info.pieces.clear();
      const int64_t length = size / count, rest = size % count;
      for (int i = 0; i < count; ++i) {
        PieceDesc piece;
        piece.start = i * length;
        piece.length = i == count - 1 ? length + rest : length;
        m_info.pieces.push_back(piece);
      }
    }
    if (count > 1) {
      // The query has done its work: its connection is no piece's (even when the pool hands it out again).
      fund::mtshared_ptr<CHttpConnection> query;
      {
        Hold hold(m_connLock);
        query = m_query;
        if (query.get()) {
          m_haveQueryAddress = true;
          m_queryAddress = query->Address();
          m_prevQuery = query;
          m_query = fund::mtshared_ptr<CHttpConnection>();
        }
      }
      // Locks of connections are never taken under the task's connection lock.
      if (query.get())
        query->SetCallback(nullptr);
      if (!RequestPieces()) {
        melodex::WriteLog(4, L"ZLDL: [%u] piece request error", m_id);
        PostEnd(7, "piece request error", -1);
        InternalStop(2);
      }
    }
    return;
  }
  if (status == 301 || status == 302) {
    const std::string* location = head.Find("location");
    if (!location) {
      melodex::WriteLog(4, L"ZLDL: [%u], http 30x error, [%S]", m_id, head.raw.c_str());
      PostEnd(105, "30X redirection error, no  location", 0);
      return;
    }
    std::string target = ResolveLocation(*location, host, port);
    if (target.empty() || ++m_redirects > kMaxRedirects) {
      melodex::WriteLog(4, L"ZLDL: [%u] http 30x, refused location, [%S]", m_id, location->c_str());
      PostEnd(106, "30X redirection error, failed to analyze location", 0);
      InternalStop(2);
      return;
    }
    InternalStop(0);
    {
      std::lock_guard<std::mutex> hold(m_infoLock);
      m_saved.url = target;
    }
    // Started again from the retry timer's thread, not from inside this connection's callback.
    ScheduleRestart(0);
    return;
  }
  melodex::WriteLog(4, L"ZLDL: [%u] http response error, [%S]", m_id, head.raw.c_str());
  PostEnd(108, "query file size, response header error", status);
}

void CDLTask::PieceRules(uint32_t handle, const ResponseHead& head) {
  const int status = head.status;
  if (status == 200 || status == 206) {
    if (const std::string* md5 = head.Find("server-md5")) {
      std::lock_guard<std::mutex> hold(m_infoLock);
      m_serverMd5 = *md5;
    }
    const int piece = PieceOf(handle);
    if (piece < 0)
      return;
    bool fits;
    {
      std::lock_guard<std::mutex> hold(m_infoLock);
      const PieceDesc& p = m_info.pieces[static_cast<size_t>(piece)];
      const bool ranged = m_saved.flags & kDLRanged;
      // The piece's bytes go on at start + submitted: the reply has to carry the rest of the piece from there (what
      // comes after the piece is not written).
      const int64_t base = ranged ? m_saved.rangeStart : 0;
      const int64_t first = base + p.start + p.submitted, last = base + p.start + p.length - 1;
      if (status == 200) {
        // The whole file where a range was asked for: its bytes would land at the wrong offsets.
        fits = first == 0 && !ranged && (head.contentLength < 0 || head.contentLength == m_info.fileSize);
      } else {
        const std::string* value = head.Find("content-range");
        ContentRange r;
        fits = value && ParseContentRange(*value, &r) && BodyFitsRange(head, r) && r.first == first &&
               r.last >= last && (ranged || r.total == m_info.fileSize);
      }
    }
    if (!fits) {
      melodex::WriteLog(4, L"ZLDL: [%u] piece reply range error, [%S]", m_id, head.raw.c_str());
      PostEnd(110, "failed to get http piece data", 0);
      InternalStop(2);
    }
    return;
  }
  if (status == 301 || status == 302) {
    const std::string* location = head.Find("location");
    if (!location) {
      melodex::WriteLog(4, L"ZLDL: [%u] http 30x error, [%S]", m_id, head.raw.c_str());
      PostEnd(105, "30X redirection error, no  location", 0);
      return;
    }
    std::string host, object;
    uint16_t port = 80;
    std::string target;
    {
      std::lock_guard<std::mutex> hold(m_infoLock);
      target = ResolveLocation(*location, m_host, m_port);
    }
    if (target.empty() || ++m_redirects > kMaxRedirects || !AnalyzUrl(target, &host, &port, &object)) {
      melodex::WriteLog(4, L"ZLDL: [%u] http 30x, AnalyzUrl error, [%S]", m_id, location->c_str());
      PostEnd(106, "30X redirection error, failed to analyze location", 0);
      return;
    }
    {
      std::lock_guard<std::mutex> hold(m_infoLock);
      m_host = host;
      m_port = port;
      m_object = object;
    }
    std::vector<fund::mtshared_ptr<CHttpConnection>> old;
    {
      Hold hold(m_connLock);
      old = m_pieceConns;
      if (m_query.get())
        old.push_back(m_query);
      m_query = fund::mtshared_ptr<CHttpConnection>();
      m_connMap.clear();
      m_pieceConns.clear();
      m_pieceConnIndex.clear();
    }
    // Detached connections are closed too: nothing of them is read any more.
    for (auto& connection : old) {
      connection->Close();
      connection->SetCallback(nullptr);
    }
    if (!RequestPieces()) {
      PostEnd(7, "failed to request pieces", 0);
      melodex::WriteLog(4, L"ZLDL: [%u] failed to request pieces, [%S]", m_id, head.raw.c_str());
    }
    return;
  }
  melodex::WriteLog(4, L"ZLDL:[%u] http response error, [%S]", m_id, head.raw.c_str());
  PostEnd(108, "query file size, response header error", status);
}

void CDLTask::OnHttpData(uint32_t handle, const ResponseHead& head, const char* data, uint32_t length) {
  (void)head;
  if (m_stopped || length == 0)
    return;
  const int piece = DataPieceOf(handle);
  if (piece < 0)
    return;
  const uint32_t id = m_fileId;
  if (!id)
    return;
  CDLFS* store = CDLFS::Instance();
  // The disk is slower than the network at times: hold the socket rather than the bytes in memory.
  store->WaitForRoom(kMaxQueuedBytes, 2000, [this] { return m_stopped.load(); });
  int64_t offset;
  uint32_t take;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    if (static_cast<size_t>(piece) >= m_info.pieces.size())
      return;
    const PieceDesc& p = m_info.pieces[static_cast<size_t>(piece)];
    offset = p.start + p.submitted;
    // Never past the piece: a server that sends more cannot write over the next piece or the file's end.
    int64_t room = p.length - p.submitted;
    if (room <= 0)
      return;
    take = static_cast<uint32_t>(std::min<int64_t>(room, length));
  }
  const char* bytes = data;
  if (m_strategy.flags() & kDLScrambled) {
    m_writeBuffer.resize(take);
    ScrambleBytes(reinterpret_cast<unsigned char*>(m_writeBuffer.data()), static_cast<int>(take),
                  reinterpret_cast<const unsigned char*>(data), kScrambleStore);
    bytes = m_writeBuffer.data();
  }
  const bool read = m_strategy.flags() & kDLReadMode;
  if (!store->WriteDLAsync(id, offset, bytes, take, read ? 1 : 4, static_cast<uint32_t>(piece))) {
    melodex::WriteLog(4, L"ZLDL: [%u]failed to writedlasync", m_id);
    PostEnd(204, "failed to write piece data of file", -1);
    InternalStop(2);
    return;
  }
  std::lock_guard<std::mutex> hold(m_infoLock);
  m_info.pieces[static_cast<size_t>(piece)].submitted += take;
}

int CDLTask::DataPieceOf(uint32_t handle) {
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    // One piece: the size query's body, or the one piece connection of a resumed download.
    if (m_strategy.GetPieceCount() == 1 && m_info.pieces.size() == 1)
      return 0;
  }
  return PieceOf(handle);
}

void CDLTask::OnHttpEnd(uint32_t handle, int error) {
  // The download ends by its confirmed writes; a reply that ended before its piece was whole never gets there.
  if (m_stopped || !m_fileId)
    return;
  {
    Hold hold(m_notifyLock);
    if (m_finalPosted)
      return;  // a refused reply, whose body is none of the file's
  }
  const int piece = DataPieceOf(handle);
  if (piece < 0)
    return;
  int64_t submitted, length;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    if (static_cast<size_t>(piece) >= m_info.pieces.size())
      return;
    submitted = m_info.pieces[static_cast<size_t>(piece)].submitted;
    length = m_info.pieces[static_cast<size_t>(piece)].length;
  }
  if (error == 0 && submitted >= length)
    return;
  melodex::WriteLog(4, L"ZLDL: [%u] piece reply ended early, [%I64d] of [%I64d], error [%d]", m_id, submitted, length,
                    error);
  // As a connection cut during its reply: retried from what was kept.
  Fail(kCloseInResponse);
}

void CDLTask::Fail(int reason) {
  struct Row {
    const wchar_t* first;
    int code;
    const char* message;
    const wchar_t* second;
  };
  static const Row kRows[] = {
      {L"ZLDL: [%u] close before session", 111, "failed to get content data",
       L"ZLDL: [%u] OnHttpClose, failed to get content data, [%S]"},
      {L"ZLDL: [%u] close before connect", 112, "failed to connect", L"ZLDL: [%u] OnHttpClose, failed to connect, [%S]"},
      {L"ZLDL: [%u] close with timeout", 113, "http content timeout",
       L"ZLDL: [%u] OnHttpClose, http content timeout, [%S]"},
      {L"ZLDL: [%u] close with send error", 114, "failed to send request",
       L"ZLDL: [%u] OnHttpClose, failed to send request, [%S]"},
  };
  const Row& row = kRows[reason - 1];
  melodex::WriteLog(4, row.first, m_id);
  // The first connection to fail decides for the task; one failing at the same time (or a stop by the caller)
  // finds it stopped and has nothing to report.
  if (m_stopped.exchange(true))
    return;
  if (Retry())
    return;
  std::string url;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    url = m_info.url;
  }
  PostEnd(row.code, row.message, 0);
  melodex::WriteLog(4, row.second, m_id, url.c_str());
  InternalStop(2);
}

void CDLTask::OnHttpClose(uint32_t handle, int reason) {
  std::string url;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    url = m_info.url;
  }
  // No connection lock is held while the task stops: stopping detaches every connection, waiting for each one's
  // callback in progress, and another connection's callback (on the timer's thread) may be waiting for that lock.
  if (reason == kCloseIdle) {
    bool query = false, piece = false, busy = false;
    {
      Hold hold(m_connLock);
      if (m_query.get() && m_query->IsConnection(handle)) {
        query = true;
        busy = m_query->IsBusy();
      } else {
        for (auto& connection : m_pieceConns) {
          if (connection->IsConnection(handle)) {
            piece = true;
            busy = connection->IsBusy();
            break;
          }
        }
      }
    }
    if (query) {
      if (busy) {
        melodex::WriteLog(4, L"ZLDL: [%u] OnHttpClose,failed to query download info, [%S]", m_id, url.c_str());
        PostEnd(109, "query file size, connect error", 0);
        InternalStop(2);
      }
      melodex::WriteLog(2, L"ZLDL: [%u] OnHttpClose,query conn closed with [%d]. [%u]", m_id, 0, handle);
    } else if (piece && busy) {
      melodex::WriteLog(4, L"ZLDL: [%u] OnHttpClose, failed to get http piece data, [%S]", m_id, url.c_str());
      PostEnd(110, "failed to get http piece data", 0);
      InternalStop(2);
    } else if (piece) {
      melodex::WriteLog(2, L"ZLDL: [%u] data conn closed with [%d]. [%u]", m_id, 0, handle);
    }
    return;
  }
  if (reason >= 1 && reason <= 4) {
    Fail(reason);
    return;
  }
  PostEnd(102, "unkown http error", 0);
  melodex::WriteLog(4, L"ZLDL: [%u] OnHttpClose, unkown http erro, [%S]", m_id, url.c_str());
  InternalStop(2);
}

}  // namespace ZLNetwork
