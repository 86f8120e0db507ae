/*
 * Checks the ZL functions that ask a COM server for signed-in accounts, their details and their
 * rich status. One test runs with no usable server; the others use a test server library. The
 * fixture loads that library, registers it for COM and steers it through exported functions: a
 * test offers accounts, calls ZL, then compares results, log text and the calls the server noted.
 * Each fixture test ends by checking that no server object is left alive.
 */
#include <gtest/gtest.h>

#include <CantixCommon/XKApi.h>
#include <testing/TestHome.h>
#include <win/module.h>
#include <win/registry.h>
#include <win/text.h>

#include <algorithm>

#include "LogCapture.h"
#include "helpers/xk_server/XKTestServer.h"

namespace {

// COM finds the library of an in-process server through the default value of this key.
const wchar_t kServerKey[] = L"CLSID\\{A3E7C2B4-1F58-4D0A-B6E9-7D24C81F05B3}\\InprocServer32";

// A second call overwrites the path set by the first. A failed assertion leaves just this helper,
// not the test that called it.
void RegisterServer(const std::wstring& library) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CLASSES_ROOT, kServerKey, &key));
  // A null name addresses the key's default value. The size is in bytes and includes the
  // terminating zero: a path of 10 characters is stored as 11 * sizeof(wchar_t) bytes.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                                          static_cast<DWORD>((library.size() + 1) * sizeof(wchar_t))));
  RegCloseKey(key);
}

// Nick and face are derived from the number, so a result can be traced to its account: 205 gets
// "nick205" and face 5. The default state of 10 counts as online.
XKTestAccount Account(uint32_t uin, int state = 10, VARTYPE uinType = VT_UI4) {
  XKTestAccount a;
  a.uin = uin;
  a.state = state;
  a.uinType = uinType;
  a.nick = L"nick" + std::to_wstring(uin);
  a.face = static_cast<int>(uin % 100);
  return a;
}

std::vector<unsigned long> Numbers(const std::vector<ZL::XKInfo>& accounts) {
  std::vector<unsigned long> out;
  for (const ZL::XKInfo& info : accounts)
    out.push_back(info.uin);
  return out;
}

// Every call fails, and says so, whether nothing is registered or the registered library is missing.
TEST(XKInterop, WithoutAServerEveryCallFails) {
  // The directory is freshly made and no library is put into it, so the path is valid in form but
  // loading must fail.
  const std::wstring missing = win::Utf8ToWide(vocora::testing::MakeTempDir("xk") + "/NoSuchServer.so");
  // Removes the whole class key, because a registration left by another test would give the first
  // pass a server.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{A3E7C2B4-1F58-4D0A-B6E9-7D24C81F05B3}");
  // The order matters: the second pass registers the missing library and nothing in the loop takes
  // that back.
  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered ? "registered, library missing" : "not registered");
    if (registered)
      RegisterServer(missing);
    // Created anew in each pass, so the log checks at the end cannot be met by messages of the
    // pass before.
    LogCapture log;
    // Starts with one entry, so that an empty list afterwards proves that a failed enumeration
    // clears its output.
    std::vector<ZL::XKInfo> accounts(1);
    EXPECT_FALSE(ZL::EnumOnlineXK(accounts));
    EXPECT_TRUE(accounts.empty());
    ZL::XKInfo info;
    info.nick = L"kept";
    // Unlike the list and the text of numbers, the info structure is left as it was on failure.
    EXPECT_FALSE(ZL::GetXKInfo(1001u, info));
    EXPECT_STREQ(L"kept", info.nick.GetString());
    EXPECT_TRUE(ZL::GetXKSignature(1001).IsEmpty());
    EXPECT_EQ(0u, ZL::FindFirstXK());
    EXPECT_EQ(0u, ZL::GetXKProcessID(1001));
    EXPECT_TRUE(ZL::GetRunningXKVersion(1001).IsEmpty());
    CString uins = L"stale";
    EXPECT_FALSE(ZL::GetXKAPIUinStr(uins));
    EXPECT_TRUE(uins.IsEmpty());
    EXPECT_FALSE(ZL::CallXKAPIRichStatue(1001, 5, L"singing"));
    EXPECT_TRUE(log.HasPart(L"File:ZLCA\\ZLca_xkapi, line:"));
    EXPECT_TRUE(log.HasPart(L"operation:SUCCEEDED(CoCreateInstance(CLSID_XKApi))"));
    EXPECT_TRUE(log.HasPart(L"[1001]CallRichStatue RSID:5"));
    // With no server the account cannot be looked up, so the message is the same as for an unknown
    // account.
    EXPECT_TRUE(log.HasPart(L"[1001]CallRichStatue the account is not signed in"));
  }
}

