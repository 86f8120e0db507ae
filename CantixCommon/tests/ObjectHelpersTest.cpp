/*
 * Checks helpers that make objects from a library file, split URLs, find the server path of a
 * class in the registry and keep text in an encrypted file. Many out values start with a marker,
 * which tells whether a call wrote them: a failed object creation clears its pointer, while a
 * refused URL leaves host and port as they were. The registry tests write the keys they look up,
 * and LogCapture shows which condition a refused call reported.
 */
#include <gtest/gtest.h>

#include <CantixCommon/CEncryptFile.h>
#include <CantixCommon/EncryptFileApi.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/ZLFileApi.h>
#include <testing/TestHome.h>
#include <win/file.h>
#include <win/oleauto.h>
#include <win/registry.h>
#include <win/text.h>

#include "CantixInterface_Common.h"
#include "LogCapture.h"

namespace {

// The library lies in a folder beside the test program and is reached by its path, so no
// registration is needed.
std::wstring FakeApiPath() {
  return win::Utf8ToWide(vocora::testing::ProgramDir() + "/fake_client/CantixApi.dll");
}

TEST(CreateObjectFromFile, MakesTheObjectOfAServerLibraryByPath) {
  ICantixApiCli* cli = nullptr;
  ASSERT_EQ(S_OK, ZL::CreateObjectFromFile(FakeApiPath().c_str(), nullptr, CLSID_CantixApiCli, IID_ICantixApiCli,
                                           reinterpret_cast<void**>(&cli)));
  ASSERT_NE(nullptr, cli);
  EXPECT_EQ(S_OK, cli->FakeAsyncXmlCmd(7, nullptr));
  // Each call makes a new object.
  ICantixApiCli* other = nullptr;
  ASSERT_EQ(S_OK, ZL::CreateObjectFromFile(FakeApiPath().c_str(), nullptr, CLSID_CantixApiCli, IID_ICantixApiCli,
                                           reinterpret_cast<void**>(&other)));
  EXPECT_NE(cli, other);
  // Each creation gave the caller a reference of its own, so both are released.
  other->Release();
  cli->Release();
}

// Each case fails one step later: the library is missing, it does not know the class, or the
// object lacks the interface. The pointer starts as 1, so finding null shows that the helper
// writes it on failure too.
TEST(CreateObjectFromFile, FailuresLeaveTheOutPointerNull) {
  const std::wstring missing = win::Utf8ToWide(vocora::testing::MakeTempDir() + "/Nothing.dll");
  const GUID unknownClass = win::GuidFromLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  struct Case {
    std::wstring path;
    GUID clsid, iid;
    HRESULT expected;
  } cases[] = {
      {missing, CLSID_CantixApiCli, IID_ICantixApiCli, E_FAIL},
      {FakeApiPath(), unknownClass, IID_ICantixApiCli, CLASS_E_CLASSNOTAVAILABLE},
      {FakeApiPath(), CLSID_CantixApiCli, unknownClass, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.expected, ZL::CreateObjectFromFile(c.path.c_str(), nullptr, c.clsid, c.iid, &object))
        << win::WideToUtf8(c.path);
    EXPECT_EQ(nullptr, object);
  }
}

// Outer spaces are dropped and dot segments resolved: "/a/./b/../c" becomes "/a/c", and ".." at
// the root is ignored. Query and fragment stay in the path, user name and password appear in no
// result, and the host keeps its letter case. A missing port becomes the scheme's default, here 80
// or 21, or 0 where there is none.
TEST(ParseURLW, SplitsCanonicalUrls) {
  struct Case {
    const wchar_t* url;
    INTERNET_SCHEME scheme;
    const wchar_t* host;
    const wchar_t* path;
    WORD port;
  } cases[] = {
      {L"http://www.example.com/a/b.html?x=1#top", INTERNET_SCHEME_HTTP, L"www.example.com", L"/a/b.html?x=1#top", 80},
      {L"HTTPS://Host.Example:8443", INTERNET_SCHEME_HTTPS, L"Host.Example", L"/", 8443},
      {L"  http://h/a/./b/../c  ", INTERNET_SCHEME_HTTP, L"h", L"/a/c", 80},
      {L"http://h/../../x", INTERNET_SCHEME_HTTP, L"h", L"/x", 80},
      {L"ftp://user:pw@files.example/pub/", INTERNET_SCHEME_FTP, L"files.example", L"/pub/", 21},
      {L"http://[::1]:81/v6", INTERNET_SCHEME_HTTP, L"[::1]", L"/v6", 81},
      {L"http://h/a b/\u4F60", INTERNET_SCHEME_HTTP, L"h", L"/a b/\u4F60", 80},  // nothing is encoded
      {L"zlkaro://vocora.norvane/?a=1", INTERNET_SCHEME_UNKNOWN, L"vocora.norvane", L"/?a=1", 0},
      {L"mailto:someone@example.com", INTERNET_SCHEME_MAILTO, L"", L"someone@example.com", 0},
  };
  for (const Case& c : cases) {
    INTERNET_SCHEME scheme = INTERNET_SCHEME_DEFAULT;
    CString host, path;
    // Starts at 1 so that a result of 0 must have been written by the call.
    WORD port = 1;
    ASSERT_TRUE(ZL::ParseURLW(c.url, scheme, host, path, port)) << win::WideToUtf8(c.url);
    EXPECT_EQ(c.scheme, scheme) << win::WideToUtf8(c.url);
    EXPECT_STREQ(c.host, host.GetString());
    EXPECT_STREQ(c.path, path.GetString());
    EXPECT_EQ(c.port, port) << win::WideToUtf8(c.url);
  }
}

TEST(ParseURLW, RefusesWhatCannotBeSplit) {
  LogCapture log;
  INTERNET_SCHEME scheme = INTERNET_SCHEME_DEFAULT;
  CString host = L"keep", path = L"keep";
  WORD port = 7;
  EXPECT_FALSE(ZL::ParseURLW(L"", scheme, host, path, port));
  EXPECT_TRUE(log.HasPart(L"operation:!strURL.IsEmpty()"));

  const std::wstring longHost = L"http://" + std::wstring(256, L'h') + L"/";
  // The 9 characters of the prefix and 2084 more make a URL of 2093, which is too long; the host
  // above is refused at 256 characters. Port 65536 in the list below is one more than a WORD can
  // hold.
  const std::wstring longUrl = L"http://h/" + std::wstring(2084, L'p');
  for (const std::wstring& url : {std::wstring(L"www.example.com/no-scheme"), std::wstring(L"http://h:http/"),
                                  std::wstring(L"http://h:65536/"), longHost, longUrl})
    EXPECT_FALSE(ZL::ParseURLW(url.c_str(), scheme, host, path, port)) << win::WideToUtf8(url.substr(0, 40));
  EXPECT_TRUE(log.HasPart(L"operation:bRet"));
  // Checked after the last refusal, so one look covers them all.
  EXPECT_STREQ(L"keep", host.GetString());
  EXPECT_EQ(7, port);
}

class InprocServerPath : public ::testing::Test {
 protected:
  // Writes the unnamed default value of the key, with the size in bytes and the terminator
  // included. A failing ASSERT returns from this helper only, and the calling test goes on.
  static void SetText(const std::wstring& subKey, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyW(HKEY_CLASSES_ROOT, subKey.c_str(), &key));
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
    ::RegCloseKey(key);
  }
};

