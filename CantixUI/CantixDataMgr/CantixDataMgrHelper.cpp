/*
 * Reads and writes the store behind the song and work lists: one XML document, encrypted on disk,
 * with all users and a song table they share. LoadData decrypts and parses it into m_mapUsers and
 * m_mapSongs and hands the current user's part to the caller; SaveData puts that part back and
 * rewrites the whole file. ReadDocument and BuildDocument mirror each other and must agree on
 * element and attribute names. Older plain XML files are still read, and are deleted after a
 * successful save. A separate plain XML file holds the configuration map exchanged with the status
 * host.
 */
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/Markup.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/StoreFile.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/Tea.h>
#include <CantixDataMgr/CantixDataMgrHelper.h>
#include <HBHost/CantixHelpers.h>

#include <vector>

#include <win/file.h>

namespace {

const wchar_t kSource[] = L"CantixDataMgr\\CantixDataMgrHelper";

void LogAssert(int line, const wchar_t* what) {
  std::wstring format = L"Assert failed!! File:%s, line:%d, operation:";
  format += what;
  melodex::WriteLog(melodex::kLogError, format.c_str(), kSource, line);
}

// CMarkup returns an empty string for a missing attribute, so a file lacking some attributes still
// loads, with those fields empty.
CStringW Attrib(CMarkup& markup, const wchar_t* name) {
  return CStringW(markup.GetAttrib(name).c_str());
}

int32_t SignedAttrib(CMarkup& markup, const wchar_t* name) {
  return ZL::t2i(Attrib(markup, name));
}

uint32_t UnsignedAttrib(CMarkup& markup, const wchar_t* name) {
  return ZL::t2u(Attrib(markup, name));
}

void SetAttrib(CMarkup& markup, const wchar_t* name, const CStringW& value) {
  markup.SetAttrib(name, value.GetString());
}

// The 64-bit parameter takes both int32_t and uint32_t without loss: an unsigned 3000000000 is
// printed as such and not as a negative number.
CStringW Decimal(int64_t value) {
  return ZL::i642t(value);
}

// Accepts the empty path that the old-path methods return when their folder is unknown, and
// answers false for it.
bool FileExists(const CStringW& path) {
  return !path.IsEmpty() && melodex::PathFileExistsW(path);
}

}  // namespace

CantixDataMgrHelper::CantixDataMgrHelper(IStatusMgrHost* statusMgr) : m_pStatusMgrHost(statusMgr) {}

CStringW CantixDataMgrHelper::DataFilePath() {
  return melodex::GetAppUserDataFolder() + L"CantixDataInfo.dat";
}

CStringW CantixDataMgrHelper::OldXmlPathInAppData() {
  const CStringW folder = melodex::GetAppDataFolder();
  // Without this test an unknown folder would leave a bare file name, which would be looked up in
  // the current directory.
  return folder.IsEmpty() ? CStringW() : folder + L"CantixDataInfo.xml";
}

CStringW CantixDataMgrHelper::OldXmlPathInUserData() {
  const CStringW folder = melodex::GetAppUserDataFolder();
  return folder.IsEmpty() ? CStringW() : folder + L"CantixDataInfo.xml";
}

CStringW CantixDataMgrHelper::NimboFilePath() {
  return melodex::GetAppUserDataFolder() + L"CantixNimboDataInfo.xml";
}

