// Listener helpers and sinks: the subscription tables, element death, late and unbound sink calls, holders.
#include <CantixHBWrapper/HBEventListenerHelper.h>
#include <CantixHBWrapper/HBMessageListenerHelper.h>
#include <CantixHBWrapper/UtilHB.h>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// Checks how handlers are subscribed to elements and messages, and what becomes of the
// subscriptions when an element or the owner dies. This layout gives two buttons, so a test can
// act on one and watch that the other is unaffected. Owner holds both helpers and records the
// calls its handlers get. Events are fired by driver clicks, by the element's own supporter or
// straight on the sink, and the tests then compare records, table counts and captured assertions.
// The last test covers the reference counting of a smart pointer on its own.
const wchar_t kTwoButtons[] =
    L"<window name=\"W\" kind=\"popup\" size=\"200,100\">"
    L"<button name=\"a\" margin=\"10,10,0,0\" size=\"60,30\"/>"
    L"<button name=\"b\" margin=\"100,10,0,0\" size=\"60,30\"/></window>";

class Owner {
 public:
  Owner() : events(this), messages(this) {}
  virtual ~Owner() = default;
  HRESULT OnA(INVData*) { return ++a, S_OK; }
  HRESULT OnB(INVData*) { return ++b, S_OK; }
  virtual HRESULT OnVirtual(INVData*) { return ++base, S_OK; }
  HRESULT OnNamed(LPCSTR name, IHBElement*, INVData*) { return named.push_back(name), S_OK; }
  // The handlers return 7 here and 5 in OnPre, values a test can recognise when the sink passes
  // the handler's result back.
  HRESULT OnMsg(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) { return ids.push_back(arg->uMsg), 7; }
  HRESULT OnPre(IHBFrame*, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) { return pre.push_back(arg->uMsg), 5; }

  int a = 0, b = 0, base = 0;
  std::vector<UINT> ids, pre;
  std::vector<std::string> named;
  // The helpers are declared after the records, so they are destroyed first and the records
  // outlive them.
  CHBEventListenerHelper<Owner> events;
  CHBMessageListenerHelper<Owner> messages;
};

class Derived : public Owner {
 public:
  HRESULT OnVirtual(INVData*) override { return ++derived, S_OK; }
  int derived = 0;
};

using ListenerHelper = WrapperTest;

// A failed lookup is reported but does not end the test, so the caller may get an empty pointer.
CComPtr<IHBElement> Child(IHBElement* root, const wchar_t* name) {
  CComPtr<IHBElement> e;
  EXPECT_TRUE(Util::HB::GetElementByName<IHBElement>(root, name, e)) << win::WideToUtf8(name);
  return e;
}

TEST_F(ListenerHelper, OnePairKeepsTheLaterHandlerAndAnUnknownPairIsAnsweredZero) {
  CComPtr<IHBElement> w = Build(kTwoButtons);
  ASSERT_TRUE(w);
  CComQIPtr<IHBWin>(w.p)->ShowWindow(SW_SHOW);
  Owner o;
  CComPtr<IHBElement> a = Child(w, L"a");
  // A second interface may have another address, yet it must find the same table entry: the counts
  // stay at 1 and OnB replaces OnA.
  CComQIPtr<IHBControl> aAsControl(a.p);
  ASSERT_TRUE(o.events.AddListener(a, HBEVT_CLICK, &Owner::OnA));
  ASSERT_TRUE(o.events.AddListener(aAsControl, HBEVT_CLICK, &Owner::OnB)) << "another interface, same element";
  EXPECT_EQ(1u, o.events.GetElementCount());
  EXPECT_EQ(1u, o.events.GetEntryCount());
  D().Click(D().Find(HwndOf(w), L"a"));
  EXPECT_EQ(0, o.a);
  EXPECT_EQ(1, o.b);
  // An event of that element the table does not hold, and one of an element it never saw.
  EXPECT_EQ(S_OK, o.events.GetEventSink()->OnEvent(HBEVT_DESTROY, a, nullptr));
  // Calls the sink directly; an event without an entry is answered S_OK, runs no handler and
  // raises no assertion.
  EXPECT_EQ(S_OK, o.events.GetEventSink()->OnEvent(HBEVT_CLICK, Child(w, L"b"), nullptr));
  EXPECT_EQ(1, o.b);
  EXPECT_TRUE(TakeAsserts().empty());
  w->Destroy();
}

