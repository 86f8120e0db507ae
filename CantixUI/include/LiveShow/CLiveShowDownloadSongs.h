#pragma once
// The live rooms' song downloads: everything a room needs to sing one catalogue song (its information with the
// lyric and note contents, the album picture, the vocal track, then the accompaniment with a fall-back over the
// CDN servers) into the song cache, one CLiveShowDownloadSongTask per song id (mid). Registered windows (the anchor
// window) get 24025 (wParam a new SongDownloadProgress {mid, 0}), 24026 (wParam {mid, percent}, rising) and one
// 24027 per song (wParam the result code: 0, the song information's error, 1000205 no host left, 1000206; lParam a
// new ProtocolSongInfo with the song's paths); each window gets copies of its own and frees them.
//
// A member of the live play-song manager, one per process, on the UI thread: the requests' results arrive at its
// hidden window. A replaced task's requests are cancelled before it goes, and results that do not belong to a
// current task (by their task handle) are dropped.
#include <DownloadSongs/CSongDownloadsCore.h>
#include <LiveShow/CLiveShowDownloadSongTask.h>

class CLiveShowDownloadSongs : public CSongDownloadsCore {
 public:
  CLiveShowDownloadSongs();
  ~CLiveShowDownloadSongs() override;

  // Starts (or starts again) a song; 0. A mid that cannot name a cache folder ends with 1000206 at once.
  HRESULT StartDownloadCantix(const CStringW& mid);
  CLiveShowDownloadSongTask* FindTask(const CStringW& mid);
  // Empties the notify list and deletes every task (their requests cancelled).
  void Clear();

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

 private:
  void ReportLyrics(const CStringW& mid, CLiveShowDownloadSongTask* task);
  void FillEndPaths(CLiveShowDownloadSongTask* task, ProtocolSongInfo& info);

  HRESULT OnCantixInfoDownloadOk(int ret, ProtocolSongInfo* info);
  HRESULT OnCantixSingerOk(int ret, DownloadCompeteInfo* info);
  HRESULT OnCantixACcompanyOk(int ret, DownloadCompeteInfo* info);
};
