/*
 * Takes one take through production, filing and, when publishing, upload. StartOutput picks the
 * route: a PID whose record and file still exist goes to StartUpload, or straight to the publish
 * page if it has a ShareID; otherwise the engine is configured and started. The engine's callbacks
 * only post messages, which OnHBPreMessage passes to HandleUserMsg on the UI thread, where the
 * finished file is catalogued. Failures of filing and upload both end in OnUploadComplete.
 * m_strPID links the stages: empty means nothing is filed yet, and it outlives the window because
 * the page and the deletion still need it.
 */
#include "Record/COutputProgressWnd.h"

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/Misc.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <Common/FS.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/IStatusMgrHost.h>
#include <upload/CUploadSongs.h>
#include <win/file.h>
#include <win/text.h>

#include <memory>
#include <new>

#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kFile[] = L"COutputProgressWnd";
const wchar_t kTag[] = L"COutputProgressWnd";
// HandleUserMsg reports every production failure with this one code, whether the file, the song
// data or the final move was at fault; the log tells them apart.
constexpr int kErrorEncoding = 1000313;
constexpr UINT kLoginRefused = 10103;

HWND NoLoginWindow() {
  return nullptr;
}
// Never null: the setter swaps a null getter for NoLoginWindow, so ReportUploadError can call it
// unchecked.
HWND (*g_loginWindow)() = NoLoginWindow;

bool FileExists(const CString& path) {
  return !path.IsEmpty() && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// The process's upload queue (the main window's, or one made here on first use).
CUploadSongs* Uploads() {
  if (CUploadSongs* queue = Instance<CUploadSongs>::instance.load())
    return queue;
  // Built only when no shared queue exists at the time of the call, and then kept until the
  // process ends.
  static std::unique_ptr<CUploadSongs> own(new CUploadSongs());
  return own.get();
}
}  // namespace

void COutputProgressWnd::SetLoginWindowGetter(HWND (*getter)()) {
  g_loginWindow = getter ? getter : NoLoginWindow;
}

COutputProgressWnd* COutputProgressWnd::GetInstance() {
  static CZLPSharePtr<COutputProgressWnd> instance;
  if (!instance.Get())
    instance = new COutputProgressWnd();
  return instance.Get();
}

COutputProgressWnd::COutputProgressWnd() = default;

COutputProgressWnd::~COutputProgressWnd() {
  // Unhooked first, so that the engine's thread cannot call into an object being torn down.
  if (m_pOutput)
    m_pOutput->RemoveDelegate(this);
  if (IsWindow())
    Destroy();
}

// Needed before each StartOutput that produces a file, because OnHBEvent_Destroy empties all three
// paths.
void COutputProgressWnd::SetCaptureFiles(const CString& video, const CString& music, const CString& voice) {
  m_strVideoFile = video;
  m_strMusicFile = music;
  m_strVoiceFile = voice;
}

// Looks at the disk on each call. The temp file's extension and the record's Postfix are both
// derived from it, so the video capture must stay in place until the work is filed.
bool COutputProgressWnd::HasVideo() const {
  return FileExists(m_strVideoFile);
}

void COutputProgressWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  record::ListenPreMessages(m_listener, this, m_pWnd, &COutputProgressWnd::OnHBPreMessage);
}

