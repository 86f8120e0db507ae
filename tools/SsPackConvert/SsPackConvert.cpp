// SsPackConvert /z|/u <folder> <package>: packs a folder tree into a one-file package of the UI engine, or
// unpacks one into a folder, through the common library's file systems. Exit code 0 on success, 1 otherwise.
#include <Common/FS.h>
#include <stdio.h>
#include <win/text.h>

#include <string>

#include "ToolSupport.h"

namespace {

constexpr wchar_t kFolder[] = L"@Windows:";
constexpr wchar_t kPackage[] = L"SS:";


int Fail(const char* message) {
  fputs(message, stdout);
  return 1;
}

// Makes the top of a mounted storage where it is missing.
void EnsureRoot(const wchar_t* prefix) {
  if (!FS::IsDirectoryExist(prefix))
    FS::CreateDirectoryW(prefix);
}

int Finish(bool copied) {
  // Both are unmounted whatever happened; the package is written by its unmount.
  bool unmounted = FS::RemoveFileSystem(kFolder) != FALSE;
  unmounted = FS::RemoveFileSystem(kPackage) != FALSE && unmounted;
  if (copied && unmounted) {
    fputs("转换成功\n", stdout);
    return 0;
  }
  return Fail("文件转换失败;\n");
}

int Pack(const std::wstring& folder, const std::wstring& package) {
  if (!FS::AddFileSystem(NVFS_TYPE_OSFOLDER, folder.c_str(), kFolder))
    return Fail("读取Windows文件夹失败;\n");
  if (!FS::AddFileSystem(NVFS_TYPE_PACKAGE, package.c_str(), kPackage, 0, 0, NVFS_OPTION_WRITE)) {
    FS::RemoveFileSystem(kFolder);
    return Fail("创建复合文件失败;\n");
  }
  FS::DeleteDirectory(kPackage);
  EnsureRoot(kFolder);
  EnsureRoot(kPackage);
  return Finish(FS::CopyDirectory(kFolder, kPackage, nullptr) != FALSE);
}

int Unpack(const std::wstring& folder, const std::wstring& package) {
  if (!FS::AddFileSystem(NVFS_TYPE_PACKAGE, package.c_str(), kPackage)) {
    FS::RemoveFileSystem(kPackage);
    return Fail("读取复合文件失败;\n");
  }
  if (!FS::AddFileSystem(NVFS_TYPE_OSFOLDER, folder.c_str(), kFolder)) {
    FS::RemoveFileSystem(kFolder);
    FS::RemoveFileSystem(kPackage);
    return Fail("创建Windows文件夹失败;\n");
  }
  EnsureRoot(kFolder);
  EnsureRoot(kPackage);
  return Finish(FS::CopyDirectory(kPackage, kFolder, nullptr) != FALSE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    return Fail("args error:参数数量错误\u3000,arg1:/z表示压缩,/u表示解压缩 arg2:Win文件名,arg3:SS文件名");
  const std::wstring option = tools::LowerCase(tools::Trimmed(win::Utf8ToWide(argv[1])));
  if (option != L"/z" && option != L"/u")
    return Fail("args error:第一个参数错误\u3000,arg1:/z表示压缩,/u表示解压缩");
  const std::wstring folder = win::Utf8ToWide(argv[2]);
  const std::wstring package = tools::Trimmed(win::Utf8ToWide(argv[3]));
  return option == L"/z" ? Pack(folder, package) : Unpack(folder, package);
}
