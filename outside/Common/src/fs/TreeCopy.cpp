// Copying a folder tree between storages, and file digests.
#include <Common/FS.h>
#include <openssl/evp.h>

#include "data/NVBuffer.h"
#include "fs/FileSystem.h"

namespace nvcommon {
namespace {

// Extends both forms of the path, since a disk-wide storage reads `raw` and the others read
// `parts`. A raw "a/b" with "c" becomes "a/b/c"; an empty raw gets no leading "/".
InnerPath Child(const InnerPath& parent, const std::wstring& name) {
  InnerPath child = parent;
  child.parts.push_back(name);
  if (!child.raw.empty() && child.raw.back() != L'/' && child.raw.back() != L'\\')
    child.raw.push_back(L'/');
  child.raw += name;
  return child;
}

bool CopyFile(Storage& from, const InnerPath& source, Storage& to, const InnerPath& target) {
  std::vector<uint8_t> bytes;
  // The buffer and the written count use DWORD sizes, so a larger file is refused before the
  // target is opened.
  if (!from.ReadAll(source, &bytes) || bytes.size() > 0xFFFFFFFFu)
    return false;
  INVFile* file = nullptr;
  if (FAILED(to.Open(target, NVFILE_MODE_WRITE | NVFILE_MODE_CREATE, &file)))
    return false;
  auto* buffer = new NVBuffer;
  bool ok = SUCCEEDED(buffer->SetData(bytes.data(), static_cast<DWORD>(bytes.size())));
  DWORD written = 0;
  ok = ok && SUCCEEDED(file->Write(buffer, &written)) && written == bytes.size();
  // Close stands on the left of && so that it runs even after a failed write, and its own failure
  // still fails the copy.
  ok = SUCCEEDED(file->Close()) && ok;
  buffer->Release();
  file->Release();
  return ok;
}

// Copies one folder level and calls itself for the subfolders. A failed file or subfolder makes
// the result false but does not stop its siblings, so a false result can leave a partly copied
// tree.
bool CopyTree(Storage& from, const InnerPath& source, Storage& to, const InnerPath& target, int depth) {
  std::vector<std::wstring> files, folders;
  // The source is listed before the target folder is made, so a target newly created inside the
  // source does not show up in its own copy. The depth limit bounds the recursion.
  if (depth > 256 || !from.List(source, &files, &folders))
    return false;
  if (!to.IsFolder(target) && !to.MakeFolder(target))
    return false;
  bool ok = true;
  for (const std::wstring& f : files)
    ok = CopyFile(from, Child(source, f), to, Child(target, f)) && ok;
  for (const std::wstring& d : folders)
    ok = CopyTree(from, Child(source, d), to, Child(target, d), depth + 1) && ok;
  return ok;
}

}  // namespace
}  // namespace nvcommon

namespace FS {

// Both paths are resolved before anything is written, so an unknown source or target leaves the
// storages as they were. The third argument is ignored.
BOOL CopyDirectory(LPCWSTR source, LPCWSTR target, void*) {
  std::shared_ptr<nvcommon::Storage> from, to;
  nvcommon::InnerPath sourcePath, targetPath;
  auto& fs = nvcommon::FileSystem::Instance();
  if (!fs.Resolve(source, &from, &sourcePath, nullptr) || !fs.Resolve(target, &to, &targetPath, nullptr))
    return FALSE;
  return nvcommon::CopyTree(*from, sourcePath, *to, targetPath, 0) ? TRUE : FALSE;
}

}  // namespace FS

namespace Util::FS {

// Streams the file through SHA-256 in chunks of up to 1 MiB, so its size does not matter for
// memory. The digest is 32 bytes, and *size is set only on success.
BOOL GetFileHash(LPCWSTR path, INVBuffer* digest, DWORD* size) {
  if (!path || !digest)
    return FALSE;
  INVFile* file = nullptr;
  if (FAILED(::FS::CreateFileW(path, NVFILE_MODE_READ, &file)))
    return FALSE;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  auto* chunk = new nvcommon::NVBuffer;
  ok = ok && SUCCEEDED(chunk->SetSize(1 << 20));
  for (DWORD read = 0; ok;) {
    ok = SUCCEEDED(file->Read(chunk, &read));
    // A read of 0 bytes is the end of the file and leaves `ok` true; a failed read leaves it false
    // and skips the final step.
    if (!ok || read == 0)
      break;
    ok = EVP_DigestUpdate(ctx, chunk->GetData(), read) == 1;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out, &length) == 1 && SUCCEEDED(digest->SetData(out, length));
  if (ok && size)
    *size = length;
  // Reached on every path after the file was opened; EVP_MD_CTX_free accepts the null of a failed
  // allocation.
  EVP_MD_CTX_free(ctx);
  chunk->Release();
  file->Release();
  return ok ? TRUE : FALSE;
}

}  // namespace Util::FS
