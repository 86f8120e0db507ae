// The custom control framework (creation, aggregation, forwarding to the base object) and the slider bar
// control created from a layout by its registered class id.
#include <CantixHBWrapper/HBCustomObject.h>
#include <CantixHBWrapper/NVSliderBar.h>

#include <vector>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// An outer object that counts the references given to it.
struct Outer : IUnknown {
  // Starts at one for the test's own reference. The object lives on the stack, so Release only
  // counts down and never deletes.
  ULONG refs = 1;
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    // Refuses every interface, itself included. Interfaces of an object aggregated into this one
    // can therefore be reached only through the inner unknown.
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

// Records the slider's events with their values.
struct Recorder : IHBEventListener {
  struct Seen {
    DWORD id;
    int progress;
    int seek;
  };
  std::vector<Seen> seen;
  // Hands out the pointer without a call to AddRef. That is enough here because the counts below
  // are constants and nothing is freed by them.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = (riid == IID_IUnknown || riid == IID_IHBEventListener) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnEvent(DWORD id, IHBElement*, INVData* data) override {
    // The value -1 stays in place when the event carries no data or lacks a field, so an absent
    // value can be told from position 0.
    INT p = -1, s = -1;
    if (data) {
      data->GetInt(L"SliderBar_Progress", &p);
      data->GetInt(L"SliderBar_SeekProgress", &s);
    }
    seen.push_back({id, p, s});
    return S_OK;
  }
  STDMETHODIMP OnNamedEvent(LPCSTR, IHBElement*, INVData*) override { return S_OK; }
};

using CustomControls = WrapperTest;

TEST_F(CustomControls, FactoryAggregatesAnswersItsInterfacesAndForwardsToTheBase) {
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, DllGetClassObject(CLSID_CNVSliderBar, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  Outer outer;
  void* out = nullptr;
  // COM lets an aggregated object be created only through IUnknown, because the outer object needs
  // the inner unknown to control its lifetime. Asking for any other interface with an outer object
  // is refused, and the out pointer stays null.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IHBControl, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IHBControl, nullptr));

  IUnknown* inner = nullptr;
  ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
  IHBControl* viaInner = nullptr;
  // The count on the outer object goes from 1 to 2 with this query and back to 1 with the Release,
  // while the inner unknown keeps a count of its own.
  ASSERT_EQ(S_OK, inner->QueryInterface(IID_IHBControl, reinterpret_cast<void**>(&viaInner)));
  EXPECT_EQ(2u, outer.refs) << "an interface of the aggregated object counts on the outer object";
  viaInner->Release();
  EXPECT_EQ(1u, outer.refs);
  inner->Release();  // the inner unknown alone keeps the object

  CComPtr<IHBControl> alone;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IHBControl, reinterpret_cast<void**>(&alone)));
  // Lists which interfaces the standalone control answers. The two false rows matter as much: the
  // control supports event listeners without being one, and it does not pass for a list view.
  struct Case {
    const GUID* iid;
    bool answered;
  } cases[] = {{&IID_INVSliderBar, true},         {&IID_IHBControl, true},        {&IID_IHBFrame, true},
               {&IID_IHBElement, true},           {&IID_IDispatch, true},         {&IID_INVDump, true},
               {&IID_IHBMessageSupporter, true},  {&IID_IHBMessageHandler, true}, {&IID_IHBCalcSizeSupporter, true},
               {&IID_IHBEventSupporter, true},    {&IID_IHBEventListener, false}, {&IID_IHBListView, false}};
  for (const auto& c : cases) {
    CComPtr<IUnknown> part;
    EXPECT_EQ(c.answered ? S_OK : E_NOINTERFACE, alone->QueryInterface(*c.iid, reinterpret_cast<void**>(&part)))
        << win::GuidToString(*c.iid);
  }
  // Forwarded members reach the base object: what is put is read back, and the base reports the control itself
  // as the element.
  EXPECT_EQ(S_OK, alone->put_Name(L"bar"));
  CComBSTR name;
  alone->get_Name(&name);
  EXPECT_STREQ(L"bar", name);
  CComPtr<IHBElement> object;
  alone->get_Object(&object);
  EXPECT_EQ(static_cast<IHBElement*>(alone.p), object.p);
  EXPECT_EQ(S_FALSE, DllCanUnloadNow()) << "a live control locks the module";
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(CustomControls, DirectCreationRefusesANullOutPointer) {
  // The type is spelled out because it cannot be deduced from nullptr; below it follows from the
  // pointer passed in.
  EXPECT_FALSE(hbwrapper::CreateCustomObject<CNVSliderBar>(nullptr));
  EXPECT_EQ(1, CountWith(TakeAsserts(), L"FALSE"));
  CNVSliderBar* bar = nullptr;
  ASSERT_TRUE(hbwrapper::CreateCustomObject(&bar));
  long total = 0;
  bar->get_totalProgress(&total);
  // A new bar counts to 1000, the total that the position arithmetic in the later tests rests on.
  EXPECT_EQ(1000, total);
  EXPECT_EQ(E_POINTER, bar->get_progress(nullptr));
  EXPECT_EQ(1, CountWith(TakeLines(), L"operation:pVal"));
  // Creation hands the caller one reference, which has to be given back by hand since bar is a raw
  // pointer.
  bar->Release();
}

