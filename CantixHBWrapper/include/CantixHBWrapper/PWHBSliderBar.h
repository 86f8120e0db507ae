#pragma once
// The slider bar wrapper: creates the layer's own slider bar control inside a frame (not from a layout), hands
// it the skin texture names and forwards its properties; one notification, the pointer leaving, goes to a
// callback. Calls without control log the "m_pSliderBar" line and do nothing.
#include <CantixHBWrapper/HBEventListenerHelper.h>
#include <CantixHBWrapper/NVSliderBar.h>
#include <CantixHBWrapper/PWHBElementRef.h>

class CPWHBSliderBar {
 public:
  typedef void (*MouseLeaveCallback)(CPWHBSliderBar* bar, void* userData);

  CPWHBSliderBar();
  virtual ~CPWHBSliderBar();
  CPWHBSliderBar(const CPWHBSliderBar&) = delete;
  CPWHBSliderBar& operator=(const CPWHBSliderBar&) = delete;

  BOOL Create(IHBFrame* parent, const wchar_t* bg, const wchar_t* progress, const wchar_t* bufferProgress,
              const wchar_t* thumbNormal, const wchar_t* thumbOver, const wchar_t* thumbDown,
              const wchar_t* thumbDisabled, const wchar_t* chorusArea);
  BOOL IsCreate() const { return m_created; }
  operator INVSliderBar*() const { return m_pSliderBar.get(); }  // NOLINT

  void PutName(const wchar_t* name);
  void put_progress(long v);
  void get_progress(long* v);
  void put_bufferProgress(long v);
  void get_bufferProgress(long* v);
  void put_totalProgress(long v);
  void get_totalProgress(long* v);
  void put_enable(int v);
  void get_enable(int* v);
  void put_bufferBoundary(int v);
  void get_bufferBoundary(int* v);
  void get_seekProgress(long* v);
  int IsEnable();
  int IsTracking();
  void get_thombRect(RECT* rect);
  void put_ChorusArea(long position, long extent);
  void get_ChorusArea(long* position, long* extent);

  void SetNotify_MouseLeave(MouseLeaveCallback callback, void* userData);
  HRESULT OnHBEvent_MouseLeave(INVData* data);
  void Release();

 private:
  bool Held(int line);

  CHBEventListenerHelper<CPWHBSliderBar> m_events;
  hbwrapper::ElementRef<IHBFrame> m_pParent;
  hbwrapper::ElementRef<INVSliderBar> m_pSliderBar;
  MouseLeaveCallback m_callback = nullptr;
  void* m_userData = nullptr;
  BOOL m_created = FALSE;
};
