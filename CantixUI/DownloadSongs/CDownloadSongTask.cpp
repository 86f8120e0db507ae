/*
 * Collects one song's files in a folder named after its mid: note, lyrics, album picture,
 * accompaniment and singer track. Start sets the paths and asks for the song record and the album
 * id. ReceiveSongInfo takes the record, copies the file ids out of it and unpacks the note and
 * lyrics, so it has to come before StartDownloadCompete, which builds track addresses from those
 * ids. StartDownloadAlbumPic likewise depends on the album id request. m_vecHost keeps the hosts
 * already used, so that ReDownloadCompete moves on to another one.
 */
#include <CantixCommon/Base64.h>
#include <CantixCommon/Compression.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>
#include <CantixCommon/ZLFileApi.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <DownloadSongs/CDownloadSongTask.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/IStatusMgrHost.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <LiveShow/CreateDirectoryTree.h>
#include <fcntl.h>
#include <protocol/ProtocolCommon.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <win/file.h>

#include "CantixInterface_Common.h"

namespace {

const wchar_t kSource[] = L"DownloadSongs\\DownloadSongTask";

bool Exists(const CStringW& path) {
  return melodex::PathFileExistsW(path) != FALSE;
}

// Writes a file that must not exist yet: the bytes go to a file of its own beside it, which is then linked under
// the name (refused when something holds the name by then) and removed. A failed or cut-short write leaves nothing
// under the name, and an existing file is never replaced.
bool WriteNewFile(const CStringW& path, const std::string& bytes) {
  const std::string target = win::ToNativePath(path.GetString());
  // The temporary name lies in the target's own folder because link() cannot cross file systems.
  std::string temp = target + ".part.XXXXXX";
  // mkostemp fills in the X characters and creates the file for its owner only; the linked name
  // shares the same inode and so keeps that mode.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return false;
  bool written = true;
  // write() may take fewer bytes than offered, so the loop goes on from `done`. Empty input skips
  // the loop and yields an empty file.
  for (size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    written = n > 0;
    if (written)
      done += size_t(n);
  }
  // close() stands first in the expression so that it runs even after a failed write; an error it
  // reports also counts as a failed write.
  written = close(fd) == 0 && written;
  const bool linked = written && link(temp.c_str(), target.c_str()) == 0;
  // Removes just the temporary name. After a successful link the data stays reachable under the
  // target name.
  unlink(temp.c_str());
  return linked;
}

// The bytes of a Base64 content; empty when it decodes to one byte or none.
std::string DecodeContent(const CStringW& content) {
  const std::string text = ZL::t2a(content);
  if (melodex::DecodeBase64_len(text) <= 1)
    return std::string();
  // The length call sizes the buffer; the count returned by the decoder itself then trims it.
  std::string bytes(size_t(melodex::DecodeBase64_len(text)), '\0');
  const int n = melodex::DecodeBase64(text, bytes.data());
  if (n <= 1)
    return std::string();
  bytes.resize(size_t(n));
  return bytes;
}

// A whole zlib stream inflated into `out`, a piece at a time; false when it is damaged, cut short or would grow
// past `limit`.
bool InflateBounded(const std::string& packed, size_t limit, std::string* out) {
  // Zeroed fields make zlib use its own allocator.
  z_stream stream{};
  if (melodex::InflateInit2Common(&stream, MAX_WBITS) != Z_OK)
    return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = uInt(packed.size());
  out->clear();
  int z = Z_OK;
  char piece[65536];
  while (z == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(piece);
    stream.avail_out = sizeof(piece);
    z = melodex::InflateCommon(&stream, Z_NO_FLUSH);
    const size_t made = sizeof(piece) - stream.avail_out;
    // The limit is tested before the piece is appended, so `out` never exceeds it: with a limit of
    // 100000 and 65536 bytes held, a further piece of 40000 ends the loop. The last condition
    // catches a stream whose input has run out without an end mark, which could otherwise keep the
    // loop turning. After a failure `out` may still hold earlier pieces, so the caller has to go
    // by the return value.
    if ((z != Z_OK && z != Z_STREAM_END) || out->size() + made > limit || (z == Z_OK && made == 0 && !stream.avail_in))
      z = Z_DATA_ERROR;
    else
      out->append(piece, made);
  }
  melodex::InflateEndCommon(&stream);
  return z == Z_STREAM_END;
}

}  // namespace

