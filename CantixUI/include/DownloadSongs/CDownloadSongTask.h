#pragma once
// Everything about fetching one song: its cache folder (resource folder + MID + "/") and file names, the requests
// it sends (song information, album id, album picture, accompaniment and singer track), their task handles, the
// file ids of the song-information reply and the download hosts already tried. The song download manager makes one
// per started MID and calls it from its window's handlers; the task itself never posts anything. Destroying it
// cancels whatever its requests still have running. UI thread only.
#include <protocol/CProtocolDownloadAlbum.h>
#include <protocol/CProtocolGetAlbumID.h>
#include <protocol/CProtocolGetCompete.h>
#include <protocol/CProtocolGetSongInfo.h>
#include <protocol/ProtocolSongInfo.h>

#include <memory>
#include <string>
#include <vector>

#include <win/cstring.h>
#include <win/types.h>

class CDownloadSongTask {
 public:
  // Inflated note data is bounded by this, whatever the content claims.
  static constexpr size_t kMaxNoteBytes = 64u << 20;

  explicit CDownloadSongTask(HWND notifyWnd);
  virtual ~CDownloadSongTask();
  CDownloadSongTask(const CDownloadSongTask&) = delete;
  CDownloadSongTask& operator=(const CDownloadSongTask&) = delete;

  // Keeps the MID, makes the folder and sends the song-information and album-id requests; 0.
  HRESULT Start(const CStringW& mid);
  void CreateTaskPath();
  // The file ids of the song-information record.
  void TakeFileIds();
  // Writes the note and lyric files of the contents (never over an existing file); 0.
  HRESULT HandleNoteZrc();
  // kind 1 accompaniment, 2 singer track, from the first host; E_FAIL when it cannot be asked for.
  HRESULT StartDownloadCompete(int kind);
  // The accompaniment again from the next host not tried yet; its handle in `handle`. E_FAIL when none is left.
  virtual HRESULT ReDownloadCompete(int& handle);
  CStringW GetFinalHost();
  CStringW GetReDownloadHost();
  HRESULT StartDownloadAlbumPic();
  // Cancels every request of the task.
  void Cancel();

  // Writes a timed lyric of the song information (Base64 of the hexadecimal text of the file's body) behind
  // "[offset:0]\n"; `replace` writes over an existing file. False when nothing was written.
  static bool WriteZrcContent(const CStringW& content, const CStringW& path, bool replace);
  // Takes the song information as it arrives: its file ids, the note and lyric files. True when both decoded
  // tracks are in the cache already with some bytes (nothing to download).
  bool ReceiveSongInfo(std::unique_ptr<ProtocolSongInfo> info);
  // The song-information record (owned), set when the reply arrives.
  void SetSongInfo(std::unique_ptr<ProtocolSongInfo> info) { m_pSongInfo = std::move(info); }
  ProtocolSongInfo* SongInfo() { return m_pSongInfo.get(); }
  // The record's paths: the song's files, the decoded-audio path, the four track paths.
  void FillSongInfoPaths(ProtocolSongInfo& info, bool afterReDownload);

  const CStringW& GetMid() const { return m_strMid; }
  const CStringW& GetTaskPath() const { return m_strTaskPath; }
  const CStringW& GetAlbumUrl() const { return m_strAlbumUrl; }
  const CStringW& GetAlbumMid() const { return m_albumIdRequest.GetAlbumMid(); }
  const std::vector<CStringW>& TriedHosts() const { return m_vecHost; }

  std::vector<CStringW> m_vecHost;
  CStringW m_strTaskPath;
  CStringW m_strPcmName, m_strAacName, m_strNoteName, m_strLrcName, m_strZrcName, m_strRomaZrcName, m_strJpgName,
      m_strAccompanyPcmName, m_strAccompanyAacName, m_strSingerPcmName, m_strSingerAacName;
  CStringW m_strCompetePathTempName;  // folder + MID.pcm, set by a re-download
  CStringW m_strCompeteTempName;      // folder + MID.aac
  CStringW m_strNotePathName, m_strLrcPathName, m_strZrcPathName, m_strRomaZrcPathName;
  CStringW m_strAlbumPathName;
  CStringW m_strAccompanyPathName, m_strAccompanyDownloadPath;
  CStringW m_strCantixSingerPathName, m_strSingerDownloadPath;
  CStringW m_strAlbumUrl;
  int m_bInfoReceived = 0;
  int m_bAccompanyDone = 0;
  int m_bWaitCdnInfo = 0;  // its tracks wait for the CDN information (their names need it)
  HWND m_hNotifyWnd;
  CStringW m_strMid, m_strFileMid, m_strAccompanyFileMid, m_strCantixSingerFileMid;
  int m_hSongInfoTask = 0;
  int m_hAccompanyTask = 0;
  int m_hSingerTask = 0;
  int m_hReserved = 0;
  int m_hAlbumPicTask = 0;
  int m_hAlbumIdTask = 0;

 protected:
  // The inflated note as it goes into the note file; false writes none (the live rooms decipher it first).
  virtual bool NoteText(std::string& bytes) { return bytes.size() > 1; }
  // The track requests' mode: 1 ends with 22847/22848, 2 (the live rooms) with 22849/22850.
  int m_nTrackMode = 1;

 private:
  CStringW TrackUrl(const CStringW& host, const CStringW& name);

  CProtocolGetSongInfo m_songInfoRequest;
  CProtocolGetCompete m_accompanyRequest;
  CProtocolGetCompete m_singerRequest;
  CProtocolGetAlbumID m_albumIdRequest;
  CProtocolDownloadAlbum m_albumRequest;
  std::unique_ptr<ProtocolSongInfo> m_pSongInfo;
};
