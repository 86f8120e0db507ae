// Boot and exit as the client and the updater run them: the core center from "Common.dll", the steps, what a
// missing or broken package reports, the platform core and the exit hooks.
#include <gtest/gtest.h>

#include <Common/Boot.h>
#include <Common/FS.h>
#include <Common/NVObject.h>
#include <Common/NVString.h>
#include <Common/NVTimer.h>
#include <win/file.h>
#include <win/text.h>
#include <win/thread.h>

#include <filesystem>
#include <fstream>

#include "FsTestSupport.h"
#include "TpcWriter.h"
#include "testing/TestHome.h"
#include "testing/UiTestEnvironment.h"

namespace {

// Callers append a file name directly, so the path has to end with a separator.
std::wstring ExeDir() {
  return Util::Sys::GetExeDir().GetString();
}

// Goes through the library's class factory, as a COM client would. The caller owns the returned
// reference; null means the library or its factory could not be had.
INVCoreCenter* CreateCoreCenter() {
  IClassFactory* factory = nullptr;
  std::wstring path = ExeDir() + L"Common.dll";
  if (FAILED(win::GetClassObjectFromFile(path.c_str(), CLSID_NVCoreCenter, IID_IClassFactory,
                                         reinterpret_cast<void**>(&factory))))
    return nullptr;
  INVCoreCenter* center = nullptr;
  factory->CreateInstance(nullptr, IID_INVCoreCenter, reinterpret_cast<void**>(&center));
  factory->Release();
  return center;
}

// The start-up steps in the order the client runs them; the text of the first that fails, as it throws it.
struct BootResult {
  std::wstring thrown;  // empty when every step worked
  // The thread's last error, taken right after the failed step.
  DWORD code = 0;
  std::wstring detail;
};

BootResult Boot(INVCoreCenter* center, const std::wstring& package) {
  BootResult r;
  // Keeps the first failure and returns false from then on.
  auto step = [&](HRESULT hr, const wchar_t* text) {
    if (r.thrown.empty() && FAILED(hr)) {
      r.thrown = text;
      // Read before the call for the detail, which could change the last error.
      r.code = GetLastError();
      r.detail = Util::Boot::GetLastBootError();
    }
    return r.thrown.empty();
  };
  if (!step(center->InitPlatform(package.c_str()), L"InitPlatform faild!"))
    return r;
  // The client roots "sysroot:" at the program's folder.
  FS::RemoveFileSystem(L"sysroot:");
  std::wstring root = Util::FS::GetParentDir(ExeDir().c_str()).GetString();
  // Drops trailing separators of either kind, so the root is mounted as a bare folder path.
  while (!root.empty() && (root.back() == L'/' || root.back() == L'\\'))
    root.pop_back();
  FS::AddFileSystem(NVFS_TYPE_OSFOLDER, root.c_str(), L"sysroot:");
  // The && chain stops at the first failure, so later steps are not even called. The last two
  // steps share one text, so the text alone does not tell them apart.
  step(center->InitPlatformFileSystem(), L"InitPlatformFileSystem faild!") &&
      step(center->InitPlatformI18NConfig(), L"InitPlatformI18NConfig faild!") &&
      step(center->InitPlatformCoreConfig(), L"InitPlatformCoreConfig faild!") &&
      step(center->InitPlatformHBConfig(), L"InitPlatformHBConfig faild!") &&
      step(center->SetCustomObjectFactory(Util::Core::CreateObject), L"InitPlatformHBConfig faild!");
  return r;
}

// Runs the exit hooks before Shutdown. TearDown calls it for tests that never booted and for tests
// that have already exited, so the hooks and Shutdown have to accept both.
void Exit(INVCoreCenter* center) {
  Util::Misc::OnExitCoreCenter();
  Util::Misc::OnExitWinMain();
  Util::Misc::OnUninitCom();
  center->Shutdown();
}

class CommonBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test thread plays both roles. Without a declared logic thread the core config step
    // fails, as a test below shows.
    Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), GetCurrentThreadId());
    center_ = CreateCoreCenter();
    ASSERT_NE(nullptr, center_);
  }
  void TearDown() override {
    Exit(center_);
    center_->Release();
  }
  INVCoreCenter* center_ = nullptr;
};