// Builds the window, checks the PID, then uploads or produces. m_hSelf has to be filled before the
// engine starts, since the callbacks post to that handle from another thread.
void COutputProgressWnd::StartOutput(HWND parent, const CString& pid) {
  if (IsWindow())
    return;
  CreateByXtml(parent, L"platformxtml:Cantix.xml|OutputProgressWnd", false);
  if (!m_pWnd) {
    record::LogAssert(kFile, __LINE__, L"m_pWnd");
    return;
  }
  if (!record::Bind(m_pWnd, kFile, __LINE__, L"ProcessFrame", m_pProgressFrame, L"m_pProgressFrame") ||
      !record::Bind(m_pWnd, kFile, __LINE__, L"FinishFrame", m_pFinishFrame, L"m_pFinishFrame"))
    return;
  m_pProgressFrame->put_Hidden(TRUE);
  m_pFinishFrame->put_Hidden(TRUE);
  m_staticProgress.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"StaticProgress"));
  InitializeListaner();
  m_hSelf = GetHMainWindow();
  m_hPageOwner = parent;
  m_pStatusMgr = record::TakeStatusMgr();
  m_bCanceled = 0;
  m_strPID = pid;
  // Saving always produces a new file; a PID kept here would lead to the upload branch below.
  if (m_nOutputType == 0) {
    melodex::WriteLog(2, L"Output To Local, Clear m_strPID");
    m_strPID.Empty();
  }
  CantixDataMgr* catalogue = CantixDataMgr::GetInstance();
  // From here an empty PID means that the take must be produced. A PID without a record is
  // dropped, and one whose file has vanished loses its stale record too, so both fall through to
  // production. A record that yields no path at all is not treated as a missing file.
  if (!m_strPID.IsEmpty()) {
    if (!catalogue->FindOutputData(m_strPID)) {
      melodex::WriteLog(4, L"Can not find OutputData by PID=%s", m_strPID.GetString());
      m_strPID.Empty();
    } else {
      CString path = catalogue->GetOutputFilePath(m_strPID);
      if (!path.IsEmpty() && !FileExists(path)) {
        catalogue->DelOutputData(m_strPID);
        m_strPID.Empty();
        melodex::WriteLog(4, L"%s File Not Exist, need output to local again", path.GetString());
      }
    }
  }
  if (!m_strPID.IsEmpty()) {
    OutputData* work = catalogue->FindOutputData(m_strPID);
    // With a ShareID there is nothing to upload: only the page and the cleanup remain. The owner
    // handle is fetched before CloseWindow, while this window can still supply it.
    if (work && !work->ShareID.IsEmpty()) {
      HWND owner = GetHMainWindow();
      CloseWindow();
      ShowPublishComplete(owner ? owner : parent);
      DeleteLocalWork();
    } else {
      StartUpload();
    }
    return;
  }

  if (!m_pOutput && (!CreateCantixOutput(&m_pOutput) || !m_pOutput)) {
    m_pOutput = nullptr;
    record::LogAssert(kFile, __LINE__, L"CreateCantixOutput(&m_pOutput)");
    return;
  }
  PrepareTempOutputPath();
  DeleteFileW(m_strTempOutputPath);
  // The result is kept and tested only after the effects are set, but before Start, so a refused
  // path never starts a production.
  HRESULT set = m_pOutput->SetOutputFilePath(m_strTempOutputPath, m_strVideoFile, m_strMusicFile, m_strVoiceFile,
                                             HasVideo());
  // These values stand when there is no status manager to ask.
  int reverb = 10, voiceChange = 0, keyShift = 0;
  float voice = 0.8f, music = 0.8f;
  if (m_pStatusMgr) {
    m_pStatusMgr->get_AudioCaptureFilter(&reverb);
    m_pStatusMgr->get_SessionValue3(&voiceChange);
    m_pStatusMgr->get_SessionValue1(&keyShift);
    m_pStatusMgr->get_BkgMusicVolumn(&music);
    m_pStatusMgr->get_AudioCaptureVolumn(&voice);
  }
  m_pOutput->SetNotePath(m_strNotePath);
  m_pOutput->SetReverbType(reverb);
  m_pOutput->SetVoiceChangeType(voiceChange);
  m_pOutput->SetKeyShift(keyShift);
  m_pOutput->SetVoiceVolume(voice);
  m_pOutput->SetMusicVolume(music);
  CNVStringW mark = FS::ConvertToPureFile(L"platformres:Recording\\WM.png");
  if (FAILED(m_pOutput->SetWaterMark(mark, 0, 0)))
    melodex::WriteLog(4, L"Set WaterMark Failed");
  m_pOutput->SetVoiceDelay(m_nVoiceDelayMs);
  if (FAILED(set)) {
    HWND owner = GetParentHwnd();
    CloseWindow();
    HBMessageBox(owner, L"保存到本地失败", L"失败", 0, L"", L"", L"", 0);
    return;
  }
  // Registered before Start, so that the start notification is not missed.
  m_pOutput->AddDelegate(this);
  m_pOutput->Start();
}

