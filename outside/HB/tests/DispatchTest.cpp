// Dispatch of records and events: the order of pre-listeners, handlers and post-listeners, what "handled" stops,
// the click only for a press and release on one element, and listeners and elements that go during a dispatch.
#include <Common/NVObject.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "HBTestSupport.h"

namespace hbtest {
namespace {

// Runs windows built from layout text through simulated pointer and key input and compares the
// records and events that follow with an expected order or count. Where the route of a message
// matters, a Recorder sits on each watched element and writes into the plug-in's log; the plug-in
// controls' own handler entries land in the same log, so one string shows how listeners and
// handlers interleave. That log outlives a single window, so a test empties it right before its
// input and reads it right after. Clicks, drags and focus are counted in the driver's log instead.
const wchar_t* kPlugin = L"{C0FFEE01-3A5B-4C7D-9E1F-2A4B6C8D0E12}";

// A message listener that writes "pre:<tag>" / "post:<tag>" for one message into the plug-in's shared log.
class Recorder : public Util::Com::TObject<IHBMessageListener> {
 public:
  Recorder(std::wstring tag, UINT msg) : tag_(std::move(tag)), msg_(msg) {}
  STDMETHODIMP OnMessage(IHBFrame*, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) override {
    // The handled flag is not looked at here, so a message that was stopped earlier still leaves
    // its "post:" entry.
    if (arg->uMsg == msg_)
      HBTest::PluginLog((L"post:" + tag_ + L" ").c_str());
    return S_OK;
  }
  STDMETHODIMP PreMessage(IHBFrame*, tagBaseArg* arg, BOOL* handled, LRESULT*, BOOL*) override {
    if (arg->uMsg != msg_)
      return S_OK;
    // The entry is written before the flag is set, so the listener that stops a message still
    // shows up in the log as the last "pre:" entry.
    HBTest::PluginLog((L"pre:" + tag_ + L" ").c_str());
    if (stop)
      *handled = TRUE;
    // Runs last and no member is touched after it, so the callback may destroy elements while the
    // entry for this listener is already in the log.
    if (onPre)
      onPre();
    return S_OK;
  }
  bool stop = false;
  std::function<void()> onPre;

