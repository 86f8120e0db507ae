/*
 * Lets an anchor set the title and cover of a live room and choose how to broadcast, then tells
 * the parent window the decision by a posted message. Create binds the layout's elements, puts in
 * a default title and cover, and only then adds the listeners. Clicks and posted user messages
 * come in through OnPreMessage, which passes them to OnButtonClick and HandleUserMsg. A chosen
 * picture is checked on a worker thread that uses no member of the window and posts its verdict.
 * The ways to start lead to ApplyThemeAndStart, which fills the cover info and the login record
 * before the parent is told.
 */
#include "windows/HBSetThemeAndCoverWnd.h"

#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <Common/NVString.h>
#include <CantixHBWrapper/UtilHB.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <HBHost/UserLoginInfo.h>
#include <win/file.h>
#include <win/shell.h>
#include <win/text.h>
#include <xImage/ximage.h>

#include <fstream>
#include <vector>

#include "CustomHead/FileDialog.h"
#include "Record/CHBDeviceTestDlg.h"
#include "Record/RecordMessageBox.h"
#include "Record/RecordUiHelpers.h"
#include "Record/RecordWindowSupport.h"
#include "report/CReportLiveShow.h"
#include "windows/HBGlobalSettingsDlg.h"
#include <windows/CantixDlgCore.h>

namespace {
const wchar_t kFile[] = L"HBSetThemeAndCoverWnd";
const wchar_t kStartVideo[] = L"开始视频直播";
const wchar_t kStartOutsideTool[] = L"开始第三方推流直播";
constexpr tagARGB kThemeColour = 0xFFFFFFFF;

// An empty path answers false without asking the file system, so callers may pass a path that was
// never set.
bool Exists(const CStringW& path) {
  return !path.IsEmpty() && GetFileAttributesW(path.GetString()) != INVALID_FILE_ATTRIBUTES;
}
}  // namespace

HBSetThemeAndCoverWnd::HBSetThemeAndCoverWnd() : m_eventHelper(this) {}

// Inside a destructor the virtual call runs this class's Destroy, so listeners and notify windows
// are taken off while the members they use still exist.
HBSetThemeAndCoverWnd::~HBSetThemeAndCoverWnd() {
  if (IsWindow())
    Destroy();
}