// Save and publish both write here first; the file gets its final name only once HandleUserMsg has
// a PID for it.
void COutputProgressWnd::PrepareTempOutputPath() {
  m_strTempOutputPath = CantixDataMgr::GetInstance()->GetTempPath() + GetLocalTimeStamp() +
                        (HasVideo() ? L".mp4" : L".m4a");
}

// The doubled percent sign prints one: 42 gives "42%" followed by the mixing text when saving, or
// the uploading text when publishing.
void COutputProgressWnd::SetProgressText(int percent) {
  const wchar_t* format = m_nOutputType == 0 ? L"%d%% 正在合成..." : L"%d%% 正在上传...";
  m_staticProgress.SetText(win::FormatW(format, percent).c_str());
}

void COutputProgressWnd::ShowProgressFrame() {
  if (m_pProgressFrame)
    m_pProgressFrame->put_Hidden(FALSE);
  if (m_pFinishFrame)
    m_pFinishFrame->put_Hidden(TRUE);
}

HRESULT COutputProgressWnd::OnOutputStart() {
  ::PostMessageW(m_hSelf.load(), WM_OUTPUT_START, 0, 0);
  return S_OK;
}

// The message carries no value. The handler reads m_fProgress when it runs, so posts that have
// queued up all show the newest fraction.
HRESULT COutputProgressWnd::OnOutputProgress(float fraction) {
  m_fProgress = fraction;
  ::PostMessageW(m_hSelf.load(), WM_OUTPUT_PROGRESS, 0, 0);
  return S_OK;
}

HRESULT COutputProgressWnd::OnOutputComplete(BOOL success) {
  // The catalogue belongs to the UI thread: the work is filed there, when 1426 arrives.
  ::PostMessageW(m_hSelf.load(), WM_OUTPUT_COMPLETE, success ? 1 : 0, 0);
  return S_OK;
}

// The window's own posted messages arrive wrapped in HBMSG_USER, with the message number in p1 and
// its wParam in p2. Numbers other than the three output messages are ignored.
HRESULT COutputProgressWnd::OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg)
    return S_OK;
  if (arg->uMsg == HBMSG_USER) {
    UINT msg = static_cast<UINT>(arg->p1);
    if (msg == WM_OUTPUT_START || msg == WM_OUTPUT_PROGRESS || msg == WM_OUTPUT_COMPLETE)
      HandleUserMsg(msg, static_cast<WPARAM>(arg->p2));
  } else if (arg->uMsg == HBMSG_CLICK) {
    OnButtonClick(record::ElementName(frame));
  }
  return S_OK;
}