// Expects UserInfo holding UserID elements, each with its Competes and Outputs, and then one
// CompeteInfo with the songs. Records are merged into the two maps: an entry with the same key is
// replaced, and entries the document does not mention stay.
HRESULT CantixDataMgrHelper::ReadDocument(const CStringW& document) {
  CMarkup markup;
  // The document must hold exactly one root element; an empty one is refused too.
  if (document.IsEmpty() || !markup.SetDoc(document.GetString()) || !markup.FindElem()) {
    melodex::WriteLog(melodex::kLogError, L"CantixDataMgrHelper::LoadData(), failed");
    return E_FAIL;
  }
  // The check above already moved onto the root, and FindElem searches onward from the current
  // position, so the search for UserInfo has to start over.
  markup.ResetPos();
  if (!markup.FindElem(L"UserInfo")) {
    LogAssert(118, L"markup.FindElem(_T(\"UserInfo\"))");
    return E_FAIL;
  }
  markup.IntoElem();
  while (markup.FindElem(L"UserID")) {
    const CStringW id = Attrib(markup, L"value");
    // Skipping before IntoElem keeps the cursor among the UserID elements, so the loop can simply
    // go on with the next one.
    if (id.IsEmpty())
      continue;
    UserSongData user;
    user.strUserID = id;
    markup.IntoElem();
    while (markup.FindElem(L"Competes"))
      user.setMids.insert(Attrib(markup, L"Mid"));
    // The Competes loop leaves the cursor on its last match. Going back to the start finds Outputs
    // wherever they stand among the children.
    markup.ResetMainPos();
    while (markup.FindElem(L"Outputs")) {
      OutputData work;
      work.Pid = Attrib(markup, L"Pid");
      work.CreateTime = Attrib(markup, L"CreateTime");
      work.Mid = Attrib(markup, L"Mid");
      work.Postfix = Attrib(markup, L"Postfix");
      work.Name = Attrib(markup, L"Name");
      // Names are cleaned on reading as well, because the stored text may come from an old or
      // edited file and OutputName is later used to build a path.
      SanitizeFileName(work.Name);
      work.Duration = Attrib(markup, L"Duration");
      work.AlbumName = Attrib(markup, L"AlbumName");
      work.Des = Attrib(markup, L"Des");
      work.FileSize = Attrib(markup, L"FileSize");
      work.OutputName = Attrib(markup, L"OutputName");
      SanitizeFileName(work.OutputName);
      work.bNoteValid = SignedAttrib(markup, L"bNoteValid");
      work.Score = UnsignedAttrib(markup, L"Score");
      work.ScoreRank = UnsignedAttrib(markup, L"ScoreRank");
      work.ProductDuration = SignedAttrib(markup, L"ProductDuration");
      const CStringW scores = Attrib(markup, L"AllScores");
      int start = 0;
      // Splits at commas and skips empty pieces. "90,85," gives 90 from positions 0 to 1 and 85
      // from 3 to 4, then start becomes 6, the length, and the loop ends. Without the last comma,
      // the end of the text closes the final piece.
      while (start < scores.GetLength()) {
        int comma = scores.Find(L',', start);
        if (comma < 0)
          comma = scores.GetLength();
        if (comma > start)
          work.AllScores.push_back(ZL::t2i(scores.Mid(start, comma - start)));
        start = comma + 1;
      }
      work.ShareID = Attrib(markup, L"ShareID");
      work.HcContentPassBack = Attrib(markup, L"HcContentPassBack");
      user.listOutputs.push_back(work);
    }
    markup.OutOfElem();
    m_mapUsers[id] = user;
  }
  // Back to the first child of UserInfo, since the user loop has moved past it.
  markup.ResetMainPos();
  if (markup.FindElem(L"CompeteInfo")) {
    markup.IntoElem();
    while (markup.FindElem(L"Compete")) {
      SongResourceData song;
      song.Mid = Attrib(markup, L"Mid");
      song.Name = Attrib(markup, L"Name");
      SanitizeFileName(song.Name);
      song.Duration = Attrib(markup, L"Duration");
      song.CreateTime = Attrib(markup, L"CreateTime");
      song.Size = Attrib(markup, L"Size");
      song.SingerName = Attrib(markup, L"SingerName");
      SanitizeFileName(song.SingerName);
      song.SingerID = Attrib(markup, L"SingerID");
      song.AlbumName = Attrib(markup, L"AlbumName");
      song.SongMask = UnsignedAttrib(markup, L"SongMask");
      song.HasCP = SignedAttrib(markup, L"HasCP");
      song.HcContentPassBack = Attrib(markup, L"HcContentPassBack");
      m_mapSongs[song.Mid] = song;
    }
    markup.OutOfElem();
  }
  return S_OK;
}

// Returns the decrypted document, or an empty string when the file is missing, empty, larger than
// kMaxFileBytes or fails to decrypt. ReadDocument refuses an empty string, so these cases all end
// as a failed load.
CStringW CantixDataMgrHelper::ReadDataFile(const CStringW& path) {
  // The key is a setting; a process that has not read it yet (a tool) gets it here.
  melodex::LoadDataFileKeySetting();
  std::string cipher;
  if (!melodex::store_file::Read(path.GetString(), cipher) || cipher.empty() || cipher.size() > kMaxFileBytes)
    return CStringW();
  std::vector<unsigned char> plain(cipher.size() + 1, 0);
  size_t length = cipher.size();
  // length goes in as the cipher's size and comes back as the size of the plain text. A result
  // larger than the cipher is refused before it is used to read from the buffer.
  if (!melodex::TeaDecryptPadded(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), &length,
                                 plain.data()) ||
      length > cipher.size())
    return CStringW();
  return ZL::a2t(std::string(reinterpret_cast<const char*>(plain.data()), length));
}