void HBSetThemeAndCoverWnd::Create(HWND parent) {
  // One object holds one window at a time: a second Create is logged and changes nothing.
  if (m_pWnd) {
    melodex::WriteLog(melodex::kLogError, L"CRecordSongDlg::Create(), m_pWnd not null.");
    return;
  }
  m_pStatusMgrHost =
      static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  CreateByXtml(parent, L"platformxtml:Cantix.xml|ThemeAndCoverWnd", false);
  if (!m_pWnd) {
    record::LogAssert(kFile, 96, L"m_pWnd");
    return;
  }
  m_hParentWnd = parent;
  HWND self = GetHMainWindow();
  // The tool window style keeps the dialog out of the taskbar and the Alt+Tab list.
  SetWindowLongW(self, GWL_EXSTYLE, GetWindowLongW(self, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  // The chain stops at the first missing element and Create ends there, before the default theme,
  // the cover, the notify windows and the listeners. An element renamed in the layout must be
  // renamed here and, if it is a button, in OnButtonClick too.
  if (!recordui::BindFrame(m_pWnd, kFile, L"BtnClose", m_BtnClose, L"m_BtnClose") ||
      !recordui::BindFrame(m_pWnd, kFile, L"BtnTakePhoto", m_BtnTakePhoto, L"m_BtnTakePhoto") ||
      !recordui::BindFrame(m_pWnd, kFile, L"BtnUploadPhoto", m_BtnUploadPhoto, L"m_BtnUploadPhoto") ||
      !recordui::BindFrame(m_pWnd, kFile, L"BtnStartLiveShow", m_BtnStartShowTime, L"m_BtnStartShowTime") ||
      !recordui::BindFrame(m_pWnd, kFile, L"BtnStartLiveShowAudio", m_BtnStartShowTimeAudio,
                           L"m_BtnStartShowTimeAudio") ||
      !recordui::BindFrame(m_pWnd, kFile, L"btnCheck3rdLiveMode", m_CheckBtn3rdLive, L"m_CheckBtn3rdLive") ||
      !recordui::BindFrame(m_pWnd, kFile, L"btnShowDoc", m_BtnGoTo3rdLiveDoc, L"m_BtnGoTo3rdLiveDoc"))
    return;
  UserLoginInfo login;
  if (m_pStatusMgrHost)
    m_pStatusMgrHost->get_UserLoginInfo(&login);
  // put_Hidden takes the opposite of the flag: the audio-only button shows when nSupportAudio is
  // not zero.
  m_BtnStartShowTimeAudio->put_Hidden(login.nSupportAudio ? FALSE : TRUE);
  if (!recordui::BindWrapper(m_pWnd, kFile, L"EditLiveShowTheme", m_EditLiveShowTheme, L"m_EditLiveShowTheme"))
    return;
  if (!Util::HB::GetElementByName<IHBImageStatic>(m_pWnd, L"CoverImage", m_CoverImage) || !m_CoverImage) {
    recordui::LogBindFailure(kFile, L"CoverImage", L"m_CoverImage", false);
    return;
  }
  // No length limit of the engine's own (0 in this engine): typing past the limit is cut by the change event,
  // which can then warn.
  static_cast<IHBEdit*>(m_EditLiveShowTheme)->put_MaxLength(0);
  // The change listener is added only at the end of Create, so a long nick is not cut here;
  // ApplyThemeAndStart cuts it on start. The nick "abc" gives "abc的直播间".
  PutTheme(CStringW(win::FormatW(L"%s的直播间", login.strFullNick.GetString()).c_str()));

  // Two places are tried in turn: the name from AvatarFileName, then the login uid with .png in
  // the temp folder. A file found counts as the edited cover, so it goes live even if the user
  // picks nothing. With neither, the layout's picture stays.
  CString cover = CCantixDlgCore::AvatarFileName(login, true);
  if (!Exists(cover))
    cover = CantixDataMgr::GetInstance()->GetTempPath() + login.strLoginUid + L".png";
  if (Exists(cover)) {
    ShowCover(cover);
    m_strEditedCoverPath = cover;
  } else {
    melodex::WriteLog(melodex::kLogInfo, L"[HBSetThemeAndCoverWnd] Download pic failed, use default pic，pic_path = %s",
                      cover.GetString());
  }
  CenterWindow(self, parent);
  // The replies of both requests come back to this window as user messages. Destroy has to
  // unregister with the same handle.
  m_preUpload.RegNotifyWnd(self);
  m_obsUrl.RegNotifyWnd(self);
  InitializeListaner();
  CReportLiveShow::GetInstance()->ExposureSettingsPage();
}

void HBSetThemeAndCoverWnd::Destroy() {
  // The handle is read first because unregistering needs it while the window still exists. The
  // photo window goes before this one, its parent; its object is kept and can be created again.
  HWND self = GetHMainWindow();
  m_preUpload.UnRegNotifyWnd(self);
  m_obsUrl.UnRegNotifyWnd(self);
  record::StopPreMessages(m_listener, m_pWnd);
  if (m_TakePhotoWnd && m_TakePhotoWnd->IsWindow())
    m_TakePhotoWnd->Destroy();
  if (IsWindow())
    CPWHBWindow::Destroy();
}

void HBSetThemeAndCoverWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  if (m_pWnd)
    m_messageHelper.AddMessageListener(m_pWnd, HBMSG_SHOWWINDOW, &HBSetThemeAndCoverWnd::OnHBMsg_ShowWindow);
  record::ListenPreMessages(m_listener, this, m_pWnd, &HBSetThemeAndCoverWnd::OnPreMessage);
  // The two events share the work: the change event cuts the text at once, and the loss of focus
  // shows the warning, so no box interrupts the typing.
  if (m_EditLiveShowTheme.IsEdit()) {
    IHBEdit* edit = m_EditLiveShowTheme;
    m_eventHelper.AddListener(edit, HBEVT_EDIT_CHANGE, &HBSetThemeAndCoverWnd::OnThemeChanged);
    m_eventHelper.AddListener(edit, HBEVT_EDIT_KILLFOCUS, &HBSetThemeAndCoverWnd::OnThemeWarn);
  }
}

// Runs when the engine destroys the window and lets go of the element interfaces. The cover info
// is emptied too, so GetCoverInfo must be read before this point, while the theme and the edited
// cover path keep their values.
HRESULT HBSetThemeAndCoverWnd::OnHBEvent_Destroy(INVData* data) {
  record::StopPreMessages(m_listener, m_pWnd);
  m_BtnClose.Release();
  m_BtnTakePhoto.Release();
  m_BtnUploadPhoto.Release();
  m_BtnStartShowTime.Release();
  m_BtnStartShowTimeAudio.Release();
  m_CheckBtn3rdLive.Release();
  m_BtnGoTo3rdLiveDoc.Release();
  m_EditLiveShowTheme.Release();
  m_CoverImage.Release();
  m_coverInfo = UploadResultInfo();
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

HRESULT HBSetThemeAndCoverWnd::OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg)
    record::LogAssert(kFile, 526, L"pShowArg");
  return 0;
}

