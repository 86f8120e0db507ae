/*
 * Trims the cache folder once the engine's own files in it outgrow m_limit, which is counted in
 * megabytes. Clean lists the folder, keeps the paths that IsEngineFile accepts, adds up their
 * sizes and deletes from the front of that list. It does nothing when the limit is zero or
 * negative, the folder is unset or missing, or the total still fits.
 */
#include <ZLNetwork/CDLFS.h>
#include <ZLNetwork/ListFilesRecursive.h>

#include <filesystem>
#include <system_error>

#include <win/file.h>
#include <win/text.h>

namespace ZLNetwork {

namespace {

// Only what the engine itself leaves in the cache folder may be deleted; a user's own files there never are.
bool IsEngineFile(const std::wstring& path) {
  static const wchar_t* const kEndings[] = {L".cache", L".zldt", L".zlfpd2", L".range"};
  for (const wchar_t* ending : kEndings) {
    std::wstring e(ending);
    if (path.size() > e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0)
      return true;
  }
  return false;
}

}  // namespace

void CDLCache::Clean() {
  if (m_limit <= 0 || m_folder.empty())
    return;
  std::wstring folder = win::MultiByteToWide(m_folder, CP_ACP);
  if (_waccess(folder.c_str(), 0) != 0)
    return;
  std::vector<std::wstring> listed;
  ListFilesRecursive(folder.c_str(), nullptr, false, listed);
  std::vector<std::wstring> files;
  for (const std::wstring& path : listed)
    if (IsEngineFile(path))
      files.push_back(path);
  if (files.empty())
    return;
  uint64_t total = 0;
  for (const std::wstring& path : files) {
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(win::ToNativePath(path), error);
    if (!error)
      total += size;
  }
  if (total <= static_cast<uint64_t>(m_limit) * 1048576ull)
    return;
  // Only successful deletions count towards this: ten files stop after seven, and three can all
  // go.
  const size_t enough = files.size() / 2 + 2;
  size_t deleted = 0;
  for (const std::wstring& path : files) {
    if (DeleteFileW(path.c_str()) && ++deleted == enough)
      break;
  }
}

}  // namespace ZLNetwork