HRESULT CantixDataMgrHelper::LoadData(UserSongData& current) {
  // Whatever follows, a later save writes a new file.
  m_IsLoaded = true;
  CStringW path;
  bool xml = true;
  // An old XML file wins over the .dat file as long as it exists. SaveData removes both old files
  // once the .dat file is written, after which loading takes the last branch.
  if (FileExists(OldXmlPathInAppData())) {
    path = OldXmlPathInAppData();
  } else if (FileExists(OldXmlPathInUserData())) {
    path = OldXmlPathInUserData();
  } else {
    path = DataFilePath();
    xml = false;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CantixDataMgrHelper::LoadData(), strFilePath = %s", path.GetString());
  CStringW document;
  if (xml) {
    CMarkup file;
    if (!file.Load(path.GetString())) {
      melodex::WriteLog(melodex::kLogError, L"CantixDataMgrHelper::LoadData(), failed");
      return E_FAIL;
    }
    document = file.GetDoc().c_str();
  } else {
    document = ReadDataFile(path);
  }
  // The maps are filled for all users before the current one is picked, so a later save can write
  // the other users back unchanged.
  const HRESULT read = ReadDocument(document);
  if (FAILED(read))
    return read;
  if (!m_pStatusMgrHost) {
    LogAssert(196, L"m_pStatusMgrHost");
    return E_FAIL;
  }
  UserLoginInfo login;
  m_pStatusMgrHost->get_UserLoginInfo(&login);
  current.strUserID = login.strMuid;
  // With nobody logged in the load still counts as successful: the maps are filled, and the
  // caller's data has no id to be saved under.
  if (current.strUserID.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CantixDataMgr::Load(), strUser is empty");
    LogAssert(205, L"!strUser.IsEmpty()");
    return S_OK;
  }
  // A user not found here keeps the caller's data with the id set; the next save adds the entry.
  auto found = m_mapUsers.find(current.strUserID);
  if (found != m_mapUsers.end())
    current = found->second;
  return S_OK;
}

// Writes the maps in the layout ReadDocument expects. Each IntoElem needs its OutOfElem, or the
// elements that follow would land one level too deep.
CStringW CantixDataMgrHelper::BuildDocument() {
  CMarkup markup;
  markup.AddElem(L"UserInfo");
  markup.IntoElem();
  for (auto& [id, user] : m_mapUsers) {
    // ReadDocument ignores users without an id, so they are not written.
    if (id.IsEmpty())
      continue;
    markup.AddElem(L"UserID");
    SetAttrib(markup, L"value", id);
    markup.IntoElem();
    for (const CStringW& mid : user.setMids) {
      markup.AddElem(L"Competes");
      SetAttrib(markup, L"Mid", mid);
    }
    for (const OutputData& work : user.listOutputs) {
      melodex::WriteLog(melodex::kLogInfo, L"CantixDataMgrHelper::SaveData(),create time=%s, product name=%s",
                        work.CreateTime.GetString(), work.Name.GetString());
      markup.AddElem(L"Outputs");
      SetAttrib(markup, L"Pid", work.Pid);
      SetAttrib(markup, L"CreateTime", work.CreateTime);
      SetAttrib(markup, L"Mid", work.Mid);
      SetAttrib(markup, L"Postfix", work.Postfix);
      SetAttrib(markup, L"Name", work.Name);
      SetAttrib(markup, L"Duration", work.Duration);
      SetAttrib(markup, L"AlbumName", work.AlbumName);
      SetAttrib(markup, L"Des", work.Des);
      SetAttrib(markup, L"FileSize", work.FileSize);
      SetAttrib(markup, L"OutputName", work.OutputName);
      SetAttrib(markup, L"bNoteValid", Decimal(work.bNoteValid));
      SetAttrib(markup, L"Score", Decimal(work.Score));
      SetAttrib(markup, L"ScoreRank", Decimal(work.ScoreRank));
      SetAttrib(markup, L"ProductDuration", Decimal(work.ProductDuration));
      CStringW scores;
      // Each score is followed by a comma, the last one too: 90 and 85 become "90,85,", which the
      // reader splits back into two numbers.
      for (int32_t score : work.AllScores)
        scores += Decimal(score) + L",";
      SetAttrib(markup, L"AllScores", scores);
      SetAttrib(markup, L"ShareID", work.ShareID);
      SetAttrib(markup, L"HcContentPassBack", work.HcContentPassBack);
    }
    markup.OutOfElem();
  }
  // The cursor is back inside UserInfo here, which makes CompeteInfo a sibling of the UserID
  // elements, where the reader looks for it.
  markup.AddElem(L"CompeteInfo");
  markup.IntoElem();
  for (auto& [mid, song] : m_mapSongs) {
    markup.AddElem(L"Compete");
    SetAttrib(markup, L"Mid", song.Mid);
    SetAttrib(markup, L"Name", song.Name);
    SetAttrib(markup, L"Duration", song.Duration);
    SetAttrib(markup, L"CreateTime", song.CreateTime);
    SetAttrib(markup, L"Size", song.Size);
    SetAttrib(markup, L"SingerName", song.SingerName);
    SetAttrib(markup, L"SingerID", song.SingerID);
    SetAttrib(markup, L"AlbumName", song.AlbumName);
    SetAttrib(markup, L"SongMask", Decimal(song.SongMask));
    SetAttrib(markup, L"HasCP", Decimal(song.HasCP));
    SetAttrib(markup, L"HcContentPassBack", song.HcContentPassBack);
  }
  markup.OutOfElem();
  markup.OutOfElem();
  return CStringW(markup.GetDoc().c_str());
}

bool CantixDataMgrHelper::WriteDataFile(const CStringW& path, const CStringW& document) {
  // The setting has to be loaded before GetDataFileKey copies the key out.
  melodex::LoadDataFileKeySetting();
  const std::string plain = ZL::t2a(document);
  // The buffer is sized for the padded output beforehand; the resize below cuts it to the length
  // actually produced.
  std::string cipher(melodex::TeaPaddedLength(plain.size()), '\0');
  unsigned char key[melodex::kDataFileKeySize];
  melodex::GetDataFileKey(key);
  size_t length = 0;
  melodex::TeaEncryptPadded(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), key,
                            reinterpret_cast<unsigned char*>(cipher.data()), &length);
  cipher.resize(length);
  // Written beside the file and swapped in whole: a save cut short (a full disk, a killed process) keeps the old one.
  return melodex::store_file::Write(path.GetString(), cipher);
}