int HBSetThemeAndCoverWnd::OnHBHostEvent(long, void*) {
  if (!m_pHost)
    record::LogAssert(kFile, 518, L"m_pHost");
  return 0;
}

unsigned HBSetThemeAndCoverWnd::Box(const wchar_t* text, const wchar_t* caption, unsigned type) {
  return RecordMessageBox(GetHMainWindow(), text, caption, type);
}

// Theme text set by the code goes through here, so that the colour is applied again after each
// SetText. An edit that is not bound is left alone.
void HBSetThemeAndCoverWnd::PutTheme(const CStringW& text) {
  IHBEdit* edit = m_EditLiveShowTheme;
  if (!edit)
    return;
  m_EditLiveShowTheme.SetText(text.GetString());
  // The layout's font is the bold one; the text is white.
  edit->SetCharFormat(kThemeColour, nullptr);
}

// A missing file leaves the picture that is already shown.
void HBSetThemeAndCoverWnd::ShowCover(const CStringW& path) {
  if (m_CoverImage && Exists(path))
    m_CoverImage->put_ImageFile(path.GetString());
}

HRESULT HBSetThemeAndCoverWnd::OnThemeChanged(INVData*) {
  const CStringW text = m_EditLiveShowTheme.GetText().c_str();
  // Putting the empty text back applies the colour again to an edit the user has emptied.
  if (text.IsEmpty()) {
    PutTheme(L"");
    return S_OK;
  }
  // An emoticon code counts as one character: 25 letters are cut to 20, while 19 letters and one
  // code fit, although the string itself is longer than 20. A result that differs from the input
  // means that something was cut.
  const CStringW cut = CHBGlobalSettingsDlg::TruncateEmoticonText(text, kMaxThemeLength);
  if (cut.CompareNoCase(text) != 0) {
    m_bThemeCut = true;
    PutTheme(L"");
    PutTheme(cut);
    // Typing goes on at the end of what was kept.
    if (IHBEdit* edit = m_EditLiveShowTheme)
      edit->SetSel(cut.GetLength(), cut.GetLength());
  }
  return S_OK;
}

HRESULT HBSetThemeAndCoverWnd::OnThemeWarn(INVData*) {
  // The change event has cut the text already: the warning is for what was typed past the limit.
  if (m_bThemeCut) {
    // Cleared before the box opens, so that a focus change while it is up does not warn a second
    // time.
    m_bThemeCut = false;
    Box(L"输入字符超过限制，将会被截断", L"错误", 0);
  }
  return S_OK;
}

HRESULT HBSetThemeAndCoverWnd::OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg) {
    record::LogAssert(kFile, 191, L"NULL != pArg");
    return E_FAIL;
  }
  // A click is told apart by the element's name. A posted message arrives packed, with its number
  // in p1, wParam in p2 and lParam in p3. Numbers above WM_PROTOCOL_OBS_URL are dropped, so a new
  // message with a higher number needs this bound raised.
  if (arg->uMsg == HBMSG_CLICK) {
    if (!target) {
      record::LogAssert(kFile, 238, L"pTargetFrame");
      return E_FAIL;
    }
    OnButtonClick(record::ElementName(target));
  } else if (arg->uMsg == HBMSG_USER && UINT(arg->p1) <= WM_PROTOCOL_OBS_URL) {
    HandleUserMsg(UINT(arg->p1), WPARAM(arg->p2), LPARAM(arg->p3));
  }
  return S_OK;
}

