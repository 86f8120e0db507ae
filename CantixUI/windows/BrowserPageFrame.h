#pragma once
// The page frame of the main window's tabs, the work page and the pay page over the client's browser frame: the frame is bound to the
// named frame element under `parent`, pages open with `parent` as the parent element, answers to commands go
// through the page bridge by the frame's identifier. Destroys and deletes the frame with itself. UI thread only.
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <HB/HB.h>

#include <windows/PageFrameSeam.h>

class CBrowserFrame;

class CBrowserPageFrame : public IPageFrameSeam {
 public:
  CBrowserPageFrame(IBrowserCallBack* callback, IHBElement* parent, const wchar_t* element);
  ~CBrowserPageFrame() override;
  CBrowserPageFrame(const CBrowserPageFrame&) = delete;
  CBrowserPageFrame& operator=(const CBrowserPageFrame&) = delete;

  int GetIdentifier() const override;
  void OpenUrl(const CStringW& url) override;
  void ExecJScript(const CStringW& function, const CStringW& argument) override;
  void CallBack(const CStringW& callback, const CStringW& answer) override;
  void Show(bool shown) override;
  void Destroy() override;

  // "IsErrorUrl" of a document-complete event (the frame adds it).
  static bool IsErrorUrl(INVData* data);

 private:
  CBrowserFrame* m_pFrame;
  CComPtr<IHBElement> m_parent;
};
