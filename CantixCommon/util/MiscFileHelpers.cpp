// The file tests of the general helpers: special and associated files, the write test, the network switch, and
// closing a window's dialogs.
#include <CantixCommon/CFile.h>
#include <CantixCommon/EncryptFileApi.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/Markup.h>
#include <CantixCommon/Misc.h>
#include <win/file.h>

#include <vector>

namespace melodex {
namespace {

// Failed checks here carry the unit name and line numbers of the general helpers, as their callers know them.
void CheckFailed(int line, const wchar_t* check) {
  WriteLog(kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"Misc", line, check);
}

BOOL ReadHttpPlaySwitch() {
  CStringW path = GetAppDataFolder() + L"MelodexNetwork.dat";
  std::wstring doc;
  if (!ReadEncryptFileToBuf(path, doc)) {
    CheckFailed(855, L"melodex::ReadEncryptFileToBuf(strFilePath, strDoc)");
    return FALSE;
  }
  CMarkup markup;
  if (!markup.SetDoc(doc)) {
    CheckFailed(858, L"markup.SetDoc(strDoc)");
    return FALSE;
  }
  if (!markup.FindElem(L"MelodexNetwork")) {
    CheckFailed(860, L"markup.FindElem(L\"MelodexNetwork\")");
    return FALSE;
  }
  markup.IntoElem();
  if (!markup.FindElem(L"httpplay"))
    return FALSE;
  std::wstring value = markup.GetAttrib(L"zldlhttpplay");
  return !value.empty() && wcstol(value.c_str(), nullptr, 10) != 0 ? TRUE : FALSE;
}

BOOL CALLBACK CollectDialogs(HWND hwnd, LPARAM param) {
  wchar_t name[32] = {};
  GetClassNameW(hwnd, name, 32);
  if (wcsncmp(name, L"#32770", 6) == 0)
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

}  // namespace

BOOL IsSpecialFile(const CStringW& path, const CStringW& list) {
  CStringW extension = FindExtension(path);
  if (extension.IsEmpty())
    return FALSE;
  CStringW needle = L"." + extension + L" ";
  needle.MakeUpper();
  return list.Find(needle.GetString()) >= 0 ? TRUE : FALSE;
}

BOOL FindAssociateFile(CStringW& path) {
  CStringW lower = path;
  lower.MakeLower();
  int at = lower.Find(L".lrc");
  if (at < 0)
    at = lower.Find(L".zrc");
  if (at < 0)
    return TRUE;
  // The stem keeps the path's own letters: this file system tells case apart, so a lower-cased path would name
  // another file.
  CStringW stem = path.Left(at);
  if (stem.IsEmpty())
    return FALSE;
  for (const wchar_t* ext : {L".mp3", L".ape", L".flac", L".m4a", L".wma"}) {
    CStringW candidate = stem + ext;
    if (PathFileExistsW(candidate)) {
      path = candidate;
      return TRUE;
    }
    // The name without case, as the original's file system matched it; the folder part stays as written.
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(candidate, &found);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        int sep = std::max(candidate.ReverseFind(L'\\'), candidate.ReverseFind(L'/'));
        path = candidate.Left(sep + 1) + found.cFileName;
        return TRUE;
      }
    }
  }
  return FALSE;
}

BOOL IsCanWriteFile(const CStringW& folder) {
  CStringW file = folder;
  // Without a separator the test file would land beside the folder and test its parent instead.
  if (!file.IsEmpty() && file[file.GetLength() - 1] != L'\\' && file[file.GetLength() - 1] != L'/')
    file += L"/";
  file += L"TestCache.dat";
  ::DeleteFileW(file);
  BOOL written = FALSE;
  {
    ZL::CFile test;
    if (test.Open(file, GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE))
      written = test.Write(reinterpret_cast<const BYTE*>("TestCache"), 9) == 9 ? TRUE : FALSE;
  }
  ::DeleteFileW(file);
  return written;
}

BOOL IsZLDLHttpPlay() {
  // Kept for the process from the first call on, whatever it found.
  static const BOOL answer = ReadHttpPlaySwitch();
  return answer;
}

void CloseDialogs(HWND owner) {
  std::vector<HWND> dialogs;
  EnumWindows(CollectDialogs, reinterpret_cast<LPARAM>(&dialogs));
  for (HWND dialog : dialogs) {
    for (HWND up = GetParent(dialog); up != nullptr; up = GetParent(up)) {
      if (up == owner) {
        EndDialog(dialog, IDCANCEL);
        break;
      }
    }
  }
}

}  // namespace melodex
