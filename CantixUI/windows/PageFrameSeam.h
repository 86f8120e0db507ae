#pragma once
// What the work page and the pay page need of their browser frame: its identifier (page commands carry it), the
// opening of an address, page functions called by name and answers sent to a command's callback. The browser
// frame of the client library stands behind it; tests give their own. UI thread only.
#include <win/cstring.h>

class IPageFrameSeam {
 public:
  virtual ~IPageFrameSeam() = default;
  virtual int GetIdentifier() const = 0;
  virtual void OpenUrl(const CStringW& url) = 0;
  // A page function with one argument ("onMediaStop" and the like).
  virtual void ExecJScript(const CStringW& function, const CStringW& argument) = 0;
  // The answer to a page command's callback (the page bridge's special call).
  virtual void CallBack(const CStringW& callback, const CStringW& answer) = 0;
  virtual void Show(bool shown) = 0;
};