// Runs on the UI thread. Start and progress only touch the display; whatever gets past them is
// treated as completion, which is why OnHBPreMessage filters the numbers beforehand.
void COutputProgressWnd::HandleUserMsg(UINT msg, WPARAM wParam) {
  if (msg == WM_OUTPUT_START) {
    SetProgressText(0);
    ShowProgressFrame();
    return;
  }
  if (msg == WM_OUTPUT_PROGRESS) {
    // Production fills the whole scale when saving but only the first half when publishing: a
    // fraction of 0.5 shows 50 or 25.
    SetProgressText(static_cast<int>(m_fProgress.load() * (m_nOutputType == 0 ? 100 : 50)));
    return;
  }
  // Production finished: file the work.
  BOOL success = wParam ? TRUE : FALSE;
  CantixDataMgr* catalogue = CantixDataMgr::GetInstance();
  if (success) {
    // The engine's success flag alone is not enough: the file must be on disk and the song known
    // to the catalogue before a record is made.
    if (!FileExists(m_strTempOutputPath)) {
      melodex::WriteLog(4, L"%s file not exist", m_strTempOutputPath.GetString());
      success = FALSE;
    } else if (SongResourceData* found = catalogue->GetResourceDataByIndex(m_strMID); !found) {
      melodex::WriteLog(4, L"ResourceData is Empty, MID=%s, should not happen, error!", m_strMID.GetString());
      success = FALSE;
    } else {
      // A copy, so that the fields read below do not depend on the catalogue's own entry while a
      // work is being added.
      SongResourceData song = *found;
      if (!m_strPID.IsEmpty()) {
        melodex::WriteLog(4, L"m_strPID is no Empty, but did output to local, should not happen, error!");
        record::LogAssert(kFile, __LINE__, L"FALSE");
        success = FALSE;
      } else {
        OutputData work;
        work.Mid = m_strMID;
        work.Name = song.Name;
        work.Duration = song.Duration;
        work.AlbumName = song.AlbumName;
        work.SingerName = song.SingerName;
        work.SingerID = song.SingerID;
        work.HcContentPassBack = song.HcContentPassBack;
        work.Des = m_strDesc;
        work.FileSize = win::FormatW(L"%d", static_cast<int>(GetFileSizeByName(m_strTempOutputPath))).c_str();
        work.Postfix = HasVideo() ? L".mp4" : L".m4a";
        work.bNoteValid = m_bNoteValid;
        work.Score = static_cast<uint32_t>(m_nScore);
        work.AllScores.assign(m_vecAllScores.begin(), m_vecAllScores.end());
        work.ScoreRank = static_cast<uint32_t>(m_nScoreRank);
        work.ProductDuration = m_nProductDuration;
        // The record comes first because the final path is looked up by the PID it returns.
        m_strPID = catalogue->AddOutputData(work);
        m_strOutputPath = catalogue->GetOutputFilePath(m_strPID);
        // An existing file of that name is overwritten. Without the copy flag the move works only
        // within one volume, so the temp and works folders must share one.
        if (MoveFileExW(m_strTempOutputPath, m_strOutputPath, MOVEFILE_REPLACE_EXISTING)) {
          melodex::WriteLog(2, L"Rename From %s To %s Success!", m_strTempOutputPath.GetString(),
                            m_strOutputPath.GetString());
        } else {
          melodex::WriteLog(4, L"Rename From %s To %s Failed!", m_strTempOutputPath.GetString(),
                            m_strOutputPath.GetString());
          success = FALSE;
        }
      }
      catalogue->SaveData();
    }
  }
  // Has nothing to delete after a successful move; after a failure it removes the leftover.
  DeleteFileW(m_strTempOutputPath);
  if (!success) {
    // Emptied before reporting, so that a caller reading GetPID sees that no work came out.
    m_strPID.Empty();
    m_strOutputPath.Empty();
    OnUploadComplete(m_strPID, kErrorEncoding, L"", L"");
    return;
  }
  if (m_nOutputType == 0) {
    ShowWindow(SW_HIDE);
    CloseWindow();
  } else {
    StartUpload();
  }
}

// A work that the queue refuses goes through the same completion handler as a failed upload, so
// messages and closing are handled in one place.
void COutputProgressWnd::StartUpload() {
  int result = Uploads()->AddUpload(m_strPID, this);
  if (result == 0) {
    // Any earlier timer is dropped, so the full minute counts from this upload.
    KillTimer(kTag, kUploadTimer);
    SetTimer(kTag, kUploadTimer, 60000);
  } else {
    OnUploadComplete(m_strPID, result, L"", L"");
  }
}

void COutputProgressWnd::OnUploadStart(const CString&) {
  // Upload owns the second half of the scale, so it starts at 50 even for a saved work that needed
  // no production.
  m_fProgress = 50;
  SetProgressText(50);
  ShowProgressFrame();
}

void COutputProgressWnd::OnUploadProgress(const CString&, uint64_t done, uint64_t total) {
  // Guards the division below while the size is unknown or zero.
  if (total == 0)
    return;
  // Unlike in production, the field now holds a percentage: 30 of 120 bytes gives 50 + 12.5 =
  // 62.5, shown as 62.
  m_fProgress = 50 + 50.0f * static_cast<float>(done) / static_cast<float>(total);
  SetProgressText(static_cast<int>(m_fProgress.load()));
}

