#pragma once
// The one object through which a live room plays a song: it keeps the current song (mid, share id, ugc id),
// decides whether a Play starts a new song, resumes the paused one or fetches it again, starts the download of a
// catalogue song (live song downloads) or of a published work (live work downloads), and pauses or resumes the
// accompaniment mix through the live SDK wrapper. The room windows read and write the state and the three ids.
// One per process (GetInstance), on the UI thread.
#include <LiveShow/CLiveShowDownloadOutput.h>
#include <LiveShow/CLiveShowDownloadSongs.h>

class CLiveShowPlaySongMgr {
 public:
  // The room's play state as the room windows keep it.
  enum { kStateIdle = 0, kStatePlaying = 1, kStatePaused = 2, kStateEnded = 3 };

  static CLiveShowPlaySongMgr* GetInstance();
  CLiveShowPlaySongMgr();
  ~CLiveShowPlaySongMgr();
  CLiveShowPlaySongMgr(const CLiveShowPlaySongMgr&) = delete;
  CLiveShowPlaySongMgr& operator=(const CLiveShowPlaySongMgr&) = delete;

  // Registers a room window with both download managers.
  void Init(HWND hWnd);
  // -1 no id, 0 resumed, 1 a new song started, 2 already playing, 3 download started again.
  int Play(CStringW mid, CStringW shareId, CStringW ugcId);
  // -1 no id, 0 not the current song (its ids taken over, the mix paused anyway), 1 paused.
  int Pause(CStringW mid, CStringW shareId, CStringW ugcId);

  CLiveShowDownloadSongs& SongDownloads() { return m_songDownloads; }
  CLiveShowDownloadOutput& OutputDownloads() { return m_outputDownloads; }

  int state = kStateIdle;
  CStringW strMid;
  CStringW strShareID;
  CStringW strUgcID;

 private:
  // False (logged) when neither a mid nor a share id is left once "undefined" ids are emptied.
  static bool Normalise(const wchar_t* call, CStringW& mid, CStringW& shareId, CStringW& ugcId);
  bool IsSameSong(const CStringW& mid, const CStringW& shareId) const;
  void StartDownload(const CStringW& mid, const CStringW& shareId, const CStringW& ugcId);
  void TakeOver(const CStringW& mid, const CStringW& shareId, const CStringW& ugcId);

  CLiveShowDownloadSongs m_songDownloads;
  CLiveShowDownloadOutput m_outputDownloads;
};