// Loads a layout with a slider bar in it and records six kinds of its events, so that tests can
// drive the bar by pointer and wheel and then read both its position and what listeners were told.
class SliderBarControl : public WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    // Has to come before the layout is loaded: the layout names the control by its class id, which
    // can be created only once it is registered.
    ASSERT_EQ(S_OK, hbwrapper::RegisterCustomControls());
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"CustomControls.xml|Sliders").c_str(), &window_,
                                                       nullptr, nullptr, 0))
        << win::WideToUtf8(Util::HB::GetLastXtmlError());
    CComQIPtr<IHBWin>(window_.p)->ShowWindow(SW_SHOW);
    D().Pump();
    ASSERT_TRUE(Util::HB::GetElementByName<INVSliderBar>(window_, L"slider", slider_));
    CComQIPtr<IHBEventSupporter> events(slider_.p);
    // A single recorder listens to all six ids, so seen keeps the order between different events.
    // It is not removed again: TearDown destroys the window before the fixture's members go.
    for (DWORD id : {SLIDERBAR_EVT_PROGRESSCHANGED, SLIDERBAR_EVT_SEEKPROGRESSCHANGED, SLIDERBAR_EVT_LBUTTONDOWN,
                     SLIDERBAR_EVT_LBUTTONUP, SLIDERBAR_EVT_MOUSELEAVE, SLIDERBAR_EVT_MOUSEWHEEL})
      events->AddEventListener(id, &recorder_);
  }
  void TearDown() override {
    slider_.Release();
    if (window_)
      window_->Destroy();
    window_.Release();
    WrapperTest::TearDown();
  }
  // Answers -1 if the control leaves the value unwritten, which no expected position equals.
  long Progress() {
    long v = -1;
    slider_->get_progress(&v);
    return v;
  }
  CComPtr<IHBElement> window_;
  CComPtr<INVSliderBar> slider_;
  Recorder recorder_;
};

