// The data folder, its markers and the start of a package: a package runs only when its detached signature
// verifies with the pinned key (a key of this test, trusted under the maker's name) on the very file it runs.
#include <gtest/gtest.h>

#include <CantixCommon/FilePath.h>
#include <CantixCommon/SignerCheck.h>
#include <VocoraUp/CCantixUpCmdParse.h>
#include <VocoraUp/UpdatePackage.h>

#include <win/file.h>
#include <win/text.h>
#include <win/window.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key MakeKey() {
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
}

// The memory BIO hands out a pointer into its own buffer without a terminating zero, so the text
// is copied by length before the BIO is freed on return.
std::string PublicPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, size_t(n));
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The 64-byte signature of the SHA-256 digest of `content`.
std::string Sign(EVP_PKEY* key, const std::string& content) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t sigLen = sizeof sig;
  // Ed25519 takes no separate digest, so that argument stays null and the 32 digest bytes are
  // signed as the message itself. The key type works in one call only, hence EVP_DigestSign
  // without update steps.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx.get(), sig, &sigLen, digest, 32);
  return std::string(reinterpret_cast<char*>(sig), sigLen);
}

// The product's paths may carry backslashes, which would be ordinary file name characters to
// std::filesystem here.
fs::path Native(const CString& path) {
  std::string s = win::WideToUtf8(path.GetString());
  for (char& c : s)
    if (c == '\\')
      c = '/';
  return s;
}

class UpdatePackage : public ::testing::Test {
 protected:
  // The key pair is made once for the suite. The public half is registered under the maker's name,
  // and the private half stays in `trusted_` so that the tests can sign packages with it.
  static void SetUpTestSuite() {
    trusted_ = new Key(MakeKey());
    ASSERT_TRUE(melodex::AddTrustedSignerKey(PublicPem(trusted_->get()).c_str(), melodex::kMakerSignerName));
  }
  void SetUp() override {
    // Markers and packages left by an earlier test would change what counts as ready, so each test
    // starts from a cleaned data folder and without an old record.
    CleanSetupEnvironment();
    dataDir_ = Native(GetCantixUpDataDir());
    ASSERT_FALSE(dataDir_.empty());
    record_ = fs::path(getenv("HOME")) / "setup-record.txt";
    fs::remove(record_);
    // The fake setup runs as a process of its own and learns through this inherited variable where
    // to write its record.
    setenv("VOCORA_FAKE_SETUP_RECORD", record_.c_str(), 1);
    setup_ = ReadAll(fs::path(VOCORA_SOURCE_DIR) / "testing/service/fake_setup");
    ASSERT_FALSE(setup_.empty());
    // Takes away message box calls left from earlier, so that the later counts belong to this test
    // alone.
    win::TakeMessageBoxCalls();
  }
  void TearDown() override { unsetenv("VOCORA_FAKE_SETUP_RECORD"); }

  // A downloaded package at the channel-2 path, with the signature `sig` beside it (none when empty).
  void Download(const std::string& content, const std::string& sig) {
    // The order matters: these two calls empty the data folder and set g_strMelodexUpExePath,
    // which the writes below use. For the same reason the tests create their markers after
    // Download and not before it.
    SetDownLoadPathNameBegin();
    SetDownLoadPathNameEnd(2);
    Write(Native(g_strMelodexUpExePath), content);
    if (!sig.empty())
      Write(Native(g_strMelodexUpExePath + L".sig"), sig);
  }

  // What the fake setup recorded, once it has written its last line (or after 10 s of real time).
  std::string Recorded() {
    // The "pid=" line comes last, so its presence means that the record is complete. On a timeout
    // the partial text is returned and appears in the failing check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while ((text = ReadAll(record_)).find("pid=") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return text;
  }

  static Key* trusted_;
  fs::path dataDir_, record_;
  std::string setup_;
};

Key* UpdatePackage::trusted_ = nullptr;

