#include <gtest/gtest.h>

#include <fstream>

#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/PlatformSdkWrapper.h>
#include <CantixCommon/ZLFileApi.h>
#include <testing/TestHome.h>
#include <win/module.h>
#include <win/text.h>

namespace {

std::wstring HelperPath() {
  return win::Utf8ToWide(vocora::testing::ProgramDir() + "/VersionedModule.so");
}

// Holds only while nothing in the process has called InitVersionInfo, so this test must come
// before the others when they share a process.
TEST(VersionInfo, GetAppVersionBeforeInitIsZero) {
  EXPECT_EQ(0u, melodex::GetAppVersion());
}

TEST(VersionInfo, ModuleVersionWithZeroBuildTakesDefault) {
  HMODULE module = LoadLibraryW(HelperPath().c_str());
  ASSERT_NE(nullptr, module);
  EXPECT_TRUE(melodex::InitVersionInfo(module));
  EXPECT_EQ(3u, melodex::GetAppMainVersion());
  EXPECT_EQ(5u, melodex::GetAppSubVersion());
  // The module's build number is 0 and becomes 170, while its fourth number, 12, is kept.
  EXPECT_EQ(170u, melodex::GetAppVersionBuildNo());
  EXPECT_EQ(12u, melodex::GetAppVersionPrivateNo());
  // The text pads the second number to two digits, and the packed form is 3 * 100 + 5 = 305.
  EXPECT_EQ(L"3.05.170.12", melodex::GetVersionValue());
  EXPECT_EQ(305u, melodex::GetAppVersion());
  unsigned packed = 0;
  EXPECT_EQ(1, Melodex_InitVersionInfo(module, &packed));
  EXPECT_EQ(305u, packed);
  FreeLibrary(module);
}

TEST(VersionInfo, NullModuleSetsDefaults) {
  // Without a module the call still succeeds, and all four numbers are defaults.
  EXPECT_TRUE(melodex::InitVersionInfo(nullptr));
  EXPECT_EQ(L"2.21.170.319", melodex::GetVersionValue());
}

TEST(VersionInfo, TheProgramCarriesTheProjectVersion) {
  EXPECT_TRUE(melodex::InitVersionInfo(GetModuleHandleW(nullptr)));
  EXPECT_EQ(5u, melodex::GetAppMainVersion());
  EXPECT_EQ(12u, melodex::GetAppSubVersion());
  EXPECT_EQ(38u, melodex::GetAppVersionBuildNo());
  EXPECT_EQ(319u, melodex::GetAppVersionPrivateNo());  // no fourth number: the default
}

TEST(VersionInfo, FileVersionsAndProductName) {
  // The nines show that each number is really written, above all the 0. Read straight from the
  // file, the build number gets no default and the text no padding.
  unsigned a = 9, b = 9, c = 9, d = 9;
  EXPECT_FALSE(melodex::GetWholeFileVersion(HelperPath().c_str(), a, b, c, d));  // always false, numbers filled
  EXPECT_EQ(3u, a);
  EXPECT_EQ(5u, b);
  EXPECT_EQ(0u, c);
  EXPECT_EQ(12u, d);
  EXPECT_EQ(L"3.5.0.12", melodex::GetFileVerString(HelperPath().c_str()));
  EXPECT_EQ(L"Versioned Module", melodex::GetFileProductName(HelperPath().c_str()));
}

TEST(VersionInfo, UnreadableFilesGiveEmptyAnswers) {
  std::string junk = vocora::testing::MakeTempDir() + "/junk.so";
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  std::ofstream(junk) << "\x7f" "ELF this is not really an ELF file, its section table points far away";
  for (std::wstring path : {win::Utf8ToWide(junk), std::wstring(L"/no/such/file.so")}) {
    // A failed read leaves the caller's numbers alone, whereas the version text falls back to
    // zeros and the product name to an empty text.
    unsigned a = 7, b = 7;
    melodex::GetFileMainSubVersion(path.c_str(), a, b);
    EXPECT_EQ(7u, a);
    EXPECT_EQ(L"0.0.0.0", melodex::GetFileVerString(path.c_str()));
    EXPECT_EQ(L"", melodex::GetFileProductName(path.c_str()));
  }
}

TEST(VersionInfo, VersionBlockQueries) {
  auto* dll = static_cast<melodex::IVersionDll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_Version));
  ASSERT_NE(nullptr, dll);
  DWORD handle = 1;
  DWORD size = dll->GetFileVersionInfoSizeW(HelperPath().c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  // A buffer one byte short is refused rather than filled in part.
  EXPECT_FALSE(dll->GetFileVersionInfoW(HelperPath().c_str(), 0, size - 1, block.data()));
  ASSERT_TRUE(dll->GetFileVersionInfoW(HelperPath().c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // A single backslash asks for the fixed part. The pointer received leads into the block, so the
  // block must outlive it.
  ASSERT_TRUE(dll->VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
  // Each DWORD packs two numbers, the first in the high half: 3 and 5 here, 0 and 12 below.
  EXPECT_EQ(0x00030005u, fixed->dwFileVersionMS);
  EXPECT_EQ(0x0000000Cu, fixed->dwFileVersionLS);
  void* p = nullptr;
  // Strings are not served by this query, although GetFileProductName finds a product name in the
  // same module.
  EXPECT_FALSE(dll->VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductName", &p, &len));
  dll->Release();
}

TEST(OsVersion, FixedModernAnswers) {
  // The 9 makes sure that the minor number 0 is really written.
  DWORD major = 0, minor = 9;
  melodex::GetOsVersion(major, minor);
  EXPECT_EQ(10u, major);
  EXPECT_EQ(0u, minor);
  EXPECT_TRUE(melodex::IsWindows2KOrLater());
  EXPECT_TRUE(melodex::IsWindowsXPOrLater());
  EXPECT_TRUE(melodex::IsWindowsVistaOrLater());
  EXPECT_TRUE(ZL::IsWindowsVista());  // the file helpers ask the same version
  EXPECT_TRUE(melodex::IsWindows7OrLater());
  EXPECT_TRUE(melodex::IsWindows10OrGreater());
  EXPECT_TRUE(melodex::IsWindowsVersionOrGreater(6, 3, 0));
  EXPECT_TRUE(melodex::IsWindowsVersionOrGreater(10, 0, 0));
  // The third number is compared too, against 0 and not against the 19045 in the version text.
  EXPECT_FALSE(melodex::IsWindowsVersionOrGreater(10, 0, 1));
  EXPECT_FALSE(melodex::IsWindowsVersionOrGreater(11, 0, 0));
  EXPECT_FALSE(melodex::IsWow64());
  EXPECT_FALSE(melodex::IsUACEnabled());
  EXPECT_EQ(0u, melodex::GetOsVersionType());
  EXPECT_EQ(L"microsoft yahei", melodex::GetDefaultFont());
  EXPECT_EQ(L"10.0.19045-2, ", melodex::GetOSVersion());
  std::wstring ie = L"x";
  EXPECT_EQ(0u, melodex::GetIEVersion2(ie));
  EXPECT_EQ(L"", ie);
  EXPECT_EQ(L"936,936,2052,2052,2052,2052,2052,2052", melodex::GetLocale());
}

// Only exact pairs are known: 5.2, 6.3 and 10.0 give 0, which is also the type reported for the
// running system above.
TEST(OsVersion, VersionTypeTable) {
  struct {
    DWORD major, minor;
    unsigned type;
  } cases[] = {{5, 0, 8}, {5, 1, 1}, {6, 0, 2}, {6, 1, 3}, {6, 2, 4}, {5, 2, 0}, {6, 3, 0}, {10, 0, 0}};
  for (auto& c : cases)
    EXPECT_EQ(c.type, melodex::ClassifyOsVersionType(c.major, c.minor)) << c.major << "." << c.minor;
}

}  // namespace
