/*
 * Holds one user's song ids and output works in memory and builds the paths of their files.
 * LoadData has to run first: it names the logged-in user, then lets m_Helper fill m_UserData from
 * disk. m_UserData keeps just the ids of the user's songs; the song records live in m_Helper and
 * are fetched by id, while works are stored whole in listOutputs. Edits change memory and reach
 * the disk with a save, which DelOutputData starts by itself.
 */
#include <CantixCommon/AccompanyScrambler.h>
#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CZLPSharePtr.h>
#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/GlobalCommonClass.h>

#include <algorithm>
#include <cstdio>

#include <win/com.h>

namespace {

const wchar_t kSource[] = L"CantixDataMgr\\CantixDataMgr";

void LogAssert(int line, const wchar_t* what) {
  // The text in what becomes part of the format string, so it must not contain a percent sign.
  std::wstring format = L"Assert failed!! File:%s, line:%d, operation:";
  format += what;
  melodex::WriteLog(melodex::kLogError, format.c_str(), kSource, line);
}

IStatusMgrHost* LookUpStatusMgr() {
  return static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
}

// The six numbers of a "%d_%d_%d_%d_%d_%d" stamp; missing ones count as 0.
void StampNumbers(const CStringW& stamp, int numbers[6]) {
  // swscanf leaves the numbers it cannot read untouched, so "2023_5" yields 2023, 5 and four zeros
  // only because of this loop.
  for (int i = 0; i < 6; ++i)
    numbers[i] = 0;
  swscanf(stamp.GetString(), L"%d_%d_%d_%d_%d_%d", &numbers[0], &numbers[1], &numbers[2], &numbers[3], &numbers[4],
          &numbers[5]);
}

// Newest first; records of equal times keep their order.
template <class Record>
void SortNewestFirst(std::vector<Record>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Record& a, const Record& b) {
    int x[6], y[6];
    StampNumbers(a.CreateTime, x);
    StampNumbers(b.CreateTime, y);
    // The arguments are swapped to get descending order. Comparing numbers rather than text puts
    // 2024_3_10_8_0_0 ahead of 2024_3_9_8_0_0; as text, "9" would beat "10".
    return std::lexicographical_compare(y, y + 6, x, x + 6);
  });
}

}  // namespace

CStringW DataMgrBase::GetDownloadPath() {
  return CCachePathMgr::Instance().GetCantixPath().c_str();
}

CantixDataMgr* CantixDataMgr::GetInstance() {
  // Released at process exit.
  static CZLPSharePtr<CantixDataMgr> instance = [] {
    CZLPSharePtr<CantixDataMgr> made;
    made = new CantixDataMgr;
    return made;
  }();
  return instance.Get();
}

// m_Helper is built from m_pStatusMgrHost, so the class must declare the pointer before the
// helper. A null host is logged and tolerated here, because LoadData looks it up again.
CantixDataMgr::CantixDataMgr() : m_pStatusMgrHost(LookUpStatusMgr()), m_Helper(m_pStatusMgrHost) {
  if (!m_pStatusMgrHost)
    LogAssert(60, L"m_pStatusMgrHost");
}

// Appends copies, so changing them does not alter the stored songs. An id without a record is
// skipped, and the sort covers whatever the caller already had in the list.
void CantixDataMgr::GetResourceData(std::vector<SongResourceData>& list) {
  melodex::WriteLog(melodex::kLogInfo, L"CantixDataMgr::GetResourceData()");
  for (const CStringW& mid : m_UserData.setMids) {
    if (SongResourceData* song = m_Helper.GetResourceDataByMid(mid))
      list.push_back(*song);
  }
  SortNewestFirst(list);
}

// The set is checked first because the helper's records are not split by user: an id the current
// user lacks gives null even if a record exists. The result points at the shared record, so edits
// through it are seen by later lookups.
SongResourceData* CantixDataMgr::GetResourceDataByIndex(const CStringW& mid) {
  if (m_UserData.setMids.count(mid) == 0) {
    melodex::WriteLog(melodex::kLogError, L"CantixDataMgr::GetResourceDataByIndex(), strMid = %s", mid.GetString());
    return nullptr;
  }
  return m_Helper.GetResourceDataByMid(mid);
}

// Takes the song from this user's set; the record stays in the helper, where other users' sets may
// still refer to it.
void CantixDataMgr::DelResourceData(const CStringW& mid) {
  m_UserData.setMids.erase(mid);
}

HRESULT CantixDataMgr::UpdateResourceDataByInfoCgi(const CStringW& mid, const ProtocolSongInfo* info) {
  SongResourceData* song = info ? GetResourceDataByIndex(mid) : nullptr;
  if (!song)
    return E_FAIL;
  song->SongMask = info->lSongMask;
  song->HasCP = info->iHasCp;
  song->HcContentPassBack = info->strHcContentPassBack;
  return S_OK;
}

HRESULT CantixDataMgr::SetResourceSize(const CStringW& mid, int size) {
  SongResourceData* song = GetResourceDataByIndex(mid);
  if (!song)
    return E_FAIL;
  song->Size.Format(L"%d", size);
  return S_OK;
}

