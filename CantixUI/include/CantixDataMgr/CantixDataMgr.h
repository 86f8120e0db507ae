#pragma once
// The local catalogue of songs and works: the current user's picked songs and finished works, one shared record per
// song, kept in memory while the client runs and stored through CantixDataMgrHelper. A process singleton used from
// the UI thread only (no lock).
#include <CantixDataMgr/CantixDataMgrHelper.h>
#include <CantixDataMgr/CantixDataRecords.h>
#include <protocol/ProtocolSongInfo.h>

#include <vector>

#include <win/cstring.h>

class IStatusMgrHost;

class DataMgrBase {
 public:
  virtual ~DataMgrBase() = default;
  // The download folder of the cache.
  virtual CStringW GetDownloadPath();
};

class CantixDataMgr : public DataMgrBase {
 public:
  static CantixDataMgr* GetInstance();

  // The current user's songs.
  void GetResourceData(std::vector<SongResourceData>& list);
  SongResourceData* GetResourceDataByIndex(const CStringW& mid);
  void DelResourceData(const CStringW& mid);
  HRESULT UpdateResourceDataByInfoCgi(const CStringW& mid, const ProtocolSongInfo* info);
  HRESULT SetResourceSize(const CStringW& mid, int size);
  // paths: .jpg, .zrc, .pcm, .note of the song's cache folder.
  HRESULT GetResourceFilePaths(const CStringW& mid, CStringW paths[4]);

  // The current user's works.
  void GetOutputData(std::vector<OutputData>& list);
  OutputData* FindOutputData(const CStringW& pid);
  CStringW AddOutputData(const OutputData& in);
  CStringW GetOutputFilePath(const CStringW& pid);
  // Removes the record and saves the catalogue file at once (once it was loaded).
  void DelOutputData(const CStringW& pid);
  void SetOutputDataShareID(const CStringW& pid, const CStringW& shareId);

  // Folders of the cache (each ends in a separator and exists).
  CStringW GetResourcePath();
  CStringW GetOutputPath();
  CStringW GetTempPath();

  UserSongData GetUserData() const { return m_UserData; }
  // The current user's record itself: a song is picked by inserting its MID here and adding its record with
  // Helper().AddResData.
  UserSongData& CurrentUser() { return m_UserData; }
  HRESULT LoadData();
  HRESULT SaveData() { return m_Helper.SaveData(m_UserData); }
  CantixDataMgrHelper& Helper() { return m_Helper; }

 private:
  CantixDataMgr();
  IStatusMgrHost* m_pStatusMgrHost;
  UserSongData m_UserData;
  CantixDataMgrHelper m_Helper;
};

// De-scrambles a downloaded accompaniment buffer in place (the program's own scrambling); returns the length.
int DecryptAacBuffer(unsigned char* buffer, int length);
