#pragma once
// The song download manager: fetches everything a song needs before it can be sung (its information with the
// lyric and note contents, the singer track, the accompaniment and the album picture) into the song cache, one
// CDownloadSongTask per song, and tells every registered window about it: 24025 (wParam a new SongDownloadProgress
// {MID, 0}), 24026 (wParam a new SongDownloadProgress {MID, percent}) and 24027 (wParam the result code, lParam a
// new ProtocolSongInfo with the song's paths). Every window gets its own copy of a record and frees it.
//
// A process singleton on the UI thread: the requests' results arrive at its hidden window. The notify list and the
// task map have a lock each (windows may register from any thread).
#include <DownloadSongs/CSongDownloadsCore.h>

class CDownloadSongs : public CSongDownloadsCore {
 public:
  static CDownloadSongs* GetInstance();
  ~CDownloadSongs() override;

  // 0.
  HRESULT StartDownloadCantix(const CStringW& mid);
  HRESULT StopDownloadCantix(const CStringW& mid);
  CDownloadSongTask* FindTask(const CStringW& mid);
  CStringW GetSongAlbumUrl(const CStringW& mid);
  // Empties the notify list and deletes every task (at shutdown, after the hidden window is gone).
  void Clear();
  HWND CreateHiddenWindow(HWND parent);

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

 private:
  CDownloadSongs();

  HRESULT OnCantixInfoDownloadOk(int ret, ProtocolSongInfo* info);
  HRESULT OnCantixSingerOk(int ret, DownloadCompeteInfo* info);
  HRESULT OnCantixACcompanyOk(int ret, DownloadCompeteInfo* info);
  void ReportResourceFiles(const CStringW& mid, CDownloadSongTask* task);
  void ReportTrack(const DownloadCompeteInfo& info, const CStringW& mid);
  // The singer track, then the accompaniment; while the CDN information that names them is still on its way,
  // the task waits for it instead.
  void StartTracks(CDownloadSongTask* task);
  void OnCDNInfoArrived(int ret);
  // Starts the accompaniment; when it cannot be asked for, ends the song with kResultNoTrack.
  void StartAccompany(CDownloadSongTask* task);

  CDownloadSongTask* m_pLastTask = nullptr;
};