// Reached from the upload queue and also called directly by HandleUserMsg and StartUpload. Code 0
// is success; any other value is reported, and the window closes either way.
void COutputProgressWnd::OnUploadComplete(const CString& pid, int code, const CString&, const CString& detail) {
  // A cancel question still on screen has lost its subject, so it is dismissed as if its cancel
  // button had been pressed.
  if (m_pCancelMsgBox)
    m_pCancelMsgBox->OnHBEvent_CancelBtn(nullptr);
  KillTimer(kTag, kUploadTimer);
  if (code == 0) {
    m_fProgress = 100;
    SetProgressText(100);
    // Taken before CloseWindow, and checked again afterwards because the window may not survive
    // the call.
    HWND owner = GetHMainWindow() ? GetHMainWindow() : GetParentHwnd();
    CloseWindow();
    ShowPublishComplete(::IsWindow(owner) ? owner : nullptr);
    // Must follow the page: BuildUrl finds the work's name, description and ShareID through the
    // record that is deleted here.
    DeleteLocalWork();
    return;
  }
  melodex::WriteLog(4, L"COutputProgressWnd::OnUploadComplete Error,ID =%s, ErrorCode = %d", pid.GetString(), code);
  ReportUploadError(code, detail);
  // The record and file are left alone on this path, so a filed work can be published again by its
  // PID.
  ShowWindow(SW_HIDE);
  CloseWindow();
  CantixDataMgr::GetInstance()->SaveData();
}

void COutputProgressWnd::ReportUploadError(int code, const CString& detail) {
  HWND owner = GetHMainWindow();
  if (code == -100) {
    melodex::WriteLog(2, L"上传出错,错误码：-100.");
    if (HWND login = g_loginWindow())
      ::PostMessageW(login, kLoginRefused, 0, 0);
  } else if (code == -212) {
    HBMessageBox(owner, L"上传出错，请修改描述信息后重试，避免敏感词汇", L"错误", 0, L"", L"", L"", 0);
  } else if (code == kErrorEncoding) {
    HBMessageBox(owner, win::FormatW(L"文件编码错误，错误码[%d]，请确认VocoraCache目录可写", code).c_str(), L"错误", 0,
                 L"", L"", L"", 0);
  } else if (code == -501) {
    // The manager hands the server's description and its URL in one text, the URL after a line break.
    std::wstring text = detail.GetString(), url;
    // With "abcd\r\nURL" the break is at index 5: the part from 6 on becomes the url, the erase
    // leaves "abcd\r", and the trailing return is then dropped. Without a break the whole text is
    // shown and no page is opened.
    if (size_t br = text.find(L'\n'); br != std::wstring::npos) {
      url = text.substr(br + 1);
      text.erase(br);
      if (!text.empty() && text.back() == L'\r')
        text.pop_back();
    }
    melodex::WriteLog(4, L"%s %s", text.c_str(), url.c_str());
    HBMessageBox(owner, text.c_str(), L"错误", 0, L"", L"", L"", 0);
    if (!url.empty())
      melodex::Navigate(url.c_str());
  } else {
    HBMessageBox(owner, win::FormatW(L"上传出错，错误码[%d]", code).c_str(), L"错误", 0, L"", L"", L"", 0);
  }
}

// PID and mode must be set before Create, which builds the address from them. Create closes its
// window when no address can be built, hence the check before DoModal.
void COutputProgressWnd::ShowPublishComplete(HWND owner) {
  m_publishCompleteWnd.m_strPID = m_strPID;
  m_publishCompleteWnd.m_nMode = 0;
  // The output window may be gone already: its own owner (the record dialog) then holds the page.
  if (!::IsWindow(owner))
    owner = m_hPageOwner;
  m_publishCompleteWnd.Create(owner);
  if (m_publishCompleteWnd.IsWindow())
    m_publishCompleteWnd.DoModal(1);
}

void COutputProgressWnd::DeleteLocalWork() {
  if (m_strPID.IsEmpty())
    return;
  CantixDataMgr* catalogue = CantixDataMgr::GetInstance();
  // The file goes first, as its path is looked up through the record.
  DeleteFileW(catalogue->GetOutputFilePath(m_strPID));
  catalogue->DelOutputData(m_strPID);
  m_strPID.Empty();
}

