/*
 * Checks how Windows module names lead to shared objects on Linux and how the module functions
 * behave on them. A small plug-in next to the test program is loaded under several spellings, its
 * exports are called or read, and its handle is traced back to a file name. Other tests copy the
 * plug-in into temporary folders, to separate a lookup by absolute path from a relative name,
 * which must not find anything in the current folder. Failures are checked through GetLastError
 * directly after the call.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <win/file.h>
#include <win/module.h>
#include <win/shell.h>
#include "testing/TestHome.h"

namespace {

namespace fs = std::filesystem;

std::string PluginFile() { return vocora::testing::ProgramDir() + "/libModTestPlugin.so"; }

TEST(Module, NameDotDllFindsLibNameSoInTheProgramFolder) {
  ASSERT_TRUE(fs::exists(PluginFile()));
  EXPECT_EQ(win::ModuleNameToFile(L"ModTestPlugin.dll"), PluginFile());
  EXPECT_EQ(win::ModuleNameToFile(L"ModTestPlugin.DLL"), PluginFile());
  EXPECT_EQ(win::ModuleNameToFile(L"ModTestPlugin"), PluginFile());
  HMODULE h = LoadLibraryW(L"ModTestPlugin.dll");
  ASSERT_NE(h, nullptr);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(h, "ModTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  FARPROC value = GetProcAddress(h, "ModTestValue");  // a data export: an address like any other
  ASSERT_NE(value, nullptr);
  int* valuePtr;
  // Copies the bits of the address, because a function pointer cannot portably be cast to a data
  // pointer.
  memcpy(&valuePtr, &value, sizeof(valuePtr));
  EXPECT_EQ(*valuePtr, 7);
  EXPECT_EQ(GetProcAddress(h, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));

  wchar_t name[MAX_PATH];
  DWORD n = GetModuleFileNameW(h, name, MAX_PATH);
  EXPECT_EQ(std::wstring(name, n), win::FromNativePath(PluginFile()));
  EXPECT_EQ(GetModuleHandleW(L"ModTestPlugin.dll"), h);
  HMODULE fromAddress = nullptr;
  // The address of a function inside the plug-in identifies its module. The second flag leaves the
  // reference count alone, so the single FreeLibrary below still matches the single load.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(reinterpret_cast<uintptr_t>(answer)), &fromAddress));
  EXPECT_EQ(fromAddress, h);
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(Module, MissingModuleAndTheProgramItself) {
  EXPECT_EQ(LoadLibraryW(L"NoSuchModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  // A well-known Windows library gets no special treatment: it is missing like any other name.
  EXPECT_EQ(LoadLibraryW(L"USER32.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleW(L"NoSuchModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));

  wchar_t name[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, name, MAX_PATH);
  EXPECT_EQ(std::wstring(name, n), win::FromNativePath(vocora::testing::ProgramDir() + "/platform_tests"));
  EXPECT_EQ(win::ProgramDir(), vocora::testing::ProgramDir());
  wchar_t small[5];
  // A result equal to the buffer size means the name was cut. Of the 5 places, 4 hold characters
  // and the last holds the ending zero.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::wstring(small), std::wstring(name, 4));

  // The program answers for its own symbols; the platform library is found by its Windows name.
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  EXPECT_NE(GetProcAddress(GetModuleHandleW(nullptr), "malloc"), nullptr);
  HMODULE platform = GetModuleHandleW(L"platform.dll");
  ASSERT_NE(platform, nullptr);
  n = GetModuleFileNameW(platform, name, MAX_PATH);
  EXPECT_TRUE(std::wstring(name, n).ends_with(L"/libplatform.so")) << win::ToNativePath(name);
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&n), name, MAX_PATH), 0u);  // not a module
}

TEST(Module, AbsolutePathsAndPluginNames) {
  std::string dir = vocora::testing::MakeTempDir("mods");
  fs::copy_file(PluginFile(), dir + "/Effects.so");
  fs::create_directories(dir + "/sub");
  fs::copy_file(PluginFile(), dir + "/sub/libInner.so");
  // "Name.dll" by absolute path, Windows separators: libName.so is missing, so Name.so (a plug-in module).
  std::wstring abs = win::FromNativePath(dir) + L"\\Effects.dll";
  EXPECT_EQ(win::ModuleNameToFile(abs.c_str()), dir + "/Effects.so");
  HMODULE h = LoadLibraryExW(abs.c_str(), nullptr, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "ModTestAnswer"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
  std::wstring inner = win::FromNativePath(dir) + L"\\sub\\Inner.dll";
  // Here the file with the "lib" prefix exists, so the first candidate is taken.
  EXPECT_EQ(win::ModuleNameToFile(inner.c_str()), dir + "/sub/libInner.so");
}

TEST(Module, RelativeNameNeverLoadsFromTheCurrentFolder) {
  // Both spellings, with and without "lib", are put in the current folder, so each name in the
  // loop has a file it could wrongly pick up.
  std::string dir = vocora::testing::MakeTempDir("cwd");
  fs::copy_file(PluginFile(), dir + "/libOnlyInCwd.so");
  fs::copy_file(PluginFile(), dir + "/OnlyInCwd.so");
  // The current folder belongs to the whole process and is not set back here.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  for (const wchar_t* name : {L"OnlyInCwd.dll", L"OnlyInCwd", L".\\OnlyInCwd.dll", L"libOnlyInCwd.so",
                              L"OnlyInCwd.so"}) {
    EXPECT_EQ(win::ModuleNameToFile(name), "") << win::ToNativePath(name);
    EXPECT_EQ(LoadLibraryW(name), nullptr) << win::ToNativePath(name);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  }
  EXPECT_EQ(GetModuleHandleW(L"OnlyInCwd.dll"), nullptr);
}

}  // namespace