// Boots the package that lies beside the test program and checks what a full start leaves behind:
// the core, the object factory, the platform texts and the mounted roots.
TEST_F(CommonBoot, TheBuiltPackageBoots) {
  BootResult r = Boot(center_, ExeDir() + L"Vocora.tpc");
  ASSERT_TRUE(r.thrown.empty()) << win::WideToUtf8(r.thrown + L": " + r.detail);

  INVCore* core = nullptr;
  ASSERT_EQ(S_OK, Util::Core::GetPlatformCore(&core));
  EXPECT_STREQ(L"platform", core->GetPackageString());
  // Shows that the last boot step reached the core.
  EXPECT_EQ(static_cast<PFNNVCREATEOBJECT>(Util::Core::CreateObject), core->GetCustomObjectFactory());
  core->Release();

  EXPECT_STREQ(L"确定", NVLoadString(L"platform", L"SYS_MESSAGEBOX_OK"));
  EXPECT_STREQ(L"取消", NVLoadString(L"platform", L"SYS_MESSAGEBOX_CANCEL"));
  // A missing key gives null unless the caller passes a default, which then comes back instead.
  EXPECT_EQ(nullptr, NVLoadString(L"platform", L"NO_SUCH_KEY"));
  EXPECT_STREQ(L"", NVLoadString(L"platform", L"NO_SUCH_KEY", L""));
  // A module name that climbs out of the strings folder finds nothing, although the key exists in
  // "platform".
  EXPECT_EQ(nullptr, NVLoadString(L"../platform", L"SYS_MESSAGEBOX_OK"));

  for (const wchar_t* root : {L"OSRoot:", L"sysroot:", L"platformxtml:", L"platformres:", L"UserSysWinTemp:"})
    EXPECT_TRUE(FS::IsFileSystemFile(root)) << win::WideToUtf8(root);
  EXPECT_TRUE(FS::IsFileExist(L"sysroot:Vocora.tpc"));
  // The temporary root is private to the user.
  std::string temp = win::WideToUtf8(FS::ConvertToPureFile(L"UserSysWinTemp:\\x").GetString());
  // The parent of the file x is the temporary root itself; owner_all means no rights for group or
  // others.
  auto perms = std::filesystem::status(std::filesystem::path(temp).parent_path()).permissions();
  EXPECT_EQ(std::filesystem::perms::owner_all, perms);
}

// Each creation hands out its own reference to the one object, so the Release here leaves the
// fixture's pointer valid.
TEST_F(CommonBoot, EveryCreationGivesTheSameCoreCenter) {
  INVCoreCenter* again = CreateCoreCenter();
  EXPECT_EQ(center_, again);
  again->Release();
}

TEST_F(CommonBoot, AMissingPackageFailsTheStartWithItsTextAndCode) {
  // The folder is made but no package is put in it, so just the file is missing.
  std::wstring missing = win::Utf8ToWide(vocora::testing::MakeTempDir("nopkg")) + L"/Vocora.tpc";
  BootResult r = Boot(center_, missing);
  EXPECT_EQ(L"InitPlatform faild!", r.thrown);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), r.code);
  EXPECT_NE(std::wstring::npos, r.detail.find(missing)) << win::WideToUtf8(r.detail);
  // What the client shows: its box text with the detail and the code.
  std::wstring box =
      win::FormatW(L"皮肤引擎初始化失败。\r\n详细原因：\r\n%s\r\n错误码：0x%08x\r\n\r\n", r.thrown.c_str(), r.code);
  // ERROR_FILE_NOT_FOUND is 2, which %08x pads to eight digits.
  EXPECT_NE(std::wstring::npos, box.find(L"错误码：0x00000002"));
  INVCore* core = nullptr;
  // A failed first step must leave neither a core nor a mounted package root.
  EXPECT_EQ(E_FAIL, Util::Core::GetPlatformCore(&core));
  EXPECT_FALSE(FS::IsFileSystemFile(L"platformres:x"));
}

// The file begins with the signature of a zip entry but has no directory behind it, so a check of
// the first bytes alone would not catch it. The code must say corrupt, not missing.
TEST_F(CommonBoot, ABrokenPackageFailsTheStart) {
  std::string dir = vocora::testing::MakeTempDir("badpkg");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // boot reads it.
  std::ofstream(dir + "/Vocora.tpc") << "PK\x03\x04 this is no zip";
  BootResult r = Boot(center_, win::Utf8ToWide(dir + "/Vocora.tpc"));
  EXPECT_EQ(L"InitPlatform faild!", r.thrown);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_CORRUPT), r.code);
  EXPECT_NE(std::wstring::npos, r.detail.find(L"damaged"));
}