// A forced update hands the setup its switches and the program folder, a manual one starts it
// without arguments. In both cases the data folder is gone once StartPackageSetup has returned.
TEST_F(UpdatePackage, ASignedPackageRunsWithTheModesParametersAndTheFolderGoes) {
  struct Case {
    DWORD mode;
    bool parameters;
  } cases[] = {{E_MELODEX_UPDATE_FORCE, true}, {E_MELODEX_UPDATE_MANUAL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The record of the previous row already holds "pid=", so Recorded() would return it at once
    // if it stayed.
    fs::remove(record_);
    Download(setup_, Sign(trusted_->get(), setup_));
    ASSERT_EQ(CreateUpdateMarker(g_strPostFixForce, L"5.13.0.0"), S_OK);
    const fs::path package = Native(g_strMelodexUpExePath);
    // The flag starts at the opposite of the expected value, so the check below also proves that
    // the call wrote it.
    bool refused = true;
    ASSERT_EQ(StartPackageSetup(c.mode, uint32_t(setup_.size()), uint32_t(setup_.size()), &refused), S_OK);
    EXPECT_FALSE(refused);
    const std::string recorded = Recorded();
    const std::string folder = "folder=" + package.parent_path().string() + "\n";
    if (c.parameters) {
      const std::string exeFolder = win::WideToUtf8(melodex::GetExeFolder().GetString());
      // The text before "folder=" is the complete argument list, so an extra argument or another
      // order fails as well.
      EXPECT_EQ(recorded.substr(0, recorded.find("folder=")), "arg=/s\narg=/run\narg=-d=" + exeFolder + "\n");
      EXPECT_EQ(exeFolder.back(), '/');
    } else {
      EXPECT_EQ(recorded.find("arg="), std::string::npos) << recorded;
    }
    EXPECT_NE(recorded.find("pid="), std::string::npos) << recorded;
    EXPECT_FALSE(fs::exists(dataDir_));  // markers included
  }
}

// Every row must be refused and leave neither the data folder nor a message box behind, whatever
// made the check fail.
TEST_F(UpdatePackage, APackageThatDoesNotVerifyStartsNothing) {
  Key foreign = MakeKey();
  std::string tampered = setup_;
  // Flipping one bit keeps the length, so only the signature over the original bytes can give the
  // change away.
  tampered[tampered.size() / 2] ^= 1;
  struct Case {
    const char* name;
    std::string content;
    std::string sig;
    // The announced size, where 0 means that it is not compared. The "other size" row has a valid
    // signature and is refused merely because this number is one too high.
    uint32_t packetSize;
  } cases[] = {
      {"unsigned", setup_, "", 0},
      {"tampered", tampered, Sign(trusted_->get(), setup_), 0},
      {"foreign key", setup_, Sign(foreign.get(), setup_), 0},
      {"short signature", setup_, "abc", 0},
      {"other size", setup_, Sign(trusted_->get(), setup_), uint32_t(setup_.size() + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Download(c.content, c.sig);
    ASSERT_EQ(CreateUpdateMarker(g_strPostFixForce, L"5.13.0.0"), S_OK);
    bool refused = false;
    // The size of 2 GiB would ask for 10 GiB of free space by the rule of five times the size, so
    // even on a fuller disk the refusal must come without the box.
    EXPECT_EQ(StartPackageSetup(E_MELODEX_UPDATE_FORCE, 1u << 31, c.packetSize, &refused), E_FAIL);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(fs::exists(dataDir_));
    EXPECT_TRUE(win::TakeMessageBoxCalls().empty());  // a refused package is no lack of space
  }
  // Gives a setup that was started by mistake some time to write its record before its absence is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(record_));
}

// The package is correctly signed but is no program, so it passes the check and fails at the
// start. That counts as a failed start, not as a refusal, and `refused` has to be false.
TEST_F(UpdatePackage, AFailedStartShowsTheFreeSpaceBoxOnlyWhenSpaceIsShort) {
  ULARGE_INTEGER free{}, total{}, totalFree{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(melodex::GetAppDataFolder(), &free, &total, &totalFree));
  const std::string garbage = "no program at all";
  // The small size needs 500 MiB free and the large one about 20 GiB, so on many disks the two
  // rows take different branches. The expectation is worked out from the real free space and holds
  // either way.
  for (uint32_t size : {100u << 20, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    Download(garbage, Sign(trusted_->get(), garbage));  // verifies, but cannot start
    // The factor has to be 64 bits wide: in 32 bits, 5 times 0xFFFFFFFF would wrap to 4294967291,
    // less than a fifth of the true value.
    const bool shortOfSpace = totalFree.QuadPart < 5ull * size;
    bool refused = true;
    // When the box was shown the call returns S_OK although nothing was started, so S_OK alone
    // does not mean that a setup runs.
    EXPECT_EQ(StartPackageSetup(E_MELODEX_UPDATE_MANUAL, size, 0, &refused), shortOfSpace ? S_OK : E_FAIL);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(fs::exists(dataDir_));
    const auto boxes = win::TakeMessageBoxCalls();
    ASSERT_EQ(boxes.size(), shortOfSpace ? 1u : 0u);
    if (shortOfSpace) {
      EXPECT_EQ(boxes[0].text, L"您的系统盘空间不足，请清理后重试。");
      EXPECT_EQ(boxes[0].caption, L"提示");
      EXPECT_EQ(boxes[0].answer, IDOK);
    }
  }
  // Without a package path the call fails, and the pointer for the refusal may be left out.
  g_strMelodexUpExePath.Empty();
  EXPECT_EQ(StartPackageSetup(E_MELODEX_UPDATE_MANUAL, 0, 0), E_FAIL);
}

// Of the five entries two count: "setup.EXE" has the wrong case, "readme" no extension, and
// "folder.exe" is a directory.
TEST_F(UpdatePackage, PackagesAreFilesEndingInLowerCaseExeAndTheLastOneIsChosen) {
  fs::create_directories(dataDir_);
  for (const char* name : {"VocoraUpManualHttp.exe", "VocoraUpManualZLDL.exe", "setup.EXE", "readme"})
    Write(dataDir_ / name, "x");
  fs::create_directories(dataDir_ / "folder.exe");
  std::vector<std::wstring> packages;
  // The list is filled even though the answer is false, because the answer also depends on the
  // "Force" marker.
  EXPECT_FALSE(IsMelodexPackageReady(packages));  // no "Force" yet
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(Native(ChooseMelodexPackage(packages).c_str()).filename(), "VocoraUpManualZLDL.exe");
  EXPECT_EQ(ChooseMelodexPackage({}), L"");
  ASSERT_EQ(CreateUpdateMarker(g_strPostFixForce, L"5.13.0.0"), S_OK);
  EXPECT_TRUE(IsMelodexPackageReady(packages));
  CleanSetupEnvironment();
  EXPECT_FALSE(IsMelodexPackageReady(packages));
}

TEST_F(UpdatePackage, MarkersAreEmptyFilesNamedByAVersionAndNothingElse) {
  ASSERT_EQ(CreateUpdateMarker(g_strPostFixRecommend, L"2.22.0"), S_OK);
  EXPECT_TRUE(fs::is_regular_file(dataDir_ / "Recommend" / "2.22.0"));
  EXPECT_EQ(fs::file_size(dataDir_ / "Recommend" / "2.22.0"), 0u);
  for (const wchar_t* bad : {L"", L"../x", L"..", L"1.2.3.4.5", L"1..2", L"5.13.0.0/x", L"a.b", L"1.", L" 1"}) {
    SCOPED_TRACE(win::WideToUtf8(bad));
    EXPECT_EQ(CreateUpdateMarker(g_strPostFixForce, bad), E_FAIL);
  }
  // A refused version must not leave even the folder "Force" behind, so the name is checked before
  // anything is created.
  EXPECT_FALSE(fs::exists(dataDir_ / "Force"));
  // From inside "Force", "../x" would land here, and the next line looks one level higher.
  EXPECT_FALSE(fs::exists(dataDir_ / "x"));
  EXPECT_FALSE(fs::exists(dataDir_.parent_path() / "x"));
}

// Emptying the folder has to remove the links themselves and leave alone what they point to, both
// for a link to a directory and for a link to a file.
TEST_F(UpdatePackage, EveryDownloadStartsInAnEmptiedFolderAndLinksAreNotFollowed) {
  const fs::path outside = fs::path(getenv("HOME")) / "keep-me";
  fs::create_directories(outside / "inner");
  Write(outside / "inner" / "precious.txt", "keep");
  ASSERT_EQ(CreateUpdateMarker(g_strPostFixForce, L"5.13.0.0"), S_OK);
  fs::create_directory_symlink(outside, dataDir_ / "link");
  fs::create_symlink(outside / "inner" / "precious.txt", dataDir_ / "file-link.exe");

  SetDownLoadPathNameBegin();
  SetDownLoadPathNameEnd(2);
  EXPECT_EQ(Native(g_strMelodexUpExePath), dataDir_ / "VocoraUpManualZLDL.exe");
  EXPECT_TRUE(fs::is_directory(dataDir_));
  EXPECT_TRUE(fs::is_empty(dataDir_));
  EXPECT_EQ(ReadAll(outside / "inner" / "precious.txt"), "keep");

  // The number passed to SetDownLoadPathNameEnd picks the file name: 1 gives the Http name and 2
  // the ZLDL name.
  SetDownLoadPathNameBegin();
  SetDownLoadPathNameEnd(1);
  EXPECT_EQ(Native(g_strMelodexUpExePath), dataDir_ / "VocoraUpManualHttp.exe");
  EXPECT_TRUE(DeleteDir(GetCantixUpDataDir()));
  EXPECT_FALSE(fs::exists(dataDir_));
}

}  // namespace
