// The Flash element: movie paths, the background colour rule, the control's methods and events through a test
// dispatch, and the version check against the registry.
#include <CantixHBWrapper/PWHBFlash.h>

#include <CantixHBWrapper/UtilHB.h>

#include <map>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// The automation interface a Flash control would offer: records the calls, answers CallFunction with `answer`.
class FakeFlashDispatch : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = (riid == IID_IUnknown || riid == IID_IDispatch) ? static_cast<IDispatch*>(this) : nullptr;
    if (!*ppv)
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // Plain counting without deletion, since the fake lives on the stack. The tests read refs to see
  // whether the wrapper gave its reference back.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // The comma expression writes the count first and then yields S_OK as the result.
  STDMETHODIMP GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    calls.push_back(id);
    lastLcid = lcid;
    lastFlags = flags;
    // The value 99 marks a call without any parameter block, which is different from a block with
    // no arguments.
    lastArgs = params ? params->cArgs : 99;
    // The answer is given only for the one call that takes a single string. A null BSTR is
    // recorded as "(null)", because a std::wstring must not be built from a null pointer.
    if (id == CPWHBFlash::kCallFunction && params && params->cArgs == 1 && params->rgvarg[0].vt == VT_BSTR) {
      request = params->rgvarg[0].bstrVal ? params->rgvarg[0].bstrVal : L"(null)";
      if (result)
        VariantCopy(result, &answer);
    }
    return S_OK;
  }
  ULONG refs = 1;
  std::vector<DISPID> calls;
  LCID lastLcid = 0;
  WORD lastFlags = 0;
  UINT lastArgs = 0;
  std::wstring request;
  CComVariant answer;
};

// A wrapper whose element offers the fake control.
class TestFlash : public CPWHBFlash {
 public:
  void UseDispatch(IDispatch* dispatch) {
    // Attach takes over a reference without adding one, so it is added here. The wrapper then owns
    // one reference and the test keeps its own.
    dispatch->AddRef();
    m_pFlashDispatch.Attach(dispatch);
  }
  using CPWHBFlash::GetRegKey;
};

class Callback : public IPWHBFlashCallBack {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP OnFlashCommand(const wchar_t* command, const wchar_t* args) override {
    // Both strings are copied into std::wstring, so the wrapper has to pass an empty string and
    // not null where there is no text.
    seen.emplace_back(command, args);
    return S_OK;
  }
  ULONG refs = 1;
  std::vector<std::pair<std::wstring, std::wstring>> seen;
};

// The window is built but never shown, because these tests look at properties, calls and events
// and not at pixels or input.
class Flash : public WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"Controls.xml|Controls").c_str(), &window_,
                                                       nullptr, nullptr, 0));
  }
  void TearDown() override {
    if (window_)
      window_->Destroy();
    window_.Release();
    WrapperTest::TearDown();
  }
  // Returns void because a fatal googletest assertion may only stand in such a function. Its
  // failure leaves this helper alone, and the calling test goes on.
  static void RegisterControl(const std::wstring& path) {
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT,
                                             L"CLSID\\{D27CDB6E-AE6D-11cf-96B8-444553540000}\\InprocServer32", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
    // A null value name writes the key's default value, the place where COM keeps a server's path.
    // The size is in bytes and includes the terminator.
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   DWORD((path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }
  CComPtr<IHBElement> window_;
};

TEST_F(Flash, MoviePathsWithoutAnEngineRootGetTheOSRootPrefix) {
  // The place of the colon decides. Up to index 2, or with no colon at all, the path gets the
  // prefix; from index 3 on, what stands before the colon counts as a root or scheme and the path
  // is kept. The "ab:" and "abc:" rows pin down this border.
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"C:\\movies\\a.swf", L"OSRoot:C:\\movies\\a.swf"},  // a drive path
      {L"", L"OSRoot:"},
      {L"a.swf", L"OSRoot:a.swf"},                          // no colon
      {L"ab:c.swf", L"OSRoot:ab:c.swf"},                    // colon at index 2
      {L"http://example.invalid/a.swf", L"http://example.invalid/a.swf"},
      {L"file:/tmp/a.swf", L"file:/tmp/a.swf"},             // four letters before the colon
      {L"abc:x.swf", L"abc:x.swf"},
      {L"platformres:a.swf", L"platformres:a.swf"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::wstring(c.out), CPWHBFlash::MoviePath(c.in)) << win::WideToUtf8(c.in);
  // Null is treated like an empty path and gives the bare prefix.
  EXPECT_EQ(L"OSRoot:", CPWHBFlash::MoviePath(nullptr));
}