 private:
  std::wstring tag_;
  UINT msg_;
};

// Counts whatever event reaches it without looking at the id, so the count means clicks only
// because the tests register it for HBEVT_CLICK alone.
class EventCounter : public Util::Com::TObject<IHBEventListener> {
 public:
  STDMETHODIMP OnEvent(DWORD id, IHBElement*, INVData*) override {
    ++calls;
    // The count goes up before the callback runs, so a callback that changes the listener list
    // cannot lose the call it is part of.
    if (onEvent)
      onEvent();
    return S_OK;
  }
  STDMETHODIMP OnNamedEvent(LPCSTR, IHBElement*, INVData*) override { return S_OK; }
  int calls = 0;
  std::function<void()> onEvent;
};

// A failed ASSERT leaves only this helper, not the calling test; the test then goes on without the
// listener and fails on its expectations.
void Listen(IHBElement* e, IHBMessageListener* l) {
  CComQIPtr<IHBMessageSupporter> s(e);
  ASSERT_TRUE(s);
  ASSERT_EQ(S_OK, s->AddMessageListener(l));
}

// Three plug-in controls nested in a popup window. The middle of "target" also lies inside "inner"
// and "outer", so a press there has the path W, outer, inner, target.
std::wstring NestedLayout() {
  std::wstring c = kPlugin;
  return L"<window name=\"W\" kind=\"popup\" size=\"200,120\">"
         L"<control clsid=\"" + c + L"\" name=\"outer\" anchor=\"FILL\">"
         L"<control clsid=\"" + c + L"\" name=\"inner\" margin=\"10,10,0,0\" size=\"150,80\">"
         L"<control clsid=\"" + c + L"\" name=\"target\" margin=\"10,10,0,0\" size=\"60,30\"/>"
         L"</control></control></window>";
}

class Dispatch : public HBTest {
 protected:
  void SetUp() override {
    // The base call boots the engine and creates the driver, which D() dereferences without a
    // check. The plug-in's registry entry has to exist before the first layout that names a
    // control by class id.
    HBTest::SetUp();
    RegisterPlugin();
  }
};

TEST_F(Dispatch, PreListenersRunRootToTargetHandlersTargetToRootAndHandledStops) {
  // A null stop means that nobody stops the message at that stage. Each log entry ends in a space,
  // the last one too, so the expected strings need their trailing space.
  struct Case {
    const char* what;
    const wchar_t* preStop;      // the element whose pre-listener handles the press
    const wchar_t* handlerStop;  // the element whose handler handles it
    const wchar_t* expected;
  } cases[] = {
      {"nobody handles", nullptr, nullptr,
       L"pre:W pre:outer pre:inner pre:target handler:target handler:inner handler:outer "
       L"post:target post:inner post:outer post:W "},
      {"a pre-listener handles", L"outer", nullptr, L"pre:W pre:outer post:target post:inner post:outer post:W "},
      {"a handler handles", nullptr, L"inner",
       L"pre:W pre:outer pre:inner pre:target handler:target handler:inner "
       L"post:target post:inner post:outer post:W "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new window, so the stop flags and listeners of one case cannot leak into
    // the next.
    CComPtr<IHBWin> win;
    HWND h = Show(NestedLayout(), &win);
    ASSERT_NE(nullptr, h);
    std::vector<CComPtr<Recorder>> recorders;
    // "-" asks the driver for the root element of the window; it is logged as "W" to match the
    // expected strings.
    for (const wchar_t* name : {L"-", L"outer", L"inner", L"target"}) {
      hb::test::Elem e = D().Find(h, name);
      CComPtr<Recorder> r;
      // Attach takes over the pointer without adding a reference; a plain assignment would add one
      // to that of the new object.
      r.Attach(new Recorder(std::wstring(name) == L"-" ? L"W" : name, HBMSG_LBUTTONDOWN));
      // The null check comes first because a std::wstring must not be built from a null pointer.
      r->stop = c.preStop && std::wstring(c.preStop) == name;
      Listen(e.el, r);
      // Holds a reference to each recorder until the case ends, whatever the element does with its
      // own.
      recorders.push_back(r);
    }
    // The plug-in control reads its "stop" property as the order to handle the message. With
    // "inner" stopping, "handler:outer" is missing from the log while all four "post:" entries
    // remain.
    if (c.handlerStop)
      D().Find(h, c.handlerStop).el->SetProperty(L"stop", L"1");
    // Drops what was logged while the window was built and shown, so the comparison starts at the
    // press.
    PluginLog(nullptr, true);
    D().Click(D().Find(h, L"target"));
    // With "outer" stopping in its pre-listener, the pre-listeners of inner and target and all
    // handlers are skipped, yet the post-listeners run from target to root. The release of the
    // click adds nothing from the recorders, which react to the press only.
    EXPECT_EQ(std::wstring(c.expected), PluginLog(nullptr, true));
    win->DestroyWnd();
  }
}

TEST_F(Dispatch, DeepTreesKeepTheOrderRootToTargetAndBack) {
  // Deeper than the path the dispatch keeps on the stack.
  constexpr int kDepth = 40;
  std::wstring xtml = L"<window name=\"W\" kind=\"popup\" size=\"200,200\">";
  // Each frame starts one unit further in and is one unit smaller: f0 covers 1 to 151, f39 covers
  // 40 to 151. So no child leaves its parent, and the middle of the innermost lies inside all of
  // them.
  for (int i = 0; i < kDepth; ++i)
    xtml += L"<frame name=\"f" + std::to_wstring(i) + L"\" margin=\"1,1,0,0\" size=\"" +
            std::to_wstring(150 - i) + L"," + std::to_wstring(150 - i) + L"\">";
  for (int i = 0; i < kDepth; ++i)
    xtml += L"</frame>";
  xtml += L"</window>";
  CComPtr<IHBWin> win;
  HWND h = Show(xtml, &win);
  ASSERT_NE(nullptr, h);
  std::vector<CComPtr<Recorder>> recorders;
  std::wstring pre, post;
  for (int i = 0; i < kDepth; ++i) {
    std::wstring name = L"f" + std::to_wstring(i);
    CComPtr<Recorder> r;
    r.Attach(new Recorder(name, HBMSG_LBUTTONDOWN));
    Listen(D().Find(h, name).el, r);
    recorders.push_back(r);
    // The pre entries are appended and the post entries put in front, which gives f0 to f39 and
    // then f39 to f0. Plain frames write no handler entries and the window has no recorder, so
    // nothing else is expected.
    pre += L"pre:" + name + L" ";
    post = L"post:" + name + L" " + post;
  }
  PluginLog(nullptr, true);
  D().Click(D().Find(h, L"f" + std::to_wstring(kDepth - 1)));
  EXPECT_EQ(pre + post, PluginLog(nullptr, true));
  win->DestroyWnd();
}

TEST_F(Dispatch, HandledKeepsTheDefaultBehaviour) {
  // A focused button presses itself on Space unless a listener handled the key.
  for (bool stop : {false, true}) {
    CComPtr<IHBWin> win;
    HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"100,60\"><button name=\"b\" size=\"40,20\"/></window>",
                  &win);
    hb::test::Elem b = D().Find(h, L"b");
    CComPtr<EventCounter> clicks;
    clicks.Attach(new EventCounter());
    CComQIPtr<IHBEventSupporter>(b.el.p)->AddEventListener(HBEVT_CLICK, clicks);
    CComPtr<Recorder> r;
    // The recorder sits on the root, so with stop set it handles the key before the message gets
    // down to the button.
    r.Attach(new Recorder(L"W", HBMSG_KEYDOWN));
    r->stop = stop;
    Listen(D().Find(h, L"-").el, r);
    // Without the focus the key would have no reason to reach the button, and the case with stop
    // set would pass for the wrong reason.
    CComQIPtr<IHBControl>(b.el.p)->SetFocus();
    D().Key(VK_SPACE);
    EXPECT_EQ(stop ? 0 : 1, clicks->calls) << "stop " << stop;
    win->DestroyWnd();
  }
}

TEST_F(Dispatch, ClickOnlyForAPressAndReleaseOnOneElement) {
  struct Case {
    const char* what;
    const wchar_t* down;
    const wchar_t* up;
    bool wanderBetween;
    int clicksA, clicksB;
  } cases[] = {
      {"down and up on A", L"a", L"a", false, 1, 0},
      {"down on A, up on B", L"a", L"b", false, 0, 0},
      {"down on B, up on A", L"b", L"a", false, 0, 0},
      {"down on A, away and back, up on A", L"a", L"a", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IHBWin> win;
    HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"200,60\">"
                  L"<button name=\"a\" margin=\"0,0,0,0\" size=\"50,30\"/>"
                  L"<button name=\"b\" margin=\"100,0,0,0\" size=\"50,30\"/></window>",
                  &win);
    hb::test::Elem a = D().Find(h, L"a"), b = D().Find(h, L"b");
    // Cleared after the window is up, so the counts below cover only the posted input.
    D().Log().Clear();
    hb::test::Elem down = D().Find(h, c.down), up = D().Find(h, c.up);
    RECT dr = D().ScreenRect(down), ur = D().ScreenRect(up);
    POINT dp{(dr.left + dr.right) / 2, (dr.top + dr.bottom) / 2}, upt{(ur.left + ur.right) / 2, (ur.top + ur.bottom) / 2};
    // Moves the cursor and posts the message with the same point in client coordinates. Posting
    // only queues, so all cursor moves are done before Pump handles the first message; the points
    // inside the messages are what tells press and release apart.
    auto post = [&](UINT msg, POINT s, WPARAM wp) {
      SetCursorPos(s.x, s.y);
      POINT cl = s;
      ScreenToClient(h, &cl);
      PostMessageW(h, msg, wp, MAKELPARAM(cl.x, cl.y));
    };
    post(WM_MOUSEMOVE, dp, 0);
    post(WM_LBUTTONDOWN, dp, MK_LBUTTON);
    // The window is 60 high and the press is at about 15, so 100 further down is well outside it.
    // The button is still held, and the next move returns to the release point.
    if (c.wanderBetween)
      post(WM_MOUSEMOVE, POINT{dp.x, dp.y + 100}, MK_LBUTTON);
    post(WM_MOUSEMOVE, upt, MK_LBUTTON);
    post(WM_LBUTTONUP, upt, 0);
    D().Pump();
    EXPECT_EQ(c.clicksA, D().Log().Events(HBEVT_CLICK, L"a"));
    EXPECT_EQ(c.clicksB, D().Log().Events(HBEVT_CLICK, L"b"));
    // Counts click records on all elements, so a press on one button and a release on the other
    // must not produce a click on their common parent either.
    EXPECT_EQ(c.clicksA + c.clicksB, D().Log().Records(HBMSG_CLICK));
    win->DestroyWnd();
  }
}

TEST_F(Dispatch, ListenerRemovedWhileAnEventFiresIsSkipped) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"100,60\"><button name=\"b\" size=\"40,20\"/></window>",
                &win);
  hb::test::Elem b = D().Find(h, L"b");
  CComQIPtr<IHBEventSupporter> events(b.el.p);
  CComPtr<EventCounter> first, second;
  first.Attach(new EventCounter());
  second.Attach(new EventCounter());
  // The lambda removes the second listener while the click is being delivered, after the event has
  // started but before the second listener's turn.
  first->onEvent = [&] { events->RemoveEventListener(HBEVT_CLICK, second); };
  events->AddEventListener(HBEVT_CLICK, first);
  // The order of registration matters: were "second" added first, it would be called before the
  // removal.
  events->AddEventListener(HBEVT_CLICK, second);
  D().Click(b);
  EXPECT_EQ(1, first->calls);
  EXPECT_EQ(0, second->calls);
  // On this click the removal is repeated for a listener that is already gone; the first listener
  // must still be called.
  D().Click(b);
  EXPECT_EQ(2, first->calls);
  EXPECT_EQ(0, second->calls);
  win->DestroyWnd();
}

