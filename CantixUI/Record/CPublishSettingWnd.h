#pragma once
// Shown before a work is uploaded: the song name, the singer name and the album picture of the song, and the
// description the user writes ("%d/140" counter; nothing is cut). The owner runs it with DoModal(1) and reads
// m_nResult (1 after "okbtn") and GetText(). UI thread only.
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <HB/HB.h>
#include <win/cstring.h>

class IStatusMgrHost;

class CPublishSettingWnd : public CPWHBWindow {
 public:
  static constexpr const wchar_t* kDefaultDesc = L"我刚发布了一首歌曲，快来看看吧";

  CPublishSettingWnd();
  ~CPublishSettingWnd() override;

  // Does nothing when the window exists; builds "PublishWnd" under the parent and fills it for the song the
  // status manager holds (get_SessionText).
  void Create(HWND parent) override;
  void Destroy() override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  void InitializeListaner() override;
  // Fills the window for the song of `mid`: album picture, song and singer names.
  void ShowSettings(const CString& mid);
  CString GetText() const { return m_strDesc; }

  int m_nResult = 0;

 protected:
  HRESULT OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnEditChanged(INVData* data);

  CHBMessageListenerPtr<CPublishSettingWnd> m_listener;
  IStatusMgrHost* m_pStatusMgr = nullptr;
  CPWHBStatic m_staticSongName;
  CPWHBStatic m_staticSingerName;
  CPWHBStatic m_staticTextCount;
  CPWHBEdit m_editUserInput;
  CPWHBImageStatic m_imageAlbum;
  CString m_strDesc;
};
