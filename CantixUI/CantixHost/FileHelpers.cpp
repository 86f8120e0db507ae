// Files and folders of the client: digests, sizes, locks and cleaning a folder tree.
#include <HBHost/CantixHelpers.h>
#include <openssl/evp.h>
#include <win/file.h>
#include <win/sync.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Calls fn(entry) for every entry below the folder. Links are not followed: a link to a folder elsewhere is an
// entry of the tree, never a way out of it.
template <class Fn>
void WalkTree(const CString& folder, Fn fn) {
  // The error-code overloads keep the walk from throwing: an error ends it quietly, and a missing
  // folder simply has no entries.
  std::error_code ec;
  const fs::path root = win::ToNativePath(folder.GetString());
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    fn(*it);
}

}  // namespace

CString GetFileSha1Text(const CString& path) {
  std::ifstream in(win::ToNativePath(path.GetString()), std::ios::binary);
  if (!in)
    return CString();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1)
    return CString();
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    // The last read usually falls short and fails the stream, yet gcount still tells how many
    // bytes came. A file of 70000 bytes is hashed as 65536 and then 4464.
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(in.gcount())) != 1)
      return CString();
  }
  // Tells a read error from the normal end of the file, so that a partial digest is not returned.
  if (in.bad())
    return CString();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
    return CString();
  static const wchar_t kDigits[] = L"0123456789abcdef";
  CString text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xA7 becomes "a7". The 20 bytes of a SHA-1 make 40 characters.
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

DWORD GetFileSizeByName(const CString& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(win::ToNativePath(path.GetString()), ec);
  // Keeps the low 32 bits: a file of 4 GiB plus 5 bytes gives 5. An error gives 0, the same as an
  // empty file.
  return ec ? 0 : DWORD(size & 0xFFFFFFFFu);
}

BOOL IsFileLocked(const CString& path) {
  const DWORD attributes = GetFileAttributesW(path.GetString());
  // A missing path or a folder counts as not locked.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return FALSE;
  // Share mode 0 asks for the file alone, which fails while another handle is open on it.
  HANDLE file = CreateFileW(path.GetString(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return TRUE;
  CloseHandle(file);
  return FALSE;
}

ULONGLONG GetFolderSize(const CString& folder) {
  ULONGLONG total = 0;
  WalkTree(folder, [&](const fs::directory_entry& entry) {
    std::error_code ec;
    // is_regular_file follows links, so the second test is what keeps a link's target out of the
    // sum.
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
      const uintmax_t size = entry.file_size(ec);
      if (!ec)
        total += size;
    }
  });
  return total;
}

int DeleteFilesInTree(const CString& folder) {
  // Collected first and removed afterwards, so the tree does not change under the iterator.
  std::vector<fs::path> files;
  WalkTree(folder, [&](const fs::directory_entry& entry) {
    std::error_code ec;
    // The link test comes first because is_directory follows links: a link to a folder is removed
    // itself, its target untouched. Real folders stay.
    if (entry.is_symlink(ec) || !entry.is_directory(ec))
      files.push_back(entry.path());
  });
  for (const fs::path& file : files) {
    std::error_code ec;
    fs::remove(file, ec);
  }
  return 1;
}