TEST_F(Dispatch, ElementDestroyedDuringItsDispatchIsNotTouchedAgain) {
  CComPtr<IHBWin> win;
  HWND h = Show(NestedLayout(), &win);
  hb::test::Elem target = D().Find(h, L"target");
  CComPtr<Recorder> root, own;
  root.Attach(new Recorder(L"W", HBMSG_LBUTTONDOWN));
  own.Attach(new Recorder(L"target", HBMSG_LBUTTONDOWN));
  // An own reference keeps the object valid after Destroy, so that IsAlive can be asked at the
  // end.
  CComPtr<IHBElement> victim = target.el;
  // The root is the first stop on the path, so the target dies before the dispatch has come down
  // to it.
  root->onPre = [&] { victim->Destroy(); };
  Listen(D().Find(h, L"-").el, root);
  // This recorder would write "pre:target" or "post:target" if the dispatch went on to the
  // destroyed element.
  Listen(target.el, own);
  PluginLog(nullptr, true);
  D().Click(target);
  // The root's pre-listener ran; nothing of the destroyed target (or after it) did.
  EXPECT_EQ(L"pre:W ", PluginLog(nullptr, true));
  EXPECT_EQ(S_FALSE, victim->IsAlive());
  EXPECT_FALSE(D().TryFind(h, L"target"));
  // The rest of the window still works.
  D().Click(D().Find(h, L"inner"));
  // Searches instead of comparing, because the root's recorder and the other handlers on the path
  // write too. The root's callback is still set, so this press also calls Destroy a second time on
  // the dead element.
  EXPECT_NE(std::wstring::npos, PluginLog(nullptr, true).find(L"handler:inner"));
  win->DestroyWnd();
}