// Stores the current user in m_mapUsers, writes all users and songs, then removes the old XML
// files. An empty user id is not stored, but the rest is still written.
HRESULT CantixDataMgrHelper::SaveData(UserSongData& current) {
  // Before a load the maps are empty, and writing them would wipe the stored data. The call is
  // skipped and reported as success.
  if (!m_IsLoaded) {
    melodex::WriteLog(melodex::kLogError, L"CantixDataMgrHelper::SaveData(), FALSE == m_IsLoaded");
    return S_OK;
  }
  if (!m_pStatusMgrHost) {
    LogAssert(290, L"m_pStatusMgrHost");
    return E_FAIL;
  }
  if (!current.strUserID.IsEmpty())
    m_mapUsers[current.strUserID] = current;
  if (!WriteDataFile(DataFilePath(), BuildDocument())) {
    melodex::WriteLog(melodex::kLogError, L"CantixDataMgrHelper::SaveData(), write failed");
    return E_FAIL;
  }
  // This must follow the successful write: deleting earlier could destroy the sole copy, and
  // leaving the files would make the next load prefer them over the newer .dat file.
  for (const CStringW& old : {OldXmlPathInAppData(), OldXmlPathInUserData()}) {
    if (!FileExists(old))
      continue;
    melodex::WriteLog(melodex::kLogInfo, L"CantixDataMgrHelper::SaveData(), strOldXMLPath = %s", old.GetString());
    DeleteFileW(old.GetString());
  }
  return S_OK;
}