HRESULT CantixDataMgr::GetResourceFilePaths(const CStringW& mid, CStringW paths[4]) {
  if (mid.IsEmpty())
    return E_FAIL;
  // For mid "abc" the first path is the resource path followed by abc/abc.jpg, so GetResourcePath
  // must end in a separator. Nothing checks that the files exist.
  const CStringW base = GetResourcePath() + mid + L"/" + mid;
  paths[0] = base + L".jpg";
  paths[1] = base + L".zrc";
  paths[2] = base + L".pcm";
  paths[3] = base + L".note";
  return S_OK;
}

void CantixDataMgr::GetOutputData(std::vector<OutputData>& list) {
  melodex::WriteLog(melodex::kLogInfo, L"CantixDataMgr::GetOutputData()");
  for (const OutputData& work : m_UserData.listOutputs)
    list.push_back(work);
  SortNewestFirst(list);
}

OutputData* CantixDataMgr::FindOutputData(const CStringW& pid) {
  for (OutputData& work : m_UserData.listOutputs)
    if (work.Pid == pid)
      return &work;
  return nullptr;
}

// Stores a copy whose Pid, CreateTime and OutputName are replaced, whatever the caller put there.
// The returned Pid is the handle for the other work methods.
CStringW CantixDataMgr::AddOutputData(const OutputData& in) {
  melodex::WriteLog(melodex::kLogInfo, L"CantixDataMgr::AddOutputData(), strMid = %s", in.Mid.GetString());
  OutputData work = in;
  GUID guid{};
  CoCreateGuid(&guid);
  wchar_t text[64] = {};
  StringFromGUID2(guid, text, 64);
  work.Pid = text;
  work.CreateTime = GetLocalTimeStamp();
  // CreateTime has to be set before this line, since it is part of the name.
  work.OutputName = work.Name + L"_" + work.SingerName + L"_" + work.CreateTime;
  // The name becomes the work's file name.
  SanitizeFileName(work.OutputName);
  m_UserData.listOutputs.push_back(work);
  melodex::WriteLog(melodex::kLogInfo, L"CantixDataMgr::AddOutputData(), strPid = %s", work.Pid.GetString());
  return work.Pid;
}

CStringW CantixDataMgr::GetOutputFilePath(const CStringW& pid) {
  OutputData* work = FindOutputData(pid);
  if (!work) {
    LogAssert(160, L"pData");
    return CStringW();
  }
  return GetOutputPath() + work->OutputName + work->Postfix;
}

void CantixDataMgr::DelOutputData(const CStringW& pid) {
  melodex::WriteLog(melodex::kLogInfo, L"CantixDataMgr::DelOutputData(), strPid = %s", pid.GetString());
  for (auto it = m_UserData.listOutputs.begin(); it != m_UserData.listOutputs.end(); ++it) {
    if (it->Pid == pid) {
      m_UserData.listOutputs.erase(it);
      // Callers delete the work's file with it: a record kept in the file until a later save would outlive it.
      SaveData();
      // The erase has invalidated the iterator, so the loop must not go on.
      return;
    }
  }
  LogAssert(176, L"0");
}

void CantixDataMgr::SetOutputDataShareID(const CStringW& pid, const CStringW& shareId) {
  OutputData* work = FindOutputData(pid);
  if (!work) {
    melodex::WriteLog(melodex::kLogError, L"CantixDataMgr::SetOutputDataShareID(), strPid = %s", pid.GetString());
    LogAssert(185, L"pData");
    return;
  }
  work->ShareID = shareId;
}

CStringW CantixDataMgr::GetResourcePath() {
  return CCachePathMgr::Instance().GetCantixResourcePath().c_str();
}

CStringW CantixDataMgr::GetOutputPath() {
  return CCachePathMgr::Instance().GetCantixOutputPath().c_str();
}

CStringW CantixDataMgr::GetTempPath() {
  return CCachePathMgr::Instance().GetCantixTempPath().c_str();
}

HRESULT CantixDataMgr::LoadData() {
  m_pStatusMgrHost = LookUpStatusMgr();
  if (!m_pStatusMgrHost) {
    LogAssert(207, L"m_pStatusMgrHost");
    return E_FAIL;
  }
  m_Helper.SetStatusMgr(m_pStatusMgrHost);
  UserLoginInfo login;
  m_pStatusMgrHost->get_UserLoginInfo(&login);
  // Clears the previous user's data before reading. If the file has no record for this user, or
  // cannot be read, m_UserData is left empty except for the id.
  m_UserData = UserSongData();
  m_UserData.strUserID = login.strMuid;
  melodex::WriteLog(melodex::kLogInfo, L"CantixDataMgr::LoadData(), m_strUserID = %s", m_UserData.strUserID.GetString());
  return m_Helper.LoadData(m_UserData);
}

int DecryptAacBuffer(unsigned char* buffer, int length) {
  // Works in place. Null or non-positive input is skipped, and the length comes back unchanged
  // either way.
  if (buffer && length > 0)
    melodex::DescrambleAccompanyBuffer(buffer, size_t(length));
  return length;
}