// Covers both ways the table can fail: absent from a sound package, then present but refused by
// the parser. The step is the same, and the code tells the two apart.
TEST_F(CommonBoot, APackageWithoutItsStringTableFailsTheI18NStep) {
  std::string path = vocora::testing::MakeTempDir("nostr") + "/Vocora.tpc";
  std::string error;
  ASSERT_TRUE(nvcommon::WriteTpcEntries({{"xtml/a.xml", {'<', 'x', '/', '>'}}}, path, &error));
  BootResult r = Boot(center_, win::Utf8ToWide(path));
  EXPECT_EQ(L"InitPlatformI18NConfig faild!", r.thrown);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), r.code);

  // Undoes the half-finished boot; InitPlatform would otherwise refuse to start again.
  Exit(center_);
  // The XML is well formed, but the id A is given twice, which StringTables::Parse refuses.
  const char bad[] = "<strings><string id=\"A\">1</string><string id=\"A\">2</string></strings>";
  // The terminating null of the literal is left out of the entry.
  ASSERT_TRUE(nvcommon::WriteTpcEntries({{"strings/platform.xml", std::vector<uint8_t>(bad, bad + sizeof(bad) - 1)}},
                                        path, &error));
  r = Boot(center_, win::Utf8ToWide(path));
  EXPECT_EQ(L"InitPlatformI18NConfig faild!", r.thrown);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_CORRUPT), r.code);
  // The parser's own reason has to come through to the boot error.
  EXPECT_NE(std::wstring::npos, r.detail.find(L"twice")) << win::WideToUtf8(r.detail);
}

// A second start without an exit is an error, while after an exit the same core center can boot
// again in the same process.
TEST_F(CommonBoot, BootingTwiceIsRefusedAndShutdownAllowsANewBoot) {
  ASSERT_TRUE(Boot(center_, ExeDir() + L"Vocora.tpc").thrown.empty());
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), center_->InitPlatform((ExeDir() + L"Vocora.tpc").c_str()));
  Exit(center_);
  EXPECT_FALSE(FS::IsFileSystemFile(L"platformres:x"));
  // The texts must go with the package, although the pool keeps their memory.
  EXPECT_EQ(nullptr, NVLoadString(L"platform", L"SYS_MESSAGEBOX_OK"));
  // Exit has already shut the center down, so a repeated call reports S_FALSE, which still counts
  // as success.
  EXPECT_EQ(S_FALSE, center_->Shutdown());
  ASSERT_TRUE(Boot(center_, ExeDir() + L"Vocora.tpc").thrown.empty());
  EXPECT_STREQ(L"确定", NVLoadString(L"platform", L"SYS_MESSAGEBOX_OK"));
}

TEST_F(CommonBoot, TheCoreConfigStepNeedsADeclaredLogicThread) {
  // Takes back what SetUp declared. The steps before the core config do not depend on it, so they
  // pass.
  Util::Misc::SetMainAndLogicThreadId(0, 0);
  BootResult r = Boot(center_, ExeDir() + L"Vocora.tpc");
  EXPECT_EQ(L"InitPlatformCoreConfig faild!", r.thrown);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), r.code);
  // A logic thread of 0 beside a real main thread means that one thread serves as both, and both
  // read back as the main thread.
  Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), 0);
  DWORD main = 0, logic = 0;
  Util::Misc::GetMainAndLogicThreadId(&main, &logic);
  EXPECT_EQ(GetCurrentThreadId(), main);
  EXPECT_EQ(GetCurrentThreadId(), logic);
}

// A class of the engine's own table, as the element engine registers its kinds.
struct IProbe : public IUnknown {
  STDMETHOD_(int, Value)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IProbe, "{0C5A1E07-3C5E-4E55-9D6F-2B7C1E3A4F10}")
constexpr GUID CLSID_Probe = win::GuidFromLiteral("{0C5A1E07-3C5E-4E55-9D6F-2B7C1E3A4F11}");

class Probe : public Util::Com::TObject<IProbe> {
 public:
  STDMETHODIMP_(int) Value() override { return 42; }
};

// Release drops the creator's reference: on success the caller's reference from QueryInterface
// keeps the object, on failure nothing does.
HRESULT CreateProbe(REFIID iid, void** out) {
  auto* p = new Probe;
  HRESULT hr = p->QueryInterface(iid, out);
  p->Release();
  return hr;
}

// Global because the module's start and stop functions capture nothing and so cannot reach a
// test's locals.
int g_moduleStarts = 0;
int g_moduleStops = 0;