TEST_F(Dispatch, EnterLeaveFocusAndCursorRecordsAreMadeFromPointerInput) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"200,60\">"
                L"<edit name=\"e\" size=\"80,24\"/><button name=\"b\" margin=\"100,0,0,0\" size=\"50,30\" "
                L"cursor=\"hand\"/></window>",
                &win);
  hb::test::Elem e = D().Find(h, L"e"), b = D().Find(h, L"b");
  D().Hover(b);
  EXPECT_EQ(1, D().Log().Records(HBMSG_MOUSEENTER, L"b"));
  EXPECT_EQ(32649u, win::CursorId(GetCursor())) << "the hand over the button";
  D().Hover(e);
  // The log is not cleared within this test, so each count is a total since the window was built,
  // and a repeated enter or leave would show.
  EXPECT_EQ(1, D().Log().Records(HBMSG_MOUSELEAVE, L"b"));
  EXPECT_EQ(1, D().Log().Records(HBMSG_MOUSEENTER, L"e"));
  D().Click(e);
  EXPECT_EQ(1, D().Log().Records(HBMSG_FOCUS, L"e"));
  EXPECT_EQ(1, D().Log().Events(HBEVT_EDIT_SETFOCUS, L"e"));
  D().Type(L"ab");
  EXPECT_EQ(L"ab", D().Text(e));
  // One change event for each typed character, not one for the whole call.
  EXPECT_EQ(2, D().Log().Events(HBEVT_EDIT_CHANGE, L"e"));
  win->DestroyWnd();
}

