/*
 * Wraps the system's open-file dialog: the constructor fills the OPENFILENAMEW record, DoModal
 * runs the dialog, and the path methods then take the selection apart from the file buffer. While
 * the dialog is up, the static hook centres it and enlarges the buffer for long selections. The
 * record points into the object's own strings and buffers, so these must stay in place or be
 * re-linked when they change. The folder of a successful pick goes to the configuration store,
 * where the next constructor finds it.
 */
#include "CustomHead/FileDialog.h"

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <Common/FS.h>
#include <Common/NVAssert.h>
#include <win/file.h>

#include <string.h>

namespace {

constexpr wchar_t kSource[] = L"CustomHead\\FileDialog";
constexpr wchar_t kProp[] = L"CNVFILEDIALOG";
// Domain and key together locate the remembered folder; reading and writing must use the same
// pair.
constexpr wchar_t kDomain[] = L"FileDialog";
constexpr wchar_t kKey[] = L"strFileDialogDefaultDir";
// Both sizes count characters, not bytes, as the record expects.
constexpr DWORD kFileChars = 26000;
constexpr DWORD kTitleChars = 260;

IConfigInfo* Store() {
  return static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
}

}  // namespace

CNVFileDialog::CNVFileDialog(LPCWSTR filter, HWND owner)
    : m_bOpenFileDialog(TRUE),
      m_bCenter(TRUE),
      m_szFileTitle(kTitleChars, 0),
      m_szFileName(kFileChars, 0),
      m_dwExtError(0) {
  memset(&m_ofn, 0, sizeof m_ofn);
  m_strFilter = filter ? filter : L"";
  // The record's filter list ends at two NULs. A filter closed by a bar supplies the first one
  // here and the string's terminator the second.
  for (wchar_t& c : m_strFilter)
    if (c == L'|')
      c = 0;
  m_ofn.lStructSize = 88;
  m_ofn.hwndOwner = owner;
  m_ofn.lpstrFilter = filter ? m_strFilter.c_str() : nullptr;  // the string's own terminator ends the list
  m_ofn.lpstrFile = m_szFileName.data();
  m_ofn.nMaxFile = kFileChars;
  m_ofn.lpstrFileTitle = m_szFileTitle.data();
  m_ofn.nMaxFileTitle = kTitleChars;
  m_ofn.Flags = 0x0088102E;
  m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
  m_ofn.lpfnHook = &CNVFileDialog::HookProc;
  if (IConfigInfo* store = Store()) {
    wchar_t* folder = nullptr;
    if (store->GetString(kDomain, kKey, &folder) && folder) {
      std::wstring dir = folder;
      store->FreeString(folder);
      if (!dir.empty() && GetFileAttributesW(dir.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // The last character is dropped whatever it is, so the stored folder has to end in a
        // separator. The text lives in a member because the record keeps only a pointer to it.
        m_strInitialDir = dir.substr(0, dir.size() - 1);
        m_ofn.lpstrInitialDir = m_strInitialDir.c_str();
      }
    }
  }
}

INT_PTR CNVFileDialog::DoModal() {
  HWND focus = GetFocus();
  HWND owner = m_ofn.hwndOwner;
  // Only an owner that was enabled is disabled, so one the caller had already disabled is not
  // enabled by accident afterwards.
  const bool disabled = owner && IsWindow(owner) && IsWindowEnabled(owner);
  if (disabled)
    EnableWindow(owner, FALSE);
  // Only the open dialog is ever asked for.
  const BOOL ok = GetOpenFileNameW(&m_ofn);
  // A plain cancel gives 0 here; another value means the dialog itself failed.
  if (!ok)
    m_dwExtError = CommDlgExtendedError();
  // The owner is enabled before the focus goes back, because a disabled window cannot take it.
  if (disabled)
    EnableWindow(owner, TRUE);
  if (focus && IsWindow(focus))
    SetFocus(focus);
  if (!ok || m_ofn.lpstrFile[0] == 0)
    return 2;
  LPCWSTR pos = GetStartPosition();
  const CStringW first = GetNextPathName(pos);
  m_strLastFolder = Util::FS::GetParentFolder(first.GetString()).GetString();
  if (!m_strLastFolder.empty())
    if (IConfigInfo* store = Store())
      store->SetString(kDomain, kKey, m_strLastFolder.c_str());
  return 1;
}

// Starts at the buffer's beginning on each call, so it gives the first path of a selection however
// far a caller's own walk has come.
CStringW CNVFileDialog::GetPathName() const {
  LPCWSTR pos = GetStartPosition();
  return GetNextPathName(pos);
}

// In the explorer layout a multiple selection is the folder, then the names, each ended by NUL,
// with one more NUL at the end. For folder C:\Pics with a.png and b.png, the first call returns
// C:\Pics\a.png and leaves pos at b.png; the second returns C:\Pics\b.png and sets pos to null.
CStringW CNVFileDialog::GetNextPathName(LPCWSTR& pos) const {
  if (!pos)
    return CStringW();
  const bool explorer = (m_ofn.Flags & OFN_EXPLORER) != 0;
  const wchar_t separator = explorer ? L'\0' : L' ';
  LPCWSTR buffer = m_ofn.lpstrFile;
  // The length of the string at p up to the separator (or the end).
  auto length = [separator](LPCWSTR p) {
    size_t n = 0;
    while (p[n] && p[n] != separator)
      ++n;
    return n;
  };
  if (pos == buffer) {
    const size_t first = length(buffer);
    // One string only: the whole buffer is the path.
    const bool single = explorer ? buffer[first + 1] == 0 : buffer[first] == 0;
    if (!(m_ofn.Flags & OFN_ALLOWMULTISELECT) || single) {
      pos = nullptr;
      return CStringW(buffer);
    }
    pos = buffer + first + 1;  // past the folder
  }
  const std::wstring folder(buffer, length(buffer));
  const size_t n = length(pos);
  const std::wstring name(pos, n);
  // In the space-separated layout the last name ends at the buffer's only NUL, so stepping past it
  // would read beyond the text.
  LPCWSTR next = (!explorer && pos[n] == 0) ? nullptr : pos + n + 1;
  pos = next && *next ? next : nullptr;
  // A name with a drive or a network prefix is already a full path and must not get the folder in
  // front.
  if ((name.size() >= 2 && name[1] == L':') || name.rfind(L"\\\\", 0) == 0)
    return CStringW(name.c_str());
  std::wstring path = folder;
  if (path.empty() || (path.back() != L'\\' && path.back() != L'/'))
    path += L'\\';
  return CStringW((path + name).c_str());
}

void CNVFileDialog::CenterWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    NVAssert(L"::IsWindow(hwnd)", kSource, 478);
    return;
  }
  RECT window{};
  GetWindowRect(hwnd, &window);
  const LONG width = window.right - window.left, height = window.bottom - window.top;
  RECT area{}, centreOn{};
  // A child is placed in its parent's client coordinates, other windows in screen coordinates, so
  // the area and the centre must come from the matching space.
  if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) {
    HWND parent = GetParent(hwnd);
    if (!IsWindow(parent)) {
      NVAssert(L"::IsWindow(hWndParent)", kSource, 550);
      return;
    }
    GetClientRect(parent, &area);
    centreOn = area;
  } else {
    HWND owner = GetWindow(hwnd, GW_OWNER);
    if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
      if (!IsWindow(owner)) {
        NVAssert(L"::IsWindow(hwndCenter)", kSource, 553);
        return;
      }
      MONITORINFO info{};
      info.cbSize = sizeof info;
      GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &info);
      area = info.rcWork;
      GetWindowRect(owner, &centreOn);
    } else {
      MONITORINFO info{};
      info.cbSize = sizeof info;
      GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
      area = centreOn = info.rcWork;
    }
  }
  LONG left = (centreOn.left + centreOn.right) / 2 - width / 2;
  LONG top = (centreOn.top + centreOn.bottom) / 2 - height / 2;
  // The right edge is corrected before the left, so a window too wide for the area keeps its left
  // side visible: width 1000 in 0..800 gives -200, then 0. Top and bottom follow the same order.
  if (left + width > area.right)
    left = area.right - width;
  if (left < area.left)
    left = area.left;
  if (top + height > area.bottom)
    top = area.bottom - height;
  if (top < area.top)
    top = area.top;
  SetWindowPos(hwnd, nullptr, left, top, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The hook gets a child window of the dialog, so the dialog itself is its parent. Returning 0
// leaves the message to the default handling.
UINT_PTR CALLBACK CNVFileDialog::HookProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  HWND dialog = GetParent(hwnd);
  switch (msg) {
    case WM_INITDIALOG: {
      // At this message lParam is the address of the OPENFILENAMEW record, which is also the
      // object's because m_ofn comes first. A member before it or a virtual method would break the
      // cast.
      auto* self = reinterpret_cast<CNVFileDialog*>(lParam);
      // Later messages do not carry the record's address, so the window property is how they find
      // the object.
      if (!SetPropW(dialog, kProp, reinterpret_cast<HANDLE>(self)))
        NVAssert(L"!\"设置所属的CNVFileDialog失败，选择比较多的文件时会返回错误\"", kSource, 401);
      if (self && self->m_bCenter)
        self->CenterWindow(dialog);
      return 0;
    }
    case WM_DESTROY:
      RemovePropW(dialog, kProp);
      return 0;
    case WM_NOTIFY: {
      const LRESULT needed = SendMessageW(dialog, CDM_GETSPEC, 0, 0);
      auto* self = reinterpret_cast<CNVFileDialog*>(GetPropW(dialog, kProp));
      if (!self) {
        NVAssert(L"!\"无法获得所属的CNVFileDialog对象\"", kSource, 429);
        return 0;
      }
      const auto* notify = reinterpret_cast<const OFNOTIFYW*>(lParam);
      // The dialog reports the room the selection needs, in characters. With 26000 available, a
      // need of 30000 gives a new buffer of 60000, so the next few additions need no further
      // growth.
      if (notify && notify->hdr.code == CDN_SELCHANGE && needed > 0 &&
          static_cast<DWORD>(needed) > self->m_ofn.nMaxFile) {
        try {
          // The new buffer is complete before anything changes, so a failed allocation leaves
          // record and buffer matching. After the swap the old storage dies with this block, which
          // is why pointer and size are updated at once.
          std::vector<wchar_t> bigger(static_cast<size_t>(needed) * 2, 0);
          self->m_szFileName.swap(bigger);
          self->m_ofn.lpstrFile = self->m_szFileName.data();
          self->m_ofn.nMaxFile = static_cast<DWORD>(needed) * 2;
        } catch (const std::bad_alloc&) {
          // The buffer keeps its size.
        }
      }
      return 0;
    }
    default:
      return 0;
  }
}