void HBSetThemeAndCoverWnd::OnButtonClick(const std::wstring& name) {
  if (name == L"BtnClose") {
    melodex::WriteLog(melodex::kLogInfo, L"HBSetThemeAndCoverWnd::OnButtonClick(), bBtnClose");
    // The window does not close itself; the parent acts on wParam: 1 is leaving, 0 is starting,
    // and 3000 brings a push address in lParam. The box answers 1 for OK.
    if (Box(L"是否确认退出直播", L"提示", 1) == 1)
      ::PostMessageW(m_hParentWnd, WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST, 1, 0);
  } else if (name == L"BtnTakePhoto") {
    melodex::WriteLog(melodex::kLogInfo, L"HBSetThemeAndCoverWnd::OnButtonClick(), BtnTakePhoto");
    // The object is made on the first click and used again later. DoModal runs only if Create has
    // really produced a window.
    if (!m_TakePhotoWnd)
      m_TakePhotoWnd = std::make_unique<HBTakePhotoWnd>();
    m_TakePhotoWnd->Create(GetHMainWindow());
    if (m_TakePhotoWnd->IsWindow())
      m_TakePhotoWnd->DoModal(1);
  } else if (name == L"BtnUploadPhoto") {
    melodex::WriteLog(melodex::kLogInfo, L"HBSetThemeAndCoverWnd::OnButtonClick(), BtnUploadPhoto");
    ChooseCoverFile();
  } else if (name == L"BtnStartLiveShow") {
    HandleClickStartLiveShowBtn();
    CReportLiveShow::GetInstance()->ClickSettingsStartLive();
  } else if (name == L"btnCheck3rdLiveMode") {
    // The box turns once the click is through: its state is read then.
    ::PostMessageW(GetHMainWindow(), WM_THEMEANDCOVER_MODE_CHECKED, 0, 0);
    CReportLiveShow::GetInstance()->ClickSettingsThirdFlow();
  } else if (name == L"btnShowDoc") {
    const std::wstring page = vocora::service::GetServerSetting(vocora::service::kLiveToolHelpPage);
    ShellExecuteW(nullptr, L"open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  } else if (name == L"BtnStartLiveShowAudio") {
    melodex::WriteLog(melodex::kLogInfo, L"HBSetThemeAndCoverWnd::OnButtonClick(), BtnStartLiveShowAudio");
    // Set before the call because ApplyThemeAndStart writes it to the login record. This way
    // neither checks the devices nor looks at the outside-tool box.
    m_bAudioOnly = true;
    ApplyThemeAndStart(false);
  }
}

void HBSetThemeAndCoverWnd::ChooseCoverFile() {
  // The dialog is modal on this thread; only the checks of the file go to the worker.
  CStringW path;
  if (m_chooseFile) {
    path = m_chooseFile();
  } else {
    CNVFileDialog dialog(L"图片文件(*.jpg;*.jpeg;*.png;*.bmp)|*.jpg;*.jpeg;*.png;*.bmp|", GetHMainWindow());
    dialog.m_ofn.lpstrTitle = NVLoadString(L"platform", L"IDS_OPEN_PERSONAL_IMAGE", L"选择图片");
    if (dialog.DoModal() == 1)
      path = dialog.GetPathName();
  }
  if (path.IsEmpty())
    return;
  // Stored before the check, so this path says what was chosen, not that it was accepted.
  m_strChosenFilePath = path;
  HWND self = GetHMainWindow();
  // The job captures the handle and a copy of the path, not the object, so it does not depend on
  // the window's lifetime. Posting to a window that is gone simply fails.
  BoostAsyncThread::GetInstance()->Post([self, path] { CheckCoverFile(self, path); });
}

void HBSetThemeAndCoverWnd::CheckCoverFile(HWND self, const CStringW& path) {
  // Opened at the end, so tellg gives the size without reading the file. The limit is 10485760
  // bytes: a file of exactly that size passes, and one byte more is refused with code 2.
  std::ifstream in(win::ToNativePath(path.GetString()), std::ios::binary | std::ios::ate);
  if (in) {
    const std::streamoff size = in.tellg();
    if (size > 0 && static_cast<unsigned long long>(size) > kMaxCoverBytes) {
      ::PostMessageW(self, WM_THEMEANDCOVER_REFUSED, 0, 2);
      return;
    }
  }
  // The format is told by the file's first bytes.
  std::vector<char> head(16, 0);
  // A file shorter than 16 bytes makes the read fail, but gcount still tells how much arrived: 5
  // bytes give 5. Only that many are passed to FindFormat.
  size_t read = 0;
  if (in) {
    in.seekg(0);
    in.read(head.data(), std::streamsize(head.size()));
    read = size_t(in.gcount());
  }
  // The content decides, not the extension: a text file renamed to .png is refused with code 3.
  const uint32_t format = CxImage::FindFormat(reinterpret_cast<const uint8_t*>(head.data()), uint32_t(read));
  if (format == CXIMAGE_FORMAT_BMP || format == CXIMAGE_FORMAT_JPG || format == CXIMAGE_FORMAT_PNG)
    ::PostMessageW(self, WM_THEMEANDCOVER_ACCEPTED, 0, 0);
  else
    ::PostMessageW(self, WM_THEMEANDCOVER_REFUSED, 0, 3);
}

void HBSetThemeAndCoverWnd::HandleUserMsg(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_THEMEANDCOVER_MODE_CHECKED) {
    // Stays FALSE if the element is not a check button; the caption is then the one for the own
    // camera.
    BOOL checked = FALSE;
    if (CComQIPtr<IHBCheckButton> check{m_CheckBtn3rdLive})
      check->get_Checked(&checked);
    if (CComQIPtr<IHBControl> start{m_BtnStartShowTime})
      start->put_Text(checked ? kStartOutsideTool : kStartVideo);
  } else if (msg == WM_THEMEANDCOVER_EDITED) {
    // The path is borrowed from the sender, so it is copied into the member and not deleted.
    const CStringW* edited = reinterpret_cast<const CStringW*>(wParam);
    if (!edited)
      return;
    m_preUpload.GetSongInfo(*edited);
    m_strEditedCoverPath = *edited;
    ShowCover(*edited);
    BringWindowToTop(GetHMainWindow());
  } else if (msg == WM_THEMEANDCOVER_REFUSED) {
    if (lParam == 2)
      Box(L"上传图片超过了10M，请重新选择图片上传", L"错误", 0);
    else if (lParam == 3)
      Box(NVLoadString(L"platform", L"IDS_PERSONAL_IMAGE_ERRRO_TIP", L"图片格式不正确，请重新选择图片。"),
          NVLoadString(L"platform", L"IDS_PERSONAL_IMAGE_ERRRO_CAPTION", L"错误"), 0);
  } else if (msg == WM_THEMEANDCOVER_ACCEPTED) {
    // The avatar editor is not part of this client yet: it accepts no picture and is never shown.
    record::LogAssert(kFile, 466, L"CEditPersonalImageWnd");
  } else if (msg == WM_PROTOCOL_IMAGE) {
    // The message hands over ownership, so the record is freed on leaving this branch. It replaces
    // the cover info as a whole; ApplyThemeAndStart puts the title and local file in when the user
    // starts.
    std::unique_ptr<UploadResultInfo> result(reinterpret_cast<UploadResultInfo*>(lParam));
    if (result)
      m_coverInfo = *result;
  } else if (msg == WM_PROTOCOL_OBS_URL) {
    // A plain pointer, because the reply travels on in lParam; it is deleted here only if the post
    // to the parent fails.
    const OBSUrlInfo* reply = reinterpret_cast<const OBSUrlInfo*>(lParam);
    if (!reply) {
      record::LogAssert(kFile, 499, L"pSongInfo");
      return;
    }
    melodex::WriteLog(melodex::kLogInfo, L"HBSetThemeAndCoverWnd::HandleUserMsg(), strUrl=%s, strCode=%s",
                      reply->strUrl.GetString(), reply->strCode.GetString());
    // The parent owns the reply from here.
    if (!::PostMessageW(m_hParentWnd, WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST, 3000, lParam))
      delete reply;
  }
}

