#include <CantixCommon/CZLFileFind.h>

#include <sys/stat.h>

#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/ResourceModule.h>
#include <win/file.h>
#include <win/thread.h>

#include <atomic>

#include "util/GuardLog.h"

namespace {

// Paces every walk of the process: each sixth step sleeps 10 ms so a big tree does not hog the disk.
std::atomic<int> g_stepCount{0};

CStringW WithSeparator(CStringW path) {
  wchar_t last = path[path.GetLength() - 1];
  if (last != L'\\' && last != L'/')
    path += L"/";
  return path;
}

// "\" and "/" name the same separator here; excluded folders and walked folders compare in this form.
CStringW SameSeparators(CStringW path) {
  path.Replace(L"\\", L"/");
  return path;
}

// A link is reported as the entry it names, but never walked into: a link to an outer folder would walk
// forever, and one to elsewhere would walk outside the folder asked for.
bool IsLink(const CStringW& path) {
  struct stat st;
  return lstat(win::ToNativePath(path.GetString()).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

CZLFileFind::CZLFileFind() {
  CStringW types;
  melodex::LoadStringW(1111, types);
  types.MakeUpper();
  for (int dot = types.Find(L'.'); dot >= 0;) {
    int next = types.Find(L'.', dot + 1);
    CStringW piece = next < 0 ? types.Mid(dot) : types.Mid(dot, next - dot);
    piece.Trim();
    if (piece.GetLength() > 1)  // a lone dot names no type
      m_wildcard.insert(piece);
    dot = next;
  }
}

void CZLFileFind::ExludeType(CStringW type) {
  type.MakeUpper();
  auto it = m_wildcard.find(type);
  if (it == m_wildcard.end()) {
    VOCORA_GUARD_FAILED(L"it != m_wildcard.end()");
    return;
  }
  m_wildcard.erase(it);
}

void CZLFileFind::ExludeFolder(const std::vector<CStringW>& folders) {
  for (const CStringW& folder : folders) {
    if (folder.IsEmpty()) {
      VOCORA_GUARD_FAILED(L"!strFolderPath.IsEmpty()");
      continue;
    }
    m_excludedFolders.insert(SameSeparators(WithSeparator(folder)));
  }
}

CStringW CZLFileFind::GetSupportType() const {
  CStringW text;
  for (const CStringW& type : m_wildcard)
    text += type + L" ";
  return text;
}

BOOL CZLFileFind::FindFilesStepByStep(const CStringW& folderIn, BOOL recursive, CZLFildFindStep* step) const {
  // An empty folder is the caller's fault; it is refused instead of thrown across the library's edge.
  if (folderIn.IsEmpty() || step == nullptr) {
    VOCORA_GUARD_FAILED(L"!strFolder.IsEmpty()");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CStringW folder = WithSeparator(folderIn);
  if (m_excludedFolders.count(SameSeparators(folder)) || !melodex::PathIsDirectoryW(folder))
    return FALSE;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(folder + L"*.*", &data);
  if (find == INVALID_HANDLE_VALUE)
    return FALSE;
  const CStringW types = GetSupportType();
  BOOL stopped = FALSE;
  do {
    BOOL isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE;
    if (isFolder && data.cFileName[0] == L'.')
      continue;
    CStringW path = folder + data.cFileName;
    int result = step->Step(path, types, &isFolder);
    if (g_stepCount.load(std::memory_order_relaxed) >= 5) {
      g_stepCount.store(0, std::memory_order_relaxed);
      Sleep(10);
    } else {
      g_stepCount.fetch_add(1, std::memory_order_relaxed);
    }
    if (result != 0) {
      stopped = TRUE;
      break;
    }
    if (isFolder && recursive && !IsLink(path) && FindFilesStepByStep(path, recursive, step)) {
      stopped = TRUE;
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return stopped;
}

namespace melodex {

BOOL FolderHasFile(const CStringW& folder, const CStringW& pattern) {
  CStringW wanted = GetFileExtension(pattern, TRUE);
  wanted.MakeLower();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(folder + pattern, &data);
  if (find == INVALID_HANDLE_VALUE)
    return FALSE;
  BOOL found = FALSE;
  do {
    if (data.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY)
      continue;
    CStringW extension = GetFileExtension(data.cFileName, TRUE);
    extension.MakeLower();
    if (extension == wanted) {
      found = TRUE;
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

namespace {
class DeleteByExtension : public CZLFildFindStep {
 public:
  explicit DeleteByExtension(const std::vector<CStringW>& extensions) : m_extensions(extensions.begin(), extensions.end()) {}
  int Step(const CStringW& path, const CStringW&, BOOL*) override {
    if (m_extensions.count(GetFileExtension(path, TRUE)))
      ::DeleteFileW(path);
    return 0;
  }

 private:
  std::set<CStringW> m_extensions;
};
}  // namespace

void DeleteFilesWithExtName(const CStringW& folder, const std::vector<CStringW>& extensions) {
  DeleteByExtension step(extensions);
  CZLFileFind().FindFilesStepByStep(folder, FALSE, &step);
}

}  // namespace melodex