// Follows a class and a module through their life: creation fails before the boot, works after it,
// and the module is started and stopped once each.
TEST_F(CommonBoot, ObjectsComeFromTheClassTableAndModulesStartAndStop) {
  int asserts = 0;
  Util::Debug::SetAssertHook([](LPCWSTR, LPCWSTR source, int line, void* n) { ++*static_cast<int*>(n); }, &asserts);
  IProbe* probe = nullptr;
  // Creating an object before the boot must both fail and raise one assertion.
  EXPECT_FALSE(Util::Core::CreateObject(CLSID_Probe, IID_IProbe, reinterpret_cast<void**>(&probe)));
  EXPECT_EQ(1, asserts);  // no core yet
  // Removed before the test goes on, since the hook writes to a local of this test.
  Util::Debug::SetAssertHook(nullptr, nullptr);

  // The class and the module are registered ahead of the boot, which then starts the module with
  // the new core.
  Util::Core::RegisterObjectClass(CLSID_Probe, CreateProbe);
  Util::Boot::RegisterEngineModule(
      L"HB", [](INVCore* core) -> HRESULT { return core ? (++g_moduleStarts, S_OK) : E_POINTER; },
      [] { ++g_moduleStops; });
  ASSERT_TRUE(Boot(center_, ExeDir() + L"Vocora.tpc").thrown.empty());
  EXPECT_EQ(1, g_moduleStarts);
  ASSERT_TRUE(Util::Core::CreateObject(CLSID_Probe, IID_IProbe, reinterpret_cast<void**>(&probe)));
  EXPECT_EQ(42, probe->Value());
  probe->Release();
  // Not in the table and not registered: the registry has no such class either.
  EXPECT_FALSE(Util::Core::CreateObject(IID_IProbe, IID_IProbe, reinterpret_cast<void**>(&probe)));

  // The first exit hook alone stops the module and lets the core go; TearDown runs the whole exit
  // later.
  Util::Misc::OnExitCoreCenter();
  EXPECT_EQ(1, g_moduleStops);
  INVCore* core = nullptr;
  EXPECT_EQ(E_FAIL, Util::Core::GetPlatformCore(&core));
  // Clears the module and the class, so boots in later tests do not meet them.
  Util::Boot::RegisterEngineModule(L"HB", nullptr, nullptr);
  Util::Core::UnregisterObjectClass(CLSID_Probe);
}

// Packs a small folder, boots from it, and checks that asking for the disk path of a package file
// produces a real copy with the same content.
TEST_F(CommonBoot, TheRDOCacheHoldsTheDiskCopiesOfPackageFiles) {
  std::string src = vocora::testing::MakeTempDir("rdosrc");
  // The package's "res" folder is what "platformres:" names, so this file is reached below as
  // platformres:Recording\WM.png.
  std::filesystem::create_directories(src + "/res/Recording");
  std::filesystem::create_directories(src + "/strings");
  std::ofstream(src + "/res/Recording/WM.png") << "watermark";
  // A table with no strings is still valid, which is enough for the I18N step.
  std::ofstream(src + "/strings/platform.xml") << "<strings/>";
  std::string path = vocora::testing::MakeTempDir("rdo") + "/Vocora.tpc";
  std::string error;
  ASSERT_TRUE(nvcommon::WriteTpcFolder(src, path, &error));
  ASSERT_TRUE(Boot(center_, win::Utf8ToWide(path)).thrown.empty());
  std::string appData = vocora::testing::MakeTempDir("appdata");
  // The number becomes a folder level of the cache path, as the expected path below shows.
  ASSERT_TRUE(Util::Boot::InitRDOCache(win::Utf8ToWide(appData).c_str(), 5120038));
  std::wstring pure = FS::ConvertToPureFile(L"platformres:Recording\\WM.png").GetString();
  EXPECT_EQ(win::Utf8ToWide(appData + "/RDOCache/5120038/platformres/Recording/WM.png"), pure);
  // Read with a plain stream, outside the FS layer, to prove that the copy is on the disk.
  std::ifstream in(win::WideToUtf8(pure));
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("watermark", got);
  // With the cache closed, the same request still gives a disk path, now under the user's
  // temporary root and without the number.
  Util::Boot::UnInitRDOCache();
  std::wstring fallback = FS::ConvertToPureFile(L"platformres:Recording\\WM.png").GetString();
  EXPECT_NE(std::wstring::npos, fallback.find(L"/Norvane/UserSysWinTemp/RDOCache/platformres/"));
}

}  // namespace