void COutputProgressWnd::OnButtonClick(const std::wstring& name) {
  if (name == L"BtnOpenDir") {
    // Done before closing, since destroying the window empties m_strOutputPath.
    melodex::OpenFileDir2(m_strOutputPath);
    OnButtonClick(L"BtnClose");
  } else if (name == L"BtnClose") {
    if (m_pOutput)
      m_pOutput->RemoveDelegate(this);
    CloseWindow();
  } else if (name == L"BtnCancel") {
    // Production is held while the user decides, so that it does not run on behind the question;
    // any answer but 1 resumes it.
    if (m_pOutput)
      m_pOutput->Pause();
    if (ConfirmCancel() == 1) {
      m_bCanceled = 1;
      CancelAll();
    } else if (m_pOutput) {
      m_pOutput->Resume();
    }
  }
}

// Returns the box's answer, where 1 confirms. A question already open and a failed allocation both
// return 2, which the caller takes as a no.
int COutputProgressWnd::ConfirmCancel() {
  if (m_bCancelAsking)
    return 2;
  // The box runs modally inside its constructor: its address is known before, so that an upload ending meanwhile
  // can close it.
  void* memory = ::operator new(sizeof(CPWHBMessageBox), std::nothrow);
  if (!memory) {
    record::LogAssert(kFile, __LINE__, L"m_pCancelMsgBox");
    return 2;
  }
  m_bCancelAsking = true;
  m_pCancelMsgBox = static_cast<CPWHBMessageBox*>(memory);
  new (memory) CPWHBMessageBox(GetHMainWindow(), L"确定要取消吗？", L"取消", 1, L"", L"", 1, L"", 0);
  int result = static_cast<int>(m_pCancelMsgBox->GetReturnValue());
  // Runs the destructor and frees the block from ::operator new; this pairing holds as long as the
  // class has no operator delete of its own.
  delete m_pCancelMsgBox;
  m_pCancelMsgBox = nullptr;
  m_bCancelAsking = false;
  return result;
}

// Handles whatever stage is active: the queue is told to drop the PID, and the engine is stopped
// before its delegate is removed. An empty PID shows that the work was not filed, so only then can
// the temp file still be a leftover.
void COutputProgressWnd::CancelAll() {
  Uploads()->Cancel(m_strPID);
  if (m_pOutput) {
    m_pOutput->Stop();
    m_pOutput->RemoveDelegate(this);
    // A production stopped after its last step may have left its file: the work is not wanted any more.
    if (m_strPID.IsEmpty() && !m_strTempOutputPath.IsEmpty())
      DeleteFileW(m_strTempOutputPath);
  }
  if (m_publishCompleteWnd.IsWindow())
    m_publishCompleteWnd.CloseWindow();
  if (IsWindow())
    CloseWindow();
}

STDMETHODIMP COutputProgressWnd::OnTimer(UINT id) {
  if (id == kUploadTimer) {
    // Timers repeat until killed, so this makes it fire once per upload.
    KillTimer(kTag, kUploadTimer);
    melodex::WriteLog(4, L"COutputProgressWnd::OnTimer(), 100s output超时");
  }
  return 0;
}

// Clears what belongs to one take so that the single instance can be reused. m_strPID and
// m_bCanceled are left, because the caller reads them after the window has gone.
HRESULT COutputProgressWnd::OnHBEvent_Destroy(INVData* data) {
  KillTimer(kTag, kUploadTimer);
  m_strVideoFile.Empty();
  m_strMusicFile.Empty();
  m_strVoiceFile.Empty();
  m_strOutputPath.Empty();
  m_strMID.Empty();
  record::StopPreMessages(m_listener, m_pWnd);
  m_pProgressFrame.Release();
  m_pFinishFrame.Release();
  m_staticProgress.Release();
  if (m_pOutput) {
    // The delegate is removed before the engine is destroyed, and the pointer is nulled so that
    // the next StartOutput creates a new engine.
    m_pOutput->RemoveDelegate(this);
    DestroyCantixOutput(m_pOutput);
    m_pOutput = nullptr;
  }
  // A late post then finds no window: PostMessageW with a null handle goes to the calling thread's
  // own queue.
  m_hSelf = nullptr;
  return CPWHBWindow::OnHBEvent_Destroy(data);
}