// Loads the test server by hand, besides letting COM load it from the same path, so that the
// exported functions and the objects made by COM work on the same data.
class XKServer : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = win::Utf8ToWide(vocora::testing::ProgramDir() + "/xk_server/XKTestServer.so");
    module_ = LoadLibraryW(path_.c_str());
    // A failed assertion here skips the test body, but TearDown still runs. That is why the
    // pointers start as null and TearDown checks them.
    ASSERT_NE(nullptr, module_);
    setAccounts_ = reinterpret_cast<XKTestServerSetAccountsFn>(GetProcAddress(module_, "XKTestServerSetAccounts"));
    richStatusCalls_ =
        reinterpret_cast<XKTestServerRichStatusCallsFn>(GetProcAddress(module_, "XKTestServerRichStatusCalls"));
    newParams_ = reinterpret_cast<XKTestServerNewParamsFn>(GetProcAddress(module_, "XKTestServerNewParams"));
    objects_ = reinterpret_cast<XKTestServerObjectsFn>(GetProcAddress(module_, "XKTestServerObjects"));
    ASSERT_TRUE(setAccounts_ && richStatusCalls_ && newParams_ && objects_);
    RegisterServer(path_);
  }
  void TearDown() override {
    // The count must be read before FreeLibrary, as the function lives in the library. A value
    // above 0 means that a ZL call forgot to release something.
    if (objects_) {
      EXPECT_EQ(0, objects_()) << "the interop keeps no object after a call";
    }
    if (module_)
      FreeLibrary(module_);
  }
  void Offer(const std::vector<XKTestAccount>& accounts) { setAccounts_(&accounts); }
  std::vector<std::wstring> RichStatusCalls() {
    std::vector<std::wstring> calls;
    richStatusCalls_(&calls);
    return calls;
  }
  CComPtr<IXKParams> NewParams() {
    CComPtr<IUnknown> made;
    // Attach takes over the reference that comes with the raw pointer. A plain assignment would
    // add a second one that nobody releases, and the count in TearDown would not reach 0.
    made.Attach(newParams_());
    // Asks the object for IXKParams; if it has none the result is null, which the caller must
    // check.
    CComQIPtr<IXKParams> params(made.p);
    return CComPtr<IXKParams>(params.p);
  }

  std::wstring path_;
  HMODULE module_ = nullptr;
  XKTestServerSetAccountsFn setAccounts_ = nullptr;
  XKTestServerRichStatusCallsFn richStatusCalls_ = nullptr;
  XKTestServerNewParamsFn newParams_ = nullptr;
  XKTestServerObjectsFn objects_ = nullptr;
};

