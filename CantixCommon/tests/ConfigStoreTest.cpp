/*
 * Tests the configuration store from its typed getters down to the enciphered file on disk. A
 * store keeps values in memory by domain and key and writes them as a TEA-framed JSON text to a
 * main file, with the earlier version kept as a backup. Tests usually write through one instance,
 * release it and open another, so that what they read has been through the file. They also replace
 * the clock, folder permissions, file size limit or data folder to reach throttled and failed
 * saves, and these process-wide changes have to be undone before the next test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <CantixCommon/FilePath.h>
#include <CantixCommon/IAbstractFS.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/Tea.h>
#include <testing/TestHome.h>
#include <win/clock.h>
#include <win/file.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "config/CConfigInfo.h"

namespace {

// Asks for the folder on each call instead of keeping it, so the answer can follow a change of the
// environment within a test.
std::string UserData() { return win::ToNativePath(melodex::GetAppUserDataFolder().GetString()); }
std::string MainFile() { return UserData() + "ConfigInfo2.dat"; }

// A missing file reads as an empty string; the test with saving disabled relies on that to show
// that no file was written.
std::string ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string PlainText(const std::string& path) {
  const std::string bytes = ReadRaw(path);
  std::string plain(bytes.size(), '\0');
  // Goes in as the room and comes out as the plain length. The cipher text is longer than the
  // plain text, so its size is room enough.
  size_t n = plain.size();
  if (!melodex::TeaDecryptPadded(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &n,
                                 reinterpret_cast<unsigned char*>(plain.data())))
    return "<does not decipher>";
  plain.resize(n);
  return plain;
}

// Makes a separate instance rather than the shared one, so a second call loads from the files
// again. The caller has to release it.
IConfigInfo* NewStore() { return static_cast<IConfigInfo*>(melodex::CreateInstance("ConfigInfo")); }

// Returns a marker for an absent key, so that a test can tell it from a key stored with an empty
// value.
std::wstring Get(IConfigInfo* s, const wchar_t* d, const wchar_t* k) {
  wchar_t* v = nullptr;
  if (!s->GetString(d, k, &v))
    return L"<missing>";
  std::wstring r = v;
  s->FreeString(v);
  return r;
}

TEST(ConfigStore, TempDomainNeverReachesTheFileAndEmptyDomainIsNull) {
  IConfigInfo* s = NewStore();
  s->SetString(L"DOMAIN_TEMP", L"k", L"secret");
  s->SetString(L"D", L"k", L"v");
  s->SetString(L"Gone", L"k", L"v");
  // Deleting the domain leaves its name in the file with a null value instead of dropping the
  // entry.
  s->DeleteDomain(L"Gone");
  ASSERT_TRUE(s->Save());
  const std::string text = PlainText(MainFile());
  EXPECT_EQ(std::string::npos, text.find("DOMAIN_TEMP"));
  EXPECT_NE(std::string::npos, text.find("\"Gone\" : null"));
  // The temporary domain is kept out of the file but stays readable in memory.
  EXPECT_EQ(L"secret", Get(s, L"DOMAIN_TEMP", L"k"));
  s->Release();
  IConfigInfo* again = NewStore();
  EXPECT_EQ(L"v", Get(again, L"D", L"k"));
  EXPECT_EQ(0, again->GetDomainSize(L"Gone"));
  EXPECT_TRUE(again->DeleteDomain(L"Gone"));  // it came back as an empty domain
  again->Release();
}

TEST(ConfigStore, StoreFilesAreOwnerOnly) {
  // Another instance name means another file: this store writes SetCookie.dat.
  IConfigInfo* s = static_cast<IConfigInfo*>(melodex::CreateInstance("SetCookie"));
  s->SetString(L"c", L"k", L"v");
  ASSERT_TRUE(s->Save());
  struct stat st;
  ASSERT_EQ(0, stat((UserData() + "SetCookie.dat").c_str(), &st));
  // Read and write for the owner and nothing for group or others.
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  s->Release();
}

TEST(ConfigStore, NumbersAndBooleans) {
  IConfigInfo* s = NewStore();
  // Any non-zero value is stored as 1.
  s->SetBool(L"n", L"b", 7);
  int i = -1;
  EXPECT_TRUE(s->GetInt(L"n", L"b", &i));
  EXPECT_EQ(1, i);
  s->SetString(L"n", L"big", L"4294967296");
  long long big = 0;
  // 4294967296 is 2 to the power 32, so its low 32 bits are zero: GetInt reports success with 0,
  // while GetInt64 returns the whole number.
  EXPECT_TRUE(s->GetInt(L"n", L"big", &i));
  EXPECT_EQ(0, i);
  EXPECT_TRUE(s->GetInt64(L"n", L"big", &big));
  EXPECT_EQ(4294967296LL, big);
  s->SetString(L"n", L"text", L"abc");
  i = 5;
  // The return value says that the key exists, not that its text is a number; text without digits
  // gives 0.
  EXPECT_TRUE(s->GetInt(L"n", L"text", &i));
  EXPECT_EQ(0, i);
  // Leading spaces are skipped and reading stops at the first character that is not a digit.
  s->SetString(L"n", L"neg", L"  -12x");
  EXPECT_TRUE(s->GetInt(L"n", L"neg", &i));
  EXPECT_EQ(-12, i);
  EXPECT_FALSE(s->GetInt(L"n", L"none", &i));
  s->Release();
}

TEST(ConfigStore, BinaryRoundTripsAndBreaksLinesAt76) {
  IConfigInfo* s = NewStore();
  // Lengths 1, 2 and 4 end in an incomplete group of three bytes and so need base64 padding. The
  // same key is overwritten each time, which leaves the 100-byte value for the checks after the
  // loop.
  for (DWORD n : {1u, 2u, 4u, 100u}) {
    std::vector<BYTE> bytes(n);
    for (DWORD k = 0; k < n; ++k)
      bytes[k] = static_cast<BYTE>(k * 37 + 11);
    s->SetBinary(L"bin", L"k", bytes.data(), n);
    BYTE* out = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(s->GetBinary(L"bin", L"k", &out, &length));
    EXPECT_EQ(bytes, std::vector<BYTE>(out, out + length)) << n;
    s->FreeBuffer(out);
  }
  const std::wstring text = Get(s, L"bin", L"k");
  // 100 bytes make 34 groups of four characters, 136 in all, plus one line break. It comes after
  // character 76; the other 60 characters follow with no break at the end.
  EXPECT_EQ(136u + 2u, text.size());
  EXPECT_EQ(L"\r\n", text.substr(76, 2));
  EXPECT_EQ(std::wstring::npos, text.find(L'\n', 78));
  s->Release();
}

TEST(ConfigStore, SaveThrottleHoldsChangesForFiveSeconds) {
  // The clock lives on this stack frame, so it has to be taken out again before the test returns,
  // after the store's last use of it.
  win::ManualClock clock(1000000);
  win::SetClock(&clock);
  IConfigInfo* s = NewStore();
  s->SetString(L"t", L"first", L"0");  // sets the throttle's start
  clock.Advance(6000);
  s->SetString(L"t", L"a", L"1");  // T: saves
  EXPECT_NE(std::string::npos, PlainText(MainFile()).find("\"a\""));
  clock.Advance(1000);
  s->SetString(L"t", L"b", L"2");
  clock.Advance(1000);
  s->SetString(L"t", L"c", L"3");
  // One and two seconds after the save at T both changes are held in memory.
  EXPECT_EQ(std::string::npos, PlainText(MainFile()).find("\"b\""));
  clock.Advance(4000);
  // More than five seconds have passed, so this change triggers a save, and that save carries the
  // held b and c too.
  s->SetString(L"t", L"d", L"4");  // T + 6 s
  const std::string text = PlainText(MainFile());
  for (const char* k : {"\"b\"", "\"c\"", "\"d\""})
    EXPECT_NE(std::string::npos, text.find(k)) << k;
  s->Release();
  win::SetClock(nullptr);
}

TEST(ConfigStore, GarbledMainFileIsRestoredFromBackup) {
  IConfigInfo* s = NewStore();
  s->SetString(L"g", L"k", L"good");
  ASSERT_TRUE(s->Save());
  s->SetString(L"g", L"k", L"newer");
  // Each save turns the former main file into the backup: after two saves the backup holds good
  // and the main file newer.
  ASSERT_TRUE(s->Save());  // the "good" file is now the backup
  // Stops Release from saving once more, which could push newer into the backup.
  s->SetSaveDisabled(TRUE);
  s->Release();
  EXPECT_NE(std::string::npos, PlainText(UserData() + "_ConfigInfo2.dat").find("good"));
  std::ofstream(MainFile(), std::ios::binary | std::ios::trunc) << "garbage that is no TEA frame";
  IConfigInfo* again = NewStore();
  EXPECT_EQ(L"good", Get(again, L"g", L"k"));
  // Loading from the backup also repairs the main file, so the next start does not need the
  // backup.
  EXPECT_NE(std::string::npos, PlainText(MainFile()).find("good"));  // the main file is whole again
  again->Release();
}

TEST(ConfigStore, FailedSaveKeepsTheOldFileAndTheDirtyData) {
  IConfigInfo* s = NewStore();
  s->SetString(L"f", L"k", L"old");
  ASSERT_TRUE(s->Save());
  const std::string before = ReadRaw(MainFile());
  // Existing files stay readable and writable; what fails is creating a new file, which a save
  // needs.
  chmod(UserData().c_str(), 0500);  // no new files in the folder
  s->SetString(L"f", L"k", L"new");
  const BOOL saved = s->Save();
  chmod(UserData().c_str(), 0700);
  // Root is not bound by permission bits, so the save succeeds there and these checks would not
  // hold.
  if (geteuid() != 0) {
    EXPECT_FALSE(saved);
    EXPECT_EQ(before, ReadRaw(MainFile()));
  }
  // The failed save must not have marked the data as written, or this call would have nothing to
  // do and the new value would be lost.
  EXPECT_TRUE(s->Save());  // still dirty: written now
  EXPECT_NE(std::string::npos, PlainText(MainFile()).find("new"));
  s->Release();
}

// A save holds the store only to copy it: settings change while the files are written, and a change made during a
// write is still unsaved afterwards, so the next save writes it.
TEST(ConfigStore, ChangesMadeWhileTheStoreIsSavedReachTheNextSave) {
  IConfigInfo* s = NewStore();
  std::atomic<bool> done{false};
  // Saves without a pause while the main thread sets 300 keys, so that many changes fall into a
  // running write.
  std::thread saver([&] {
    while (!done)
      s->Save();
  });
  const int kKeys = 300;
  for (int i = 0; i < kKeys; ++i)
    s->SetString(L"during", std::to_wstring(i).c_str(), L"v");
  done = true;
  saver.join();
  // The thread is joined first; this save then picks up the changes its last round missed.
  ASSERT_TRUE(s->Save());
  s->Release();
  IConfigInfo* again = NewStore();
  int found = 0;
  for (int i = 0; i < kKeys; ++i)
    found += Get(again, L"during", std::to_wstring(i).c_str()) == L"v";
  EXPECT_EQ(found, kKeys);
  again->Release();
}

TEST(ConfigStore, SaveDisabledStillWritesThroughSaveToFile) {
  IConfigInfo* s = NewStore();
  s->SetSaveDisabled(TRUE);
  s->SetString(L"x", L"k", L"v");
  // A disabled Save reports success without writing, so its result does not prove that a file
  // exists.
  EXPECT_TRUE(s->Save());
  EXPECT_EQ("", ReadRaw(MainFile()));
  const std::string other = vocora::testing::MakeTempDir() + "/copy.dat";
  // An explicit target file is written even while saving is disabled.
  EXPECT_TRUE(s->SaveToFile(win::FromNativePath(other).c_str()));
  EXPECT_NE(std::string::npos, PlainText(other).find("\"x\""));
  s->Release();
}

TEST(ConfigStore, MigratesOldIniFilesOnce) {
  // The old files have to exist before the store is created, because they are read at that point.
  const std::wstring folder = melodex::GetAppUserDataFolder().GetString();
  ::WritePrivateProfileStringW(L"Cache", L"Path", L"/data/cache", (folder + L"CachePath.ini").c_str());
  ::WritePrivateProfileStringW(L"Cache", L"Volumn", L"42", (folder + L"CachePath.ini").c_str());
  ::WritePrivateProfileStringW(L"InfoLogin", L"LoginNum", L"7", (folder + L"SyncListKey.ini").c_str());
  // An empty file is enough: the 1 and 0 checked below under DOMAIN_GLOBAL record whether each old
  // file was there.
  std::ofstream(win::ToNativePath(folder) + "tern.ini") << "";
  IConfigInfo* s = NewStore();
  EXPECT_EQ(L"/data/cache", Get(s, L"CachePath.ini", L"Path"));
  EXPECT_EQ(L"42", Get(s, L"CachePath.ini", L"Volumn"));
  EXPECT_EQ(L"7", Get(s, L"SyncListKey.ini", L"LoginNum"));
  // The old file has no XKUin entry, yet the key is created with an empty value rather than left
  // out.
  EXPECT_EQ(L"", Get(s, L"SyncListKey.ini", L"XKUin"));
  EXPECT_EQ(L"1", Get(s, L"DOMAIN_GLOBAL", L"tern.ini"));
  EXPECT_EQ(L"0", Get(s, L"DOMAIN_GLOBAL", L"MelodexInternal.ini"));
  s->SetString(L"CachePath.ini", L"Path", L"/moved");
  s->Release();
  IConfigInfo* again = NewStore();
  // The INI file still says /data/cache, so a second migration would overwrite the newer value.
  EXPECT_EQ(L"/moved", Get(again, L"CachePath.ini", L"Path"));  // not migrated twice
  again->Release();
  // This instance takes over the login values but not the cache path, so the old files are not
  // copied as a whole into each store.
  IConfigInfo* web = static_cast<IConfigInfo*>(melodex::CreateInstance("ConfigInfo_WebAssist"));
  EXPECT_EQ(L"7", Get(web, L"SyncListKey.ini", L"LoginNum"));
  EXPECT_FALSE(web->GetString(L"CachePath.ini", L"Path", nullptr));
  web->Release();
}

TEST(ConfigStore, OldLocationCopyIsLoadedAndRemovedAtFirstSave) {
  IConfigInfo* s = NewStore();
  s->SetString(L"o", L"k", L"from old place");
  const std::string old = win::ToNativePath(melodex::GetAppDataFolder().GetString()) + "ConfigInfo2.dat";
  ASSERT_TRUE(s->SaveToFile(win::FromNativePath(old).c_str()));
  // Keeps the new location empty, so the next instance has just the copy in the old folder to
  // load.
  s->SetSaveDisabled(TRUE);
  s->Release();
  IConfigInfo* again = NewStore();
  EXPECT_EQ(L"from old place", Get(again, L"o", L"k"));
  again->SetString(L"o", L"k2", L"v");
  // The values move to the new place with this save; the old copy is removed then, and not at
  // loading.
  ASSERT_TRUE(again->Save());
  EXPECT_FALSE(std::ifstream(old).good());
  again->Release();
}

TEST(ConfigStore, ChangesHeldByTheThrottleAreWrittenAtProcessEnd) {
  // The statement runs in a child process. Calling exit runs the end-of-process handlers, which
  // have to write the held change; the parent then reads it from the file.
  EXPECT_EXIT(
      {
        IConfigInfo* s = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
        s->SetString(L"exit", L"k", L"held");  // within the throttle: not saved now
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  IConfigInfo* s = NewStore();
  EXPECT_EQ(L"held", Get(s, L"exit", L"k"));
  s->Release();
}

TEST(ConfigStore, LoaderToleratesDocumentsThatAreNotStores) {
  // The last one nests deeper than any parser stack: it must fail to load, not crash.
  const std::string deep(200000, '[');
  for (const char* text : {"null\n", "[1,2]", "{\"d\": 5, \"e\": {\"k\": 1, \"s\": \"v\"}}", "{\"d\": {\"k\": \"v\"", "",
                           deep.c_str()}) {
    // Each text is enciphered properly, so a failure comes from its JSON and not from the framing.
    // Apart from the deeply nested text and the one with e, the documents just have to be
    // survived.
    const std::string plain(text);
    std::string cipher(melodex::TeaPaddedLength(plain.size()), '\0');
    unsigned char key[melodex::kDataFileKeySize];
    melodex::GetDataFileKey(key);
    size_t n = 0;
    melodex::TeaEncryptPadded(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), key,
                              reinterpret_cast<unsigned char*>(cipher.data()), &n);
    CConfigInfo::DomainMap domains;
    const bool loaded = CConfigInfo::DecodeFile(cipher, domains);
    if (plain == deep) {
      EXPECT_FALSE(loaded);
    }
    if (plain.find("\"e\"") != std::string::npos) {
      // A domain that is not an object yields no keys; in e the number is dropped and the string
      // kept, which leaves one entry.
      EXPECT_TRUE(domains[L"d"].empty());
      EXPECT_EQ(1u, domains[L"e"].size());
    }
  }
}

// The store reads its file through the file layer: a file the layer keeps in memory (no disk file at all) loads.
TEST(ConfigStore, LoadsThroughTheFileLayer) {
  const std::wstring mainPath = std::wstring(melodex::GetAppUserDataFolder().GetString()) + L"ConfigInfo2.dat";
  ASSERT_FALSE(std::filesystem::exists(MainFile()));
  IAbstractFS* fs = static_cast<IAbstractFS*>(melodex::CreateInstance("MemoryFS"));
  ASSERT_NE(nullptr, fs);
  // The layer takes a narrow name in the ANSI code page, so the path is converted before the file
  // is opened.
  void* file = fs->Open(win::WideToMultiByte(mainPath, CP_ACP).c_str(), "wb", 2);
  ASSERT_NE(nullptr, file);
  // Produces the same enciphered form that a save writes, so the store cannot tell this file from
  // one of its own.
  const std::string bytes = CConfigInfo::EncodeFile({{L"Layer", {{L"k", L"kept in memory"}}}});
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), fs->Write(file, bytes.data(), static_cast<int64_t>(bytes.size())));
  fs->Close(file);
  IConfigInfo* s = NewStore();
  EXPECT_EQ(L"kept in memory", Get(s, L"Layer", L"k"));
  // Without this the release could write the store to disk. The file layer is released last, after
  // the store that read through it.
  s->SetSaveDisabled(TRUE);
  s->Release();
  fs->Release();
}

// The file layer counts bytes the disk refused as written (it keeps them in memory): a save that the disk took
// only in part fails, keeps the old file and the unsaved data, and leaves no partial file behind.
TEST(ConfigStore, SaveThatTheDiskTookOnlyInPartFails) {
  IConfigInfo* s = NewStore();
  s->SetString(L"f", L"k", L"old");
  ASSERT_TRUE(s->Save());
  const std::string before = ReadRaw(MainFile());
  s->SetString(L"f", L"big", std::wstring(200000, L'x').c_str());
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  rlimit small = saved;
  small.rlim_cur = before.size() + 4096;  // room for the backup copy, not for the new content
  // Passing the limit raises this signal, whose default action ends the process; ignored, it lets
  // the write fail with an error that Save can report.
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const BOOL result = s->Save();
  // The limit covers every file the process writes, so it is lifted before the checks.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(result);
  EXPECT_EQ(before, ReadRaw(MainFile()));
  // Looks for leftovers of the temporary file that a save writes beside the main file before it
  // takes the main file's place.
  for (const auto& entry : std::filesystem::directory_iterator(UserData()))
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".ConfigInfo2.dat.")) << entry.path();
  EXPECT_TRUE(s->Save());  // still dirty: written now
  EXPECT_NE(std::string::npos, PlainText(MainFile()).find("xxxxxxxxxx"));
  s->Release();
}

// A folder that the ANSI code page cannot name is no reason to lose the settings: the store is kept all the same.
TEST(ConfigStore, FolderOutsideTheAnsiCodePageStillKeepsTheStore) {
  const std::string home = vocora::testing::MakeTempDir("ansi") + "/ดนตรี";  // Thai: not in code page 936
  const std::wstring wide = win::Utf8ToWide(home);
  // Confirms the premise: the path does not survive a trip through the ANSI code page, so a narrow
  // name cannot lead to this folder.
  ASSERT_NE(wide, win::MultiByteToWide(win::WideToMultiByte(wide, CP_ACP), CP_ACP));
  const std::string dataHome = getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  IConfigInfo* s = NewStore();
  s->SetString(L"music", L"k", L"ดนตรี");
  const BOOL saved = s->Save();
  s->Release();
  IConfigInfo* again = NewStore();
  const std::wstring value = Get(again, L"music", L"k");
  again->SetSaveDisabled(TRUE);
  again->Release();
  // Looked up while the variable still points to the Thai folder, because MainFile asks for the
  // folder anew.
  const bool onDisk = std::filesystem::exists(MainFile());
  // The results are collected first and checked after this line, so the old data folder is back in
  // place whatever the checks say.
  setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  EXPECT_TRUE(saved);
  EXPECT_TRUE(onDisk);
  EXPECT_EQ(L"ดนตรี", value);
}

}  // namespace