CDownloadSongTask::CDownloadSongTask(HWND notifyWnd) : m_hNotifyWnd(notifyWnd) {}

CDownloadSongTask::~CDownloadSongTask() {
  Cancel();
}

// Stops the five requests whether or not they were started. The destructor relies on it, so that
// none is left going when the task is destroyed.
void CDownloadSongTask::Cancel() {
  m_songInfoRequest.Stop();
  m_albumIdRequest.Stop();
  m_albumRequest.Stop();
  m_accompanyRequest.Stop();
  m_singerRequest.Stop();
}

// The mid is stored first because CreateTaskPath builds the folder and file names from it. The
// window is registered before each request goes out. S_OK says nothing about the two requests;
// their handles are kept in the members.
HRESULT CDownloadSongTask::Start(const CStringW& mid) {
  m_strMid = mid;
  CreateTaskPath();
  m_accompanyRequest.SetMid(mid);
  m_singerRequest.SetMid(mid);
  m_songInfoRequest.RegNotifyWnd(m_hNotifyWnd);
  m_hSongInfoTask = m_songInfoRequest.GetSongInfo(mid, L"0");
  m_albumIdRequest.RegNotifyWnd(m_hNotifyWnd);
  m_hAlbumIdTask = m_albumIdRequest.GetAlbumID(mid);
  return S_OK;
}

void CDownloadSongTask::CreateTaskPath() {
  // The mid is appended directly, so the resource path has to end in a separator. For mid "abc"
  // the folder is "abc/" below it, and the accompaniment is downloaded to "abc/abc_accompany.aac".
  m_strTaskPath = CantixDataMgr::GetInstance()->GetResourcePath() + m_strMid + L"/";
  if (!melodex::PathIsDirectoryW(m_strTaskPath))
    CreateDirectoryTree(m_strTaskPath);
  m_strPcmName = m_strMid + L".pcm";
  m_strAacName = m_strMid + L".aac";
  m_strNoteName = m_strMid + L".note";
  m_strLrcName = m_strMid + L".lrc";
  m_strZrcName = m_strMid + L".zrc";
  m_strRomaZrcName = m_strMid + L"_Roma.zrc";
  m_strJpgName = m_strMid + L".jpg";
  m_strAccompanyPcmName = m_strMid + L"_accompany.pcm";
  m_strAccompanyAacName = m_strMid + L"_accompany.aac";
  m_strSingerPcmName = m_strMid + L"_kongsinger.pcm";
  m_strSingerAacName = m_strMid + L"_kongsinger.aac";
  m_strAccompanyPathName = m_strTaskPath + m_strAccompanyPcmName;
  m_strAccompanyDownloadPath = m_strTaskPath + m_strAccompanyAacName;
  m_strCantixSingerPathName = m_strTaskPath + m_strSingerPcmName;
  m_strSingerDownloadPath = m_strTaskPath + m_strSingerAacName;
  m_strNotePathName = m_strTaskPath + m_strNoteName;
  m_strLrcPathName = m_strTaskPath + m_strLrcName;
  m_strZrcPathName = m_strTaskPath + m_strZrcName;
  m_strRomaZrcPathName = m_strTaskPath + m_strRomaZrcName;
  m_strAlbumPathName = m_strTaskPath + m_strJpgName;
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::CreateTaskPath(), m_strTaskPath = %s",
                    m_strTaskPath.GetString());
}