TEST_F(ListenerHelper, DestroyingOneElementRemovesOnlyItsEntries) {
  CComPtr<IHBElement> w = Build(kTwoButtons);
  ASSERT_TRUE(w);
  CComQIPtr<IHBWin>(w.p)->ShowWindow(SW_SHOW);
  Owner o;
  CComPtr<IHBElement> a = Child(w, L"a"), b = Child(w, L"b");
  ASSERT_TRUE(o.events.AddListener(a, HBEVT_CLICK, &Owner::OnA));
  ASSERT_TRUE(o.events.AddListener(a, HBEVT_DESTROY, &Owner::OnA));
  ASSERT_TRUE(o.events.AddListener(b, HBEVT_CLICK, &Owner::OnB));
  ASSERT_TRUE(o.events.AddNamedListener(a, "seek", &Owner::OnNamed));
  ASSERT_TRUE(o.events.AddNamedListener(b, "seek", &Owner::OnNamed));
  // Both buttons subscribed to "seek", but one firing on b records one call, and "other" has no
  // entry.
  CComQIPtr<IHBEventSupporter>(b.p)->FireNamedEvent("seek", nullptr);
  CComQIPtr<IHBEventSupporter>(b.p)->FireNamedEvent("other", nullptr);
  EXPECT_EQ(std::vector<std::string>{"seek"}, o.named);
  a->Destroy();
  EXPECT_EQ(1u, o.events.GetElementCount());
  // Five entries were added: three for a, two for b. The death of a leaves 5 - 3 = 2.
  EXPECT_EQ(2u, o.events.GetEntryCount()) << "b's click and named event stay";
  D().Click(D().Find(HwndOf(w), L"b"));
  EXPECT_EQ(1, o.b) << "the other element keeps firing";
  CComQIPtr<IHBEventSupporter>(b.p)->FireNamedEvent("seek", nullptr);
  EXPECT_EQ(2u, o.named.size());
  // OnA was also subscribed to the destroy event of a, yet destroying a did not call it.
  EXPECT_EQ(0, o.a);
  w->Destroy();
}

TEST_F(ListenerHelper, HandlersAreVirtualCallsOfTheObjectAndARefusedSubscriptionRecordsNothing) {
  CComPtr<IHBElement> w = Build(kTwoButtons);
  ASSERT_TRUE(w);
  Derived o;
  CComPtr<IHBElement> a = Child(w, L"a");
  // Bound as a pointer to the base member; the call still goes through the virtual table and lands
  // in Derived.
  ASSERT_TRUE(o.events.AddListener(a, HBEVT_CLICK, &Owner::OnVirtual));
  CComQIPtr<IHBEventSupporter>(a.p)->FireEvent(HBEVT_CLICK, nullptr);
  EXPECT_EQ(1, o.derived);
  EXPECT_EQ(0, o.base);

  CComPtr<IHBElement> b = Child(w, L"b");
  b->Destroy();
  // Discards whatever the destruction raised, so the two assertions counted below belong to the
  // two refused calls.
  TakeAsserts();
  EXPECT_FALSE(o.events.AddListener(b, HBEVT_CLICK, &Owner::OnB)) << "a destroyed element refuses";
  EXPECT_FALSE(o.events.AddListener(nullptr, HBEVT_CLICK, &Owner::OnB));
  auto asserts = TakeAsserts();
  ASSERT_EQ(2u, asserts.size());
  EXPECT_EQ(L"!\"监听事件失败\"", asserts[0]);
  EXPECT_EQ(1u, o.events.GetEntryCount());
  EXPECT_EQ(1u, o.events.GetElementCount());
  w->Destroy();
}

TEST_F(ListenerHelper, LateSinksAnswerUnexpectedAndEmptySlotsNotImplemented) {
  CComPtr<IHBElement> w = Build(kTwoButtons);
  ASSERT_TRUE(w);
  CComPtr<IHBElement> a = Child(w, L"a");
  // Declared outside the block so that these references keep the sinks alive after Owner and its
  // helpers are gone.
  CComPtr<IHBEventListener> late;
  CComPtr<IHBMessageListener> hook;
  {
    Owner o;
    ASSERT_TRUE(o.events.AddListener(a, HBEVT_CLICK, &Owner::OnA));
    late = o.events.GetEventSink();
    CComQIPtr<IHBEventSupporter>(a.p)->FireEvent(HBEVT_CLICK, nullptr);
    EXPECT_EQ(1, o.a);

    // A direct pre-message hook binds one slot only.
    CHBMessageListenerPtr<Owner> pre;
    // The sink has to be created before a slot can be set and before it is called through pre.
    pre.Create(&o);
    ASSERT_TRUE(pre.SetPreMessage(&o, &Owner::OnPre));
    tagBaseArg arg{};
    arg.uMsg = HBMSG_KEYDOWN;
    BOOL handled = FALSE, def = TRUE;
    LRESULT result = 0;
    EXPECT_EQ(5, pre->PreMessage(nullptr, &arg, &handled, &result, &def));
    // The same sink has no handler for OnMessage, so it answers E_NOTIMPL instead of calling
    // OnPre.
    EXPECT_EQ(E_NOTIMPL, pre->OnMessage(nullptr, &arg, &handled, &result, &def));
    EXPECT_EQ(std::vector<UINT>{HBMSG_KEYDOWN}, o.pre);
    hook = pre.get();
  }
  TakeAsserts();
  EXPECT_EQ(E_UNEXPECTED, late->OnEvent(HBEVT_CLICK, a, nullptr));
  EXPECT_EQ(E_UNEXPECTED, late->OnNamedEvent("x", a, nullptr));
  tagBaseArg arg{};
  // The null arguments are harmless here because the call is answered without reaching a handler.
  EXPECT_EQ(E_UNEXPECTED, hook->PreMessage(nullptr, &arg, nullptr, nullptr, nullptr));
  auto asserts = TakeAsserts();
  // One assertion for each late call, in call order: indexes 0 and 1 are from the event sink, 2
  // from the direct hook.
  ASSERT_EQ(3u, asserts.size());
  EXPECT_EQ(0u, asserts[0].find(L"ComSink使用不当:CHBEventListenerHelper<hbwtest::(anonymous namespace)::Owner>"))
      << win::WideToUtf8(asserts[0]);
  EXPECT_NE(std::wstring::npos, asserts[0].find(L"没有把ComSink从Source中移除"));
  EXPECT_NE(std::wstring::npos, asserts[2].find(L"::Owner没有把")) << "a direct hook names its owner";
  // A sink never bound answers the same.
  CComPtr<IHBAnimationEvent> unbound;
  // Attach takes over the pointer without AddRef, so the new object's first reference belongs to
  // unbound.
  unbound.Attach(new CHBAnimationEvent<Owner>(nullptr));
  EXPECT_EQ(E_UNEXPECTED, unbound->OnAnimationEvent(nullptr, HBANIEVT_END, 0));
  w->Destroy();
}