TEST_F(XKServer, OnlineAccountsSkipTheSignedOutAndStopAtTenSorted) {
  // Twelve online accounts in no order, three signed out among them, one whose number cannot be read.
  const uint32_t online[] = {900, 15, 4000000000u, 77, 310, 42, 8, 650, 123456, 31, 5, 2};
  std::vector<XKTestAccount> offered;
  for (size_t i = 0; i < std::size(online); ++i) {
    offered.push_back(Account(online[i]));
    if (i == 1)
      offered.push_back(Account(1, ZL::kXKStateOffline));
    // State 99 would count as online, so this account can be dropped solely for its unreadable
    // number.
    if (i == 4)
      offered.push_back(Account(3, 99, VT_BSTR));
    if (i == 6)
      offered.push_back(Account(6, ZL::kXKStateOffline));
  }
  offered.push_back(Account(7, ZL::kXKStateOffline));
  offered[0].state = 30;  // any state but 20 is online
  Offer(offered);

  LogCapture log;
  std::vector<ZL::XKInfo> accounts;
  // Skipped accounts use up none of the ten places. The ten taken are 900, 15, 4000000000, 77,
  // 310, 42, 8, 650, 123456 and 31.
  ASSERT_TRUE(ZL::EnumOnlineXK(accounts));
  // The first ten online ones in the server's order (5 and 2 come too late), then sorted.
  EXPECT_EQ((std::vector<unsigned long>{8, 15, 31, 42, 77, 310, 650, 900, 123456, 4000000000u}), Numbers(accounts));
  EXPECT_TRUE(std::is_sorted(accounts.begin(), accounts.end(), ZL::SortByXKUin));
  // 4000000000 is above 2147483647, so it would turn negative if it were read as a signed 32-bit
  // number. Its place at the end shows an unsigned comparison.
  const ZL::XKInfo& big = accounts.back();
  EXPECT_STREQ(L"nick4000000000", big.nick.GetString());
  EXPECT_EQ(0, big.face);
  EXPECT_EQ(10, big.state);
  // Comes from the account whose number is text. It is logged and passed over without failing the
  // enumeration.
  EXPECT_TRUE(log.HasPart(L"operation:VT_I4 == vValue.vt"));

  // First means the lowest number after sorting, not 900, which the server offers first.
  EXPECT_EQ(8u, ZL::FindFirstXK());
  CString uins;
  ASSERT_TRUE(ZL::GetXKAPIUinStr(uins));
  EXPECT_STREQ(L"8,15,31,42,77,310,650,900,123456,4000000000", uins.GetString());
}

TEST_F(XKServer, AccountTextOfOneAndOfNone) {
  Offer({Account(205), Account(101, ZL::kXKStateOffline)});
  CString uins;
  ASSERT_TRUE(ZL::GetXKAPIUinStr(uins));
  EXPECT_STREQ(L"205", uins.GetString());

  Offer({Account(101, ZL::kXKStateOffline)});
  std::vector<ZL::XKInfo> accounts;
  EXPECT_TRUE(ZL::EnumOnlineXK(accounts));  // the client answered, with nobody online
  EXPECT_TRUE(accounts.empty());
  EXPECT_EQ(0u, ZL::FindFirstXK());
  // An empty list is success for the enumeration but failure for the text, which also loses the
  // "205" from before.
  EXPECT_FALSE(ZL::GetXKAPIUinStr(uins));
  EXPECT_TRUE(uins.IsEmpty());
}