// Without a record the ids keep their earlier values. The singer track's id comes from the
// record's strSongFileMid.
void CDownloadSongTask::TakeFileIds() {
  if (!m_pSongInfo)
    return;
  m_strFileMid = m_pSongInfo->strFileMid;
  m_strAccompanyFileMid = m_pSongInfo->strAccompanyFileMid;
  m_strCantixSingerFileMid = m_pSongInfo->strSongFileMid;
}

bool CDownloadSongTask::WriteZrcContent(const CStringW& content, const CStringW& path, bool replace) {
  // The hexadecimal text of the lyric file's body (up to its first zero), behind an offset line.
  std::string text = DecodeContent(content);
  if (text.empty())
    return false;
  // strnlen stays within the decoded bytes even when they hold no zero.
  text.resize(strnlen(text.data(), text.size()));
  ZL::Decode16(text);
  // Inserted after Decode16, which works on the whole string and would otherwise convert this line
  // too.
  text.insert(0, "[offset:0]\n");
  const bool written = replace ? ZL::WriteBufToFile(path, text) != 0 : WriteNewFile(path, text);
  if (!written)
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongTask::HandleNoteZrc(), lyric not written");
  return written;
}

// True when both PCM files are already there with some content, false when either length is zero.
// The lengths are read from paths that CreateTaskPath set, so Start must have run. The ids and
// lyrics are handled in both cases.
bool CDownloadSongTask::ReceiveSongInfo(std::unique_ptr<ProtocolSongInfo> info) {
  m_bInfoReceived = 1;
  SetSongInfo(std::move(info));
  TakeFileIds();
  HandleNoteZrc();
  const DWORD singerLength = GetFileSizeByName(m_strCantixSingerPathName);
  const DWORD accompanyLength = GetFileSizeByName(m_strAccompanyPathName);
  if (!singerLength || !accompanyLength)
    return false;
  melodex::WriteLog(melodex::kLogInfo,
                    L"CDownloadSongs::OnCantixInfoDownloadOk(), dwFileSingerLen = %u, dwFileAccompanyLen = %u",
                    unsigned(singerLength), unsigned(accompanyLength));
  return true;
}

// Failures are only logged and the result is S_OK either way, so a caller cannot tell from it
// whether anything was written. Without a record just the paths are refreshed. The .lrc path is
// set here, but no such file is written.
HRESULT CDownloadSongTask::HandleNoteZrc() {
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::HandleNoteZrc()");
  m_strNotePathName = m_strTaskPath + m_strNoteName;
  m_strLrcPathName = m_strTaskPath + m_strLrcName;
  m_strZrcPathName = m_strTaskPath + m_strZrcName;
  m_strRomaZrcPathName = m_strTaskPath + m_strRomaZrcName;
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::HandleNoteZrc(), m_strNotePathName = %s",
                    m_strNotePathName.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::HandleNoteZrc(), m_strLrcPathName = %s",
                    m_strLrcPathName.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::HandleNoteZrc(), m_strZrcPathName = %s",
                    m_strZrcPathName.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::HandleNoteRomaZrc(), m_strRomaZrcName = %s",
                    m_strRomaZrcPathName.GetString());
  if (!m_pSongInfo)
    return S_OK;

  // The note: zlib data, inflated a piece at a time up to 100 times its size (and never beyond kMaxNoteBytes),
  // whatever the content claims.
  if (!Exists(m_strNotePathName)) {
    const std::string packed = DecodeContent(m_pSongInfo->strContentNote);
    if (!packed.empty()) {
      std::string note;
      // 2000 packed bytes may grow to 200000 at most, or to kMaxNoteBytes if that is smaller.
      if (!InflateBounded(packed, std::min<size_t>(packed.size() * 100, kMaxNoteBytes), &note)) {
        melodex::WriteLog(melodex::kLogError, L"CDownloadSongTask::HandleNoteZrc(), note does not inflate");
      } else if (NoteText(note) && !WriteNewFile(m_strNotePathName, note)) {
        // Reached only when NoteText accepted the note and the write failed. A note it turns down
        // is dropped without a log line.
        melodex::WriteLog(melodex::kLogError, L"CDownloadSongTask::HandleNoteZrc(), note not written");
      }
    }
  }

  // The two lyrics, never over an existing file.
  const std::pair<const CStringW*, const CStringW*> lyrics[] = {
      {&m_pSongInfo->strContentZrc, &m_strZrcPathName}, {&m_pSongInfo->strContentRoma, &m_strRomaZrcPathName}};
  // One lyric failing does not hold back the other. The Exists test saves the decoding;
  // WriteNewFile still refuses if the file turns up in between.
  for (const auto& [content, path] : lyrics)
    if (!Exists(*path))
      WriteZrcContent(*content, *path, false);
  return S_OK;
}

