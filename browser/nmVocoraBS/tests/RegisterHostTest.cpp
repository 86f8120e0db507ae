// The registration a user runs once: scripts/register-browser-host and the two tools it calls.
#include <gtest/gtest.h>
#include <json/json.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <testing/RunProgram.h>
#include <testing/TestHome.h>
#include <win/com.h>
#include <win/registry.h>
#include <win/text.h>

#include <VocoraBS/VocoraBS.h>

namespace {

namespace fs = std::filesystem;
using vocora::testing::ProgramDir;
using vocora::testing::RunProgram;

// 32 letters, a to p twice: extension ids use just these 16 letters, which is why the case below
// ending in z must be refused.
const std::string kId = "abcdefghijklmnopabcdefghijklmnop";

std::string Script() {
  return std::string(VOCORA_SOURCE_DIR) + "/scripts/register-browser-host";
}

// XDG_CONFIG_HOME must be set, as a std::string cannot be built from the null that getenv returns
// for an unset variable.
std::string ConfigHome() {
  return getenv("XDG_CONFIG_HOME");
}

std::wstring InstallPath() {
  wchar_t data[1024] = {};
  DWORD size = sizeof(data);
  // The size goes in as bytes, not characters. A missing key, a missing value and a value that is
  // no string all come back as "<missing>", which no accepted folder can equal.
  if (RegGetValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora", L"Path", RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS)
    return L"<missing>";
  return data;
}

// Probes the registration by creating the control: S_OK when registered, REGDB_E_CLASSNOTREG when
// not. The smart pointer releases the object on return, before TearDown closes COM.
HRESULT CreateMisc() {
  CComPtr<IMisc> misc;
  return CoCreateInstance(CLSID_Misc, nullptr, CLSCTX_ALL, IID_IMisc, reinterpret_cast<void**>(&misc));
}

class RegisterHostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override {
    // The exit code is ignored, since a test may already have left the control unregistered.
    RunProgram({ProgramDir() + "/regsvr32", "/u", "/s", ProgramDir() + "/VocoraBS.so"});
    RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora");
    CoUninitialize();
  }
};

TEST_F(RegisterHostTest, RefusesWhatAManifestCannotCarryAndWritesNothing) {
  std::string empty = vocora::testing::MakeTempDir("empty");
  struct Case {
    const char* what;
    std::string folder, id;
  } cases[] = {
      {"an id of other letters", ProgramDir(), "abcdefghijklmnopabcdefghijklmnoz"},
      {"an id of 31 letters", ProgramDir(), kId.substr(1)},
      {"an origin as the id", ProgramDir(), "chrome-extension://" + kId + "/"},
      {"a wildcard", ProgramDir(), "*"},
      {"a relative folder", "bin", kId},
      {"a folder with a line feed", ProgramDir() + "\n/x", kId},
      {"a folder without the host", empty, kId},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(RunProgram({Script(), c.folder, c.id}, &out, 60, true), 1) << c.what;
    EXPECT_NE(out.find("register-browser-host: "), std::string::npos) << c.what << ": " << out;
  }
  // Checked once after the loop: nothing in between removes what a case wrote, so a single refusal
  // that left something behind would fail here.
  EXPECT_FALSE(fs::exists(ConfigHome() + "/chromium/NativeMessagingHosts"));
  EXPECT_EQ(InstallPath(), L"<missing>");
  EXPECT_EQ(CreateMisc(), REGDB_E_CLASSNOTREG);
}

TEST_F(RegisterHostTest, RecordsTheFolderRegistersTheControlAndWritesBothManifests) {
  std::string out;
  ASSERT_EQ(RunProgram({Script(), ProgramDir(), kId}, &out, 60, true), 0) << out;
  // The script is expected to record the folder with symbolic links resolved, so the comparison
  // uses the canonical path instead of ProgramDir as given.
  std::string folder = fs::canonical(ProgramDir()).string();
  EXPECT_EQ(InstallPath(), win::Utf8ToWide(folder));
  EXPECT_EQ(CreateMisc(), S_OK);

  for (const char* browser : {"chromium", "google-chrome"}) {
    std::string file = ConfigHome() + "/" + browser + "/NativeMessagingHosts/com.norvane.vocorabs.json";
    std::ifstream in(file);
    Json::Value manifest;
    Json::CharReaderBuilder reader;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(reader, in, &manifest, &errors)) << file << ": " << errors;
    EXPECT_EQ(manifest["name"].asString(), "com.norvane.vocorabs");
    EXPECT_EQ(manifest["path"].asString(), folder + "/nmVocoraBS");
    EXPECT_EQ(manifest["type"].asString(), "stdio");
    // Exactly one origin may be listed, so no other extension is let in; the assertion also guards
    // the index below.
    ASSERT_EQ(manifest["allowed_origins"].size(), 1u);
    EXPECT_EQ(manifest["allowed_origins"][0].asString(), "chrome-extension://" + kId + "/");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_write, fs::perms::none);
    // Only the manifest is left in the folder: the temporary file was renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file).parent_path()), fs::directory_iterator()), 1);
  }
}