void HBSetThemeAndCoverWnd::HandleClickStartLiveShowBtn() {
  // Reset here, since an earlier click on the audio-only button may have left it set.
  m_bAudioOnly = false;
  BOOL outsideTool = FALSE;
  if (CComQIPtr<IHBCheckButton> check{m_CheckBtn3rdLive})
    check->get_Checked(&outsideTool);
  melodex::WriteLog(melodex::kLogInfo, L"HBSetThemeAndCoverWnd::HandleClickStartLiveShowBtn(), bUse3rdTool=%d",
                    int(outsideTool));
  // An outside tool brings its own picture and sound, so the device check below is passed over.
  if (outsideTool) {
    ApplyThemeAndStart(true);
    return;
  }
  CString mic, render, camera;
  if (m_pStatusMgrHost) {
    m_pStatusMgrHost->get_AudioCaptureDeviceID(&mic);
    m_pStatusMgrHost->get_AudioRenderDeviceID(&render);
    m_pStatusMgrHost->get_VideoCaptureDeviceID(&camera);
  }
  // All three devices must be known to start. Without a status manager the ids stay empty and the
  // device test opens as well.
  if (!mic.IsEmpty() && !render.IsEmpty() && !camera.IsEmpty()) {
    ApplyThemeAndStart(false);
    return;
  }
  melodex::WriteLog(melodex::kLogInfo,
                    L"HBSetThemeAndCoverWnd::HandleClickStartLiveShowBtn(), strMic=%s, strAudioRender=%s, strCamera=%s",
                    mic.GetString(), render.GetString(), camera.GetString());
  if (m_hParentWnd) {
    ::ShowWindow(m_hParentWnd, SW_SHOW);
    SetForegroundWindow(m_hParentWnd);
  }
  // The test window is one shared object, created only when it has no window yet. The start is not
  // resumed from here.
  CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
  if (!test->IsWindow())
    test->Create(m_hParentWnd);
  test->SetOwnerWnd(m_hParentWnd);
  test->ShowWithMode(4);
  test->BringToTop();
}