// Key and guid are percent-encoded because a character such as & or + would change the query's
// meaning. Host and name are joined as they are, so the host must bring its own closing slash.
CStringW CDownloadSongTask::TrackUrl(const CStringW& host, const CStringW& name) {
  const CdnInfo& cdn = CLiveShowDownloadCDNInfo::GetInstance()->m_cdnInfo;
  CStringW vkey = cdn.strVKey;
  melodex::UTF8URLEncode(vkey);
  CStringW guid = GetGUID().c_str();
  melodex::UTF8URLEncode(guid);
  CStringW url;
  url.Format(L"%s%s?vkey=%s&guid=%s&fromtag=%d", host.GetString(), name.GetString(), vkey.GetString(),
             guid.GetString(), cdn.iFromTag);
  return url;
}

// Kind 1 fetches the accompaniment, any other value the singer track. It returns as soon as the
// request is made; a zero handle becomes E_FAIL.
HRESULT CDownloadSongTask::StartDownloadCompete(int kind) {
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::StartDownloadCompete()");
  const CdnInfo cdn = CLiveShowDownloadCDNInfo::GetInstance()->m_cdnInfo;
  if (cdn.strCantixPrefix.IsEmpty() || cdn.strCantixSuffix.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongTask::StartDownloadCompete(), strPrefix = %s, strSuffix = %s",
                      cdn.strCantixPrefix.GetString(), cdn.strCantixSuffix.GetString());
    return E_FAIL;
  }
  if (m_strAccompanyFileMid.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongTask::StartDownloadCompete(), m_strAccompanyFileMid Is Empty");
    return E_FAIL;
  }
  const CStringW accompanyName = cdn.strCantixPrefix + m_strAccompanyFileMid + cdn.strCantixSuffix;
  const CStringW singerName = cdn.strCantixPrefix + m_strCantixSingerFileMid + cdn.strCantixSuffix;
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::StartDownloadCompete(), strACcompanyName = %s",
                    accompanyName.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::StartDownloadCompete(), strCantixSingerName = %s",
                    singerName.GetString());
  // Starting over forgets the hosts tried before, so that GetReDownloadHost may offer them again.
  // The list is shared by both kinds of track.
  m_vecHost.clear();
  const CStringW host = GetFinalHost();
  m_vecHost.push_back(host);
  const CStringW accompanyUrl = TrackUrl(host, accompanyName);
  const CStringW singerUrl = TrackUrl(host, singerName);
  // The log gets the address only up to the question mark, which keeps the key and guid out of it.
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::StartDownloadCompete(), strACcompanyUrl = %s",
                    accompanyUrl.Left(accompanyUrl.Find(L'?')).GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::StartDownloadCompete(), strCantixSingerUrl = %s",
                    singerUrl.Left(singerUrl.Find(L'?')).GetString());
  m_strAccompanyPathName = m_strTaskPath + m_strAccompanyPcmName;
  m_strAccompanyDownloadPath = m_strTaskPath + m_strAccompanyAacName;
  m_strCantixSingerPathName = m_strTaskPath + m_strSingerPcmName;
  m_strSingerDownloadPath = m_strTaskPath + m_strSingerAacName;
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::StartDownloadCompete(), m_strAccompanyPathName = %s",
                    m_strAccompanyPathName.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::StartDownloadCompete(), m_strCantixSingerPathName = %s",
                    m_strCantixSingerPathName.GetString());
  if (kind == 1) {
    m_accompanyRequest.RegNotifyWnd(m_hNotifyWnd);
    // The number 1 goes with the accompaniment and 2 with the singer track; ReDownloadCompete
    // passes the same 1 for its retry.
    m_hAccompanyTask = m_accompanyRequest.GetCompete(accompanyUrl, m_strAccompanyDownloadPath, 1, m_nTrackMode);
    return m_hAccompanyTask ? S_OK : E_FAIL;
  }
  m_singerRequest.RegNotifyWnd(m_hNotifyWnd);
  m_hSingerTask = m_singerRequest.GetCompete(singerUrl, m_strSingerDownloadPath, 2, m_nTrackMode);
  return m_hSingerTask ? S_OK : E_FAIL;
}