TEST_F(RegisterHostTest, TheRegistrationToolsCallTheEntryPoints) {
  const std::string regsvr32 = ProgramDir() + "/regsvr32", module = ProgramDir() + "/VocoraBS.so";
  // The cases run in order on one shared registration, and created is the state after each run.
  // The fifth case leaves the control registered, so the failing ones after it expect S_OK: they
  // must not have changed anything. Exit code 1 stands for refused arguments, 3 for a file that is
  // not there and 4 for a module without the entry points.
  struct Case {
    std::vector<std::string> args;
    int code;
    HRESULT created;
  } cases[] = {
      {{"/s", module}, 0, S_OK},
      {{"/u", "/s", module}, 0, REGDB_E_CLASSNOTREG},
      {{"/s", "/i:user", module}, 0, S_OK},
      {{"/u", "/s", "/i:USER", module}, 0, REGDB_E_CLASSNOTREG},
      {{"/s", "/n", "/i:user", module}, 0, S_OK},
      {{"/s", "VocoraBS.so"}, 1, S_OK},                       // a bare name is never searched for
      {{"/s", ProgramDir() + "/Missing.so"}, 3, S_OK},
      {{"/s", ProgramDir() + "/libplatform.so"}, 4, S_OK},  // no registration entry points
      {{"/x", module}, 1, S_OK},
      {{"/s", "/n", module}, 1, S_OK},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {regsvr32};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    EXPECT_EQ(RunProgram(argv, &out, 60, true), c.code) << c.args.front() << " " << c.args.back();
    EXPECT_EQ(CreateMisc(), c.created) << c.args.front() << " " << c.args.back();
  }
  std::string out;
  EXPECT_EQ(RunProgram({regsvr32, module}, &out), 0);
  EXPECT_NE(out.find("registered"), std::string::npos) << out;  // without /s it says what it did

  const std::string reg = ProgramDir() + "/reg";
  // Both spellings of the root key must reach the same value. The second add overwrites the first,
  // with /f given and a space in the data.
  EXPECT_EQ(RunProgram({reg, "add", "HKCU\\SOFTWARE\\Norvane\\Vocora", "/v", "Path", "/d", "/opt/vocora"}), 0);
  EXPECT_EQ(InstallPath(), L"/opt/vocora");
  EXPECT_EQ(RunProgram({reg, "add", "HKEY_CURRENT_USER\\SOFTWARE\\Norvane\\Vocora", "/v", "Path", "/d",
                        "/opt/other dir", "/f"}),
            0);
  EXPECT_EQ(InstallPath(), L"/opt/other dir");
  // Refused in turn: another root key, an add without data, another verb and a value type other
  // than a string.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {reg, "add", "HKLM\\SOFTWARE\\Norvane\\Vocora", "/v", "Path", "/d", "/x"},
           {reg, "add", "HKCU\\SOFTWARE\\Norvane\\Vocora", "/v", "Path"},
           {reg, "delete", "HKCU\\SOFTWARE\\Norvane\\Vocora"},
           {reg, "add", "HKCU\\SOFTWARE\\Norvane\\Vocora", "/v", "Path", "/t", "REG_DWORD", "/d", "1"}}) {
    std::string said;
    EXPECT_EQ(RunProgram(bad, &said, 60, true), 1) << bad[1] << " " << bad[2];
    EXPECT_NE(said.find("reg: "), std::string::npos) << said;
  }
  // Still the folder from the last accepted add, so none of the refused commands wrote.
  EXPECT_EQ(InstallPath(), L"/opt/other dir");
}

}  // namespace
