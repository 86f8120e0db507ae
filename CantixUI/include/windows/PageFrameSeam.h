#pragma once
// The one page frame of the client's web windows (the main window's tabs, the work page, the pay page): its
// identifier (page commands carry it), the opening of an address, page functions called by name, answers sent to a
// command's callback, shown or hidden. The client's browser frame stands behind it (CBrowserPageFrame); tests give
// their own. UI thread only.
#include <win/cstring.h>

class IPageFrameSeam {
 public:
  virtual ~IPageFrameSeam() = default;
  virtual int GetIdentifier() const = 0;
  virtual void OpenUrl(const CStringW& url) = 0;
  // A page function with one argument ("onMediaStop", "TabLocate" and the like).
  virtual void ExecJScript(const CStringW& function, const CStringW& argument) = 0;
  // The answer to a page command's callback (the page bridge's special call).
  virtual void CallBack(const CStringW& callback, const CStringW& answer) = 0;
  virtual void Show(bool shown) = 0;
  // Lets the browser go before the owner drops the frame (the owner deletes it right after).
  virtual void Destroy() {}
};
