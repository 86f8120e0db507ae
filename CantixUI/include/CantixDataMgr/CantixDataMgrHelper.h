#pragma once
// The records of every user who signed in on this machine and every song record, and the two files that keep them:
// the catalogue "CantixDataInfo.dat" (the document in the ANSI code page, TEA-framed under the data-file key,
// replaced atomically) in the user data folder, and the cached network access configuration
// "CantixNimboDataInfo.xml" beside it. An old plain "CantixDataInfo.xml" (application data folder first, then the
// user data folder) is read instead of the data file and deleted after the first good save.
//
// UI thread only (no lock). Pointers to stored song records stay valid until the helper is destroyed.
#include <CantixDataMgr/CantixDataRecords.h>
#include <HBHost/IStatusMgrHost.h>

#include <map>

class CantixDataMgrHelper {
 public:
  // A catalogue file larger than this is not read.
  static constexpr size_t kMaxFileBytes = 64u << 20;

  explicit CantixDataMgrHelper(IStatusMgrHost* statusMgr);
  void SetStatusMgr(IStatusMgrHost* statusMgr) { m_pStatusMgrHost = statusMgr; }

  // Reads the catalogue (the old XML when there is one) into the maps and copies the logged-in user's record into
  // `current`. E_FAIL for a missing, unreadable or refused document; a later save writes a new file either way.
  HRESULT LoadData(UserSongData& current);
  // Stores `current` under its id and writes the catalogue file; 0 without writing before a load.
  HRESULT SaveData(UserSongData& current);
  HRESULT AddResData(SongResourceData& data);
  SongResourceData* GetResourceDataByMid(const CStringW& mid);
  // Merges the configuration into the status manager's (a domain replaced whole) and writes the Nimbo file.
  void SaveNimboConfigData(const StatusConfigMap& config);
  void LoadNimboConfigData(StatusConfigMap& config);
  // Domain by domain: a domain of `from` replaces the one of that name in `into`.
  static void MergeConfigMap(StatusConfigMap& into, const StatusConfigMap& from);

  bool IsLoaded() const { return m_IsLoaded; }
  const std::map<CStringW, UserSongData>& Users() const { return m_mapUsers; }
  const std::map<CStringW, SongResourceData>& Songs() const { return m_mapSongs; }

  // The catalogue document of the maps (as SaveData writes it), and its reading into them.
  CStringW BuildDocument();
  HRESULT ReadDocument(const CStringW& document);
  // The document text of a data file (deciphered with the data-file key of the setting); empty when the file is
  // missing, too large, unreadable or not framed under that key.
  static CStringW ReadDataFile(const CStringW& path);
  // Replaces the data file with the document in the ANSI code page, framed under the data-file key.
  static bool WriteDataFile(const CStringW& path, const CStringW& document);

  // Where the files are.
  static CStringW DataFilePath();
  static CStringW OldXmlPathInAppData();
  static CStringW OldXmlPathInUserData();
  static CStringW NimboFilePath();

 private:
  std::map<CStringW, UserSongData> m_mapUsers;
  std::map<CStringW, SongResourceData> m_mapSongs;
  IStatusMgrHost* m_pStatusMgrHost;
  bool m_IsLoaded = false;
};