// A ProgID takes two steps: its CLSID subkey gives the class id, and the InprocServer32 key of
// that class gives the path. The lower-case id still finds the upper-case key, since registry key
// names ignore case.
TEST_F(InprocServerPath, ReadsTheServerOfAClsidOrProgId) {
  SetText(L"CLSID\\{2E159C77-9A23-4B70-8FA9-D6E4936BA3A0}\\InprocServer32", L"/opt/vocora/CantixApi.dll");
  SetText(L"Cantix.ApiCli\\CLSID", L"{2e159c77-9a23-4b70-8fa9-d6e4936ba3a0}");
  CString path;
  EXPECT_EQ(0, melodex::GetInprocServerFullPath(L"{2E159C77-9A23-4B70-8FA9-D6E4936BA3A0}", path));
  EXPECT_STREQ(L"/opt/vocora/CantixApi.dll", path.GetString());
  path.Empty();
  EXPECT_EQ(0, melodex::GetInprocServerFullPath(L"Cantix.ApiCli", path));
  EXPECT_STREQ(L"/opt/vocora/CantixApi.dll", path.GetString());
}

TEST_F(InprocServerPath, FailsForUnknownClassesAndOverlongValues) {
  CString path;
  // Has to run before the SetText below, which creates the key for this same class id.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, melodex::GetInprocServerFullPath(L"{01234567-89AB-CDEF-0123-456789ABCDEF}", path));
  EXPECT_EQ(static_cast<LONG>(CO_E_CLASSSTRING), melodex::GetInprocServerFullPath(L"No.Such.ProgId", path));
  // MAX_PATH characters and the terminator are one more than MAX_PATH, so the value is refused
  // rather than cut short, and the path stays empty.
  SetText(L"CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\InprocServer32", std::wstring(MAX_PATH, L'x'));
  EXPECT_EQ(ERROR_MORE_DATA, melodex::GetInprocServerFullPath(L"{01234567-89AB-CDEF-0123-456789ABCDEF}", path));
  EXPECT_TRUE(path.IsEmpty());
}

TEST(EncryptFileSystemString, LoadAndSaveThroughSystemStrings) {
  const std::wstring path = win::FromNativePath(vocora::testing::MakeTempDir() + "/opt.dat");
  auto file = melodex::GetEncryptFile(path.c_str(), TRUE);
  ASSERT_TRUE(file);
  // A marker, so the null found below must come from LoadData: loading empty content succeeds
  // without giving a string.
  BSTR text = reinterpret_cast<BSTR>(1);
  ASSERT_TRUE(file->LoadData(&text));
  EXPECT_EQ(nullptr, text);  // empty content gives a null string

  // The string stays with the caller, who frees it after the save; the one LoadData returns is the
  // caller's to free as well.
  BSTR saved = ::SysAllocString(L"volume=7 \u4F60");
  ASSERT_TRUE(file->SaveData(saved));
  ::SysFreeString(saved);
  ASSERT_TRUE(file->LoadData(&text));
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(std::wstring(L"volume=7 \u4F60"), std::wstring(text, ::SysStringLen(text)));
  ::SysFreeString(text);

  EXPECT_FALSE(file->SaveData(static_cast<BSTR>(nullptr)));  // empty text is never stored
  LogCapture log;
  EXPECT_FALSE(file->LoadData(static_cast<BSTR*>(nullptr)));
  EXPECT_TRUE(log.HasPart(L"operation:pbsBuf"));
}

}  // namespace