TEST_F(Flash, TheElementTakesTheMovieAndABackgroundUnlessItIsTheNoColourValue) {
  TestFlash flash;
  // Binding succeeds although there is no Flash control, because the wrapper binds to the layout
  // element and the control behind it is separate.
  ASSERT_TRUE(flash.AttachToElementByName(window_, const_cast<wchar_t*>(L"fl")));
  EXPECT_FALSE(flash.IsFlash()) << "no Flash control on this platform";
  EXPECT_EQ(1, CountWith(TakeAsserts(), L"m_pFlashDispatch"));
  IHBFlash* element = flash;
  // The third argument is the background. With 0xFF00FF the movie is still set, but the colour is
  // left alone.
  flash.LoadMovie(L"/tmp/a.swf", 0, 0xFF00FF);
  CComBSTR movie;
  element->get_Movie(&movie);
  EXPECT_STREQ(L"OSRoot:/tmp/a.swf", movie);
  // Starting from -1 makes sure that the 0 checked below was written by the element.
  LONG bg = -1;
  element->get_BgColor(&bg);
  EXPECT_EQ(0, bg) << "0xFF00FF means no background colour";
  flash.SetBGColor(0x123456);
  element->get_BgColor(&bg);
  EXPECT_EQ(0x123456, bg);
  // The no-colour value does not reset anything: the 0x123456 set before stays.
  flash.SetBGColor(0xFF00FF);
  element->get_BgColor(&bg);
  EXPECT_EQ(0x123456, bg);
  EXPECT_EQ(L"", flash.CallFunction(L"f()"));
  flash.Play();  // nothing without a control
  // Release unbinds the wrapper and does not delete it, so the object on the stack can be used
  // again below, where its methods do nothing.
  EXPECT_EQ(1u, flash.Release());
  EXPECT_FALSE(static_cast<IHBFlash*>(flash));
  flash.LoadMovie(L"x.swf", 1, 0);  // unbound: nothing
}

TEST_F(Flash, MethodsGoToTheControlAndOnlyStringAnswersAreTaken) {
  // Declared before the wrapper, so that the wrapper is destroyed first and can still call Release
  // on the control.
  FakeFlashDispatch control;
  TestFlash flash;
  ASSERT_TRUE(flash.AttachToElementByName(window_, const_cast<wchar_t*>(L"fl")));
  flash.UseDispatch(&control);
  EXPECT_TRUE(flash.IsFlash());
  // With 1 as the second argument LoadMovie also makes the control play, which is the 112 in the
  // list below; 113 comes from Stop.
  flash.LoadMovie(L"a.swf", 1, 0);
  flash.Stop();
  EXPECT_EQ((std::vector<DISPID>{112, 113}), control.calls);
  EXPECT_EQ(1024u, control.lastLcid);
  EXPECT_EQ(DISPATCH_METHOD, control.lastFlags);
  EXPECT_EQ(0u, control.lastArgs);

  control.answer = CComVariant(L"<string>ok</string>");
  EXPECT_EQ(L"<string>ok</string>", flash.CallFunction(L"<invoke name=\"f\"/>"));
  EXPECT_EQ(L"<invoke name=\"f\"/>", control.request);
  // A number is not turned into text: an answer of any type but a string gives an empty result,
  // although the call itself did reach the control.
  control.answer = CComVariant(42);
  EXPECT_EQ(L"", flash.CallFunction(L"g"));
  EXPECT_EQ(198, control.calls.back());
  flash.Release();
  EXPECT_EQ(1u, control.refs) << "the control's reference went with Release";
}

