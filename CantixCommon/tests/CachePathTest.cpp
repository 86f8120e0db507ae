/*
 * Exercises the choice, storage and creation of the cache folder against made-up drives that are
 * really folders under a temporary directory. The fixture hands CDriveMap a list of drives, and a
 * CCachePathMgr built on the shared configuration store then picks a root, records it under
 * CachePath.ini and makes folders when asked. Because the drive map, clock and store are shared by
 * the process, the drive list has to be set before the manager is asked for a path, and the drives
 * and clock are put back after each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CDriveMap.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <testing/TestHome.h>
#include <win/clock.h>
#include <win/file.h>
#include <win/shell.h>
#include <win/sync.h>
#include <win/text.h>

namespace {

struct CachePath : ::testing::Test {
  std::wstring base = win::Utf8ToWide(vocora::testing::MakeTempDir("drives"));
  std::wstring settings = base + L"/settings/Norvane/Vocora/";
  // Members are initialised in declaration order, so base has to stay above settings, which is
  // built from it.
  IConfigInfo* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  win::ManualClock& clock = win::InstallManualClock(1000000);

  void SetUp() override {}
  // The drive map and the clock outlive the fixture, so both are reset here to keep one test's
  // drives or time out of the next.
  void TearDown() override {
    CDriveMap::Instance().ResetDrives();
    win::SetClock(nullptr);
  }
  // Makes the drive's root folder on disk, so the manager can write there; the free space is just
  // the number reported. Letter D gives the root base/D/.
  CDriveMap::Drive Drive(wchar_t letter, ULONGLONG freeMB, bool usb = false) {
    CDriveMap::Drive d;
    d.letter = letter;
    d.root = base + L"/" + std::wstring(1, letter) + L"/";
    CCachePathMgr::CreateFolderPath(d.root);
    d.freeMB = freeMB;
    d.usb = usb;
    d.type = usb ? DRIVE_REMOVABLE : DRIVE_FIXED;
    return d;
  }
  // The string handed out by the store has to go back through FreeString, so it is copied first.
  std::wstring StoredPath() {
    wchar_t* v = nullptr;
    if (!store->GetString(L"CachePath.ini", L"Path", &v))
      return L"<none>";
    std::wstring s = v;
    store->FreeString(v);
    return s;
  }
};

TEST_F(CachePath, BiggestFixedDriveWinsAndSetsTheVolume) {
  // E has the most room but is removable, so D wins. Its 20000 MB free go with a default volume of
  // 2000, a tenth.
  CDriveMap::Instance().SetDrives({Drive(L'C', 8000), Drive(L'D', 20000), Drive(L'E', 90000, true)});
  CCachePathMgr mgr(store, settings);
  std::wstring root = mgr.GetCachePath();
  EXPECT_EQ(base + L"/D/VocoraCache/", root);
  EXPECT_EQ(2000, mgr.GetDefaultCacheVolumn());
  EXPECT_TRUE(PathFileExistsW((root + L"此为Melodex的缓存目录.txt").c_str()));
  EXPECT_EQ(root, StoredPath());
  EXPECT_FALSE(PathFileExistsW((base + L"/C/VocoraCache").c_str()));  // the probe folder was removed again
}

TEST_F(CachePath, SmallShareStaysOnTheSystemDrive) {
  // D has more than four times the room of C, and C is still chosen.
  CDriveMap::Instance().SetDrives({Drive(L'C', 2000), Drive(L'D', 9000)});
  CCachePathMgr mgr(store, settings);
  EXPECT_EQ(base + L"/C/VocoraCache/", mgr.GetCachePath());
  EXPECT_EQ(900, mgr.GetDefaultCacheVolumn());
}

TEST_F(CachePath, StoredPathOnARemovedDriveIsReplacedThenMadeNextTime) {
  CDriveMap::Instance().SetDrives({Drive(L'C', 100)});
  // Nothing exists under this stored path. GetCachePath answers with a new path and stores it;
  // GetP2PCachePath is the call that makes the folder.
  store->SetString(L"CachePath.ini", L"Path", (base + L"/gone/VocoraCache/").c_str());
  CCachePathMgr mgr(store, settings);
  std::wstring expected = base + L"/C/VocoraCache/";
  EXPECT_EQ(expected, mgr.GetCachePath());
  EXPECT_EQ(expected, StoredPath());
  EXPECT_FALSE(PathFileExistsW(expected.c_str()));  // computed and stored, not made
  EXPECT_EQ(expected, mgr.GetP2PCachePath());
  EXPECT_TRUE(PathFileExistsW(expected.c_str()));
}

TEST_F(CachePath, SetCachePathWithADriveOrAFolder) {
  CDriveMap::Instance().SetDrives({Drive(L'C', 100), Drive(L'E', 100)});
  CCachePathMgr mgr(store, settings);
  // A bare drive gets VocoraCache/ appended to its root and the folder is made at once. A full
  // folder path, as below, is stored as given, without an added slash, and is not made.
  mgr.SetCachePath(L"E:");
  EXPECT_EQ(base + L"/E/VocoraCache/", StoredPath());
  EXPECT_TRUE(PathFileExistsW((base + L"/E/VocoraCache/").c_str()));
  mgr.SetCachePath(base + L"/E/Songs/Cache");
  EXPECT_EQ(base + L"/E/Songs/Cache", StoredPath());
  EXPECT_FALSE(PathFileExistsW((base + L"/E/Songs").c_str()));
}

TEST_F(CachePath, VolumeRange) {
  CCachePathMgr mgr(store, settings);
  // The accepted range is 600 to 1024000 with both ends included; one step outside either end
  // reads back as 900.
  struct {
    int stored, got;
  } cases[] = {{599, 900}, {600, 600}, {1024000, 1024000}, {1024001, 900}};
  for (auto& c : cases) {
    mgr.SetCacheVolumn(c.stored);
    EXPECT_EQ(c.got, mgr.GetCacheVolumn()) << c.stored;
  }
  // The P2P share is seven tenths of the whole: 1024000 gives 716800.
  EXPECT_EQ(1024000 * 7 / 10, [&] {
    mgr.SetCacheVolumn(1024000);
    return mgr.GetP2PCacheVolumn();
  }());
}

TEST_F(CachePath, WriteTestRunsOnCalls1And21) {
  CCachePathMgr mgr(store, settings);
  std::wstring folder = base + L"/w/";
  CCachePathMgr::CreateFolderPath(folder);
  // The first call does a real write and its good result is what calls 2 to 20 report.
  EXPECT_TRUE(mgr.IsCacheCanWriteFile(folder));
  // From now on a write would fail: only a real test can see it.
  ASSERT_TRUE(CreateDirectoryW((folder + L"TestCache.dat").c_str(), nullptr));
  for (int call = 2; call <= 20; ++call)
    EXPECT_TRUE(mgr.IsCacheCanWriteFile(folder)) << call;
  EXPECT_FALSE(mgr.IsCacheCanWriteFile(folder));  // the 21st call tests
}

// No cache root can be made: the download folders are empty (never a relative path), and what could not be made
// is not kept, so the folders come once the drive is usable again.
TEST_F(CachePath, DownloadFoldersThatCouldNotBeMadeAreNotKept) {
  CDriveMap::Drive c = Drive(L'C', 100);
  ASSERT_TRUE(RemoveDirectoryW(c.root.c_str()));
  // With a plain file at this path no folder can be made at or below it, which stands for an
  // unusable drive.
  HANDLE blocker = CreateFileW((base + L"/C").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(blocker, INVALID_HANDLE_VALUE);  // a file where the drive's folder should be
  CloseHandle(blocker);
  CDriveMap::Instance().SetDrives({c});
  CCachePathMgr mgr(store, settings);
  EXPECT_EQ(L"", mgr.GetCachePath());
  // Asking twice shows that the first failure does not leave a half-built path behind for the
  // second call to return.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(L"", mgr.GetCantixTempPath()) << call;
    EXPECT_EQ(L"", mgr.GetCantixResourcePath()) << call;
    EXPECT_EQ(L"", mgr.GetCantixPath()) << call;
  }
  ASSERT_TRUE(DeleteFileW((base + L"/C").c_str()));
  ASSERT_TRUE(CCachePathMgr::CreateFolderPath(c.root));
  const std::wstring download = c.root + L"VocoraCache/VocoraDL/";
  // The same manager object recovers without being rebuilt. Temp is asked for first, so that call
  // has to make the missing parent folders too.
  EXPECT_EQ(download + L"Temp/", mgr.GetCantixTempPath());
  EXPECT_TRUE(PathFileExistsW((download + L"Temp/").c_str()));
  EXPECT_EQ(download, mgr.GetCantixPath());
  EXPECT_EQ(download + L"Res/", mgr.GetCantixResourcePath());
}

// Empty, network and relative paths are refused, while several missing levels of an absolute path
// are made in one call.
TEST_F(CachePath, FolderPathsNeedAnAbsoluteLocalPath) {
  EXPECT_FALSE(CCachePathMgr::CreateFolderPath(L""));
  EXPECT_FALSE(CCachePathMgr::CreateFolderPath(L"//server/share/x"));
  EXPECT_FALSE(CCachePathMgr::CreateFolderPath(L"relative/x"));
  EXPECT_TRUE(CCachePathMgr::CreateFolderPath(base + L"/a/b/c"));
  EXPECT_TRUE(PathFileExistsW((base + L"/a/b/c").c_str()));
}

TEST(DriveMap, OneDiskDefaultRootIsUnderTheCacheHome) {
  std::wstring c = CDriveMap::Instance().RootOf(L'C');
  // XDG_CACHE_HOME must be set before this test runs, since a std::string cannot be built from a
  // null pointer.
  std::string cache = getenv("XDG_CACHE_HOME");
  EXPECT_EQ(win::Utf8ToWide(cache) + L"/", c);
  // Bit 0 stands for drive A, so bit 2 is C.
  EXPECT_NE(0u, CDriveMap::Instance().LogicalDrives() & (1u << 2));
}

}  // namespace
