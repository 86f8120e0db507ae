// The redirect plug-in as the engine sees it: loaded by path, asked through its two exports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include <testing/TestHome.h>
#include <win/module.h>
#include <win/shell.h>
#include <win/text.h>

#include "src/LocalFileUrl.h"

namespace {

using ShouldRedirectFn = HRESULT (*)(const wchar_t*, wchar_t*, DWORD, wchar_t*, DWORD);
using ShouldBlockDllFn = BOOLEAN (*)(const wchar_t*);

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Percent-encodes every byte but letters and digits, "/" as "%2F" and a space as "+".
std::wstring Encode(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : path) {
    if (isalnum(c)) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back(L'+');
    } else {
      out.push_back(L'%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::wstring Url(const std::string& path) {
  return std::wstring(jrredirect::kLocalFilePrefix) + Encode(path);
}

class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plug-in's own folder is a served one: load a copy from a folder of the test's own.
    programDir_ = vocora::testing::MakeTempDir("program");
    std::filesystem::copy_file(vocora::testing::ProgramDir() + "/JRRedirectUrl.so", programDir_ + "/JRRedirectUrl.so");
    module_ = LoadLibraryW(win::Utf8ToWide(programDir_ + "/JRRedirectUrl.so").c_str());
    ASSERT_NE(module_, nullptr);
    redirect_ = reinterpret_cast<ShouldRedirectFn>(GetProcAddress(module_, "ShouldRedirect"));
    block_ = reinterpret_cast<ShouldBlockDllFn>(GetProcAddress(module_, "ShouldBlockDll"));
    ASSERT_NE(redirect_, nullptr);
    ASSERT_NE(block_, nullptr);
    wchar_t shell[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, shell), S_OK);
    appData_ = win::WideToUtf8(shell) + "/Norvane/Vocora";
    std::filesystem::create_directories(appData_);
  }
  void TearDown() override {
    if (module_)
      FreeLibrary(module_);
  }

  // ShouldRedirect into roomy buffers: its code, the path and the type.
  HRESULT Ask(const std::wstring& url, std::wstring* path = nullptr, std::wstring* type = nullptr) {
    wchar_t p[1024] = {};
    wchar_t t[64] = {};
    HRESULT hr = redirect_(url.c_str(), p, 1024, t, 64);
    if (path)
      *path = p;
    if (type)
      *type = t;
    return hr;
  }

  std::string programDir_;
  std::string appData_;
  HMODULE module_ = nullptr;
  ShouldRedirectFn redirect_ = nullptr;
  ShouldBlockDllFn block_ = nullptr;
};