// Prefers the last host known to the status manager and falls back to the configured download base
// when that is empty. Without a manager the result is an empty string.
CStringW CDownloadSongTask::GetFinalHost() {
  IStatusMgrHost* manager = GetStatusMgr(kSource, 459);
  if (!manager)
    return CStringW();
  CStringW host;
  manager->get_LastHost(&host);
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::GetFinalHost(), strFinalHost = %s", host.GetString());
  if (host.IsEmpty()) {
    host = vocora::service::GetServerSetting(vocora::service::kDownloadBase).c_str();
    // The slash is added because TrackUrl puts the file name straight after the host.
    host += L"/";
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongTask::GetFinalHost(), strFinalHost = %s", host.GetString());
  }
  return host;
}

// Takes the first server, in list order, that is not yet in m_vecHost. With servers A, B, C and B
// already used, it gives A, then C once A is recorded, then an empty string. The comparison is
// exact, so the same host written differently counts as a new one.
CStringW CDownloadSongTask::GetReDownloadHost() {
  const CdnInfo cdn = CLiveShowDownloadCDNInfo::GetInstance()->m_cdnInfo;
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::GetReDownloadHost(), nServerNum = %d",
                    int(cdn.vecVctServer.size()));
  for (const CStringW& server : cdn.vecVctServer)
    if (std::find(m_vecHost.begin(), m_vecHost.end(), server) == m_vecHost.end())
      return server;
  return CStringW();
}

// Retries the accompaniment only. `handle` is written once the request has been made; the earlier
// failure returns leave it as it was.
HRESULT CDownloadSongTask::ReDownloadCompete(int& handle) {
  const CdnInfo cdn = CLiveShowDownloadCDNInfo::GetInstance()->m_cdnInfo;
  if (cdn.strCantixPrefix.IsEmpty() || cdn.strCantixSuffix.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongTask::ReDownloadCompete(), strPrefix = %s, strPSuffix = %s",
                      cdn.strCantixPrefix.GetString(), cdn.strCantixSuffix.GetString());
    return E_FAIL;
  }
  if (m_strFileMid.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongTask::ReDownloadCompete(), m_strFileMid.IsEmpty");
    return E_FAIL;
  }
  const CStringW accompanyName = cdn.strCantixPrefix + m_strAccompanyFileMid + cdn.strCantixSuffix;
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::ReDownloadCompete(), strACcompanyName = %s",
                    accompanyName.GetString());
  const CStringW host = GetReDownloadHost();
  if (host.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongTask::ReDownloadCompete(), Host Is  Empty");
    return E_FAIL;
  }
  // Recorded before the request, so a host that fails is not offered again and repeated retries
  // end with E_FAIL when the servers run out.
  m_vecHost.push_back(host);
  const CStringW url = TrackUrl(host, accompanyName);
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::ReDownloadCompete(), strCompeteUrl = %s",
                    url.Left(url.Find(L'?')).GetString());
  m_strCompeteTempName = m_strTaskPath + m_strAacName;
  // The download below does not go to this path; FillSongInfoPaths reads it later as the song's
  // PCM path.
  m_strCompetePathTempName = m_strTaskPath + m_strPcmName;
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::ReDownloadCompete(), m_strCompetePathTempName = %s",
                    m_strCompetePathTempName.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::ReDownloadCompete(), m_strCompeteTempName = %s",
                    m_strAacName.GetString());
  // Into the accompaniment's own file: the song record names that file, so a track fetched from another host must
  // be found there (and a piece kept from the last host is resumed).
  m_accompanyRequest.RegNotifyWnd(m_hNotifyWnd);
  m_hAccompanyTask = m_accompanyRequest.GetCompete(url, m_strAccompanyDownloadPath, 1, m_nTrackMode);
  handle = m_hAccompanyTask;
  return m_hAccompanyTask ? S_OK : E_FAIL;
}

