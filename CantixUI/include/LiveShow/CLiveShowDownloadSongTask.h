#pragma once
// One song of a live room: the song road's task (the same cache folder "Res/<mid>/", requests, hosts and names),
// whose tracks end with the live rooms' messages (22849, 22850), whose note is deciphered before it is written
// (an undeciphered note never lands where the song road's scorer reads it) and whose host fall-back builds its
// name only from a sound accompaniment file id. Made and used by CLiveShowDownloadSongs on the UI thread.
#include <DownloadSongs/CDownloadSongTask.h>

class CLiveShowDownloadSongTask : public CDownloadSongTask {
 public:
  explicit CLiveShowDownloadSongTask(HWND notifyWnd) : CDownloadSongTask(notifyWnd) { m_nTrackMode = 2; }

  // E_FAIL also when the accompaniment's file id is missing or not a service id.
  HRESULT ReDownloadCompete(int& handle) override;

 protected:
  bool NoteText(std::string& bytes) override;
};
