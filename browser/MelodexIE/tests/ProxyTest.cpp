// The typed proxies of IHtmlBrowser and IHtmlBrowserHost: every member sends its dispid with its arguments in
// order and of the type library's kinds, and what the object fills in reaches the caller. Once against a
// recorder in this process, once against the same recorder served by another process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <win/localserver.h>
#include <win/registry.h>

#include "testing/TestHome.h"
#include "tests/Recorder.h"

namespace {

using melodex::IHtmlBrowser;
using melodex::IHtmlBrowserHost;

// The text of the last call the object saw (the recorder's dispid 100).
std::wstring LastCall(IUnknown* object) {
  // Asking for IDispatch leads past the typed proxy, which hands that request to the object behind
  // it. The query therefore works the same for both interfaces. A failure comes back as a text
  // that matches no expected call, so the comparison in the caller reports it.
  IDispatch* d = nullptr;
  if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
    return L"no IDispatch";
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT v;
  VariantInit(&v);
  HRESULT hr = d->Invoke(100, IID_NULL, 0, DISPATCH_METHOD, &none, &v, nullptr, nullptr);
  d->Release();
  // The text is copied before the variant that owns the BSTR is cleared.
  std::wstring text = SUCCEEDED(hr) && v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : L"failed";
  VariantClear(&v);
  return text;
}

// Texts for the calls, freed with the case.
struct Texts {
  // The texts stay owned here. The proxies only borrow input texts, so each must live until its
  // call has returned and is freed just once, by the destructor.
  BSTR Make(const wchar_t* s) {
    held.push_back(SysAllocString(s));
    return held.back();
  }
  ~Texts() {
    for (BSTR b : held)
      SysFreeString(b);
  }
  std::vector<BSTR> held;
};

std::wstring Text(BSTR b) {
  // Makes a null BSTR visible as "null", where an empty one gives an empty text; null is also not
  // a valid source for a std::wstring.
  return b ? std::wstring(b) : L"null";
}

// One row for each checked call. `sent` is written as the recorder prints it: the dispid, then the
// arguments in the member's order with their kinds, where "&" marks a by-reference argument shown
// with the value it had on arrival.
struct BrowserCase {
  const char* name;
  // Calls the member; returns what came back ("" when nothing does) after checking its HRESULT.
  std::function<std::wstring(IHtmlBrowser*, Texts&)> call;
  const wchar_t* sent;  // as the object saw it
  const wchar_t* back;  // what the object filled in, or the member's HRESULT (0)
};

// The values expected back are fixed by the recorder: 2 for a LONG, 6 for a DWORD, "back" for a
// text. The "0" of members without results is their HRESULT S_OK as a number.
const BrowserCase kBrowserCases[] = {
    {"CreateHtmlBrowser",
     [](IHtmlBrowser* b, Texts&) {
       LONG wnd = 0;
       // The recorder prints decimal: 0x1234 appears as 4660 and 0x5678 as 22136. The starting 0
       // of `wnd` appears as "&i4:0", and the 2 returned shows that the reference reaches this
       // variable.
       EXPECT_EQ(b->CreateHtmlBrowser(0x1234, 0x5678, 3, 1, &wnd), S_OK);
       return std::to_wstring(wnd);
     },
     L"1(i4:4660,i4:22136,int:3,i4:1,&i4:0)", L"2"},
    {"CreateHtmlBrowser without plWnd",
     [](IHtmlBrowser* b, Texts&) {
       // The proxy must not refuse the null pointer: the fifth argument is still sent, as "empty".
       EXPECT_EQ(b->CreateHtmlBrowser(1, 2, 0, 0, nullptr), S_OK) << "the object decides";
       return std::wstring();
     },
     L"1(i4:1,i4:2,int:0,i4:0,empty)", L""},
    {"Navigate",
     [](IHtmlBrowser* b, Texts& t) {
       // Characters outside ASCII show that the text is carried as UTF-16 and not narrowed on the
       // way.
       EXPECT_EQ(b->Navigate(t.Make(L"http://127.0.0.1/页面?a=1")), S_OK);
       return std::wstring();
     },
     L"2(s:http://127.0.0.1/页面?a=1)", L""},
    {"EnableScroll", [](IHtmlBrowser* b, Texts&) { return std::to_wstring(b->EnableScroll(0)); }, L"3(i4:0)", L"0"},
    {"SetCookie", [](IHtmlBrowser* b, Texts& t) { return std::to_wstring(b->SetCookie(t.Make(L"a=1"))); }, L"4(s:a=1)",
     L"0"},
    {"GoBack", [](IHtmlBrowser* b, Texts&) { return std::to_wstring(b->GoBack()); }, L"5()", L"0"},
    {"GoForward", [](IHtmlBrowser* b, Texts&) { return std::to_wstring(b->GoForward()); }, L"6()", L"0"},
    {"GetLocationUrl",
     [](IHtmlBrowser* b, Texts&) {
       BSTR url = nullptr;
       EXPECT_EQ(b->GetLocationUrl(&url), S_OK);
       std::wstring got = Text(url);
       SysFreeString(url);
       return got;
     },
     L"7(&s:null)", L"back"},
    {"GetHWnd",
     [](IHtmlBrowser* b, Texts&) {
       // Starts at 77 rather than 0 to show that a number's old value is sent along and then
       // overwritten.
       LONG wnd = 77;
       EXPECT_EQ(b->GetHWnd(&wnd), S_OK);
       return std::to_wstring(wnd);
     },
     L"8(&i4:77)", L"2"},
    {"GetUrl",
     [](IHtmlBrowser* b, Texts&) {
       // The proxy sets the text to null before the call, which the expected "&s:null" confirms.
       // The text that comes back belongs to the case, which frees it after copying.
       BSTR url = nullptr;
       b->GetUrl(&url);
       std::wstring got = Text(url);
       SysFreeString(url);
       return got;
     },
     L"9(&s:null)", L"back"},
    {"GetRealUrl",
     [](IHtmlBrowser* b, Texts&) {
       BSTR url = nullptr;
       b->GetRealUrl(&url);
       std::wstring got = Text(url);
       SysFreeString(url);
       return got;
     },
     L"10(&s:null)", L"back"},
    {"Destroy", [](IHtmlBrowser* b, Texts&) { return std::to_wstring(b->Destroy()); }, L"11()", L"0"},
    {"Refresh", [](IHtmlBrowser* b, Texts&) { return std::to_wstring(b->Refresh()); }, L"12()", L"0"},
    {"SetBrowserPos", [](IHtmlBrowser* b, Texts&) { return std::to_wstring(b->SetBrowserPos(-5, 10, 640, 480)); },
     L"13(int:-5,int:10,int:640,int:480)", L"0"},
    {"IsBackEnable",
     [](IHtmlBrowser* b, Texts&) {
       LONG on = 0;
       b->IsBackEnable(&on);
       return std::to_wstring(on);
     },
     L"14(&i4:0)", L"2"},
    {"IsForwardEnable",
     [](IHtmlBrowser* b, Texts&) {
       LONG on = 0;
       b->IsForwardEnable(&on);
       return std::to_wstring(on);
     },
     L"15(&i4:0)", L"2"},
    {"Stop", [](IHtmlBrowser* b, Texts&) { return std::to_wstring(b->Stop()); }, L"16()", L"0"},
    {"IsHtmlCtrlAvailable",
     [](IHtmlBrowser* b, Texts&) {
       LONG on = 0;
       b->IsHtmlCtrlAvailable(&on);
       return std::to_wstring(on);
     },
     L"17(&i4:0)", L"2"},
    {"SetDomain", [](IHtmlBrowser* b, Texts& t) { return std::to_wstring(b->SetDomain(t.Make(L"example.test"))); },
     L"18(s:example.test)", L"0"},
    {"GetCookie",
     [](IHtmlBrowser* b, Texts&) {
       BSTR c = nullptr;
       b->GetCookie(&c);
       std::wstring got = Text(c);
       SysFreeString(c);
       return got;
     },
     L"19(&s:null)", L"back"},
    {"MyInternetSetCookie",
     [](IHtmlBrowser* b, Texts& t) {
       // The last text is null on purpose: it has to arrive as null ("s:null"), not as an empty
       // text.
       return std::to_wstring(b->MyInternetSetCookie(t.Make(L"http://h/"), t.Make(L"n"), nullptr));
     },
     L"20(s:http://h/,s:n,s:null)", L"0"},
    {"SetNetErrorUrl", [](IHtmlBrowser* b, Texts& t) { return std::to_wstring(b->SetNetErrorUrl(t.Make(L"e"))); },
     L"21(s:e)", L"0"},
    {"SetCopyDataWnd", [](IHtmlBrowser* b, Texts&) { return std::to_wstring(b->SetCopyDataWnd(99)); }, L"22(i4:99)",
     L"0"},
    {"SetRegisterAsDropTarget", [](IHtmlBrowser* b, Texts&) { return std::to_wstring(b->SetRegisterAsDropTarget(1)); },
     L"23(i4:1)", L"0"},
    {"CallJScript",
     [](IHtmlBrowser* b, Texts& t) {
       // An unsigned result has its own kind, hence "&ui4" here and 6 as the value coming back
       // instead of 2.
       DWORD err = 0;
       EXPECT_EQ(b->CallJScript(t.Make(L"f(1)"), t.Make(L"f"), &err), S_OK);
       return std::to_wstring(err);
     },
     L"24(s:f(1),s:f,&ui4:0)", L"6"},
    {"IsHaveJsFunction",
     [](IHtmlBrowser* b, Texts& t) {
       LONG have = 0;
       b->IsHaveJsFunction(t.Make(L"g"), &have);
       return std::to_wstring(have);
     },
     L"25(s:g,&i4:0)", L"2"},
    {"PutCookieIHTMLDocument2",
     [](IHtmlBrowser* b, Texts& t) { return std::to_wstring(b->PutCookieIHTMLDocument2(t.Make(L"c=2"))); },
     L"26(s:c=2)", L"0"},
    {"GetIEAxHwnd",
     [](IHtmlBrowser* b, Texts&) {
       // 0x42 is 66 in the recorder's decimal print.
       LONG wnd = 0;
       b->GetIEAxHwnd(0x42, &wnd);
       return std::to_wstring(wnd);
     },
     L"27(i4:66,&i4:0)", L"2"},
    // In/out: the text given goes across, the new one replaces it (the old one is freed by the proxy).
    {"IsHtmlEmpty",
     [](IHtmlBrowser* b, Texts&) {
       LONG empty = 5;
       // Allocated rather than a literal because the proxy frees it once a new text has taken its
       // place. After the call `info` is the new text, and only that one is freed here.
       BSTR info = SysAllocString(L"given");
       EXPECT_EQ(b->IsHtmlEmpty(&empty, &info), S_OK);
       std::wstring got = std::to_wstring(empty) + L"," + Text(info);
       SysFreeString(info);
       return got;
     },
     L"28(&i4:5,&s:given)", L"2,back"},
    {"GetContent",
     [](IHtmlBrowser* b, Texts&) {
       LONG ok = 0;
       // The same path with no text to begin with: null goes across, and freeing the null old text
       // does nothing.
       BSTR info = nullptr;
       EXPECT_EQ(b->GetContent(&ok, &info), S_OK);
       std::wstring got = std::to_wstring(ok) + L"," + Text(info);
       SysFreeString(info);
       return got;
     },
     L"29(&i4:0,&s:null)", L"2,back"},
    {"SetGLSBHostIP",
     [](IHtmlBrowser* b, Texts& t) { return std::to_wstring(b->SetGLSBHostIP(t.Make(L"fn"), 0xC0A80001u)); },
     L"30(s:fn,ui4:3232235521)", L"0"},
};

void CheckBrowser(IHtmlBrowser* b) {
  for (const BrowserCase& c : kBrowserCases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so the texts of one case are freed before the next begins but
    // outlive both checks.
    Texts texts;
    // The member has to be called first: LastCall then reads what exactly this call left in the
    // recorder.
    EXPECT_EQ(c.call(b, texts), c.back);
    EXPECT_EQ(LastCall(b), c.sent);
  }
}

// `remote`: the object given back is of another process too, and answers through its own typed proxy.
void CheckHost(IHtmlBrowserHost* h, bool remote) {
  {
    SCOPED_TRACE("CreateHtmlBrowser");
    LONG wnd = 0;
    IDispatch* browser = nullptr;
    // A fatal check, since the steps below use the returned object. It leaves only CheckHost; the
    // calling test goes on.
    ASSERT_EQ(h->CreateHtmlBrowser(1000, 2, 0x10, 0x20, 0, &wnd, &browser), S_OK);
    EXPECT_EQ(LastCall(h), L"1(i4:1000,int:2,i4:16,i4:32,i4:0,&i4:0,&disp)");
    EXPECT_EQ(wnd, 2);
    ASSERT_NE(browser, nullptr) << "the browser object comes back";
    IHtmlBrowser* typed = nullptr;
    // The returned pointer is a plain IDispatch. Asking it for IHtmlBrowser has to produce a typed
    // proxy, and the Stop sent through that must reach the browser object, as its own last call
    // "16()" shows.
    if (remote) {
      ASSERT_EQ(browser->QueryInterface(melodex::IID_IHtmlBrowser, reinterpret_cast<void**>(&typed)), S_OK);
      EXPECT_EQ(typed->Stop(), S_OK);
      EXPECT_EQ(LastCall(typed), L"16()") << "the object given back answers as IHtmlBrowser";
      // `typed` and `browser` each hold a reference, so both are released.
      typed->Release();
    }
    browser->Release();
  }
  {
    SCOPED_TRACE("GetHtmlBrowser");
    // An invalid pointer to begin with: it must be replaced, and the two fatal checks below keep
    // Release from being called on it if it was not.
    IDispatch* browser = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(h->GetHtmlBrowser(7, 8, &browser), S_OK);
    EXPECT_EQ(LastCall(h), L"2(i4:7,i4:8,&disp)");
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(browser, reinterpret_cast<IDispatch*>(1));
    browser->Release();
    // A null result pointer is refused by the proxy itself with E_POINTER.
    EXPECT_EQ(h->GetHtmlBrowser(7, 8, nullptr), E_POINTER);
  }
  Texts t;
  EXPECT_EQ(h->DestroyHtmlBrowser(7, 1, 0x30), S_OK);
  EXPECT_EQ(LastCall(h), L"3(i4:7,int:1,i4:48)");
  EXPECT_EQ(h->MyInternetSetCookie(t.Make(L"http://h/"), t.Make(L"k"), t.Make(L"v; path=/")), S_OK);
  EXPECT_EQ(LastCall(h), L"4(s:http://h/,s:k,s:v; path=/)");
  BSTR record = nullptr;
  // `record` starts as null and has to be freed here once filled.
  EXPECT_EQ(h->GetExIEResExpanded(t.Make(L"2026-12-28"), &record), S_OK);
  EXPECT_EQ(LastCall(h), L"5(s:2026-12-28,&s:null)");
  EXPECT_EQ(Text(record), L"back");
  SysFreeString(record);
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_I4;
  // The input variant goes by value and keeps its own kind: VT_I4 with 4 appears as "i4:4", not
  // wrapped in another variant.
  in.lVal = 4;
  VARIANT out;
  // Initialised by the caller, because the proxy passes the variant on without resetting it. The
  // recorder answers with VT_I4 and 9, so both the kind and the value have to cross.
  VariantInit(&out);
  EXPECT_EQ(h->CommonMethod(t.Make(L"Fn"), in, &out), S_OK);
  EXPECT_EQ(LastCall(h), L"6(s:Fn,i4:4,&var)");
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 9);
}