TEST(LocalFileUrlTest, DecodesPlusSignsThenEscapesByteByByte) {
  struct Case {
    const wchar_t* encoded;
    std::wstring decoded;
  } cases[] = {
      {L"C%3A%5Cmusic%5Ca+b.html", L"C:\\music\\a b.html"},
      {L"a%2Bb", L"a+b"},
      {L"%E4%BD%A0.html", L"\x4F60.html"},
      {L"%e4%bd%a0", L"\x4F60"},
      {L"x%G1y", L"x%G1y"},
      {L"end%4", L"end%4"},
      {L"end%", L"end%"},
      {L"%41%", L"A%"},
      {L"a&b#c", L"a&b#c"},
      {L"", L""},
      // Bytes that are no UTF-8 still give a path (with replacement characters), never a failure.
      {L"bad%FFbyte", L"bad\xFFFD" L"byte"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jrredirect::DecodeLocalFilePath(c.encoded), c.decoded) << win::WideToUtf8(c.encoded);
}

TEST_F(RedirectTest, ServesFilesOfTheTwoFoldersAsHtml) {
  WriteFile(appData_ + "/pages/a b.html", "<html></html>");
  WriteFile(programDir_ + "/web/index.html", "<html></html>");
  for (const std::string& file : {appData_ + "/pages/a b.html", programDir_ + "/web/index.html"}) {
    std::wstring path, type;
    EXPECT_EQ(Ask(Url(file), &path, &type), S_OK) << file;
    EXPECT_EQ(path, win::Utf8ToWide(file));
    EXPECT_EQ(type, L"text/html");
  }
  // The same file written with a drive letter and backslashes, as a page on the original platform would.
  std::string windows = "C:" + appData_ + "/pages/a b.html";
  std::replace(windows.begin(), windows.end(), '/', '\\');
  std::wstring path;
  EXPECT_EQ(Ask(Url(windows), &path), S_OK);
  EXPECT_EQ(path, win::Utf8ToWide(windows));
}

TEST_F(RedirectTest, RefusesWhatIsNotAFileOfTheServedFolders) {
  WriteFile(appData_ + "/pages/in.html", "in");
  std::string outside = vocora::testing::MakeTempDir("outside") + "/secret.html";
  WriteFile(outside, "secret");
  ASSERT_EQ(symlink(outside.c_str(), (appData_ + "/pages/link.html").c_str()), 0);
  std::filesystem::create_directories(appData_ + "/folder");
  struct Case {
    const char* what;
    std::wstring url;
  } cases[] = {
      {"outside both folders", std::wstring(jrredirect::kLocalFilePrefix) + L"C%3A%5Cmusic%5Ca+b.html"},
      {"a file outside", Url(outside)},
      {"climbing out with ..", Url(appData_ + "/pages/../../../../../../../../.." + outside)},
      {"a link leading out", Url(appData_ + "/pages/link.html")},
      {"a NUL in the path", Url(appData_ + "/pages/in.html") + L"%00.png"},
      {"a control character", Url(appData_ + "/pages/in.html") + L"%0A"},
      {"a missing file", Url(appData_ + "/pages/missing.html")},
      {"a folder", Url(appData_ + "/folder")},
      {"a relative path", Url("pages/in.html")},
      {"the prefix after other text", L"http://example.com/?next=" + Url(appData_ + "/pages/in.html")},
      {"the prefix in another case", L"HTTP://LOCALFILE.VOCORA/key?localfile=" + Encode(appData_ + "/pages/in.html")},
      {"another address", L"http://example.com/index.html"},
  };
  for (const Case& c : cases) {
    wchar_t path[256];
    wchar_t type[64];
    wmemset(path, L'#', 256);
    wmemset(type, L'#', 64);
    EXPECT_EQ(redirect_(c.url.c_str(), path, 256, type, 64), E_FAIL) << c.what;
    EXPECT_EQ(path[0], L'#') << c.what;
    EXPECT_EQ(type[0], L'#') << c.what;
  }
  // The allowed file itself is served, so the cases above fail for their own reason.
  EXPECT_EQ(Ask(Url(appData_ + "/pages/in.html")), S_OK);
}

TEST_F(RedirectTest, WritesOnlyWhatFitsTheBuffers) {
  std::string file = appData_ + "/p.html";
  WriteFile(file, "x");
  std::wstring url = Url(file);
  const size_t need = win::Utf8ToWide(file).size() + 1;

  // A type buffer of 9 characters cannot hold "text/html" and its terminator: the path comes, the type not.
  wchar_t path[512];
  wchar_t type[9];
  wmemset(type, L'#', 9);
  EXPECT_EQ(redirect_(url.c_str(), path, 512, type, 9), S_OK);
  EXPECT_EQ(std::wstring(path), win::Utf8ToWide(file));
  EXPECT_EQ(type[0], L'#');
  // No type buffer at all.
  EXPECT_EQ(redirect_(url.c_str(), path, 512, nullptr, 0), S_OK);

  // Exactly the path and its terminator fits; one character less is refused and nothing is written.
  std::vector<wchar_t> exact(need + 1, L'#');
  EXPECT_EQ(redirect_(url.c_str(), exact.data(), static_cast<DWORD>(need), nullptr, 0), S_OK);
  EXPECT_EQ(exact[need - 1], L'\0');
  EXPECT_EQ(exact[need], L'#');
  // The short buffer is a heap block of its exact size, so a write past it shows under the address sanitizer.
  auto shortBuffer = std::make_unique<wchar_t[]>(need - 1);
  wmemset(shortBuffer.get(), L'#', need - 1);
  EXPECT_EQ(redirect_(url.c_str(), shortBuffer.get(), static_cast<DWORD>(need - 1), nullptr, 0), E_FAIL);
  EXPECT_EQ(shortBuffer[0], L'#');
  EXPECT_EQ(shortBuffer[need - 2], L'#');
}

TEST_F(RedirectTest, BadArgumentsAndTheTestAddress) {
  wchar_t path[64] = {};
  wchar_t type[16] = {};
  EXPECT_EQ(redirect_(nullptr, path, 64, type, 16), 87);
  EXPECT_EQ(redirect_(L"http://redirecttest.localfile.vocora/", nullptr, 64, type, 16), 87);
  EXPECT_EQ(redirect_(L"http://redirecttest.localfile.vocora/", path, 0, type, 16), 87);
  EXPECT_EQ(path[0], L'\0');
  EXPECT_EQ(type[0], L'\0');

  for (const wchar_t* url : {L"http://redirecttest.localfile.vocora/", L"HTTP://RedirectTest.LocalFile.Vocora/page?x=1"}) {
    std::wstring p, t;
    EXPECT_EQ(Ask(url, &p, &t), S_OK);
    EXPECT_EQ(p, L"c:\\test\\redirect.html");
    EXPECT_EQ(t, L"text/html");
  }
  // 21 characters hold the name but not its terminator.
  wchar_t small[21];
  wmemset(small, L'#', 21);
  EXPECT_EQ(redirect_(L"http://redirecttest.localfile.vocora/", small, 21, nullptr, 0), E_FAIL);
  EXPECT_EQ(small[0], L'#');
  EXPECT_EQ(Ask(L"http://redirecttest.localfile.vocora"), E_FAIL);
}

TEST_F(RedirectTest, BlocksTheOneDriverByItsFileName) {
  struct Case {
    const wchar_t* path;
    bool blocked;
  } cases[] = {
      {L"C:\\Windows\\System32\\IG4ICD32.DLL", true},
      {L"ig4icd32.dll", true},
      {L"/usr/lib/Ig4Icd32.Dll", true},
      {L"C:\\drivers\\ig4icd32.dll.bak", false},
      {L"C:\\ig4icd32.dll\\other.dll", false},
      {L"xig4icd32.dll", false},
      {L"C:\\drivers\\", false},
      {L"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(block_(c.path) != 0, c.blocked) << win::WideToUtf8(c.path);
  EXPECT_EQ(block_(nullptr), 0);
}

}  // namespace