TEST_F(Flash, ControlEventsReachTheCallbackAsCommandAndArguments) {
  // Outlives the wrapper by its place in the function, since the wrapper holds a reference to it
  // from SetCallBack until Release.
  Callback callback;
  TestFlash flash;
  ASSERT_TRUE(flash.AttachToElementByName(window_, const_cast<wchar_t*>(L"fl")));
  flash.SetCallBack(&callback);
  EXPECT_EQ(2u, callback.refs);
  // Arguments arrive last first: rgvarg[1] is the command.
  static_assert(sizeof(CComVariant) == sizeof(VARIANT));
  // An array of CComVariant can serve as the VARIANT array of DISPPARAMS only if both have the
  // same size, which the assertion above checks at compile time.
  CComVariant args[2] = {CComVariant(L"volume=3"), CComVariant(L"setVolume")};
  DISPPARAMS two{args, nullptr, 2, 0};
  EXPECT_EQ(0, flash.Invoke(CPWHBFlash::kFSCommand, IID_NULL, 1024, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr));
  CComVariant request(L"<invoke name=\"ready\"/>");
  // A single argument from kFlashCall becomes the command, and the callback gets an empty string
  // for the arguments.
  DISPPARAMS one{&request, nullptr, 1, 0};
  EXPECT_EQ(0, flash.Invoke(CPWHBFlash::kFlashCall, IID_NULL, 1024, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr));
  // A command without arguments still reaches the callback, with two empty strings, and makes the
  // third recorded entry.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(0, flash.Invoke(CPWHBFlash::kFSCommand, IID_NULL, 1024, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
  // An event id that the wrapper does not know answers 0 as well but leaves no entry, even with
  // valid arguments.
  EXPECT_EQ(0, flash.Invoke(7, IID_NULL, 1024, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr));
  using P = std::pair<std::wstring, std::wstring>;
  EXPECT_EQ((std::vector<P>{P{L"setVolume", L"volume=3"}, P{L"<invoke name=\"ready\"/>", L""}, P{L"", L""}}),
            callback.seen);
  // The host the element holds is the wrapper itself, counting nothing.
  void* host = nullptr;
  EXPECT_EQ(S_OK, flash.QueryInterface(IID_IActiveXHost, &host));
  EXPECT_EQ(static_cast<IActiveXHost*>(&flash), host);
  EXPECT_EQ(E_NOINTERFACE, flash.QueryInterface(IID_IHBFlash, &host));
  EXPECT_EQ(1u, flash.AddRef());
  // Gives up the callback's reference too, so its count falls from 2 back to 1 and the later event
  // has nobody to go to.
  flash.Release();
  EXPECT_EQ(1u, callback.refs);
  EXPECT_EQ(0, flash.Invoke(CPWHBFlash::kFSCommand, IID_NULL, 1024, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr));
  EXPECT_EQ(3u, callback.seen.size()) << "no callback after Release";
}

// Counts the host's releases.
class CountingFlash : public TestFlash {
 public:
  // Counts first and then forwards, because the inherited Release is what unbinds the wrapper.
  STDMETHODIMP_(ULONG) Release() override {
    ++releases;
    return TestFlash::Release();
  }
  int releases = 0;
};

TEST_F(Flash, TheElementLetsItsHostGoAndForgetsAHostThatLetItGo) {
  // The two wrappers let go in opposite order: one stays bound until its element ends, the other
  // leaves while its element is still alive.
  CountingFlash kept, released;
  ASSERT_TRUE(kept.AttachToElementByName(window_, const_cast<wchar_t*>(L"fl")));
  CComPtr<IHBElement> panel;
  ASSERT_TRUE(Util::HB::GetElementByName<IHBElement>(window_, L"panel", panel));
  ASSERT_TRUE(released.CreateFlash(panel, nullptr));
  CComBSTR config;
  static_cast<IHBFlash*>(released)->get_Config(&config);
  EXPECT_STREQ(L"flash", config);
  released.Release();
  // Stored and not compared with a fixed number, since one Release can lead to a second call from
  // the element. What matters is that the number does not grow any more.
  const int afterRelease = released.releases;  // ours, and the element's letting its host go
  window_->Destroy();
  // Emptied here so that TearDown finds no window and does not destroy it a second time.
  window_.Release();
  EXPECT_EQ(1, kept.releases) << "the element's end released its host";
  EXPECT_FALSE(static_cast<IHBFlash*>(kept));
  EXPECT_EQ(afterRelease, released.releases) << "a wrapper that let its element go is not called again";
}

TEST_F(Flash, VersionCheckNeedsARegisteredControlOfVersionEightOrLater) {
  EXPECT_FALSE(CPWHBFlash::FlashVerCheck()) << "no registry key";
  const std::string dir = vocora::testing::ProgramDir();
  // The rows cover a module of version 8, one of version 7, a path that leads to no file and an
  // empty path. Each pass overwrites the same registry value, so the order of the rows does not
  // matter.
  struct Case {
    std::string file;
    BOOL want;
  } cases[] = {
      {dir + "/FakeFlash8.so", TRUE},
      {dir + "/FakeFlash7.so", FALSE},
      {dir + "/NoSuchFlash.so", FALSE},
      {"", FALSE},
  };
  for (const Case& c : cases) {
    RegisterControl(win::Utf8ToWide(c.file));
    EXPECT_EQ(c.want, CPWHBFlash::FlashVerCheck()) << c.file;
  }
  wchar_t out[260] = L"untouched";
  // A missing key gives a result other than zero and leaves the buffer untouched, so the caller
  // has to look at the result before using the text.
  EXPECT_NE(0, TestFlash::GetRegKey(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-0000-0000-0000-000000000001}", out));
  EXPECT_STREQ(L"untouched", out);
  // Removes the registration again, for the check below and for any test that expects no control
  // to be registered.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{D27CDB6E-AE6D-11cf-96B8-444553540000}");
  EXPECT_FALSE(CPWHBFlash::FlashVerCheck());
}

}  // namespace
}  // namespace hbwtest
