#pragma once
// The operations of RdbConvert's command line and dialog on top of the package format (RdbFormat.h). Messages
// go to the standard output. Paths may use "\" or "/"; they are used with "/".
#include <string>
#include <vector>

namespace rdb {

enum ConvertMode { kModePack = 1, kModeUnpack = 2 };

// Packs `folder` into `package` (mode 1) or unpacks `package` into `folder` (mode 2). With a base (and a list
// file), the files the order list gives for the package's key are packed first. True on success.
bool ConvertRdb(int mode, std::wstring folder, std::wstring package, std::wstring base = L"",
                const std::wstring& listFile = L"", const std::wstring& prefix = L"");
// The key an order list files a package under: the package path after the base (lower case), with a leading
// `prefix` replaced by "resource"; empty without a base or when the package is not under it.
std::wstring OrderListKey(const std::wstring& package, const std::wstring& base, const std::wstring& prefix);
// The relative paths listed for `key` in the order list (lines "<key><path>", key without case), in file order.
std::vector<std::wstring> ReadPackOrderList(const std::wstring& listFile, const std::wstring& key);
std::wstring MakePathAbsolute(const std::wstring& path);
// "/z folder": packs into folder + ".rdb". False without a message for a path that is a plain file.
bool PackRdbFolder(const std::wstring& folder);
// "/u package.rdb": unpacks into the package path without its extension, which must be exactly "rdb".
bool UnpackRdbFile(const std::wstring& package);

// The command line without the program name; the exit code.
int RunCommandLine(const std::vector<std::wstring>& args);

}  // namespace rdb