TEST_F(Dispatch, KeysGoToTheActiveWindowNotToTheFirstWindowWithAFocus) {
  auto layout = [](const wchar_t* name) {
    return std::wstring(L"<window name=\"") + name +
           L"\" kind=\"popup\" size=\"200,60\"><edit name=\"e\" size=\"80,24\"/></window>";
  };
  CComPtr<IHBWin> first, second;
  HWND a = Show(layout(L"A"), &first);
  hb::test::Elem ea = D().Find(a, L"e");
  D().Click(ea);
  HWND b = Show(layout(L"B"), &second);
  hb::test::Elem eb = D().Find(b, L"e");
  D().Click(eb);
  // The rest rests on this: both windows now have a focus element, and only the active window
  // tells them apart.
  ASSERT_EQ(b, GetActiveWindow()) << "the window shown last is the active one";
  D().Type(L"b");
  EXPECT_EQ(L"b", D().Text(eb));
  EXPECT_EQ(L"", D().Text(ea)) << "the first window keeps its focus element but is not active";
  // Activates without a click, so the typing can only reach the edit through the focus element
  // that window A kept.
  SetActiveWindow(a);
  D().Type(L"a");
  // Home moves the caret to the front, so "<" lands before "a". This shows that key presses follow
  // the active window as well as characters do.
  D().Key(VK_HOME);
  D().Type(L"<");
  EXPECT_EQ(L"<a", D().Text(ea));
  EXPECT_EQ(L"b", D().Text(eb));
  second->DestroyWnd();
  first->DestroyWnd();
}

// The drag records of the log in order as "id:element", the moves' 601/702/703 once between two other records.
std::wstring DragSequence(const hb::test::EventLog& log) {
  std::wstring out;
  // Holds the move items written since the last record of another kind.
  std::set<std::wstring> moves;
  for (const auto& e : log.Entries()) {
    if (e.type != hb::test::LogEntry::kRecord || !((e.id >= 600 && e.id <= 602) || (e.id >= 700 && e.id <= 704)))
      continue;
    std::wstring item = std::to_wstring(e.id) + L":" + e.element;
    // Moves repeat as often as the pointer steps, so repeats are folded: 702:src 703:src 702:src
    // 703:src gives "702:src 703:src ". The element is part of the item, so the same id on another
    // element is written separately.
    if (e.id == 601 || e.id == 702 || e.id == 703) {
      if (!moves.insert(item).second)
        continue;
    } else {
      // Any other record starts a new stretch, after which the same moves are written once more.
      moves.clear();
    }
    out += item + L" ";
  }
  return out;
}

