#pragma once
// The desktop's file chooser portal (org.freedesktop.portal.FileChooser) for the open-file dialog.
#include <win/types.h>

#include <string>
#include <vector>

namespace win {

struct PortalFilter {
  std::wstring name;
  std::vector<std::wstring> patterns;  // globs such as "*.png"
};

// Asks the portal for one file to open, pumping the calling thread's queue with the owner disabled meanwhile.
// 1 with the picked path, 0 when the user cancelled, -1 on failure (error: CDERR_INITIALIZATION when there is no
// session bus or no portal, CDERR_DIALOGFAILURE otherwise; a line on standard error says why).
int PortalOpenFile(HWND owner, const std::wstring& title, const std::vector<PortalFilter>& filters,
                   const std::wstring& initialDir, std::wstring& path, DWORD& error);

}  // namespace win