TEST(HtmlBrowserProxy, MembersCallTheirDispidsWithTheirArguments) {
  // Set before the first recorder is made; the flag is static and so shared by all of them in this
  // process.
  melodex::testing::Recorder::served = false;
  auto* object = new melodex::testing::Recorder;
  IHtmlBrowser* b = melodex::MakeHtmlBrowserProxy(object);
  // Dropped right away: from here on the proxy's own reference has to keep the recorder alive
  // through all the calls.
  object->Release();
  CheckBrowser(b);
  // These nulls are refused in the proxy. A null LONG pointer on its own, as in GetHWnd, would be
  // sent as "empty" instead and is therefore not among them.
  EXPECT_EQ(b->GetUrl(nullptr), E_POINTER);
  LONG flag = 0;
  EXPECT_EQ(b->IsHtmlEmpty(&flag, nullptr), E_POINTER);
  EXPECT_EQ(b->CallJScript(nullptr, nullptr, nullptr), E_POINTER);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // COM compares objects by their IUnknown, so the proxy has to give its own and not that of the
  // object behind it.
  EXPECT_EQ(unknown, static_cast<IUnknown*>(b)) << "the proxy is its own identity";
  unknown->Release();
  b->Release();

  auto* hostObject = new melodex::testing::Recorder;
  IHtmlBrowserHost* h = melodex::MakeHtmlBrowserHostProxy(hostObject);
  hostObject->Release();
  // `false` skips the query for a typed proxy on the returned browser.
  CheckHost(h, false);
  h->Release();
}

