#pragma once
// Before an anchor goes live: the room's theme and cover picture and the way to broadcast (own camera and
// microphone, audio only, or an outside streaming tool that pushes to an address the service hands out). A
// member of the anchor window, which creates it and is told the decision with 10093; the anchor reads the cover
// info and the login record afterwards. The file of a cover is chosen on the UI thread (the dialog is modal
// there); its size and format are checked on the common worker, which only posts 10090 or 10091 back. Everything
// else runs on the UI thread.
#include <functional>
#include <memory>

#include <CantixHBWrapper/HBEventListenerHelper.h>
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <HB/HB.h>
#include <HBHost/CHBHostWrapper.h>
#include <protocol/CProtocolGetOBSUrl.h>
#include <protocol/CProtocolPreUploadImage.h>
#include <protocol/ProtocolRecords.h>
#include <win/cstring.h>

#include "windows/HBTakePhotoWnd.h"

class IStatusMgrHost;

inline constexpr UINT WM_ON_SET_COVERANDTHEMEANDCHECKDEVICETEST = 10093;
// The avatar editor finished: wParam points to the edited file's path (a CStringW the sender owns until the
// message is handled).
inline constexpr UINT WM_THEMEANDCOVER_EDITED = 10089;
// The worker's verdict on a chosen file: 10090 refused (lParam 2 too large, 3 not a picture), 10091 accepted.
inline constexpr UINT WM_THEMEANDCOVER_REFUSED = 10090;
inline constexpr UINT WM_THEMEANDCOVER_ACCEPTED = 10091;
// Ours, posted to itself: the outside-tool box was clicked and has turned.
inline constexpr UINT WM_THEMEANDCOVER_MODE_CHECKED = 10097;

class HBSetThemeAndCoverWnd : public CPWHBWindow, public CHBHostWrapper {
 public:
  static constexpr int kMaxThemeLength = 20;
  static constexpr unsigned long long kMaxCoverBytes = 0xA00000;

  HBSetThemeAndCoverWnd();
  ~HBSetThemeAndCoverWnd() override;

  void Create(HWND parent) override;
  void Destroy() override;
  HRESULT OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  void InitializeListaner() override;
  int OnHBHostEvent(long eventId, void* data) override;

  void OnButtonClick(const std::wstring& name);
  void HandleUserMsg(UINT msg, WPARAM wParam, LPARAM lParam);
  void HandleClickStartLiveShowBtn();
  void ApplyThemeAndStart(bool useOutsideTool);
  // On the worker: the chosen file's size and format, answered with 10090 or 10091 to `self`.
  static void CheckCoverFile(HWND self, const CStringW& path);

  // The open dialog's answer (a test puts its own; empty: the picture dialog).
  void SetFileChooser(std::function<CStringW()> choose) { m_chooseFile = std::move(choose); }
  // The room whose push address an outside tool is given (the anchor window knows it).
  void SetRoomId(const CStringW& roomId) { m_strRoomId = roomId; }

  const UploadResultInfo& GetCoverInfo() const { return m_coverInfo; }
  const CStringW& GetTheme() const { return m_strTheme; }
  const CStringW& GetEditedCoverPath() const { return m_strEditedCoverPath; }
  const CStringW& GetChosenFilePath() const { return m_strChosenFilePath; }
  bool IsAudioOnly() const { return m_bAudioOnly; }
  CProtocolPreUploadImage& PreUploadRequest() { return m_preUpload; }

 protected:
  HRESULT OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnThemeChanged(INVData* data);
  HRESULT OnThemeWarn(INVData* data);
  void ChooseCoverFile();
  void PutTheme(const CStringW& text);
  void ShowCover(const CStringW& path);
  unsigned Box(const wchar_t* text, const wchar_t* caption, unsigned type);

  IStatusMgrHost* m_pStatusMgrHost = nullptr;
  CComPtr<IHBFrame> m_BtnClose, m_BtnTakePhoto, m_BtnUploadPhoto, m_BtnStartShowTime, m_BtnStartShowTimeAudio,
      m_CheckBtn3rdLive, m_BtnGoTo3rdLiveDoc;
  CPWHBEdit m_EditLiveShowTheme;
  CComPtr<IHBImageStatic> m_CoverImage;
  std::unique_ptr<HBTakePhotoWnd> m_TakePhotoWnd;
  CHBMessageListenerPtr<HBSetThemeAndCoverWnd> m_listener;
  CHBEventListenerHelper<HBSetThemeAndCoverWnd> m_eventHelper;
  HWND m_hParentWnd = nullptr;

  CStringW m_strTheme;
  UploadResultInfo m_coverInfo;
  CStringW m_strEditedCoverPath;
  CStringW m_strChosenFilePath;
  CStringW m_strRoomId;
  CProtocolPreUploadImage m_preUpload;
  CProtocolGetOBSUrl m_obsUrl;
  bool m_bAudioOnly = false;
  bool m_bThemeCut = false;  // the last typed text was longer than the limit: warn when the edit lets go
  std::function<CStringW()> m_chooseFile;
};