// Needs the answer to the album id request that Start sent; until then the id is empty and the
// call fails.
HRESULT CDownloadSongTask::StartDownloadAlbumPic() {
  const CStringW album = m_albumIdRequest.GetAlbumMid();
  if (album.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongTask::StartDownloadAlbumPic(), this song album is empty");
    return E_FAIL;
  }
  const int length = album.GetLength();
  // The two last characters are used as folder names below, so ids of one or two characters are
  // turned away before they are indexed.
  if (length <= 2) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongTask::StartDownloadAlbumPic(), nAlbumLen = %d", length);
    return E_FAIL;
  }
  m_strAlbumUrl = vocora::service::GetServerSetting(vocora::service::kImageBase).c_str();
  m_strAlbumUrl += vocora::service::kAlbumPicturePath;
  // The last two characters become two folder levels: album "001abXY" ends up as
  // "/X/Y/001abXY.jpg".
  m_strAlbumUrl.AppendFormat(L"/%c/%c/", album[length - 2], album[length - 1]);
  m_strAlbumUrl += album + L".jpg";
  m_strAlbumPathName = m_strTaskPath + m_strJpgName;
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongTask::StartDownloadAlbumPic(), m_strAlbumPathName = %s",
                    m_strAlbumPathName.GetString());
  m_albumRequest.RegNotifyWnd(m_hNotifyWnd);
  m_hAlbumPicTask = m_albumRequest.GetCompete(m_strAlbumUrl, m_strAlbumPathName);
  return m_hAlbumPicTask ? S_OK : E_FAIL;
}

// Writes paths only and does not check that the files exist. The note and lyric paths are built
// anew from folder and mid; the track paths are copied from the members, so they must have been
// set by CreateTaskPath or StartDownloadCompete.
void CDownloadSongTask::FillSongInfoPaths(ProtocolSongInfo& info, bool afterReDownload) {
  const CStringW base = m_strTaskPath + m_strMid;
  info.m_strCantixMid = m_strMid;
  info.m_strNotePath = base + L".note";
  info.m_strLrcPath = base + L".lrc";
  info.m_strZrcPath = base + L".zrc";
  info.m_strRomaZrcPath = base + L"_Roma.zrc";
  // The path kept by ReDownloadCompete is folder, mid and ".pcm" too, so both choices agree as
  // long as Start has not been given another mid since. The empty test covers a task that never
  // got as far as a retry.
  info.m_strPcmPath = afterReDownload && !m_strCompetePathTempName.IsEmpty() ? m_strCompetePathTempName : base + L".pcm";
  info.m_strAccompanyPcmPath = m_strAccompanyPathName;
  info.m_strAccompanyAacPath = m_strAccompanyDownloadPath;
  info.m_strSingerPcmPath = m_strCantixSingerPathName;
  info.m_strSingerAacPath = m_strSingerDownloadPath;
}