TEST_F(XKServer, TheNumberIsUUinUnsignedOrElseUinSigned) {
  // Returns nothing because the ASSERT macros need a void function. The value is taken as a copy,
  // since the cases are const and SetValue gets a pointer to it.
  auto put = [](IXKParams* params, const wchar_t* name, CComVariant value) {
    ASSERT_EQ(S_OK, params->SetValue(name, &value));
  };
  struct Case {
    const char* what;
    std::vector<std::pair<const wchar_t*, CComVariant>> values;
    bool ok;
    unsigned long uin;
  };
  // The literal sets the variant type: 7u is VT_UI4, 9 is VT_I4 and text is VT_BSTR. The number -2
  // goes through 32 bits, 4294967296 - 2 = 4294967294, even where unsigned long is wider.
  const Case cases[] = {
      {"UUin only", {{L"UUin", CComVariant(4000000000u)}}, true, 4000000000u},
      {"UUin before Uin", {{L"UUin", CComVariant(7u)}, {L"Uin", CComVariant(8)}}, true, 7},
      {"Uin is signed", {{L"Uin", CComVariant(-2)}}, true, 4294967294u},
      {"UUin of another type", {{L"UUin", CComVariant(9)}, {L"Uin", CComVariant(10)}}, true, 10},
      {"Uin as text", {{L"Uin", CComVariant(L"11")}}, false, 0},
      {"Uin unsigned", {{L"Uin", CComVariant(12u)}}, false, 0},
      {"neither", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, so that no value from an earlier case can answer for a missing
    // one.
    CComPtr<IXKParams> params = NewParams();
    ASSERT_TRUE(params);
    for (const auto& [name, value] : c.values)
      put(params, name, value);
    LogCapture log;
    // 99 is expected in no case, so finding it afterwards shows that a failed read left the output
    // alone.
    unsigned long uin = 99;
    EXPECT_EQ(c.ok, ZL::GetXKUin(params, uin));
    EXPECT_EQ(c.ok ? c.uin : 99ul, uin);
    // The logged check is the one on the signed fallback, so it appears when both names have
    // failed, not when UUin alone does.
    EXPECT_EQ(!c.ok, log.HasPart(L"operation:VT_I4 == vValue.vt"));
  }
  unsigned long uin = 99;
  EXPECT_FALSE(ZL::GetXKUin(nullptr, uin));
  EXPECT_EQ(99ul, uin);
}

TEST_F(XKServer, InfoSignatureProcessAndVersionOfOneAccount) {
  XKTestAccount a = Account(4242, ZL::kXKStateOffline, VT_I4);
  a.nick = L"小明";
  a.face = 57;
  a.signature = L"唱歌吧 sing along";
  a.processId = 31337;
  a.version = L"9.7.3.28946";
  XKTestAccount quiet = Account(17);
  // The account looked for stands between two others, so taking the first or the last one would be
  // noticed.
  Offer({Account(5), a, quiet});

  ZL::XKInfo info;
  ASSERT_TRUE(ZL::GetXKInfo(4242u, info));  // found whatever its state
  EXPECT_EQ(4242ul, info.uin);
  EXPECT_STREQ(L"小明", info.nick.GetString());
  EXPECT_EQ(57, info.face);
  EXPECT_EQ(ZL::kXKStateOffline, info.state);
  EXPECT_STREQ(L"唱歌吧 sing along", ZL::GetXKSignature(4242).GetString());
  EXPECT_EQ(31337u, ZL::GetXKProcessID(4242));
  EXPECT_STREQ(L"9.7.3.28946", ZL::GetRunningXKVersion(4242).GetString());
  EXPECT_TRUE(ZL::GetXKSignature(17).IsEmpty());  // an account without one

  LogCapture log;
  // Without this reset the 4242 from the successful call would still be there and the check for 0
  // would fail.
  info = ZL::XKInfo();
  EXPECT_FALSE(ZL::GetXKInfo(4243u, info));
  EXPECT_EQ(0ul, info.uin);
  EXPECT_TRUE(ZL::GetXKSignature(4243).IsEmpty());
  EXPECT_EQ(0u, ZL::GetXKProcessID(4243));
  EXPECT_TRUE(ZL::GetRunningXKVersion(4243).IsEmpty());
  EXPECT_TRUE(log.HasPart(L"operation:NULL != pAccount"));
  // The cast selects the overload that takes an IDispatch; a null object is refused.
  EXPECT_FALSE(ZL::GetXKInfo(static_cast<IDispatch*>(nullptr), info));
}

TEST_F(XKServer, RichStatusGoesThroughTheObjectTheAccountOffers) {
  XKTestAccount home = Account(100);
  XKTestAccount abroad = Account(200);
  abroad.richStatus = false;
  abroad.richStatusInternational = true;
  XKTestAccount neither = Account(300);
  neither.richStatus = false;
  Offer({home, abroad, neither});

  LogCapture log;
  EXPECT_TRUE(ZL::CallXKAPIRichStatue(100, 5, L"听歌中"));
  // The status number must stay unsigned on its way to the server, which is expected to note it as
  // 4000000000.
  EXPECT_TRUE(ZL::CallXKAPIRichStatue(200, 4000000000u, L"abroad"));
  EXPECT_FALSE(ZL::CallXKAPIRichStatue(300, 6, L"nothing"));
  EXPECT_FALSE(ZL::CallXKAPIRichStatue(400, 7, L"nobody"));
  // Two entries for four calls: 300 is signed in but offers no object and 400 is not there at all,
  // so neither reaches the server. The log tells the two cases apart.
  EXPECT_EQ((std::vector<std::wstring>{L"100 RichStatus 5 听歌中", L"200 RichStatusInternational 4000000000 abroad"}),
            RichStatusCalls());
  EXPECT_TRUE(log.HasPart(L"[100]CallRichStatue set through RichStatus"));
  EXPECT_TRUE(log.HasPart(L"[200]CallRichStatue no RichStatus object, trying RichStatusInternational"));
  EXPECT_TRUE(log.HasPart(L"[200]CallRichStatue set through RichStatusInternational"));
  EXPECT_TRUE(log.HasPart(L"[300]CallRichStatue the account offers no rich status"));
  EXPECT_TRUE(log.HasPart(L"[400]CallRichStatue the account is not signed in"));
}

}  // namespace