// The same members against objects of another process (the test server), reached through CoCreateInstance.
class HtmlBrowserRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both values are in the environment before COM is initialised and before a class is
    // activated. The last argument replaces values that are already set.
    setenv("VOCORA_LOCAL_SERVER_IDLE_MS", "200", 1);
    setenv("VOCORA_LOCAL_SERVER_PAUSE_MS", "50", 1);
    // A failed check in SetUp skips the test's body, but TearDown still runs.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    std::string dir = vocora::testing::ProgramDir();
    // The path is quoted so that a folder with spaces remains one word of the command line.
    std::wstring command = L"\"" + std::wstring(dir.begin(), dir.end()) + L"/htmlbrowser_test_server\"";
    for (const CLSID& clsid : {melodex::CLSID_HtmlBrowser, melodex::CLSID_HtmlBrowserHost}) {
      std::wstring key = L"CLSID\\" + win::GuidToString(clsid) + L"\\LocalServer32";
      HKEY k = nullptr;
      // A null name below sets the key's default value, the one that holds the server's command.
      // Both classes name the same program.
      ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                ERROR_SUCCESS);
      RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     DWORD((command.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(k);
    }
    // Needed before the test asks another process for IHtmlBrowser or IHtmlBrowserHost, whose
    // factories are found by interface id. Repeating it for a further test does nothing.
    melodex::RegisterHtmlBrowserProxies();
  }
  // The test has to release its interfaces before this point, since COM must not be used after it.
  void TearDown() override { CoUninitialize(); }
};

TEST_F(HtmlBrowserRemote, TypedProxiesReachTheServersObjects) {
  IHtmlBrowser* b = nullptr;
  // Asks for the typed interface directly, so the pointer is already a typed proxy and
  // CheckBrowser can run the same table as in the local test.
  ASSERT_EQ(CoCreateInstance(melodex::CLSID_HtmlBrowser, nullptr, CLSCTX_LOCAL_SERVER, melodex::IID_IHtmlBrowser,
                             reinterpret_cast<void**>(&b)),
            S_OK);
  ASSERT_NE(b, nullptr);
  CheckBrowser(b);
  b->Release();

  IHtmlBrowserHost* h = nullptr;
  ASSERT_EQ(CoCreateInstance(melodex::CLSID_HtmlBrowserHost, nullptr, CLSCTX_ALL, melodex::IID_IHtmlBrowserHost,
                             reinterpret_cast<void**>(&h)),
            S_OK)
      << "CLSCTX_ALL reaches the local server when no in-process one is registered";
  ASSERT_NE(h, nullptr);
  // `true` also checks that a browser object returned by the host in the other process can be used
  // through its typed interface.
  CheckHost(h, true);
  h->Release();
}

}  // namespace