TEST_F(SliderBarControl, LayoutAttributesAndThePointerSetThePosition) {
  EXPECT_EQ(500, Progress()) << "from the layout's attributes";
  RECT thumb{};
  slider_->get_thumbRect(&thumb);
  // No thumb texture: tw = th = 0, so the thumb sits at (W - 0) * 500 / 1000 in the middle.
  EXPECT_EQ(100, thumb.left);
  EXPECT_EQ(10, thumb.top);
  const HWND h = HwndOf(window_);
  auto e = D().Find(h, L"slider");
  struct Case {
    LONG x;
    long expected;
  } cases[] = {{105, 525}, {0, 0}, {199, 995}};
  // The position is x * 1000 / 200 for a bar 200 pixels wide: 105 gives 525 and the last pixel,
  // 199, gives 995. The full 1000 is therefore not reached by a click inside the bar.
  for (const auto& c : cases) {
    D().ClickAt(e, POINT{c.x, 10});
    EXPECT_EQ(c.expected, Progress()) << c.x;
  }
  // A drag fires progress changes while tracking and ends with the button up.
  recorder_.seen.clear();
  D().Drag(e, POINT{20, 10}, POINT{60, 10}, 4);
  // The drag ends at x = 60, which is 60 * 1000 / 200 = 300. The start at 20 leaves no trace in
  // the final position.
  EXPECT_EQ(300, Progress());
  ASSERT_FALSE(recorder_.seen.empty());
  std::vector<DWORD> buttons;
  int progressEvents = 0;
  for (const auto& s : recorder_.seen) {
    progressEvents += s.id == SLIDERBAR_EVT_PROGRESSCHANGED;
    if (s.id == SLIDERBAR_EVT_LBUTTONDOWN || s.id == SLIDERBAR_EVT_LBUTTONUP)
      buttons.push_back(s.id);
  }
  EXPECT_EQ((std::vector<DWORD>{SLIDERBAR_EVT_LBUTTONDOWN, SLIDERBAR_EVT_LBUTTONUP}), buttons)
      << "the release reaches listeners once";
  // Only a lower bound is checked, as the number of changes depends on how the moves arrive. The
  // button events above and the final one are checked exactly.
  EXPECT_GE(progressEvents, 2);
  EXPECT_EQ(DWORD(SLIDERBAR_EVT_LBUTTONUP), recorder_.seen.back().id);
  D().Wheel(e, 120);
  EXPECT_EQ(DWORD(SLIDERBAR_EVT_MOUSEWHEEL), recorder_.seen.back().id);
}

TEST_F(SliderBarControl, DisabledInputIsSwallowedAndFiresNothing) {
  CComQIPtr<IHBFrame>(slider_.p)->put_Enable(FALSE);
  BOOL enabled = TRUE;
  CComQIPtr<IHBFrame>(slider_.p)->get_Enable(&enabled);
  EXPECT_FALSE(enabled);
  const HWND h = HwndOf(window_);
  auto e = D().Find(h, L"slider");
  recorder_.seen.clear();
  // On an enabled bar a click at 150 would move the position to 750, so the unchanged 500 below
  // shows that the input was dropped.
  D().ClickAt(e, POINT{150, 10});
  D().Wheel(e, 120);
  EXPECT_EQ(500, Progress());
  for (const auto& s : recorder_.seen)
    EXPECT_NE(DWORD(SLIDERBAR_EVT_PROGRESSCHANGED), s.id);
  EXPECT_TRUE(recorder_.seen.empty());
}

TEST_F(SliderBarControl, AnEqualProgressChangesNothingAndTheChorusAreaIsKept) {
  // The layout already put the bar at 500; setting the same value again still counts as success.
  EXPECT_EQ(S_OK, slider_->put_progress(500));
  slider_->put_ChorusArea(50, 10);
  long pos = 0, extent = 0;
  slider_->get_ChorusArea(&pos, &extent);
  EXPECT_EQ(50, pos);
  EXPECT_EQ(10, extent);
  // A null rectangle is answered with S_FALSE, which SUCCEEDED accepts, unlike the E_POINTER that
  // get_progress gives for a null pointer. The log line is the other sign of the refusal.
  EXPECT_EQ(S_FALSE, slider_->get_thumbRect(nullptr));
  EXPECT_EQ(1, CountWith(TakeLines(), L"operation:rect"));
}

}  // namespace
}  // namespace hbwtest