// Sits on the root and collects the p4 value of each drag end and the name of the element that a
// drop carries in p3.
class DragEndWatch : public Util::Com::TObject<IHBMessageListener> {
 public:
  STDMETHODIMP OnMessage(IHBFrame*, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) override {
    if (arg->uMsg == HBMSG_DRAGEND)
      ends.push_back(arg->p4);
    if (arg->uMsg == HBMSG_DROP) {
      CComBSTR name;
      // The name is copied during the call, so the element pointer is not needed once the message
      // is over.
      reinterpret_cast<IHBElement*>(arg->p3)->get_Name(&name);
      droppedFrom = name.m_str ? name.m_str : L"";
    }
    return S_OK;
  }
  STDMETHODIMP PreMessage(IHBFrame*, tagBaseArg*, BOOL*, LRESULT*, BOOL*) override { return S_OK; }
  std::vector<LONG_PTR> ends;
  std::wstring droppedFrom;
};

TEST_F(Dispatch, AnElementDragRunsBeginEnterOverDropAndEndWithoutAClick) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"300,100\">"
                L"<frame name=\"src\" size=\"60,60\" oleDrag=\"1\"><frame name=\"grip\" size=\"20,20\"/></frame>"
                L"<frame name=\"dst\" margin=\"200,0,0,0\" size=\"60,60\" oleDrop=\"1\"/></window>",
                &win);
  ASSERT_NE(nullptr, h);
  CComPtr<DragEndWatch> watch;
  watch.Attach(new DragEndWatch());
  Listen(D().Find(h, L"-").el, watch);
  // The grip shares its corner with the window, so the drag points read as window coordinates:
  // 230,30 is the middle of "dst", which spans 200 to 260.
  hb::test::Elem grip = D().Find(h, L"grip");
  D().Log().Clear();
  // From the source's child (the source is its ancestor with OLE drag on) to the target's middle.
  D().Drag(grip, POINT{10, 10}, POINT{230, 30}, 10);
  // The press is on "grip" but the records name "src", the ancestor that can be dragged. 600:dst
  // ends the first stretch of moves, which is why 702 and 703 appear again after it.
  EXPECT_EQ(L"701:src 702:src 703:src 600:dst 601:dst 702:src 703:src 700:dst 704:src ", DragSequence(D().Log()));
  EXPECT_EQ((std::vector<LONG_PTR>{1}), watch->ends);
  EXPECT_EQ(L"src", watch->droppedFrom);
  EXPECT_EQ(0, D().Log().Events(HBEVT_CLICK));
  // Released over nothing: no drop, the end says so.
  D().Log().Clear();
  D().Drag(grip, POINT{10, 10}, POINT{120, 30}, 4);
  EXPECT_EQ(0, D().Log().Records(HBMSG_DROP));
  // The watch is never cleared, unlike the log: the 1 is from the first drag, the 0 from this one,
  // released at 120 between the two frames.
  EXPECT_EQ((std::vector<LONG_PTR>{1, 0}), watch->ends);
  // A press that moves less than the drag distance is a click.
  D().Log().Clear();
  D().Drag(grip, POINT{10, 10}, POINT{11, 11}, 1);
  EXPECT_EQ(0, D().Log().Records(HBMSG_DRAGBEGIN));
  // The click goes to the pressed child itself, not to the ancestor that can be dragged.
  EXPECT_EQ(1, D().Log().Events(HBEVT_CLICK, L"grip"));
  win->DestroyWnd();
}

}  // namespace
}  // namespace hbtest