TEST_F(ListenerHelper, MessagesReachTheHandlerOfTheirIdAndTargetUntilAListenedElementDies) {
  CComPtr<IHBElement> w = Build(kTwoButtons);
  ASSERT_TRUE(w);
  Owner o;
  TakeAsserts();
  EXPECT_EQ(1, o.messages.AddMessageListener(w, HBMSG_KEYUP, &Owner::OnMsg)) << "kept without a supporter";
  EXPECT_EQ(std::vector<std::wstring>{L"!\"没有设置MessageSupporter会导致无法监听到消息\""}, TakeAsserts());
  ASSERT_TRUE(o.messages.AddMessageSupporter(w));
  o.messages.AddMessageListener(w, HBMSG_KEYDOWN, &Owner::OnMsg);
  o.messages.AddMessageListener(Child(w, L"b"), HBMSG_REFRESH, &Owner::OnMsg);
  EXPECT_TRUE(TakeAsserts().empty());

  CComQIPtr<IHBFrame> frame(w.p);
  CComQIPtr<IHBFrame> b(Child(w, L"b").p);
  frame->Refresh(0);  // no entry for (926, window)
  b->Refresh(0);
  tagBaseArg key{};
  key.uMsg = HBMSG_KEYDOWN;
  BOOL handled = FALSE;
  LRESULT result = 0;
  Util::HB::DispatchFrameMsg(frame, &key, &handled, &result);
  Util::HB::DispatchFrameMsg(b, &key, &handled, &result);  // (203, b): none
  // The refresh of b and the key of the window arrive in dispatch order. The direct call below
  // adds another id, so this check has to come before it.
  EXPECT_EQ((std::vector<UINT>{HBMSG_REFRESH, HBMSG_KEYDOWN}), o.ids);
  EXPECT_EQ(7, o.messages.GetMessageSink()->OnMessage(frame, &key, &handled, &result, nullptr));

  ASSERT_TRUE(o.messages.AddMessageSupporter(Child(w, L"b")));
  Child(w, L"a")->Destroy();
  // The window and b are the supporters. Button a is neither a supporter nor a target, so its
  // death changes nothing.
  EXPECT_EQ(2u, o.messages.GetSupporterCount()) << "an element it does not listen to";
  Child(w, L"b")->Destroy();
  EXPECT_EQ(0u, o.messages.GetSupporterCount()) << "any listened element's death takes everything down";
  EXPECT_EQ(0u, o.messages.GetEntryCount());
  // Starts at -1 so that the 0 below must have been written by the window's supporter, which holds
  // no listener any more.
  LONG count = -1;
  CComQIPtr<IHBMessageSupporter>(w.p)->GetMessageListenerCount(&count);
  EXPECT_EQ(0, count);
  w->Destroy();
}

TEST(NVComPtr, ReleaseMarksTheSlotAndDropsTheReference) {
  struct Counted : IUnknown {
    // Starts at 1 for the test's own reference. Release only counts down and never deletes, since
    // the object lives on the stack.
    int refs = 1;
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
  } object;
  ATL::CNVComPtr<IUnknown> p(&object);
  EXPECT_EQ(2, object.refs);
  ATL::CNVComPtr<IUnknown> copy(p);
  EXPECT_EQ(3, object.refs);
  p.Release();
  EXPECT_EQ(2, object.refs);
  EXPECT_TRUE(p.IsReleased());
  EXPECT_EQ(nullptr, p.get());
  // A released slot stores the address plus a mark instead of null, while get() answers null; read
  // the raw value only through StoredValue.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&object) + ATL::kNVReleasedMark, p.StoredValue());
  p.Release();
  EXPECT_EQ(2, object.refs) << "a released slot releases nothing again";
  ATL::CNVComPtr<IUnknown> never;
  never.Release();
  EXPECT_TRUE(never.IsReleased());
  copy = nullptr;
  // Copy held the last added reference, so 2 drops to 1, the test's own.
  EXPECT_EQ(1, object.refs);
}

}  // namespace
}  // namespace hbwtest