void HBSetThemeAndCoverWnd::ApplyThemeAndStart(bool useOutsideTool) {
  CStringW theme = m_EditLiveShowTheme.GetText().c_str();
  // An edit left empty takes its prompt text as the theme. Text of spaces only is not empty here,
  // so it skips the prompt, is trimmed to nothing below and leads to the box.
  if (theme.IsEmpty()) {
    CComBSTR prompt;
    if (IHBEdit* edit = m_EditLiveShowTheme)
      edit->get_DefaultText(&prompt);
    theme = prompt.m_str ? prompt.m_str : L"";
  }
  theme.Trim(L' ');
  if (theme.IsEmpty()) {
    Box(L"请输入直播主题。", L"提示", 0);
    return;
  }
  m_strTheme = CHBGlobalSettingsDlg::TruncateEmoticonText(theme, kMaxThemeLength);
  m_coverInfo.strTitle = m_strTheme;
  // Without an edited cover, the local file already in the cover info is kept.
  if (!m_strEditedCoverPath.IsEmpty())
    m_coverInfo.strLocalFile = m_strEditedCoverPath;
  if (!m_pStatusMgrHost) {
    record::LogAssert(kFile, 361, L"m_pStatusMgrHost");
    return;
  }
  // The whole record is read, two fields are changed and it is written back, so the other login
  // fields survive. This must come before the post, because the parent reads the record when it is
  // told.
  UserLoginInfo login;
  m_pStatusMgrHost->get_UserLoginInfo(&login);
  login.bIsAudioLive = m_bAudioOnly ? 1 : 0;
  login.strLiveCoverPath = m_coverInfo.strLocalFile;
  m_pStatusMgrHost->put_UserLoginInfo(login);
  // For an outside tool the parent is told only when the address arrives as WM_PROTOCOL_OBS_URL.
  // The room id must have been set with SetRoomId by then.
  if (useOutsideTool)
    m_obsUrl.GetUserFinance(m_strRoomId);
  else
    ::PostMessageW(m_hParentWnd, WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST, 0, 0);
}