// Adds a song that is not known yet and stamps its CreateTime, in the caller's object too. For a
// known mid the stored record and the argument stay as they are and the result is still S_OK. The
// change is in memory until SaveData.
HRESULT CantixDataMgrHelper::AddResData(SongResourceData& data) {
  if (data.Mid.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CantixDataMgrHelper::AddResData(), mid is empty");
    return E_FAIL;
  }
  if (m_mapSongs.find(data.Mid) == m_mapSongs.end()) {
    data.CreateTime = GetLocalTimeStamp();
    m_mapSongs[data.Mid] = data;
  }
  return S_OK;
}

// Points into m_mapSongs, so the caller edits the record that SaveData will write. The map keeps
// ownership.
SongResourceData* CantixDataMgrHelper::GetResourceDataByMid(const CStringW& mid) {
  auto found = m_mapSongs.find(mid);
  if (found == m_mapSongs.end()) {
    melodex::WriteLog(melodex::kLogError, L"CantixDataMgrHelper::GetResourceDataByMid, strMid = %s not find",
                      mid.GetString());
    return nullptr;
  }
  return &found->second;
}

// Replaces whole domains, not single keys. If into has domain d with x=1 and y=2, and from has d
// with x=3, then d ends up with x=3 and no y. Domains that from lacks are kept.
void CantixDataMgrHelper::MergeConfigMap(StatusConfigMap& into, const StatusConfigMap& from) {
  for (const auto& [domain, keys] : from)
    into[domain] = keys;
}

// Merges config into the host's map, gives the result back to the host and writes the merged map
// to the file. Without a host, config alone is written.
void CantixDataMgrHelper::SaveNimboConfigData(const StatusConfigMap& config) {
  StatusConfigMap merged;
  if (m_pStatusMgrHost) {
    m_pStatusMgrHost->get_ConfigMap(&merged);
    MergeConfigMap(merged, config);
    m_pStatusMgrHost->put_ConfigMap(merged);
  } else {
    LogAssert(350, L"m_pStatusMgrHost");
    merged = config;
  }
  CMarkup markup;
  markup.AddElem(L"NimboConfigInfo");
  markup.IntoElem();
  // The program version is written as a domain of its own, ahead of those in the map.
  markup.AddElem(L"NimboConfigInfoDomain");
  markup.SetAttrib(L"nimboDomainName", L"VocoraVersion");
  markup.IntoElem();
  markup.AddElem(L"NimboConfigData");
  markup.SetAttrib(L"nimboKey", L"Version");
  markup.SetAttrib(L"nimboValue", melodex::GetVersionValue().c_str());
  markup.OutOfElem();
  for (const auto& [domain, keys] : merged) {
    markup.AddElem(L"NimboConfigInfoDomain");
    markup.SetAttrib(L"nimboDomainName", ZL::a2t(domain).GetString());
    markup.IntoElem();
    for (const auto& [key, value] : keys) {
      markup.AddElem(L"NimboConfigData");
      markup.SetAttrib(L"nimboKey", ZL::a2t(key).GetString());
      markup.SetAttrib(L"nimboValue", ZL::utf82t(value).GetString());
    }
    markup.OutOfElem();
  }
  markup.OutOfElem();
  markup.Save(NimboFilePath().GetString());
}

// Leaves config untouched when the file or its root element is missing. Otherwise each domain read
// replaces the one of the same name, and other domains in config remain.
void CantixDataMgrHelper::LoadNimboConfigData(StatusConfigMap& config) {
  const CStringW path = NimboFilePath();
  melodex::WriteLog(melodex::kLogInfo, L"CantixDataMgrHelper::LoadNimboConfigData(), strFilePath = %s",
                    path.GetString());
  CMarkup markup;
  if (!markup.Load(path.GetString()) || !markup.FindElem(L"NimboConfigInfo"))
    return;
  markup.IntoElem();
  while (markup.FindElem(L"NimboConfigInfoDomain")) {
    std::map<std::string, std::string> keys;
    const std::string domain = ZL::t2a(Attrib(markup, L"nimboDomainName"));
    markup.IntoElem();
    while (markup.FindElem(L"NimboConfigData"))
      keys[ZL::t2a(Attrib(markup, L"nimboKey"))] = ZL::t2a(Attrib(markup, L"nimboValue"));
    markup.OutOfElem();
    config[domain] = keys;
  }
}
