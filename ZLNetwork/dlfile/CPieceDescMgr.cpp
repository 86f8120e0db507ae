/*
 * Keeps the state of a download (URL, target path, size, flags and piece table) in a small binary
 * file beside the target, so that a later run can resume it. Serialize and Parse are the two ends
 * of one layout and must change together. WriteTask holds one stream open and rewrites the record
 * from its start on one call in ten, while CloseTask forces a last write or deletes the file.
 * CheckExistTask goes through LoadTask and Parse, then compares the record with the request before
 * handing it over.
 */
#include <ZLNetwork/CPieceDescMgr.h>
#include <ZLNetwork/Scrambler.h>
#include <ZLNetwork/scoped_lock.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <CantixCommon/Log.h>
#include <win/file.h>

namespace ZLNetwork {

namespace {

// UpdateTask, CloseTask and CheckExistTask hold m_lock while calling a method that takes it again,
// so the lock must let its owning thread re-enter.
typedef fund::lock::scoped_lock<> Hold;

// The largest file Parse can accept: the longest texts and the most pieces.
const size_t kMaxFileBytes = 8 + CPieceDescMgr::kMaxText + 4 + 2 * CPieceDescMgr::kMaxText + 16 +
                             28 * CPieceDescMgr::kMaxPieces;

// Writes the low byte first whatever the machine's own order: an int32_t of 0x0102 becomes 02 01
// 00 00. The width comes from V, so changing the type of a field passed here changes the file
// layout.
template <class V>
void Put(std::string* out, V value) {
  char bytes[sizeof(V)];
  for (size_t i = 0; i < sizeof(V); ++i)
    bytes[i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
  out->append(bytes, sizeof(V));
}

// Cursor over a buffer it does not own. m_at never exceeds m_size, so the room left, m_size -
// m_at, cannot wrap below zero; a read that does not fit fails and leaves the cursor where it was.
class Reader {
 public:
  Reader(const char* data, size_t size) : m_data(data), m_size(size) {}
  template <class V>
  bool Get(V* value) {
    if (m_size - m_at < sizeof(V))
      return false;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(V); ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(m_data[m_at + i])) << (8 * i);
    m_at += sizeof(V);
    *value = static_cast<V>(v);
    return true;
  }
  // The result points into the caller's buffer and is valid only as long as that buffer is.
  const char* Take(size_t n) {
    if (m_size - m_at < n)
      return nullptr;
    const char* at = m_data + m_at;
    m_at += n;
    return at;
  }

 private:
  const char* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// Returns false in every case so that Parse can set the reason and leave in one statement.
// LoadTask compares these texts to choose its log line, so a changed text must be changed there
// too.
bool Fail(std::string* error, const char* why) {
  if (error)
    *error = why;
  return false;
}

bool Exists(const std::wstring& path) {
  return _waccess(path.c_str(), 0) == 0;
}

}  // namespace

CPieceDescMgr::~CPieceDescMgr() {
  // The task closes the file through CloseTask; a stream left open is not leaked.
  if (m_file)
    fclose(m_file);
}

std::string CPieceDescMgr::Serialize(const DLTaskInfo& info) {
  std::string out;
  // The terminating zero is counted and stored, so even an empty URL has length 1 and passes the
  // test for a positive length in Parse.
  const int32_t urlLength = static_cast<int32_t>(info.url.size() + 1);
  Put(&out, urlLength);
  // The length is stored a second time, XORed with a mask, which lets Parse reject a damaged or
  // foreign file before it relies on the length.
  Put(&out, static_cast<uint32_t>(urlLength) ^ kCheckMask);
  std::vector<unsigned char> url(urlLength, 0);
  ScrambleBytes(url.data(), urlLength, reinterpret_cast<const unsigned char*>(info.url.c_str()), kScrambleStore);
  out.append(reinterpret_cast<const char*>(url.data()), url.size());
  // Paths in the file are UTF-16 whatever wchar_t is here; units outside it become surrogate pairs.
  std::u16string path;
  for (wchar_t ch : info.path) {
    uint32_t c = static_cast<uint32_t>(ch);
    if (c >= 0x10000) {
      // For example, 0x1F600 leaves 0xF600 here, which gives the units 0xD83D and 0xDE00; Parse
      // joins them again.
      c -= 0x10000;
      path.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      path.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      path.push_back(static_cast<char16_t>(c));
    }
  }
  path.push_back(0);
  Put(&out, static_cast<int32_t>(path.size()));
  for (char16_t unit : path)
    Put(&out, static_cast<uint16_t>(unit));
  Put(&out, info.fileSize);
  Put(&out, static_cast<uint32_t>(info.flags));
  Put(&out, static_cast<uint32_t>(info.pieces.size()));
  for (const PieceDesc& piece : info.pieces) {
    Put(&out, piece.start);
    Put(&out, piece.length);
    // Only confirmed is stored, not submitted: bytes handed over but not yet confirmed are fetched
    // again after a restart.
    Put(&out, piece.confirmed);
    Put(&out, static_cast<uint32_t>(piece.reserved));
  }
  return out;
}

// Fills info only after the last check has passed, so a rejected file leaves the caller's data
// unchanged.
bool CPieceDescMgr::Parse(const char* data, size_t size, DLTaskInfo* info, std::string* error) {
  Reader in(data, size);
  int32_t urlLength = 0;
  uint32_t check = 0;
  if (!in.Get(&urlLength) || urlLength <= 0 || !in.Get(&check))
    return Fail(error, "error1");
  if (static_cast<uint32_t>(urlLength) != (check ^ kCheckMask))
    return Fail(error, "check");
  if (urlLength > kMaxText)
    return Fail(error, "url length");
  const char* scrambled = in.Take(static_cast<size_t>(urlLength));
  if (!scrambled)
    return Fail(error, "error1");
  // The extra zero byte ends the string even if the unscrambled bytes hold no terminator.
  std::vector<unsigned char> url(static_cast<size_t>(urlLength) + 1, 0);
  ScrambleBytes(url.data(), urlLength, reinterpret_cast<const unsigned char*>(scrambled), kScrambleLoad);
  int32_t pathLength = 0;
  if (!in.Get(&pathLength) || pathLength <= 0)
    return Fail(error, "error2");
  if (pathLength > kMaxText)
    return Fail(error, "path length");
  std::vector<uint16_t> units;
  bool ended = false;
  for (int32_t i = 0; i < pathLength; ++i) {
    uint16_t unit = 0;
    if (!in.Get(&unit))
      return Fail(error, "truncated");
    // Units after the first zero are read but dropped, so that the cursor still arrives at the
    // file size field.
    ended = ended || unit == 0;
    if (!ended)
      units.push_back(unit);
  }
  std::wstring path;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    path.push_back(static_cast<wchar_t>(c));
  }
  int64_t fileSize = 0;
  uint32_t flags = 0, count = 0;
  if (!in.Get(&fileSize) || !in.Get(&flags) || !in.Get(&count))
    return Fail(error, "truncated");
  if (fileSize <= 0)
    return Fail(error, "file size");
  if (count < 1 || count > kMaxPieces)
    return Fail(error, "piece count");
  std::vector<PieceDesc> pieces;
  // Where the next piece must start; it stays between 0 and fileSize. With fileSize 100, pieces
  // (0, 60) and (60, 40) move it to 60 and 100, while a second piece starting at 50 is refused.
  // The length test subtracts rather than adds, so a huge length cannot overflow.
  int64_t next = 0;
  for (uint32_t i = 0; i < count; ++i) {
    PieceDesc piece;
    uint32_t reserved = 0;
    if (!in.Get(&piece.start) || !in.Get(&piece.length) || !in.Get(&piece.confirmed) || !in.Get(&reserved))
      return Fail(error, "truncated");
    // Contiguous from 0, inside the file, confirmed within the piece: anything else is not ours to trust.
    if (piece.start != next || piece.length < 0 || piece.length > fileSize - piece.start ||
        piece.confirmed < 0 || piece.confirmed > piece.length)
      return Fail(error, "piece");
    next = piece.start + piece.length;
    piece.submitted = piece.confirmed;
    piece.reserved = static_cast<int32_t>(reserved);
    pieces.push_back(piece);
  }
  if (next != fileSize)
    return Fail(error, "pieces do not cover the file");
  info->url = reinterpret_cast<const char*>(url.data());
  info->path = path;
  info->fileSize = fileSize;
  info->flags = static_cast<int32_t>(flags);
  info->pieces = pieces;
  info->completed = 0;
  return true;
}

// Call 1 writes and sets the counter to 1; calls 2 to 10 only count and still return true; call 11
// writes again. A true result therefore doesn't mean that this state is on disk.
bool CPieceDescMgr::WriteTask(const DLTaskInfo& info) {
  Hold hold(m_lock);
  if (m_counter != 0) {
    if (++m_counter >= 10)
      m_counter = 0;
    return true;
  }
  m_counter = 1;
  if (!m_file) {
    std::wstring name = info.path + L".zlfpd2";
    m_file = _wfopen(name.c_str(), L"wb");
    if (!m_file)
      return false;
  }
  std::string bytes = Serialize(info);
  // The stream is rewritten in place and not cut, so a shorter record leaves older bytes behind
  // it. Parse stops after the counted pieces and ignores them.
  fseek(m_file, 0, SEEK_SET);
  fwrite(bytes.data(), 1, bytes.size(), m_file);
  // Handed to the system at once: a process killed now still leaves what it had confirmed.
  fflush(m_file);
  ++m_writes;
  return true;
}

bool CPieceDescMgr::UpdateTask(const DLTaskInfo& info) {
  Hold hold(m_lock);
  return WriteTask(info);
}

bool CPieceDescMgr::CloseTask(const DLTaskInfo& info, bool remove) {
  Hold hold(m_lock);
  if (m_file) {
    if (!remove) {
      // With the counter at 0 the call below writes instead of being one of the skipped ones.
      m_counter = 0;
      if (!WriteTask(info))
        return false;
    }
    // Must come before the removal below, since Windows does not delete a file that is still open
    // in this way.
    fclose(m_file);
    m_file = nullptr;
  }
  m_counter = 0;
  if (remove) {
    std::wstring name = info.path + L".zlfpd2";
    return _wremove(name.c_str()) == 0;
  }
  return true;
}

bool CPieceDescMgr::LoadTask(const std::wstring& fileName, DLTaskInfo& info) {
  Hold hold(m_lock);
  FILE* file = _wfopen(fileName.c_str(), L"rb");
  if (!file)
    return false;
  // One byte more than the limit: if the read fills it, the file is too large, and its size need
  // not be asked for first.
  std::vector<char> bytes(kMaxFileBytes + 1);
  size_t got = fread(bytes.data(), 1, bytes.size(), file);
  int failed = ferror(file);
  // Saved before fclose, which may change errno.
  int error = errno;
  fclose(file);
  std::string why;
  if (!failed && got <= kMaxFileBytes && Parse(bytes.data(), got, &info, &why))
    return true;
  // From here on values are gathered for the log only. An empty reason means that the read failed
  // or the file was too large, and it is logged as error1.
  int32_t first = 0;
  if (got >= 4)
    memcpy(&first, bytes.data(), 4);
  if (why == "check") {
    melodex::WriteLog(4, L"ZLDL: LoadTask check error, [%s]", fileName.c_str());
  } else if (why == "url length") {
    melodex::WriteLog(4, L"ZLDL: LoadTask max url length error, [%s][%d]", fileName.c_str(), first);
  } else if (why == "path length") {
    int32_t pathLength = 0;
    // The path length follows 8 header bytes and the URL. Parse gives this reason only after
    // accepting the URL length, so first is positive and within the limit here.
    if (got >= 12u + static_cast<uint32_t>(first))
      memcpy(&pathLength, bytes.data() + 8 + first, 4);
    melodex::WriteLog(4, L"ZLDL: LoadTask max path length error, [%s][%d]", fileName.c_str(), pathLength);
  } else if (why == "error2") {
    melodex::WriteLog(4, L"ZLDL: LoadTask error2, [%s][%d][%d][%d][%d]", fileName.c_str(), failed, error,
                      static_cast<int>(got), 0);
  } else if (why == "error1" || why.empty()) {
    melodex::WriteLog(4, L"ZLDL: LoadTask error1, [%s][%d][%d][%d][%d]", fileName.c_str(), failed, error,
                      static_cast<int>(got), first);
  } else {
    melodex::WriteLog(4, L"ZLDL: LoadTask rejected, [%s][%S]", fileName.c_str(), why.c_str());
  }
  return false;
}

// Returns the last path segment with its slash and without the query: "a/b.zip?x=1" gives
// "/b.zip". A URL with no slash before the query gives an empty key.
std::string CPieceDescMgr::UrlKey(const std::string& url) {
  std::string cut = url.substr(0, url.find('?'));
  size_t slash = cut.rfind('/');
  return slash == std::string::npos ? std::string() : cut.substr(slash);
}

// Only the last segment of the URLs is compared, so a changed host or query still resumes. On any
// refusal info stays as the caller passed it.
bool CPieceDescMgr::CheckExistTask(DLTaskInfo& info) {
  Hold hold(m_lock);
  const std::wstring path = info.path;
  const std::string url = info.url;
  if (!Exists(path + L".zlfpd2") || !Exists(path + L".zldt"))
    return false;
  DLTaskInfo loaded;
  if (!LoadTask(path + L".zlfpd2", loaded))
    return false;
  if (loaded.path != path)
    return false;
  const std::string key = UrlKey(url);
  // Without a file name in either URL nothing tells two downloads apart: such a file is not resumed.
  if (key.empty() || key == "/" || UrlKey(loaded.url) != key)
    return false;
  int64_t lengths = 0, confirmed = 0;
  for (const PieceDesc& piece : loaded.pieces) {
    lengths += piece.length;
    confirmed += piece.confirmed;
  }
  // A record whose bytes are all confirmed has nothing left to resume and is refused as well.
  if (lengths != loaded.fileSize || confirmed == loaded.fileSize)
    return false;
  // Replaces everything, including the URL, which is now the stored one and may differ from the
  // caller's in host or query.
  info = loaded;
  return true;
}

}  // namespace ZLNetwork
